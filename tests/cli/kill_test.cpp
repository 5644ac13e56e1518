// Runs of mailstow-cli killed (SIGKILL) at random moments: what they replace is
// afterwards either as it was or as the run left it, never half-written.
// MAILSTOW_KILL_COUNT sets the kills per operation (default 10).
#include "cli/CliFixture.h"
#include "environment/DemoProfile.h"
#include "registry/RegistryPrimitives.h"
#include "support/KillAfter.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class KillTest : public CliFixture {
  protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFailure())
            return;
        kills_ = KillCount();
        tool_ = fs::absolute(std::getenv("MAILSTOW_CLI")).string();
        HomeInScratch();
        ASSERT_EQ(Cli("demo-profile " + Quote(Dir() + "demo")).status, 0);
    }
    // What killed runs may leave behind, in folder and in the temporary folder:
    // temporary files beside a target, working folders and their lock files.
    static std::vector<std::string> Leftovers(const std::string& folder) {
        std::vector<std::string> found;
        for (const std::string& f : {folder, std::string(std::getenv("TMPDIR"))}) {
            if (!fs::is_directory(f))
                continue;
            for (const auto& e : fs::directory_iterator(f)) {
                const std::string name = e.path().filename().string();
                if (name.rfind(".mailstow-", 0) == 0 || name.rfind("~oe", 0) == 0 ||
                    name.rfind("scr", 0) == 0)
                    found.push_back(e.path().string());
            }
        }
        return found;
    }

    bool RunUntil(const std::vector<std::string>& args, Clock::duration delay) {
        std::vector<std::string> argv = {tool_};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::RunUntil(argv, Dir(), delay);
    }

    // How long an uninterrupted run takes; kills fall anywhere up to a bit past it.
    Clock::duration Measure(const std::vector<std::string>& args) {
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(RunUntil(args, std::chrono::minutes(2)));
        return (Clock::now() - start) * 11 / 10;
    }
    // Kills a run of args kills_ times, at random moments, checking after each;
    // prepare puts back what each run starts from.
    void KillRepeatedly(const std::vector<std::string>& args, const std::function<void()>& prepare,
                        const std::function<void()>& check) {
        prepare();
        const Clock::duration span = Measure(args);
        check();
        std::mt19937 gen(42);
        std::uniform_int_distribution<long long> at(
            0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
        int killed = 0;
        for (int i = 0; i < kills_; ++i) {
            SCOPED_TRACE("kill " + std::to_string(i));
            prepare();
            killed += !RunUntil(args, std::chrono::microseconds(at(gen)));
            check();
            if (HasFatalFailure())
                return;
        }
        std::printf("%d runs, %d killed before they ended\n", kills_, killed);
    }

    int kills_ = 10;
    std::string tool_;
};

// A backup over an existing archive: the target is the old archive, intact, or
// the new one, complete.
TEST_F(KillTest, BackupOverAnArchive) {
    ASSERT_EQ(Cli("backup old.msw --comment old").status, 0);
    const std::string old = ReadFile(Dir() + "old.msw");
    auto prepare = [&] {
        fs::copy_file(Dir() + "old.msw", Dir() + "target.msw",
                      fs::copy_options::overwrite_existing);
    };
    KillRepeatedly({"backup", "target.msw", "--comment", "new"}, prepare, [&] {
        const std::string now = ReadFile(Dir() + "target.msw");
        if (now == old)
            return;
        std::string out;
        ASSERT_EQ(RunCommand("unzip -tq " + Quote(Dir() + "target.msw") + " 2>&1", &out), 0) << out;
        std::string comment;
        ASSERT_EQ(RunCommand("unzip -z " + Quote(Dir() + "target.msw") + " | tail -n 1", &comment),
                  0);
        ASSERT_EQ(comment, "new\n");
    });
    // The next backup there removes what the killed ones left.
    ASSERT_EQ(Cli("backup target.msw").status, 0);
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>{});
}

// A restore: each file it replaces is old or new, the registry store stays sound,
// and running the restore again gives what an uninterrupted one gives.
TEST_F(KillTest, Restore) {
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    ASSERT_EQ(Cli("backup all.msw").status, 0);
    std::map<std::string, std::string> fresh, old;
    for (const auto& id : demo.identities)
        for (const auto& f : id.storeFiles)
            fresh[id.storeFolder + f] = ReadFile(id.storeFolder + f);
    fresh[demo.addressBook] = ReadFile(demo.addressBook);
    for (const auto& [file, bytes] : fresh)
        old[file] = "changed since the backup: " + bytes;
    // The old registry lacks keys the backup holds.
    for (const auto& id : demo.identities) {
        if (!id.hasMail)
            continue;
        ASSERT_EQ(Cli("reg delete " +
                      Quote("HKCU\\Identities\\" + id.keyName +
                            "\\Software\\Microsoft\\Outlook Express\\5.0\\Rules") +
                      " /f")
                      .status,
                  0);
    }
    const std::string store = StorePath();
    fs::copy_file(store, Dir() + "old-store", fs::copy_options::overwrite_existing);
    auto prepare = [&] {
        for (const auto& [file, bytes] : old) {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        for (const char* tail : {"-wal", "-shm", "-journal"})
            fs::remove(store + tail);
        fs::copy_file(Dir() + "old-store", store, fs::copy_options::overwrite_existing);
    };
    auto exported = [&] {
        fs::remove(Dir() + "ids.reg");
        EXPECT_EQ(Cli("reg export HKCU\\\\Identities ids.reg").status, 0);
        return ReadFile(Dir() + "ids.reg");
    };
    const std::string check =
        WriteFile("check.py", "import sqlite3, sys\n"
                              "c = sqlite3.connect(sys.argv[1])\n"
                              "r = c.execute('PRAGMA integrity_check').fetchall()\n"
                              "sys.exit(0 if r == [('ok',)] else 1)\n");
    prepare();
    ASSERT_EQ(Cli("restore all.msw").status, 0);
    const std::string restored = exported();
    ASSERT_NE(restored.find("\\Rules]"), std::string::npos);

    KillRepeatedly({"restore", "all.msw"}, prepare, [&] {
        for (const auto& [file, bytes] : fresh) {
            const std::string now = ReadFile(file);
            ASSERT_TRUE(now == bytes || now == old[file]) << file;
        }
        ASSERT_EQ(RunCommand("python3 " + Quote(check) + " " + Quote(store)), 0);
        const Result again = Cli("restore all.msw");
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        for (const auto& [file, bytes] : fresh)
            ASSERT_EQ(ReadFile(file), bytes) << file;
        ASSERT_EQ(exported(), restored);
        for (const auto& id : demo.identities) {
            if (!id.hasMail)
                continue;
            ASSERT_EQ(Leftovers(id.storeFolder), std::vector<std::string>{});
        }
        ASSERT_EQ(Leftovers(path::Parent(demo.addressBook)), std::vector<std::string>{});
    });
}

// A script saved over another: the old bytes or the new ones (whose last-run
// date, bytes 45 to 52, is the moment they were made).
TEST_F(KillTest, ScriptSavedOverAnother) {
    auto undated = [](std::string bytes) {
        if (bytes.size() >= 53)
            bytes.replace(45, 8, 8, '\0');
        return bytes;
    };
    const std::vector<std::string> create = {
        "script",        "create",     "ref.oes",
        "--backup-file", "b.msw",      "--comment",
        "new",           "--identity", "Main Identity:1,1,1,1,1,1"};
    ASSERT_TRUE(RunUntil(create, std::chrono::minutes(1)));
    const std::string fresh = undated(ReadFile(Dir() + "ref.oes"));
    ASSERT_EQ(Cli("script create target.oes --backup-file old.msw --comment old "
                  "--identity 'Main Identity:1,0,0,0,0,0'")
                  .status,
              0);
    const std::string old = ReadFile(Dir() + "target.oes");
    std::vector<std::string> args = create;
    args[2] = "target.oes";
    KillRepeatedly(
        args, [&] { WriteFile("target.oes", old); },
        [&] {
            const std::string now = ReadFile(Dir() + "target.oes");
            ASSERT_TRUE(now == old || undated(now) == fresh) << now.size() << " bytes";
        });
}

// reg import: the store stays sound, and opens.
TEST_F(KillTest, RegImport) {
    ASSERT_EQ(Cli("reg export HKCU\\\\Identities ids.reg").status, 0);
    const std::string check =
        WriteFile("check.py", "import sqlite3, sys\n"
                              "c = sqlite3.connect(sys.argv[1])\n"
                              "r = c.execute('PRAGMA integrity_check').fetchall()\n"
                              "sys.exit(0 if r == [('ok',)] else 1)\n");
    KillRepeatedly(
        {"reg", "import", "ids.reg", "HKCU\\Software\\Imported"}, [] {},
        [&] {
            ASSERT_EQ(RunCommand("python3 " + Quote(check) + " " + Quote(StorePath())), 0);
            ASSERT_EQ(Cli("reg query HKCU\\\\Identities").status, 0);
        });
}

} // namespace
} // namespace mailstow::test

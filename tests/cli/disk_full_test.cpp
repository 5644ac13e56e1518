// A restore that runs out of room: the row fails with the error prompt, every file
// stays whole (old or new), and the run is not reported as a success.
#include "cli/CliFixture.h"
#include "environment/DemoProfile.h"
#include "registry/RegistryPrimitives.h"
#include "restore/RestoreEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

struct Shortage {
    const char* name;
    // A small file system of its own for the store (needs the right to mount);
    // otherwise a limit on the size of any file the tool writes.
    bool tmpfs;
};

class DiskFull : public CliFixture, public ::testing::WithParamInterface<Shortage> {
  protected:
    void SetUp() override {
        CliFixture::SetUp();
        HomeInScratch();
    }
    void TearDown() override {
        if (mounted_)
            RunCommand("umount -l " + Quote(Dir() + "small"));
        CliFixture::TearDown();
    }
    bool mounted_ = false;
};

TEST_P(DiskFull, RestoreFailsTheRowAndKeepsEveryFileWhole) {
    fs::create_directories(Dir() + "small");
    if (GetParam().tmpfs) {
        mounted_ = RunCommand("mount -t tmpfs -o size=8m tmpfs " + Quote(Dir() + "small") +
                              " 2>/dev/null") == 0;
        if (!mounted_)
            GTEST_SKIP() << "no right to mount a file system here";
    }
    const std::string demoDir = Dir() + "small/demo";
    ASSERT_EQ(Cli("demo-profile " + Quote(demoDir)).status, 0);
    const DemoProfile demo = BuildDemoProfile(demoDir, reg::PlatformRegistry());
    ASSERT_EQ(Cli("backup all.msw").status, 0);

    // Every store file changes after the backup; the biggest cannot come back.
    std::map<std::string, std::string> fresh, old;
    std::string biggest;
    for (const auto& id : demo.identities)
        for (const auto& f : id.storeFiles) {
            const std::string file = id.storeFolder + f;
            fresh[file] = ReadFile(file);
            old[file] = fresh[file] + " changed since the backup";
            std::ofstream(file, std::ios::binary | std::ios::app) << " changed since the backup";
            if (biggest.empty() || fresh[file].size() > fresh[biggest].size())
                biggest = file;
        }
    ASSERT_GT(fresh[biggest].size(), 1000000u);
    std::string prefix;
    if (mounted_) {
        // Leave 800 KB free.
        std::string avail;
        ASSERT_EQ(
            RunCommand("df -k --output=avail " + Quote(Dir() + "small") + " | tail -n 1", &avail),
            0);
        const long kb = std::stol(avail) - 800;
        ASSERT_GT(kb, 0);
        ASSERT_EQ(RunCommand("head -c " + std::to_string(kb * 1024) + " /dev/zero > " +
                             Quote(Dir() + "small/filler")),
                  0);
    } else {
        prefix = "trap '' XFSZ; prlimit --fsize=1000000 ";
    }

    const std::string cli = std::getenv("MAILSTOW_CLI");
    std::string out;
    const int status =
        RunCommand("cd " + Quote(Dir()) + " && " + prefix + Quote(fs::absolute(cli).string()) +
                       " restore all.msw </dev/null 2>&1",
                   &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(restore::kRestoreStoppedText), std::string::npos) << out;
    EXPECT_EQ(out.find(restore::kRestoreSuccessText), std::string::npos) << out;
    EXPECT_NE(out.find("Inbox.dbx"), std::string::npos) << out;
    for (const auto& [file, bytes] : fresh) {
        const std::string now = ReadFile(file);
        EXPECT_TRUE(now == bytes || now == old[file]) << file;
    }
    EXPECT_EQ(ReadFile(biggest), old[biggest]);
    for (const auto& id : demo.identities)
        for (const auto& e :
             fs::directory_iterator(id.storeFolder.empty() ? Dir() : id.storeFolder))
            EXPECT_NE(e.path().filename().string().rfind(".mailstow-", 0), 0u) << e.path();

    // With room again, the same restore completes.
    if (mounted_) {
        fs::remove(Dir() + "small/filler");
        const Result again = Cli("restore all.msw");
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        for (const auto& [file, bytes] : fresh)
            EXPECT_EQ(ReadFile(file), bytes) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Shortages, DiskFull,
                         ::testing::Values(Shortage{"tmpfs", true},
                                           Shortage{"file_size_limit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mailstow::test

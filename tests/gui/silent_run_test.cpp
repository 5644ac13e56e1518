#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "app/modCheckOE.h"
#include "autobackup/ScriptCFG.h"
#include "autobackup/autostart.h"
#include "autobackup/run_value.h"
#include "backup/gui/ucBack1.h"
#include "backup/gui/ucBack2.h"
#include "backup/id_list.h"
#include "environment/DemoProfile.h"
#include "environment/gui/ucBack3.h"
#include "gui/GuiFixture.h"
#include "registry/RegistryPrimitives.h"
#include "support/KillAfter.h"
#include "util/oledate.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

const char* const kPassword = "demo1234";

// Everything a run could change about a file.
struct FileState {
    std::string bytes;
    long long seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FileState&) const = default;
};

// The silent run of a script against the demo user in the test's own store, both
// as the program a log-on starts and, where message boxes must be answered, called
// in this process with the scripted prompter.
class SilentRunTest : public test::GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        profile = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
        for (const DemoIdentity& id : profile.identities) {
            if (id.hasMail && !chosen)
                chosen = &id;
            else if (id.hasMail)
                second = &id;
        }
        ASSERT_TRUE(chosen && second);
        fs::create_directories(Dir() + "backups");
    }

    // The program with these arguments; its exit status. env goes before it.
    int Program(const std::string& arguments, const std::string& env = {}) {
        const char* program = std::getenv("MAILSTOW_PROGRAM");
        EXPECT_NE(program, nullptr) << "MAILSTOW_PROGRAM is not set";
        if (!program)
            return -1;
        // A message box would wait for ever where nobody answers it.
        const std::string log = Dir() + "program.log";
        const int status =
            test::RunCommand(env + " timeout 60 " + test::Quote(program) + " " + arguments +
                             " </dev/null >" + test::Quote(log) + " 2>&1");
        if (status != 0)
            ADD_FAILURE() << "mailstow " << arguments << " said:\n" << ReadFile(log);
        return status;
    }

    // A script as the wizard saves it, last run days ago.
    void WriteScript(const std::string& file, const std::vector<std::string>& names,
                     const std::vector<std::string>& flags, const std::string& backupFile,
                     double daysAgo = 2, const std::string& password = kPassword) {
        ScriptCFG script(prompter);
        script.SetBackupFile(backupFile);
        script.SetComments("nightly\r\n");
        script.SetPassword(password);
        script.SetIdentities(names);
        script.SetIDdetails(flags);
        script.SetLastBackupDate(oledate::Now() - daysAgo);
        ASSERT_TRUE(script.WriteScriptFile(file));
    }

    double LastRun(const std::string& file) {
        ScriptCFG script(prompter);
        EXPECT_TRUE(script.ReadScriptFile(file));
        return script.LastBackupDate();
    }

    static FileState State(const std::string& file) {
        struct stat st {};
        if (stat(file.c_str(), &st) != 0)
            return {};
        return {ReadFile(file), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }

    // The processes whose arguments include this text.
    static std::vector<pid_t> ProcessesNaming(const std::string& text) {
        std::vector<pid_t> pids;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string args = ReadFile(e.path().string() + "/cmdline");
            if (args.find(text) != std::string::npos && std::stol(name) != getpid())
                pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return pids;
    }

    static std::set<std::string> Folder(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }

    static std::set<std::string> Members(const std::string& archive) {
        std::string out;
        EXPECT_EQ(test::RunCommand("unzip -Z1 " + test::Quote(archive), &out), 0) << out;
        std::set<std::string> members;
        size_t start = 0;
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            members.insert(out.substr(start, end - start));
        return members;
    }

    // Info-ZIP tests every member with the password.
    static void ExpectSound(const std::string& archive, const std::string& password = kPassword) {
        std::string out;
        EXPECT_EQ(test::RunCommand("unzip -t -P " + test::Quote(password) + " " +
                                       test::Quote(archive) + " 2>&1",
                                   &out),
                  0)
            << out;
    }

    std::vector<backup::IdRecord> IdList(const std::string& archive) {
        const std::string file = Dir() + "IdList.lst";
        EXPECT_EQ(test::RunCommand("unzip -p -P " + test::Quote(kPassword) + " " +
                                   test::Quote(archive) + " IdList.lst > " + test::Quote(file)),
                  0);
        auto records = backup::ReadIdListFile(file);
        fs::remove(file);
        return records.value_or(std::vector<backup::IdRecord>{});
    }

    // The archive holds the identity with exactly the items of flags "1,0,0,1,0,1":
    // its messages, rules and signatures, and nothing of anyone else.
    void ExpectOnlyTheScriptedChoice(const std::string& archive, const DemoIdentity& id) {
        ExpectSound(archive);
        EXPECT_EQ(IdList(archive),
                  (std::vector<backup::IdRecord>{{id.displayName, id.keyName, "1,0,0,1,0,1"}}));
        const std::set<std::string> members = Members(archive);
        const std::string folder = id.keyName + "/";
        for (const std::string& m : members)
            EXPECT_TRUE(m == "IdList.lst" || m.rfind(folder, 0) == 0) << m;
        for (const char* wanted : {"Rules.bkr", "Signatures.bkr"})
            EXPECT_EQ(members.count(folder + wanted), 1u) << wanted;
        for (const std::string& store : id.storeFiles)
            EXPECT_EQ(members.count(folder + store), 1u) << store;
        for (const char* unwanted : {"Accounts.bkr", "Blocked.bkr"})
            EXPECT_EQ(members.count(folder + unwanted), 0u) << unwanted;
    }

    DemoProfile profile;
    const DemoIdentity* chosen = nullptr;
    const DemoIdentity* second = nullptr;
};

// Killed at random moments (MAILSTOW_KILL_COUNT times), the log-on's run leaves the
// script as it was or with its last-run date moved on, and no archive or a whole one.
TEST_F(SilentRunTest, KilledRunsLeaveTheScriptOldOrNew) {
    using Clock = std::chrono::steady_clock;
    const std::string archive = Dir() + "backups/OE.msw";
    const std::string script = Dir() + "daily.oes";
    WriteScript(script, {chosen->displayName}, {"1,1,1,1,1,1"}, archive);
    const std::string old = ReadFile(script);
    const double oldRun = LastRun(script);
    const char* program = std::getenv("MAILSTOW_PROGRAM");
    ASSERT_NE(program, nullptr);
    const std::vector<std::string> argv = {program, "/S", script, "/I", "1"};
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(test::RunUntil(argv, Dir(), std::chrono::minutes(1)));
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_GT(LastRun(script), oldRun);
    ASSERT_EQ(test::RunCommand("unzip -tq -P " + std::string(kPassword) + " " +
                               test::Quote(archive) + " >/dev/null"),
              0);

    std::mt19937 gen(7);
    std::uniform_int_distribution<long long> at(0, span.count() * 11 / 10);
    int killed = 0;
    for (int i = 0; i < test::KillCount(); ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        WriteFile("daily.oes", old);
        fs::remove(archive);
        killed += !test::RunUntil(argv, Dir(), std::chrono::microseconds(at(gen)));
        if (ReadFile(script) != old) {
            ScriptCFG now(prompter);
            ASSERT_TRUE(now.ReadScriptFile(script));
            ASSERT_GT(now.LastBackupDate(), oldRun);
            ASSERT_EQ(ReadFile(script).size(), old.size());
        }
        if (fs::exists(archive)) {
            ASSERT_EQ(test::RunCommand("unzip -tq -P " + std::string(kPassword) + " " +
                                       test::Quote(archive) + " >/dev/null"),
                      0);
        }
    }
    std::printf("%d runs, %d killed before they ended\n", test::KillCount(), killed);
}

TEST_F(SilentRunTest, ScriptSavedAfterAWizardBackupRunsWithoutAWindow) {
    const std::string archive = Dir() + "backups/OE.msw";
    const std::string script = Dir() + "daily.oes";
    const std::string flags = "1,0,0,1,0,1";

    // A backup of one identity and three of its items, through the wizard.
    QPointer<frmMain> w = new frmMain(prompter, reg::PlatformRegistry());
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    auto next = [&] { w->cmdNext()->click(); };
    next();
    w->Step1()->SetMethod(ucStep1::kBackup);
    next();
    w->Back1()->ClearSelection();
    ASSERT_TRUE(w->Back1()->SelectItem(chosen->displayName, flags));
    next();
    ASSERT_EQ(w->PageNumber(), 3);
    w->Back2()->SetZipFileName(archive);
    w->Back2()->SetPassword(kPassword);
    w->Back2()->SetComment("nightly");
    next();
    w->Back3()->SetOEvalue(true);
    w->Back3()->SetMessengerValue(true);
    next();
    next();
    ASSERT_EQ(w->PageNumber(), 6);
    ASSERT_EQ(w->cmdCancel()->text(), "Save Script");
    ASSERT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();
    ExpectOnlyTheScriptedChoice(archive, *chosen);

    // Save Script: the dialog, the message, and the wizard closes without asking.
    const double before = oledate::Now();
    prompter.ExpectSaveFile(script);
    prompter.ExpectBox(Answer::OK);
    w->cmdCancel()->click();
    ASSERT_EQ(prompter.dialogs.size(), 1u);
    EXPECT_EQ(prompter.dialogs[0].title, "Save as");
    EXPECT_EQ(prompter.dialogs[0].filter, "Script Files(*.oes)|*.oes");
    EXPECT_EQ(prompter.dialogs[0].defaultExt, "oes");
    EXPECT_EQ(prompter.dialogs[0].initialPath, "");
    EXPECT_TRUE(prompter.dialogs[0].promptOverwrite);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Save script file successfully!    ");
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Information);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull() || !w->isVisible());

    ScriptCFG saved(prompter);
    ASSERT_TRUE(saved.ReadScriptFile(script));
    EXPECT_EQ(saved.Identities(), (std::vector<std::string>{chosen->displayName}));
    EXPECT_EQ(saved.IDdetails(), (std::vector<std::string>{flags}));
    EXPECT_EQ(saved.BackupFile(), archive);
    EXPECT_EQ(saved.Password(), kPassword);
    EXPECT_EQ(saved.Comments(), "nightly");
    EXPECT_GE(saved.LastBackupDate(), before);

    // Two days later the log-on's run backs up the same choice again.
    saved.SetLastBackupDate(oledate::Now() - 2);
    ASSERT_TRUE(saved.WriteScriptFile(script));
    fs::remove(archive);
    const double moved = oledate::Now();
    EXPECT_EQ(Program("/S " + test::Quote(script) + " /I 1 /O"), 0);
    ASSERT_TRUE(fs::exists(archive));
    ExpectOnlyTheScriptedChoice(archive, *chosen);
    EXPECT_EQ(Folder(Dir() + "backups"), (std::set<std::string>{"OE.msw"}));
    EXPECT_GE(LastRun(script), moved);
    EXPECT_LE(LastRun(script), oledate::Now());

    // Right after it nothing is due: the script and the backup stay as they are. The
    // run has no window system to start, so it must end before it starts one.
    const FileState scriptBefore = State(script), archiveBefore = State(archive);
    EXPECT_EQ(Program("/S " + test::Quote(script) + " /I 1 /O",
                      "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform"),
              0);
    EXPECT_EQ(State(script), scriptBefore);
    EXPECT_EQ(State(archive), archiveBefore);
    EXPECT_EQ(Folder(Dir() + "backups"), (std::set<std::string>{"OE.msw"}));
    EXPECT_EQ(Folder(Dir()).count("daily.oes"), 1u);
}

TEST_F(SilentRunTest, WithoutOverwriteAnExistingBackupGetsTheNextNumberedName) {
    const std::string archive = Dir() + "backups/OE.msw";
    const std::string script = Dir() + "daily.oes";
    WriteScript(script, {chosen->displayName}, {"1,0,0,1,0,1"}, archive);
    const std::string old = WriteFile("backups/OE.msw", "the last backup");
    // Numbered from one past the position of the name's dot, counted from 1.
    char number[16];
    std::snprintf(number, sizeof number, "_%04zu", archive.rfind('.') + 2);
    const std::string renamed = archive.substr(0, archive.rfind('.')) + number + ".msw";

    const double moved = oledate::Now();
    EXPECT_EQ(Program("/S " + test::Quote(script) + " /I 1"), 0);
    ASSERT_TRUE(fs::exists(renamed)) << renamed;
    ExpectOnlyTheScriptedChoice(renamed, *chosen);
    EXPECT_EQ(ReadFile(old), "the last backup");
    EXPECT_EQ(Folder(Dir() + "backups"),
              (std::set<std::string>{"OE.msw", fs::path(renamed).filename().string()}));
    ScriptCFG after(prompter);
    ASSERT_TRUE(after.ReadScriptFile(script));
    EXPECT_EQ(after.BackupFile(), archive);
    EXPECT_GE(after.LastBackupDate(), moved);
}

// Runs that meet a problem, in this process so that their messages can be answered
// and read: the messages in order, whether the run succeeded, whether the script's
// date moved and what the backup folder holds afterwards.
TEST_F(SilentRunTest, ProblemsAreSaidByTheRunOrByThePages) {
    const std::string script = Dir() + "daily.oes";
    const std::string archive = Dir() + "backups/OE.msw";
    const std::string nothing = "Nothing to backup, Please select at least one item to backup";
    const std::string noName =
        "The filename field is empty!     \r\n\r\nPlease choose a filename first";
    struct Case {
        std::string what;
        std::function<void()> setup;
        std::vector<std::string> boxes;
        StartOutcome outcome;
        bool dateMoves;
        std::set<std::string> backups;
    };
    const Case cases[] = {
        {"a missing script",
         [&] {},
         {"Cannot find the script file: " + script},
         StartOutcome::Failed,
         false,
         {}},
        {"a file that is not a script",
         [&] { WriteFile("daily.oes", std::string(200, 'x')); },
         {"Invalid script file: " + script},
         StartOutcome::Failed,
         false,
         {}},
        {"an empty identity list",
         [&] {
             WriteScript(script, {chosen->displayName}, {"1,1,1,1,1,1"}, archive);
             // An entry without its separator reads as no entry at all. The date's
             // bytes may hold the same byte, so it is found after the name.
             std::string bytes = ReadFile(script);
             const std::string entry = chosen->displayName + '\x01';
             const size_t at = bytes.find(entry);
             ASSERT_NE(at, std::string::npos);
             ASSERT_EQ(bytes.find(entry, at + 1), std::string::npos);
             bytes[at + entry.size() - 1] = 'x';
             WriteFile("daily.oes", bytes);
         },
         {},
         StartOutcome::Ended,
         false,
         {}},
        {"a name this machine does not have, beside one it has",
         [&] {
             WriteScript(script, {"Nobody Here", chosen->displayName},
                         {"1,1,1,1,1,1", "1,0,0,1,0,1"}, archive);
         },
         {},
         StartOutcome::Ended,
         true,
         {"OE.msw"}},
        {"only names this machine does not have",
         [&] { WriteScript(script, {"Nobody Here"}, {"1,1,1,1,1,1"}, archive); },
         {nothing, nothing, nothing, nothing},
         StartOutcome::Failed,
         true,
         {}},
        {"an empty backup file",
         [&] { WriteScript(script, {chosen->displayName}, {"1,0,0,1,0,1"}, ""); },
         {noName, noName, noName},
         StartOutcome::Failed,
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(script);
        fs::remove_all(Dir() + "backups");
        fs::create_directories(Dir() + "backups");
        c.setup();
        const FileState before = State(script);
        const double start = oledate::Now();
        prompter.boxes.clear();
        prompter.AnswerAllBoxes(Answer::OK);
        EXPECT_EQ(
            RunAutoBackupScript("/S " + script + " /I 1 /O", prompter, test::PlatformSource()),
            c.outcome);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(prompter.Texts(), c.boxes);
        for (const auto& box : prompter.boxes)
            EXPECT_EQ(box.icon, Icon::Information);
        if (c.dateMoves)
            EXPECT_GE(LastRun(script), start);
        else
            EXPECT_EQ(State(script), before);
        EXPECT_EQ(Folder(Dir() + "backups"), c.backups);
        if (c.backups.count("OE.msw"))
            ExpectOnlyTheScriptedChoice(archive, *chosen);
        // The hidden window has gone with the run.
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<frmMain*>(top), nullptr);
        EXPECT_FALSE(prompter.busy);
    }
}

// A script whose password an earlier version cut at "ÿ" is refused, saying why,
// rather than run with the password's first part.
TEST_F(SilentRunTest, APasswordCutAtYDiaeresisFailsTheRunWithAMessage) {
    const std::string script = Dir() + "daily.oes";
    const std::string archive = Dir() + "backups/OE.msw";
    WriteScript(script, {chosen->displayName}, {"1,1,1,1,1,1"}, archive, 2, "abXcdef");
    // As the earlier writer stored "abÿcdef": the complement of 255 is 0.
    std::string bytes = ReadFile(script);
    const size_t field = ScriptCFG::kFormatSize + 8;
    ASSERT_EQ(bytes[field + 2], static_cast<char>(~'X'));
    bytes[field + 2] = '\0';
    WriteFile("daily.oes", bytes);
    const FileState before = State(script);
    prompter.boxes.clear();
    prompter.AnswerAllBoxes(Answer::OK);
    EXPECT_EQ(RunAutoBackupScript("/S " + script + " /I 1 /O", prompter, test::PlatformSource()),
              StartOutcome::Failed);
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_NE(prompter.boxes[0].text.find("\"\xC3\xBF\""), std::string::npos)
        << prompter.boxes[0].text;
    EXPECT_EQ(prompter.boxes[1].text, "Invalid script file: " + script);
    EXPECT_EQ(State(script), before);
    EXPECT_FALSE(fs::exists(archive));
}

// An error no page reports ends the run with its own message, titled by the error's
// source, and the script keeps its date.
TEST_F(SilentRunTest, AnErrorEndsTheRunAndLeavesTheScript) {
    const std::string script = Dir() + "daily.oes";
    WriteScript(script, {chosen->displayName}, {"1,0,0,1,0,1"}, Dir() + "backups/OE.msw");
    const FileState before = State(script);
    // A registry store beneath a plain file cannot be opened.
    const std::string blocked = WriteFile("plain", "not a folder") + "/registry.db";
    setenv("MAILSTOW_REGISTRY", blocked.c_str(), 1);
    prompter.ExpectBox(Answer::OK);
    const StartOutcome outcome =
        RunAutoBackupScript("/S " + script + " /I 1", prompter, test::PlatformSource());
    setenv("MAILSTOW_REGISTRY", StorePath().c_str(), 1);
    EXPECT_EQ(outcome, StartOutcome::Failed);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    const std::string head = "Auto-backup Fail!" + std::string(10, ' ') + "\n";
    EXPECT_EQ(prompter.boxes[0].text.substr(0, head.size()), head);
    EXPECT_GT(prompter.boxes[0].text.size(), head.size());
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
    EXPECT_EQ(State(script), before);
    EXPECT_EQ(Folder(Dir() + "backups"), std::set<std::string>{});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<frmMain*>(top), nullptr);
}

// The autostart entry, read and started as a desktop starts it at log-on, runs the
// silent backup of a script whose path needs the entry's quoting.
TEST_F(SilentRunTest, AutostartEntryRunsTheSilentBackup) {
    const char* program = std::getenv("MAILSTOW_PROGRAM");
    ASSERT_NE(program, nullptr);
    fs::create_directories(Dir() + "My Scripts");
    const std::string script = Dir() + "My Scripts/\"daily\" $HOME 100%.oes";
    const std::string archive = Dir() + "backups/OE.msw";
    WriteScript(script, {chosen->displayName}, {"1,0,0,1,0,1"}, archive);
    ASSERT_TRUE(
        WriteRunValue(reg::PlatformRegistry(), fs::absolute(program).string(), script, "1", true));
    const std::string entry = AutostartEntryFile();
    ASSERT_EQ(entry, ConfigHome() + "autostart/mailstow-autobackup.desktop");
    std::string out;
    ASSERT_EQ(test::RunCommand("desktop-file-validate " + test::Quote(entry) + " 2>&1", &out), 0)
        << out;

    const double moved = oledate::Now();
    ASSERT_EQ(test::RunCommand("gio launch " + test::Quote(entry) + " 2>&1", &out), 0) << out;
    // gio starts the program and returns; the script is written last.
    for (int i = 0; i < 600 && LastRun(script) < moved; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A run still there by now waits on a message box that nobody will answer.
    for (pid_t pid : ProcessesNaming(script))
        kill(pid, SIGKILL);
    EXPECT_GE(LastRun(script), moved);
    ASSERT_TRUE(fs::exists(archive));
    ExpectOnlyTheScriptedChoice(archive, *chosen);

    // Turning auto-backup off removes the entry with the Run value.
    DeleteRunValue(reg::PlatformRegistry());
    EXPECT_FALSE(fs::exists(entry));
}

} // namespace
} // namespace mailstow

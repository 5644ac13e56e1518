/*
 * Checks how a start is chosen from the command line and what the user then sees. ChooseStart
 * sorts the raw text into the wizard, a silent run or an opened backup, and the fixture tests pass
 * such text to Main in this process, with a scripted prompter that answers and records message
 * boxes. Answers and passwords are queued before the call that asks for them, and the recorded
 * boxes and the visible window are examined afterwards. One test runs a copy of the program as a
 * child process instead, because it needs the exit status and standard error.
 */
#include "app/dispatch.h"
#include "app/gui/frmMain.h"
#include "app/modCheckOE.h"
#include "archive/engine_check.h"
#include "gui/GuiFixture.h"
#include "gui/RestoreGuiFixture.h"
#include "restore/clsRestore.h"
#include "restore/gui/ucRestor1.h"
#include "util/fileutil.h"
#include "util/working_folders.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <cstdlib>
#include <filesystem>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

// Outside Windows the switch must stand as a word of its own, in either case: "/srv/Scripts/ /S"
// is a silent run, while "/Sx" is a path, and so is the quoted "/srv/sales /s/x.msw", where a
// blank comes before "/s" but a slash follows. On Windows "/S" counts even inside
// "C:\Backups/Sales\x.msw".
TEST(Dispatch, ChoosesTheEntryFromTheCommandLine) {
    struct Case {
        const char* line;
        StartEntry entry;
        // Expected without its quotes, and empty for every entry but OpenBackup.
        const char* backupFile;
    } cases[] = {
        {"", StartEntry::Wizard, ""},
        {"   ", StartEntry::Wizard, ""},
        {" \t ", StartEntry::Wizard, ""},
        {"/S", StartEntry::SilentRun, ""},
        {"/s", StartEntry::SilentRun, ""},
        {"  /s /home/ann/Auto.oes  ", StartEntry::SilentRun, ""},
        {"/S \"/home/ann/My Scripts/a.oes\" /I 3 /O", StartEntry::SilentRun, ""},
        {"\"/home/ann/My Backups/Mail 2004.msw\"", StartEntry::OpenBackup,
         "/home/ann/My Backups/Mail 2004.msw"},
        {"/home/ann/Backup.MSW", StartEntry::OpenBackup, "/home/ann/Backup.MSW"},
#ifdef _WIN32
        {"\"C:\\My Backups\\mail.msw\"", StartEntry::OpenBackup, "C:\\MY BACKUPS\\MAIL.MSW"},
        {"C:\\Backups/Sales\\x.msw", StartEntry::SilentRun, ""},
#else
        // Every absolute path holds "/": "/S" inside one is not the switch.
        {"/srv/Sales/x.msw", StartEntry::OpenBackup, "/srv/Sales/x.msw"},
        {"\"/srv/sales /s/x.msw\"", StartEntry::OpenBackup, "/srv/sales /s/x.msw"},
        {"/srv/Scripts/ /S", StartEntry::SilentRun, ""},
        {"/Sx", StartEntry::OpenBackup, "/Sx"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StartChoice choice = ChooseStart(c.line);
        EXPECT_EQ(choice.entry, c.entry);
        EXPECT_EQ(choice.backupFile, c.backupFile);
    }
}

TEST(Dispatch, CommandTextKeepsTheCaseOnLinux) {
    const char* argv[] = {"/usr/bin/mailstow", "/S", "/home/Ann/Auto.oes", "/I", "3"};
    // The program's own name is dropped and the rest joined with single blanks.
    std::string line = CommandLineFromArgs(5, argv);
    EXPECT_EQ(line, "/S /home/Ann/Auto.oes /I 3");
#ifdef _WIN32
    // Windows puts the whole text in capitals, paths included; elsewhere case tells files apart,
    // so it has to survive. The leading blanks go on both.
    EXPECT_EQ(ChooseStart("  " + line).commandText, "/S /HOME/ANN/AUTO.OES /I 3");
#else
    EXPECT_EQ(ChooseStart("  " + line).commandText, line);
#endif
    // With only the program's name the line is empty, which the table above maps to the wizard.
    EXPECT_EQ(CommandLineFromArgs(1, argv), "");
}

TEST(EngineCheck, LibzipWorks) {
    EXPECT_TRUE(ArchiveEngineWorks());
}

using Startup = test::GuiFixture;

TEST_F(Startup, EmptyCommandLineShowsTheWizardOnItsWelcomePage) {
    EXPECT_EQ(Main("  ", prompter, test::PlatformSource()), StartOutcome::WindowShown);
    auto* window = VisibleWindow<frmMain>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Mailstow");
    EXPECT_EQ(window->PageNumber(), 0);
    EXPECT_FALSE(window->cmdBack()->isEnabled());
    EXPECT_TRUE(window->cmdNext()->isEnabled());
    EXPECT_NE(window->findChild<QWidget*>("ucStep0"), nullptr);
    EXPECT_TRUE(prompter.boxes.empty());

    window->cmdNext()->click();
    EXPECT_EQ(window->PageNumber(), 1);
    EXPECT_TRUE(prompter.boxes.empty());

    // The box opens inside click(), so its answer has to be waiting by then.
    prompter.ExpectBox(Answer::Yes);
    window->cmdCancel()->click();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    // No event loop runs here to carry out deferred deletes, so they are pushed through by hand
    // before the window is looked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(VisibleWindow<frmMain>(), nullptr);
}

// Open-backup mode: a backup given on the command line, as a file manager passes it.
using OpenBackup = test::RestoreGuiFixture;

TEST_F(OpenBackup, AQuotedPathWithBlanksOpensOnTheRestoreFilePage) {
    AddIdentity("{M}", "Main Identity");
    fs::create_directories(Dir() + "My Backups");
    // One record, hence the plan count of 1 below.
    const std::string list = IdList({{"Main Identity", "{A}", "1,1,1,1,1,1"}});
    struct Case {
        const char* name;
        std::string zip;
        // Null marks an archive made without a password, for which no prompt is expected.
        const char* password;
    } cases[] = {
        {"plain", MakeArchive("My Backups/Mail of 2004.msw", {{"IdList.lst", list}}, "", "Weekly"),
         nullptr},
        {"encrypted", MakeArchive("My Backups/Locked mail.msw", {{"IdList.lst", list}}, "pw 1"),
         "pw 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.password)
            passwords.Expect(c.password);
        EXPECT_EQ(Main("  \"" + c.zip + "\" ", prompter, test::PlatformSource()),
                  StartOutcome::WindowShown);
        auto* window = test::Gui::VisibleWindow<frmMain>();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->PageNumber(), 8);
        EXPECT_EQ(window->CurrentPage(), window->Restor1());
        EXPECT_EQ(window->Restor1()->RestoreFile(), c.zip);
        // Only the plain archive was made with a comment.
        EXPECT_EQ(window->Restor1()->Comment(), c.password ? "" : "Weekly");
        EXPECT_EQ(window->Restor1()->Password(), c.password ? c.password : "");
        EXPECT_EQ(window->RestorePlan().Count(), 1);
        // The streamed front() is evaluated only when the check fails, that is, when there is at
        // least one box.
        EXPECT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();
        EXPECT_FALSE(prompter.busy);
        // Zero left shows that the queued password was really asked for.
        EXPECT_EQ(passwords.Pending(), 0u);
        // The opened backup lets the wizard go on.
        window->cmdNext()->click();
        EXPECT_EQ(window->PageNumber(), 9);
        // Closed before the next row, so that VisibleWindow cannot find this row's window again.
        CloseWindows();
    }
}

TEST_F(OpenBackup, AFileThatIsNotABackupLeavesTheNameBoxEmpty) {
    const std::string file = WriteFile("My Backups/notes.msw", "not an archive");
    prompter.ExpectBox(Answer::OK);
    // A backup that cannot be opened still counts as a shown window: the wizard stays on the
    // restore file page with its fields empty.
    EXPECT_EQ(Main("\"" + file + "\"", prompter, test::PlatformSource()),
              StartOutcome::WindowShown);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text,
              "Incorrect backup file or password, please choose another file.");
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
    auto* window = test::Gui::VisibleWindow<frmMain>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->PageNumber(), 8);
    EXPECT_EQ(window->Restor1()->RestoreFile(), "");
    EXPECT_EQ(window->Restor1()->RestoreFolder(), "");
    EXPECT_FALSE(prompter.busy);
}

TEST_F(Startup, SilentRunOfAMissingScriptSaysSoAndShowsNoWindow) {
    const std::string script = Dir() + "Auto Backup.oes";
    prompter.ExpectBox(Answer::OK);
    // The path has a blank but no quotes, and the message must name all of it, so it may not be
    // cut at "Auto". The switches are in small letters here.
    EXPECT_EQ(Main("/s " + script + " /i 3", prompter, test::PlatformSource()),
              StartOutcome::Failed);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Cannot find the script file: " + script);
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Information);
    EXPECT_EQ(VisibleWindow<frmMain>(), nullptr);
}

#ifndef _WIN32
// The program brings the wizard from its module only when it may need a window; a
// program without it says so on standard error, as no window can, and fails.
TEST_F(Startup, ProgramWithoutItsWizardModuleSaysSo) {
    const char* program = std::getenv("MAILSTOW_PROGRAM");
    ASSERT_NE(program, nullptr);
    const std::string alone = Dir() + "bin/mailstow";
    fs::create_directories(Dir() + "bin");
    // Only the program is copied, so the new folder has no wizard module beside it.
    fs::copy_file(program, alone);
    std::string out;
    // Standard error is merged into the captured output, where the message is looked for.
    EXPECT_EQ(test::RunCommand(test::Quote(alone) + " /S " + test::Quote(Dir() + "none.oes") +
                                   " 2>&1 </dev/null",
                               &out),
              1);
    EXPECT_NE(out.find("mailstow: cannot load the wizard: mailstow-wizard.so"), std::string::npos)
        << out;
}
#endif

TEST_F(Startup, ExitCleanUpRemovesNotedWorkingFolders) {
    std::string work = MakeTempFolder();
    // For a folder given as "tmp/ab/", parent_path() drops just the last slash and filename()
    // gives "ab". The file makes the folder non-empty, so removing it has to take the contents
    // too.
    WriteFile("tmp/" + fs::path(work).parent_path().filename().string() + "/IdList.lst", "x");
    // ExitCleanUp takes no path, so the folder must be noted first.
    ASSERT_TRUE(NoteWorkingFolder(work));
    ExitCleanUp();
    EXPECT_FALSE(fs::exists(work));
}

} // namespace
} // namespace mailstow

#include "cli/CliFixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// The version as the top CMakeLists.txt names it.
std::string ProjectVersion() {
    const char* data = std::getenv("MAILSTOW_TEST_DATA");
    EXPECT_NE(data, nullptr);
    std::ifstream in(fs::path(data ? data : ".").parent_path().parent_path() / "CMakeLists.txt");
    std::stringstream lists;
    lists << in.rdbuf();
    const std::string text = lists.str();
    const std::string lead = "project(Mailstow VERSION ";
    const size_t at = text.find(lead);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return "?";
    const size_t from = at + lead.size();
    return text.substr(from, text.find_first_not_of("0123456789.", from) - from);
}

std::string BuildDir() {
    const char* dir = std::getenv("MAILSTOW_BUILD_DIR");
    EXPECT_NE(dir, nullptr) << "MAILSTOW_BUILD_DIR is not set";
    return dir ? dir : ".";
}

class VersionAndHelp : public CliFixture {
  protected:
    // The wizard program, started without any display: these answers need none.
    Result Wizard(const std::string& arguments) {
        const std::string errFile = Dir() + "stderr.txt";
        Result r;
        r.status = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                  Quote(BuildDir() + "/src/app/mailstow") + " " + arguments +
                                  " 2>" + Quote(errFile) + " </dev/null",
                              &r.out);
        r.err = ReadFile(errFile);
        return r;
    }
};

TEST_F(VersionAndHelp, BothProgramsNameTheProjectVersion) {
    const std::string version = ProjectVersion();
    Result cli = Cli("--version");
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.out, "mailstow-cli " + version + "\n");
    EXPECT_EQ(cli.err, "");
    Result wizard = Wizard("--version");
    EXPECT_EQ(wizard.status, 0) << wizard.err;
    EXPECT_EQ(wizard.out, "mailstow " + version + "\n");
    EXPECT_EQ(wizard.err, "");
}

TEST_F(VersionAndHelp, WizardHelpNamesEveryForm) {
    Result r = Wizard("--help");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: mailstow ", 0), 0u) << r.out;
    for (const char* form : {"FILE", "/S SCRIPT", "/I DAYS", "/O", "--version", "--help"})
        EXPECT_NE(r.out.find(form), std::string::npos) << form << "\n" << r.out;
}

TEST_F(VersionAndHelp, EachCommandTellsItsOwnUsage) {
    struct Case {
        const char* command;
        std::vector<std::string> words; // what the usage must name
    } cases[] = {
        {"reg",
         {"reg query KEY", "reg add KEY", "reg delete KEY", "reg export KEY FILE",
          "reg import FILE KEY", "/ve", "/t TYPE", "/d DATA", "/f", "REG_MULTI_SZ"}},
        {"demo-profile", {"demo-profile DIR"}},
        {"backup", {"backup FILE", "--identity", "--password-file", "--comment", "FLAGS"}},
        {"list", {"list FILE", "--password-file"}},
        {"restore", {"restore FILE", "--map NAME=TARGET[:FLAGS]", "--password-file"}},
        {"script",
         {"script create FILE", "script show FILE", "--backup-file", "--identity", "--comment",
          "--password-file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Result r = Cli(std::string(c.command) + " --help");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(std::string("usage: mailstow-cli ") + c.command, 0), 0u) << r.out;
        for (const auto& w : c.words)
            EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
        // A usage mistake shows the same text, on standard error, with status 2.
        Result bad = Cli(std::string(c.command) + " --no-such-option x y");
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.err.find(r.out), std::string::npos) << bad.err;
    }
}

TEST_F(VersionAndHelp, OtherWordsKeepTheirMeaning) {
    struct Case {
        const char* arguments;
        int status;
    } cases[] = {
        {"--version extra", 2},       // not the version request, and no command
        {"list --help x.msw", 2},     // --help is no option of list
        {"list x.msw --help", 2},     // nor after its file
        {"script show --help", 2},    // "script show" takes one script file
        {"demo-profile --help x", 2}, // the demo profile takes one folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = Cli(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
    }
}

// Each installs into its own prefix: the programs, the desktop files and the manuals.
TEST_F(VersionAndHelp, InstallPutsEverythingInPlace) {
    const std::string prefix = Dir() + "prefix";
    std::string out;
    ASSERT_EQ(
        RunCommand("cmake --install " + Quote(BuildDir()) + " --prefix " + Quote(prefix) + " 2>&1",
                   &out),
        0)
        << out;
    for (const char* file :
         {"bin/mailstow", "bin/mailstow-cli", "share/applications/mailstow.desktop",
          "share/mime/packages/mailstow.xml", "share/icons/hicolor/scalable/apps/mailstow.svg",
          "share/man/man1/mailstow.1.gz", "share/man/man1/mailstow-cli.1.gz",
          "share/metainfo/org.example.mailstow.metainfo.xml", "share/mailstow/help.html",
          "share/mailstow/screenshots/01-welcome.png", "share/doc/mailstow/changelog.gz",
          "share/doc/mailstow/copyright"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    // The guide is data, not a program: nothing of it in bin/.
    for (const char* file : {"bin/help.html", "bin/screenshots"})
        EXPECT_FALSE(fs::exists(prefix + "/" + file)) << file;
    // The manuals name the release in their title line.
    out.clear();
    EXPECT_EQ(
        RunCommand("zcat " + Quote(prefix + "/share/man/man1/mailstow-cli.1.gz") + " | head -n 1",
                   &out),
        0);
    EXPECT_NE(out.find("\"Mailstow " + ProjectVersion() + "\""), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(RunCommand("desktop-file-validate " +
                             Quote(prefix + "/share/applications/mailstow.desktop") + " 2>&1",
                         &out),
              0)
        << out;
    // The package file is one update-mime-database takes.
    out.clear();
    EXPECT_EQ(RunCommand("update-mime-database " + Quote(prefix + "/share/mime") + " 2>&1", &out),
              0)
        << out;
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/mime/application/x-mailstow-backup.xml"));
    out.clear();
    EXPECT_EQ(RunCommand(Quote(prefix + "/bin/mailstow-cli") + " --version", &out), 0);
    EXPECT_EQ(out, "mailstow-cli " + ProjectVersion() + "\n");
}

// The manual names every command the tool lists, and groff reads both without a
// warning.
TEST_F(VersionAndHelp, ManualsCoverTheCommands) {
    const char* data = std::getenv("MAILSTOW_TEST_DATA");
    ASSERT_NE(data, nullptr);
    const fs::path man = fs::path(data).parent_path().parent_path() / "man";
    std::string pages;
    for (const char* page : {"mailstow.1", "mailstow-cli.1"}) {
        std::string text;
        const std::string file = (man / page).string();
        EXPECT_EQ(RunCommand("groff -man -ww -z " + Quote(file) + " 2>&1", &text), 0);
        EXPECT_EQ(text, "") << page;
        text.clear();
        EXPECT_EQ(RunCommand("groff -man -Tascii -rLL=200n -P-cbu " + Quote(file), &text), 0);
        pages += text;
    }
    Result help = Cli("--help");
    std::istringstream lines(help.out);
    int commands = 0;
    for (std::string line; std::getline(lines, line);) {
        // "  reg query KEY ...", "  backup FILE ...": the command, and its operation
        // when one follows in lower case.
        if (line.rfind("  ", 0) != 0 || line.size() < 3 ||
            !std::islower(static_cast<unsigned char>(line[2])))
            continue;
        std::istringstream words(line);
        std::string command, operation;
        words >> command >> operation;
        if (!operation.empty() && std::islower(static_cast<unsigned char>(operation[0])))
            command += " " + operation;
        ++commands;
        EXPECT_NE(pages.find("mailstow-cli " + command), std::string::npos) << line;
    }
    EXPECT_GE(commands, 11);
    for (const char* form : {"mailstow /S SCRIPT [/I DAYS] [/O]", "mailstow --version | --help",
                             "application/x-mailstow-backup"})
        EXPECT_NE(pages.find(form), std::string::npos) << form;
}

} // namespace
} // namespace mailstow::test

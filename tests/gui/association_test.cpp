// The desktop side of the file type is Linux's: a Windows build registers through
// the registry alone, and there HKEY_CLASSES_ROOT would be the user's own.
#ifndef _WIN32

#include "app/association.h"
#include "app/dispatch.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistrySource.h"
#include "support/ScratchTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace mailstow {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunCommand;

constexpr const char* kBackupType = "application/x-mailstow-backup";
// The end record of an empty ZIP archive: what a backup looks like to a sniffer.
const std::string kEmptyZip = "PK\5\6" + std::string(18, '\0');

// found stays false both when the key cannot be opened and when it has no default value. The text
// is then empty, so a comparison with an expected text fails as well.
struct DefaultValue {
    bool found = false;
    std::uint32_t type = 0;
    std::string text;
};

class Association : public test::ScratchTest {
  protected:
    reg::RegistryPrimitives& Registry() { return reg::PlatformRegistry(); }

    DefaultValue ClassesValue(const std::string& key) {
        DefaultValue v;
        reg::RegKey k = 0;
        if (Registry().OpenKey(reg::kHkeyClassesRoot, key, reg::kKeyRead, &k) != 0)
            return v;
        // The zeroed buffer ends the text even when the query stores nothing. Values here must
        // stay under 1024 bytes with their end mark, because the assignment to text reads up to
        // the first zero byte.
        char data[1024] = {};
        std::uint32_t size = sizeof data;
        v.found = Registry().QueryValue(k, "", &v.type, reinterpret_cast<std::uint8_t*>(data),
                                        &size) == 0;
        Registry().CloseKey(k);
        v.text = data;
        return v;
    }

    void SetClassesValue(const std::string& key, const std::string& text) {
        reg::RegKey k = 0;
        ASSERT_EQ(Registry().CreateKey(reg::kHkeyClassesRoot, key, reg::kKeyAllAccess, &k), 0);
        ASSERT_EQ(Registry().SetValue(k, "", reg::kRegSz,
                                      reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                      static_cast<std::uint32_t>(text.size() + 1)),
                  0);
        Registry().CloseKey(k);
    }

    // The parts are joined without a separator, so DataHome() and ConfigHome() must end in a
    // slash.
    std::string DesktopEntry() const { return DataHome() + "applications/mailstow.desktop"; }
    std::string MimeTypes() const { return DataHome() + "mime/packages/mailstow.xml"; }
    std::string Icon() const { return DataHome() + "icons/hicolor/scalable/apps/mailstow.svg"; }
    std::string MimeApps() const { return ConfigHome() + "mimeapps.list"; }
    // What update-mime-database builds from the package file.
    std::string MimeCache() const { return DataHome() + "mime/mime.cache"; }

    // The Exec line of the per-user desktop entry.
    std::string ExecLine() const {
        const std::string entry = ReadFile(DesktopEntry());
        // Searching for the line feed too keeps a key such as TryExec from matching. In "[Desktop
        // Entry]\nExec=a %f\n" the match is at 15 and the next line end at 25, and 25 - 15 - 1
        // gives the 9 characters of the line. With no line end after it the length becomes huge,
        // and substr stops at the end of the text.
        const size_t at = entry.find("\nExec=");
        if (at == std::string::npos)
            return "";
        return entry.substr(at + 1, entry.find('\n', at + 1) - at - 1);
    }

    // What a tool prints, its line end removed; the test fails when it fails.
    static std::string Output(const std::string& command) {
        std::string out;
        EXPECT_EQ(RunCommand(command + " 2>&1", &out), 0) << command << "\n" << out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::string DefaultApplication() {
        return Output("xdg-mime query default " + std::string(kBackupType));
    }
    std::string ContentType(const std::string& file) {
        return Output("gio info -a standard::content-type " + Quote(file) +
                      " | sed -n 's/^ *standard::content-type: //p'");
    }

    // Sets a file's modification time far back, so that a rewrite shows.
    static void MakeOld(const std::string& file) {
        // Both access and modification time are set. IsOld looks for this exact second, so the
        // number has to be the same in both helpers. A missing file fails here.
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
    }
    static bool IsOld(const std::string& file) {
        struct stat st;
        // A file that has disappeared is not old, so the checks for an untouched file also notice
        // a deleted one.
        return stat(file.c_str(), &st) == 0 && st.st_mtim.tv_sec == 1000000000;
    }
};

TEST_F(Association, RegistersTheFileTypeAndTheDesktopFiles) {
    const std::string program = "/opt/Mail Tools/mailstow";
    CheckExtName(Registry(), program);

    // The extension leads to the class name, and the icon and the open command hang below that
    // class. Both of these hold the program path. The command is "/opt/Mail Tools/mailstow" "%1",
    // with each part in its own quotes so that blanks do not split it.
    struct Case {
        const char* key;
        std::uint32_t type;
        std::string text;
    } cases[] = {
        {".msw", reg::kRegSz, "MailstowFile"},
        {"MailstowFile", reg::kRegSz, "Mailstow File"},
        {"MailstowFile\\DefaultIcon", reg::kRegExpandSz, program + ",0"},
        {"MailstowFile\\shell\\open\\command", reg::kRegExpandSz, "\"" + program + "\" \"%1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const DefaultValue v = ClassesValue(c.key);
        EXPECT_TRUE(v.found);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.text, c.text);
    }

    for (const std::string& file : {DesktopEntry(), MimeTypes(), Icon(), MimeApps(), MimeCache()})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(ExecLine(), "Exec=\"/opt/Mail Tools/mailstow\" %f");
    Output("desktop-file-validate " + Quote(DesktopEntry()));
    EXPECT_EQ(DefaultApplication(), "mailstow.desktop");
    // The desktop's own MIME lookup knows both file types by now.
    const std::string backup = WriteFile("Backups/Mail 2004.MSW", kEmptyZip);
    // This name has no extension, so the type has to come from the first bytes. The .oes file
    // below is the reverse: its name decides, whatever its four bytes are.
    const std::string script = WriteFile("auto backup", "OES1.00      " + std::string(52, '\0'));
    EXPECT_EQ(ContentType(backup), kBackupType);
    EXPECT_EQ(ContentType(script), "application/x-mailstow-script");
    // The length is given because the literal holds a zero byte; without it the string would end
    // after two bytes.
    EXPECT_EQ(ContentType(WriteFile("x.oes", std::string("\1\2\0\3", 4))),
              "application/x-mailstow-script");
}

TEST_F(Association, TheRunningProgramIsTheOneRecorded) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(AssociationProgramFile(), self);
    reg::RegistrySource source({}, false);
    CheckExtName(source);
    EXPECT_EQ(ClassesValue("MailstowFile\\DefaultIcon").text, self + ",0");
    // Expected without quotes, so the test binary must be built in a folder whose path has no
    // blank or other reserved character.
    EXPECT_EQ(ExecLine(), "Exec=" + self + " %f");
}

TEST_F(Association, ReplacesAnotherProgramsAssociation) {
    SetClassesValue(".msw", "OtherFile");
    SetClassesValue("MailstowFile\\shell\\open\\command", "\"/usr/bin/other\" \"%1\"");
    WriteFile("config/mimeapps.list", "[Default Applications]\n"
                                      "application/x-mailstow-backup=other.desktop\n");
    CheckExtName(Registry(), "/usr/bin/mailstow");
    EXPECT_EQ(ClassesValue(".msw").text, "MailstowFile");
    EXPECT_EQ(ClassesValue("MailstowFile\\shell\\open\\command").text,
              "\"/usr/bin/mailstow\" \"%1\"");
    EXPECT_EQ(DefaultApplication(), "mailstow.desktop");
}

// A run from a build folder leaves the file type with an installed Mailstow: the
// desktop entry and the default application are written only when the entry the
// desktop uses names no program that is there, or names this one.
TEST_F(Association, AnInstalledMailstowKeepsTheFileType) {
    // Exec=mailstow carries no folder, so it is looked up through PATH, which is why this folder
    // is put first there. The mode makes the file executable, as a search through PATH requires.
    const std::string installed = WriteFile("usr/bin/mailstow", "#!/bin/sh\n");
    ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
    const std::string system = Dir() + "usr/share";
    const std::string built = "/home/me/src/mailstow/build/mailstow";
    // Points the system-wide lookup at the scratch folder, so a Mailstow installed on the test
    // machine cannot decide the outcome.
    Redirect("XDG_DATA_DIRS", system);
    const std::string mimeApps = "[Default Applications]\n"
                                 "application/x-mailstow-backup=other.desktop\n";
    // written covers the desktop entry and the default application together. In the fourth case
    // the user's entry hides the working one of the system, so its missing program counts and both
    // are written.
    struct Case {
        const char* what;
        std::string userEntry;   // "" for none
        std::string systemEntry; // "" for none
        bool written;
    } cases[] = {
        {"an installed one in the system's entry", "", "Exec=mailstow %f", false},
        {"an installed one in the user's entry, by path", "Exec=" + installed + " %f", "", false},
        {"quoted, with escapes", "Exec=\"" + installed + "\" %f", "", false},
        {"the user's entry names a program that is gone", "Exec=/gone/mailstow %f",
         "Exec=mailstow %f", true},
        {"no entry anywhere", "", "", true},
        {"the user's entry names this very program", "Exec=" + built + " %f", "", true},
    };
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    Redirect("PATH", Dir() + "usr/bin:" + path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both entries of the previous case go first, since a case with an empty text writes no
        // file. Removing what is not there is no error, which the first round relies on.
        fs::remove(DesktopEntry());
        fs::remove_all(system);
        if (!c.userEntry.empty())
            WriteFile("data/applications/mailstow.desktop",
                      "[Desktop Entry]\n" + c.userEntry + "\n");
        if (!c.systemEntry.empty())
            WriteFile("usr/share/applications/mailstow.desktop",
                      "[Desktop Entry]\n" + c.systemEntry + "\n");
        WriteFile("config/mimeapps.list", mimeApps);
        const std::string before = fs::exists(DesktopEntry()) ? ReadFile(DesktopEntry()) : "";
        CheckExtName(Registry(), built);
        if (c.written) {
            EXPECT_EQ(ExecLine(), "Exec=" + built + " %f");
            EXPECT_NE(ReadFile(MimeApps()), mimeApps);
        } else {
            EXPECT_EQ(fs::exists(DesktopEntry()) ? ReadFile(DesktopEntry()) : "", before);
            EXPECT_EQ(ReadFile(MimeApps()), mimeApps);
        }
        // The registry's part is the program's own at every start.
        EXPECT_EQ(ClassesValue("MailstowFile\\shell\\open\\command").text,
                  "\"" + built + "\" \"%1\"");
    }
}

// The list is compared as a whole, which also pins the tidying of the changed line: " =
// other.desktop;old.desktop;" loses its blanks and its last semicolon and becomes
// "=mailstow.desktop;other.desktop;old.desktop". A line that already names this program gets it
// moved to the front, not listed twice. Other groups keep their text, even where Added
// Associations names the same type.
TEST_F(Association, DefaultApplicationKeepsEveryOtherLine) {
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"no list yet", "",
         "[Default Applications]\napplication/x-mailstow-backup=mailstow.desktop\n"},
        {"other groups only",
         "# mine\n[Added Associations]\napplication/x-mailstow-backup=other.desktop;\n",
         "# mine\n[Added Associations]\napplication/x-mailstow-backup=other.desktop;\n\n"
         "[Default Applications]\napplication/x-mailstow-backup=mailstow.desktop\n"},
        {"type missing from the group",
         "[Default Applications]\ntext/plain=gedit.desktop\n\n[Removed Associations]\n"
         "image/png=gimp.desktop\n",
         "[Default Applications]\ntext/plain=gedit.desktop\n"
         "application/x-mailstow-backup=mailstow.desktop\n\n[Removed Associations]\n"
         "image/png=gimp.desktop\n"},
        {"another program first",
         "[Default Applications]\napplication/x-mailstow-backup = other.desktop;old.desktop;\n"
         "text/plain=gedit.desktop\n",
         "[Default Applications]\napplication/x-mailstow-backup=mailstow.desktop;other.desktop;"
         "old.desktop\ntext/plain=gedit.desktop\n"},
        {"this program behind another",
         "[Default Applications]\napplication/x-mailstow-backup=other.desktop;mailstow.desktop\n",
         "[Default Applications]\napplication/x-mailstow-backup=mailstow.desktop;other.desktop\n"},
        {"a list without a last line end", "[Default Applications]\ntext/plain=gedit.desktop",
         "[Default Applications]\ntext/plain=gedit.desktop\n"
         "application/x-mailstow-backup=mailstow.desktop\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, config1, config2 and so on, so no list carries over.
        // The first case has no folder yet and needs CheckExtName to create it.
        const std::string config = Dir() + "config" + std::to_string(++n) + "/";
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        if (!c.before.empty())
            WriteFile("config" + std::to_string(n) + "/mimeapps.list", c.before);
        // The desktop entry left by the first case names this same program, so it does not stop
        // the later cases from writing the default.
        CheckExtName(Registry(), "/usr/bin/mailstow");
        EXPECT_EQ(ReadFile(config + "mimeapps.list"), c.after);
        EXPECT_EQ(DefaultApplication(), "mailstow.desktop");
    }
}

TEST_F(Association, WritesOnlyWhatDiffers) {
    // The first call creates the files and databases. The list is then replaced by one that names
    // a second program too, whose closing semicolon would be lost in a rewrite.
    CheckExtName(Registry(), "/usr/bin/mailstow");
    // Already this program's default: the list is not rewritten either.
    WriteFile("config/mimeapps.list",
              "[Default Applications]\n"
              "application/x-mailstow-backup=mailstow.desktop;x.desktop;\n");
    const std::string desktopCache = DataHome() + "applications/mimeinfo.cache";
    const std::string files[] = {DesktopEntry(), MimeTypes(), Icon(),
                                 MimeApps(),     MimeCache(), desktopCache};
    for (const auto& f : files)
        MakeOld(f);

    CheckExtName(Registry(), "/usr/bin/mailstow");
    for (const auto& f : files)
        EXPECT_TRUE(IsOld(f)) << f;

    // Another program path: only the entry that names it changes, and the MIME
    // database is not rebuilt for it.
    CheckExtName(Registry(), "/home/ann/bin/mailstow");
    // The entry gives way because no program is expected at /usr/bin/mailstow on the test machine;
    // one installed there would keep it. The desktop cache is left out of the list below, so the
    // test does not say whether it is rebuilt.
    EXPECT_FALSE(IsOld(DesktopEntry()));
    EXPECT_EQ(ExecLine(), "Exec=/home/ann/bin/mailstow %f");
    for (const auto& f : {MimeTypes(), Icon(), MimeApps(), MimeCache()})
        EXPECT_TRUE(IsOld(f)) << f;
    EXPECT_EQ(ClassesValue("MailstowFile\\DefaultIcon").text, "/home/ann/bin/mailstow,0");
}

TEST_F(Association, RestoresWhatWentMissing) {
    CheckExtName(Registry(), "/usr/bin/mailstow");
    const std::string applications = DataHome() + "applications/";
    // The files stay, but the databases built from them are gone.
    for (const std::string& built : {MimeCache(), DataHome() + "mime/application",
                                     DataHome() + "mime/globs2", applications + "mimeinfo.cache"})
        fs::remove_all(built);
    // This call finds its own files unchanged, so comparing them is not enough: it has to look for
    // the databases as well.
    CheckExtName(Registry(), "/usr/bin/mailstow");
    EXPECT_EQ(ContentType(WriteFile("a.msw", kEmptyZip)), kBackupType);
    EXPECT_NE(ReadFile(applications + "mimeinfo.cache")
                  .find(std::string(kBackupType) + "=mailstow.desktop;"),
              std::string::npos);

    // Now the source files go too, and one call must write them and then build the MIME database
    // from them, in that order.
    fs::remove(DesktopEntry());
    fs::remove_all(DataHome() + "mime");
    fs::remove_all(DataHome() + "icons");
    CheckExtName(Registry(), "/usr/bin/mailstow");
    for (const std::string& file : {DesktopEntry(), MimeTypes(), Icon(), MimeCache()})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(ContentType(WriteFile("b.msw", kEmptyZip)), kBackupType);
}

TEST_F(Association, FailuresAreSilentAndLeaveTheOtherPartsDone) {
    // A path beneath a plain file cannot be created by anyone, root included, so the failure does
    // not depend on who runs the test.
    WriteFile("plain", "a file, not a folder");
    // There is one flag for each part, and each case has exactly one false: a failure in one part
    // must not keep the other two from being done.
    struct Case {
        const char* name;
        std::string dataHome, configHome, registry;
        bool desktopFiles, defaultApplication, fileType;
    } cases[] = {
        {"data folder beneath a file", Dir() + "plain/data/", Dir() + "c1/", Dir() + "r1.db", false,
         true, true},
        {"configuration folder beneath a file", Dir() + "d2/", Dir() + "plain/config/",
         Dir() + "r2.db", true, false, true},
        {"a folder where the list belongs", Dir() + "d3/", Dir() + "c3/", Dir() + "r3.db", true,
         false, true},
        {"a folder where the registry store belongs", Dir() + "d4/", Dir() + "c4/", Dir() + "r4",
         true, true, false},
    };
    fs::create_directories(Dir() + "c3/mimeapps.list");
    fs::create_directories(Dir() + "r4");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("XDG_DATA_HOME", c.dataHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", c.configHome.c_str(), 1);
        setenv("MAILSTOW_REGISTRY", c.registry.c_str(), 1);
        reg::RegistrySource source({}, false);
        EXPECT_NO_THROW(CheckExtName(source));
        // A path that runs through a plain file counts as not found, and a folder is not a regular
        // file, so these checks give false without throwing.
        EXPECT_EQ(fs::is_regular_file(c.dataHome + "applications/mailstow.desktop"),
                  c.desktopFiles);
        EXPECT_EQ(fs::is_regular_file(c.configHome + "mimeapps.list"), c.defaultApplication);
        if (c.fileType) {
            EXPECT_EQ(ClassesValue(".msw").text, "MailstowFile");
        }
    }
    EXPECT_TRUE(fs::is_directory(Dir() + "c3/mimeapps.list"));
}

// The Exec key quotes a program path with reserved characters, escapes what stays
// special inside the quotes, then applies the string escapes of the file.
TEST_F(Association, ExecNamesAnyProgramPath) {
    // Trace of the double quote in the third path: inside the quotes it becomes \", and the string
    // escapes double the backslash, so the file holds \\". A backslash is doubled twice and ends
    // as four. The C++ literals here double each backslash once more. A percent sign is doubled
    // because it would otherwise start a field code, and it needs no quotes.
    struct Case {
        std::string program, exec;
    } cases[] = {
        {"/usr/bin/mailstow", "/usr/bin/mailstow"},
        {"/opt/my apps/mailstow", "\"/opt/my apps/mailstow\""},
        {"/opt/a\"b`c$d\\e/mailstow", "\"/opt/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/mailstow\""},
        {"/opt/100%/mailstow", "/opt/100%%/mailstow"},
        {"/opt/it's & (more);/mailstow", "\"/opt/it's & (more);/mailstow\""},
        {"/opt/tab\there/mailstow", "\"/opt/tab\\there/mailstow\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        CheckExtName(Registry(), c.program);
        EXPECT_EQ(ExecLine(), "Exec=" + c.exec + " %f");
        Output("desktop-file-validate " + Quote(DesktopEntry()));
    }
}

// A program path with characters the desktop entry must quote or escape. (GLib
// finds no program whose path holds "%", for all its escape.)
TEST_F(Association, OpeningABackupFromTheDesktopStartsTheProgramOnIt) {
    // The path holds a blank, double quotes, a dollar sign and a backslash, so a real start has to
    // undo both levels of escaping to find the program.
    const std::string folder = Dir() + "My Programs/\"mail\" $tow\\";
    fs::create_directories(folder);
    const std::string program = folder + "/stub";
    // WriteFile takes a name relative to Dir(), hence the cut. The stub writes the number of its
    // arguments and then each one on a line, and renames the finished file. The wait below looks
    // for the final name, so it cannot see a half-written one.
    WriteFile(program.substr(Dir().size()),
              "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args.tmp\" && "
              "mv \"$0.args.tmp\" \"$0.args\"\n");
    fs::permissions(program, fs::perms::owner_all);
    CheckExtName(Registry(), program);
    Output("desktop-file-validate " + Quote(DesktopEntry()));

    const std::string backup = WriteFile("Backups/Mail 2004.msw", kEmptyZip);
    Output("gio open " + Quote(backup));
    // gio starts the program and returns; wait for what the program writes.
    const std::string args = program + ".args";
    // Waits at most 400 times 50 ms, which is 20 seconds of sleep. If the file has not come by
    // then, the comparison fails.
    for (int i = 0; i < 400 && !fs::exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A count of 1 shows that the blank in the backup's name did not split it into two arguments.
    EXPECT_EQ(ReadFile(args), "1\n" + backup + "\n");
    // The command line that reaches the program opens that backup.
    const StartChoice choice = ChooseStart(backup);
    EXPECT_EQ(choice.entry, StartEntry::OpenBackup);
    EXPECT_EQ(choice.backupFile, backup);
}

TEST(InfoRequest, OnlyTheExactWordsAnswer) {
    // The whole line is compared: case counts, blanks are not trimmed and nothing may follow. So
    // "--version /S" gives None, and a path that merely ends in --version is no request.
    struct Case {
        const char* line;
        InfoRequest request;
    } cases[] = {
        {"--version", InfoRequest::Version},
        {"--help", InfoRequest::Help},
        {"", InfoRequest::None},
        {"--VERSION", InfoRequest::None},
        {" --version", InfoRequest::None},
        {"--version /S", InfoRequest::None},
        {"--help x.msw", InfoRequest::None},
        {"-h", InfoRequest::None},
        {"/home/ann/--version", InfoRequest::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ChooseInfoRequest(c.line), c.request);
    }
}

} // namespace
} // namespace mailstow

#endif

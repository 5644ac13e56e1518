/*
 * Checks a registry backend that loads a Wine prefix's user.reg and system.reg, serves them in the
 * manner of the Windows ANSI calls and writes changes back on Flush. The fixture lays out a
 * prefix; a test then opens a WineRegistry on it, often through RegistryRoutines, whose hKey and
 * KeyRoot must be set before values are read or written. Persistence is judged from the file's own
 * text or through a second WineRegistry. FakeServer stands in for a running wineserver by holding
 * its lock from a child process. Other tests cover mapping paths between Windows and host, and
 * expanding variables.
 */
#include "registry/RegistryRoutines.h"
#include "registry/wine/WineRegistry.h"
#include "support/ScratchTest.h"
#include "support/WinePrefix.h"
#include "util/Error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace mailstow::reg::wine {
namespace {

namespace fs = std::filesystem;

// Gives a test its own prefix inside the scratch folder, so it may damage, chown or rewrite the
// files without touching another test's.
class WineBackend : public test::ScratchTest {
  protected:
    // The base SetUp runs first because the prefix is laid out below Dir(). The second folder,
    // "elsewhere", lies outside the prefix and is what the path tests reach as drive D:.
    void SetUp() override {
        ScratchTest::SetUp();
        prefix_ = Dir() + "prefix";
        test::WritePrefixFiles(prefix_, Dir() + "elsewhere");
    }

    // Host path of the prefix, without a trailing slash, so names are appended with a leading "/".
    std::string prefix_;
};

TEST_F(WineBackend, ReadsBothFilesAsTheAnsiFunctionsDo) {
    WineRegistry wine(prefix_);
    RegistryRoutines r(wine);
    // The lookup ignores case, but the names that come back keep the spelling of the file:
    // "identities" finds the key and "{AA}" is returned in capitals.
    EXPECT_EQ(r.EnumRegistryKeys(kHkeyCurrentUser, "identities"), std::vector<std::string>{"{AA}"});
    r.hKey = kHkeyCurrentUser;
    r.KeyRoot = "Identities\\{aa}";
    // RegistryRoutines hands text out as UTF-8, so the one character ü arrives as the two bytes c3
    // bc. The raw QueryValue below counts it as a single byte.
    EXPECT_EQ(ValueText(r.GetRegistryValue("USERNAME")), "J\xc3\xbcrgen");
    r.KeyRoot = "Identities\\{AA}\\Software\\Microsoft\\Outlook Express\\5.0";
    // REG_EXPAND_SZ comes back expanded in the prefix user's terms.
    EXPECT_EQ(ValueText(r.GetRegistryValue("Store Root")), "C:\\users\\me\\Mail\\{AA}");
    // The classes root is served as well, and the empty value name asks for the key's default
    // value.
    r.hKey = kHkeyClassesRoot;
    r.KeyRoot = ".txt";
    EXPECT_EQ(ValueText(r.GetRegistryValue("")), "txtfile");

    std::uint32_t type = 0, size = 0;
    RegKey key = 0;
    ASSERT_EQ(wine.OpenKey(kHkeyCurrentUser, "Identities\\{AA}", kKeyRead, &key), kErrorSuccess);
    // A null data pointer asks for the type and the size without copying anything.
    ASSERT_EQ(wine.QueryValue(key, "Username", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(size, 7u); // "Jürgen" and its terminator, one byte a character
    // Three bytes cannot hold the seven that are needed, so the call must report kErrorMoreData
    // rather than succeed with cut text.
    char small[3];
    std::uint32_t smallSize = sizeof small;
    EXPECT_EQ(
        wine.QueryValue(key, "Username", &type, reinterpret_cast<std::uint8_t*>(small), &smallSize),
        kErrorMoreData);
    // A missing value and a missing key give the same code, kErrorFileNotFound.
    EXPECT_EQ(wine.QueryValue(key, "Nope", &type, nullptr, &size), kErrorFileNotFound);
    EXPECT_EQ(wine.OpenKey(kHkeyCurrentUser, "Identities\\{BB}", kKeyRead, &key),
              kErrorFileNotFound);
    // HKEY_USERS has nothing behind it here: even its root, named by the empty path, does not
    // open.
    EXPECT_EQ(wine.OpenKey(kHkeyUsers, "", kKeyRead, &key), kErrorFileNotFound);
}

// Changes stay in memory until Flush, and Flush replaces just the file whose keys changed. The
// edits here lie under the current user, so user.reg must change and system.reg must not.
TEST_F(WineBackend, ChangesReachTheFilesOnlyOnFlushAndWhole) {
    const std::string userBefore = ReadFile(prefix_ + "/user.reg");
    struct stat systemBefore;
    ASSERT_EQ(::stat((prefix_ + "/system.reg").c_str(), &systemBefore), 0);
    {
        // The inner scope ends the first registry object before the result is examined, so what is
        // read later can come from nowhere but the disk.
        WineRegistry wine(prefix_);
        RegistryRoutines r(wine);
        r.hKey = kHkeyCurrentUser;
        r.KeyRoot = "Identities\\{AA}\\Software\\Microsoft\\Outlook Express\\5.0";
        // One call makes the missing levels on the way too: Rules, then Mail, then 000.
        ASSERT_TRUE(r.CreateKey("Rules\\Mail\\000"));
        r.KeyRoot += "\\Rules\\Mail\\000";
        // The literal is split after \x9f because a hex escape takes in as many hex digits as
        // follow; the "e" would otherwise become part of it.
        ASSERT_TRUE(r.SetRegistryValue("Name",
                                       std::string("Gr\xc3\xbc\xc3\x9f"
                                                   "e \"x\""),
                                       kRegSz));
        ASSERT_TRUE(r.SetRegistryValue("Flags", std::int32_t{42}, kRegDword));
        ASSERT_TRUE(r.SetRegistryValue("Blob", Bytes{1, 2, 3}, kRegBinary));
        r.KeyRoot = "Identities\\{AA}";
        EXPECT_EQ(r.DeleteValue("Username"), kErrorSuccess);
        // Four changes are pending at this point, and the file must still hold its old bytes.
        EXPECT_EQ(ReadFile(prefix_ + "/user.reg"), userBefore);
        EXPECT_TRUE(wine.Dirty());
        wine.Flush();
        EXPECT_FALSE(wine.Dirty());
    }
    const std::string user = ReadFile(prefix_ + "/user.reg");
    // These are raw strings, so the backslashes are in the file itself. A character's escape is
    // short (\xfc) unless a hex digit follows: ß stands before "e", so it needs all four digits,
    // \x00df, or a reader would take the "e" as part of the number. 42 is written as hex 0000002a.
    for (const char* line :
         {R"("Name"="Gr\xfc\x00dfe \"x\"")", R"("Flags"=dword:0000002a)", R"("Blob"=hex:01,02,03)"})
        EXPECT_NE(user.find(line), std::string::npos) << line << "\n" << user;
    // The file doubles the backslashes between key names, and C++ doubles them again, hence four
    // in the source for two on disk.
    EXPECT_NE(user.find("[Identities\\\\{AA}\\\\Software\\\\Microsoft\\\\Outlook Express\\\\5.0\\\\"
                        "Rules\\\\Mail\\\\000]"),
              std::string::npos);
    // The deleted Username must be gone from the text. The search uses its escaped form, as the
    // file would spell it.
    EXPECT_EQ(user.find("J\\xfcrgen"), std::string::npos);
    // The other file was not written at all.
    struct stat systemAfter;
    ASSERT_EQ(::stat((prefix_ + "/system.reg").c_str(), &systemAfter), 0);
    // Flush replaces a file by renaming a new one over it, which would give a different inode. The
    // same number therefore rules out even a rewrite with equal content.
    EXPECT_EQ(systemAfter.st_ino, systemBefore.st_ino);
    EXPECT_EQ(ReadFile(prefix_ + "/system.reg"), test::kPrefixSystemReg);

    // A second object parses the flushed file anew, which checks that the escapes written above
    // are read back to the same text.
    WineRegistry again(prefix_);
    RegistryRoutines r(again);
    r.hKey = kHkeyCurrentUser;
    r.KeyRoot = "Identities\\{AA}\\Software\\Microsoft\\Outlook Express\\5.0\\Rules\\Mail\\000";
    EXPECT_EQ(ValueText(r.GetRegistryValue("Name")), "Gr\xc3\xbc\xc3\x9f"
                                                     "e \"x\"");
    // std::get throws if the variant holds another type, so this also checks that the DWORD came
    // back as a number and not as text.
    EXPECT_EQ(std::get<std::int32_t>(r.GetRegistryValue("Flags")), 42);
}

// When Flush cannot put the new file in place it must throw, keep the changes marked as pending
// and clean up its temporary file.
TEST_F(WineBackend, AFileThatCannotBeReplacedFailsTheFlushAndStaysAsItIs) {
    WineRegistry wine(prefix_);
    RegistryRoutines r(wine);
    r.hKey = kHkeyCurrentUser;
    // Without a pending change in user.reg, Flush would have no reason to replace that file and
    // the failure would not occur.
    ASSERT_TRUE(r.CreateKey("Software\\X"));
    // A folder where the file is expected: the rename over it fails.
    fs::remove(prefix_ + "/user.reg");
    // The folder has to be made after the regular file is removed, since both use one name. The
    // file inside it proves later that nothing was cleared away to make room.
    WriteFile("prefix/user.reg/keep", "k");
    EXPECT_THROW(wine.Flush(), Error);
    EXPECT_EQ(ReadFile(prefix_ + "/user.reg/keep"), "k");
    // Still dirty: the change has not reached the disk, so it must not be counted as saved.
    EXPECT_TRUE(wine.Dirty());
    // Nor is the new file left behind.
    for (const auto& e : fs::directory_iterator(prefix_))
        EXPECT_EQ(e.path().filename().string().find(".mailstow-"), std::string::npos) << e.path();
}

// Opening is where a bad prefix is refused: the constructor throws for a folder that does not
// exist and for a file whose first line is not Wine's header.
TEST_F(WineBackend, NoPrefixAndDamagedFilesAreRefusedAndLeftAlone) {
    EXPECT_THROW(WineRegistry(Dir() + "nothing"), Error);
    // REGEDIT4 heads a registry export made by Windows, which is text of a similar look but not
    // Wine's own format.
    WriteFile("prefix/user.reg", "REGEDIT4\n");
    try {
        WineRegistry wine(prefix_);
        // Reached if the constructor accepts the file. The try block is used in place of
        // EXPECT_THROW because the message is examined too.
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("user.reg is not a Wine registry file"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(ReadFile(prefix_ + "/user.reg"), "REGEDIT4\n");
}

// HostPath and WindowsPath are tested in both directions. An empty string is the answer when a
// path has no counterpart.
TEST_F(WineBackend, PathsMapThroughTheDrivesAndThePrefixUsersEnvironment) {
    WineRegistry wine(prefix_);
    // HostPath returns paths with links resolved, so the expected roots are made canonical too. A
    // scratch folder that is itself reached through a link would otherwise fail the comparison.
    const std::string c = fs::canonical(prefix_ + "/drive_c").string();
    const std::string d = fs::canonical(Dir() + "elsewhere").string();
    struct Case {
        std::string windows, host;
    };
    for (const Case& k : {
             // A trailing backslash survives as a slash, and surplus ".." steps stop at the
             // drive's root, so D:\data\..\..\..\data is still D's data. The empty results are a
             // drive without a mapping, a network share, a path without a drive and an unknown
             // variable.
             Case{"C:\\users\\me\\Documents\\sig.txt", c + "/users/me/Documents/sig.txt"},
             // Found without regard to case, as Wine finds files; kept as written when missing.
             Case{"c:\\USERS\\ME\\documents\\New\\", c + "/users/me/Documents/New/"},
             Case{"%UserProfile%\\Mail\\{AA}", c + "/users/me/Mail/{AA}"},
             Case{"%APPDATA%\\Microsoft\\Address Book\\me.wab",
                  c + "/users/me/AppData/Roaming/Microsoft/Address Book/me.wab"},
             Case{"D:\\data\\..\\..\\..\\data", d + "/data"},
             Case{"E:\\nowhere", ""},
             Case{"\\\\server\\share\\x", ""},
             Case{"Mail\\relative", ""},
             Case{"%NOSUCH%\\x", ""},
         })
        EXPECT_EQ(wine.HostPath(k.windows), k.host) << k.windows;

    for (const Case& k : {
             // The same drive can be reached by its real folder or by the dosdevices link, and
             // both must come out as C:. A relative host path has no Windows form and gives an
             // empty string.
             Case{"C:\\users\\me\\Mail\\{AA}\\", prefix_ + "/drive_c/users/me/Mail/{AA}/"},
             Case{"C:\\users\\me\\Documents", prefix_ + "/dosdevices/c:/users/me/Documents"},
             Case{"D:\\data", Dir() + "elsewhere/data"},
             // Outside every other drive: through Z:, as Wine shows the host's files.
             Case{"Z:\\usr\\share", "/usr/share"},
             Case{"", "relative/path"},
         })
        EXPECT_EQ(wine.WindowsPath(k.host), k.windows) << k.host;
}

// Variables come from the prefix, not from the environment of the test process, and their names
// match without regard to case.
TEST_F(WineBackend, TheEnvironmentIsThePrefixUsers) {
    WineRegistry wine(prefix_);
    char out[200];
    struct Case {
        const char* in;
        const char* out;
    };
    // An unknown name stays in the text with its percent signs, and so does a lone "%" that opens
    // no name.
    for (const Case& k :
         {Case{"%USERPROFILE%\\x", "C:\\users\\me\\x"}, Case{"%temp%", "C:\\users\\me\\Temp"},
          Case{"%windir%\\system32", "C:\\windows\\system32"},
          Case{"%NOSUCH% 100%", "%NOSUCH% 100%"}}) {
        // Zero is the failure result, so it is ruled out before the buffer is compared.
        ASSERT_GT(wine.ExpandEnvironment(k.in, out, sizeof out), 0u);
        EXPECT_STREQ(out, k.out) << k.in;
    }
}

// A process that holds the lock a running Wine server holds for the prefix.
class FakeServer {
  public:
    // The constructor returns once the child has reported in, so a test may ask for the server
    // straight away. The lock must belong to another process because fcntl locks do not conflict
    // within the process that owns them.
    explicit FakeServer(const std::string& prefix) {
        struct stat st;
        EXPECT_EQ(::stat(prefix.c_str(), &st), 0);
        char dir[128];
        // The server folder is identified by the user id in decimal and by the prefix's device and
        // inode in hex, not by its path. Two spellings of one prefix thus lead to the same lock.
        std::snprintf(dir, sizeof dir, "/tmp/.wine-%u/server-%llx-%llx",
                      static_cast<unsigned>(::getuid()), static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        dir_ = dir;
        fs::create_directories(dir_);
        // Two pipes, one for each direction: "ready" lets the child say that it is past locking,
        // "hold" keeps it alive until the parent lets go.
        int ready[2], hold[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(hold), 0);
        pid_ = ::fork();
        // The child closes its copy of hold[1] first. While that copy was open, its own read below
        // would not see the end of the pipe, and Stop would wait without end.
        if (pid_ == 0) {
            ::close(hold[1]);
            ::close(ready[0]);
            int fd = ::open((dir_ + "/lock").c_str(), O_RDWR | O_CREAT, 0600);
            // Zeroed start and length, together with SEEK_SET, make the lock cover the whole file.
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            ::fcntl(fd, F_SETLK, &fl);
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(hold[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char c;
        // Blocks until the child has written its byte, which it does after the lock call.
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        // The write end stays open for as long as the server is to "run"; closing it is the signal
        // to exit.
        release_ = hold[1];
    }
    ~FakeServer() { Stop(); }
    // May be called by the test and again by the destructor: pid_ is zeroed the first time, so the
    // second call returns at once. A failed fork, which leaves -1, is skipped by the same check.
    // The child is waited for before the folder goes, so its lock is released by the time Stop
    // returns.
    void Stop() {
        if (pid_ <= 0)
            return;
        ::close(release_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
        // The error_code form does not throw on a file system error, which matters because the
        // destructor comes through here.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

  private:
    std::string dir_;
    pid_t pid_ = 0;
    int release_ = -1;
};

// A running server keeps its own copy of the registry in memory, so the files may be read but
// writes are refused with kErrorAccessDenied at the call itself, before anything becomes pending.
TEST_F(WineBackend, WhileTheServerRunsItIsReadButNeverWritten) {
    const std::string before = ReadFile(prefix_ + "/user.reg");
    EXPECT_FALSE(WineServerRunning(prefix_));
    FakeServer server(prefix_);
    ASSERT_TRUE(WineServerRunning(prefix_));
    WineRegistry wine(prefix_);
    RegistryRoutines r(wine);
    EXPECT_EQ(r.EnumRegistryKeys(kHkeyCurrentUser, "Identities").size(), 1u);
    RegKey key = 0;
    // Asking for full access succeeds even now. The refusal comes with the first write, not with
    // the open.
    ASSERT_EQ(wine.OpenKey(kHkeyCurrentUser, "Identities\\{AA}", kKeyAllAccess, &key),
              kErrorSuccess);
    const std::string data = "x";
    // The length of 2 is the letter and its terminator.
    EXPECT_EQ(
        wine.SetValue(key, "New", kRegSz, reinterpret_cast<const std::uint8_t*>(data.c_str()), 2),
        kErrorAccessDenied);
    EXPECT_EQ(wine.CreateKey(kHkeyCurrentUser, "Software\\New", kKeyAllAccess, &key),
              kErrorAccessDenied);
    EXPECT_EQ(wine.DeleteValue(key, "Username"), kErrorAccessDenied);
    // Refused calls must leave nothing behind for a later Flush to write.
    EXPECT_FALSE(wine.Dirty());
    EXPECT_EQ(ReadFile(prefix_ + "/user.reg"), before);
    const std::string message = WineServerRunningMessage(prefix_);
    EXPECT_NE(message.find("close the Windows programs of that prefix"), std::string::npos);
    EXPECT_NE(message.find("wineserver -k"), std::string::npos);
    server.Stop();
    // The answer follows the lock as it is now, so it turns false once the child has ended.
    EXPECT_FALSE(WineServerRunning(prefix_));
}

// The check made at each change is not enough, since a server can start between the change and the
// save. Flush has to look again.
TEST_F(WineBackend, AServerThatStartsAfterTheChangesStopsTheFlush) {
    WineRegistry wine(prefix_);
    RegistryRoutines r(wine);
    r.hKey = kHkeyCurrentUser;
    ASSERT_TRUE(r.CreateKey("Software\\Late"));
    // Read after CreateKey but before Flush, so it is the text without the new key.
    const std::string before = ReadFile(prefix_ + "/user.reg");
    FakeServer server(prefix_);
    try {
        wine.Flush();
        ADD_FAILURE();
    } catch (const Error& e) {
        // The exception carries the same wording as the message function, so a user sees one text
        // for this condition wherever it is met.
        EXPECT_EQ(std::string(e.what()), WineServerRunningMessage(prefix_));
    }
    EXPECT_EQ(ReadFile(prefix_ + "/user.reg"), before);
}

// Ownership and mode of the prefix are judged at Flush: loading and changing in memory work, and
// saving throws with the reason. The sticky bit of mode 01777 does not make a shared folder
// acceptable.
TEST_F(WineBackend, APrefixAnotherUserCouldChangeIsReadButNeverWritten) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        // Giving a folder to another user needs root. Cases without this flag chown to the current
        // user, which an ordinary account may do.
        bool needsRoot;
        unsigned mode;
        uid_t owner;
        const char* says;
    };
    const Case cases[] = {
        {"a folder every user may write", false, 0777, ::geteuid(), "every user"},
        {"a shared folder like /tmp", false, 01777, ::geteuid(), "every user"},
        {"a folder of another user's", true, 0755, ::geteuid() + 4242, "another user"},
    };
    const std::string user = ReadFile(prefix_ + "/user.reg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::printf("skipped \"%s\": only root can give the prefix to another user\n", c.what);
            continue;
        }
        // Owner and mode are set before the registry is opened, so the whole round from loading to
        // Flush runs under the condition being tested.
        ASSERT_EQ(::chown(prefix_.c_str(), c.owner, ::getegid()), 0);
        fs::permissions(prefix_, static_cast<fs::perms>(c.mode));
        WineRegistry wine(prefix_);
        RegistryRoutines r(wine);
        r.hKey = kHkeyCurrentUser;
        ASSERT_TRUE(r.CreateKey("Software\\X"));
        try {
            wine.Flush();
            ADD_FAILURE() << "written";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadFile(prefix_ + "/user.reg"), user);
        // The full listing is compared, so a temporary file left by the refused Flush would show
        // up as an extra name.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(prefix_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"dosdevices", "drive_c", "system.reg", "user.reg"}));
        // The cases share one prefix. Putting owner and mode back keeps one case's condition from
        // causing the next one's refusal.
        ASSERT_EQ(::chown(prefix_.c_str(), ::geteuid(), ::getegid()), 0);
        fs::permissions(prefix_, static_cast<fs::perms>(0755));
    }
}

// The contract suite holds the backend to Windows' 512 levels; the file keeps
// the deepest key Windows makes.
TEST_F(WineBackend, TheDeepestKeyWindowsMakesIsWrittenAndReadBack) {
    WineRegistry wine(prefix_);
    // The path starts with one level and the loop adds 511, which makes 512.
    std::string path = "k";
    for (int i = 1; i < 512; ++i)
        path += "\\k";
    RegKey key = 0;
    ASSERT_EQ(wine.CreateKey(kHkeyCurrentUser, path, kKeyAllAccess, &key), kErrorSuccess);
    wine.Flush();
    // Opening a second object shows that the reader accepts the depth that the writer produced.
    WineRegistry again(prefix_);
    EXPECT_EQ(again.OpenKey(kHkeyCurrentUser, path, kKeyRead, &key), kErrorSuccess);
}

// A path is judged by where it ends after links are followed, not by how it is spelled. Ending
// outside drive_c gives an empty string; links that stay inside are resolved and accepted.
TEST_F(WineBackend, APathWhoseLinksLeadOutOfTheDriveIsNowhere) {
    fs::create_directories(Dir() + "outside/Mail");
    fs::create_directories(prefix_ + "/drive_c/Real/Mail");
    // A relative link counts from the folder it lies in: from drive_c, two steps up is the scratch
    // folder, so this reaches the same "outside" as the absolute link below.
    fs::create_symlink("../../outside", prefix_ + "/drive_c/link");
    fs::create_symlink(Dir() + "outside", prefix_ + "/drive_c/absolute");
    fs::create_symlink("Real", prefix_ + "/drive_c/inside");
    // The target does not exist, so it cannot be resolved in full, yet the path must still be
    // refused.
    fs::create_symlink("../../outside/none", prefix_ + "/drive_c/dangling");
    // Out of drive_c into the prefix, and through its own c: back in.
    fs::create_symlink("../dosdevices", prefix_ + "/drive_c/devices");
    WineRegistry wine(prefix_);
    const std::string c = fs::canonical(prefix_ + "/drive_c").string();
    struct Case {
        const char* windows;
        std::string host;
    };
    for (const Case& k : {
             // "devices" shows both outcomes: devices\system.reg stays outside the drive and is
             // refused, while devices\c:\Real leaves, comes back through the c: link and is
             // accepted. The missing x.dbx still gets a path, so files yet to be created can be
             // placed.
             Case{"C:\\link\\Mail", ""},
             Case{"c:\\LINK\\Mail\\", ""},
             Case{"C:\\absolute\\Mail", ""},
             Case{"C:\\dangling\\Mail", ""},
             Case{"C:\\devices\\system.reg", ""},
             Case{"C:\\devices\\c:\\Real", c + "/Real"},
             Case{"C:\\inside\\Mail", c + "/Real/Mail"},
             Case{"C:\\Real\\Mail\\x.dbx", c + "/Real/Mail/x.dbx"},
         }) {
        SCOPED_TRACE(k.windows);
        EXPECT_EQ(wine.HostPath(k.windows), k.host);
    }
    // Z: is the whole host: nothing leads out of it.
    EXPECT_EQ(wine.HostPath("Z:" + Dir() + "drive/../outside"),
              fs::canonical(Dir() + "outside").string());
}

// Links out of the drive are refused in general, but one that leads into the home folder is
// accepted. Music points outside the home folder and shows that the exception goes no further.
TEST_F(WineBackend, ShellFoldersThatWineLinksIntoTheHomeFolderStayPlaceable) {
    // Wine makes drive_c/users/NAME/Documents a link to the home folder's own.
    fs::create_directories(Dir() + "home/Documents");
    fs::create_directories(Dir() + "elsewhere");
    fs::create_directories(prefix_ + "/drive_c/users/pat");
    fs::create_symlink(Dir() + "home/Documents", prefix_ + "/drive_c/users/pat/Documents");
    fs::create_symlink(Dir() + "elsewhere", prefix_ + "/drive_c/users/pat/Music");
    // HOME is pointed at the scratch folder before the registry is opened, so the real home folder
    // of whoever runs the test plays no part.
    Redirect("HOME", Dir() + "home");
    WineRegistry wine(prefix_);
    EXPECT_EQ(wine.HostPath("C:\\users\\pat\\Documents\\sig.txt"),
              fs::canonical(Dir() + "home/Documents").string() + "/sig.txt");
    EXPECT_EQ(wine.HostPath("C:\\users\\pat\\Music\\x"), "");
}

// The bound of 32767 characters includes the terminator. 32766 letters give a result of 32767; one
// letter more would need 32768 and is refused with 0.
TEST_F(WineBackend, ExpansionStopsAtWindowsLength) {
    std::string many;
    // Forty times "%B%" is just 120 characters after the first round. The second round would make
    // it 40 * 1000 = 40000, so the length has to be checked in later rounds too.
    for (int i = 0; i < 40; ++i)
        many += "%B%";
    struct Case {
        const char* what;
        std::string a, b;
        std::size_t expanded; // characters of %A%; 0 when refused
    };
    const Case cases[] = {
        {"just short of the bound", std::string(32766, 'a'), "", 32766},
        {"at the bound", std::string(32767, 'a'), "", 0},
        {"made long in the second round", many, std::string(1000, 'b'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the fixture's user.reg by one that holds nothing but the two variables; the
        // registry opened next reads this text.
        WriteFile("prefix/user.reg", std::string("WINE REGISTRY Version 2\n\n[Environment] 1\n") +
                                         "\"A\"=\"" + c.a + "\"\n\"B\"=\"" + c.b + "\"\n");
        WineRegistry wine(prefix_);
        // Larger than 32767, so the second case is refused by the bound and not for lack of room.
        std::string out(40000, '\0');
        EXPECT_EQ(wine.ExpandEnvironment("%A%", out.data(), static_cast<std::uint32_t>(out.size())),
                  c.expanded ? c.expanded + 1 : 0);
        if (c.expanded == 0) {
            // A refused expansion must not be used half done as a path; it leads nowhere.
            EXPECT_EQ(wine.HostPath("C:\\%A%"), "");
        }
    }
}

// What the Wine backend now shares with the hive backend: names of files found as
// Windows compares them, variables three deep, and values taken as Windows takes them.
TEST_F(WineBackend, FindsFilesByTheirUtf16NamesWithoutRegardToCase) {
    // é is c3 a9 in UTF-8 and É, asked for below, is c3 89. Folding ASCII letters alone would
    // leave these bytes different and miss the folder.
    fs::create_directories(prefix_ + "/drive_c/users/me/Caf\xc3\xa9");
    WineRegistry wine(prefix_);
    const std::string c = fs::canonical(prefix_ + "/drive_c").string();
    EXPECT_EQ(wine.HostPath("C:\\users\\me\\CAF\xc3\x89\\x.txt"),
              c + "/users/me/Caf\xc3\xa9/x.txt");
}

TEST_F(WineBackend, VariablesNamingVariablesAreExpandedThreeDeep) {
    WineRegistry wine(prefix_);
    RegKey key = 0;
    ASSERT_EQ(wine.OpenKey(kHkeyCurrentUser, "Environment", kKeyAllAccess, &key), kErrorSuccess);
    // TOOLS names windir, which names SystemRoot.
    const std::string tools = "%windir%\\tools";
    // The length counts the terminator. The value is not flushed, so Expand must see changes that
    // are still in memory.
    ASSERT_EQ(wine.SetValue(key, "TOOLS", kRegExpandSz,
                            reinterpret_cast<const std::uint8_t*>(tools.c_str()),
                            static_cast<std::uint32_t>(tools.size() + 1)),
              kErrorSuccess);
    wine.CloseKey(key);
    // Three rounds are needed: %TOOLS% gives %windir%\tools, that gives %SystemRoot%\tools, and
    // that gives C:\windows\tools.
    EXPECT_EQ(wine.Expand("%TOOLS%\\x"), "C:\\windows\\tools\\x");
}

TEST_F(WineBackend, ValuesAreTakenAsWindowsTakesThem) {
    // Windows allows 16383 characters in a value name; this is one more.
    const std::string tooLong(16384, 'n');
    const std::uint8_t nul[] = {0};
    {
        WineRegistry wine(prefix_);
        RegKey key = 0;
        ASSERT_EQ(wine.CreateKey(kHkeyCurrentUser, "Software\\T", kKeyAllAccess, &key),
                  kErrorSuccess);
        // A name longer than Windows allows would make a user.reg that no reader takes.
        EXPECT_EQ(wine.SetValue(key, tooLong, kRegSz, nul, 1), kErrorInvalidParameter);
        // No bytes counted: nothing stored, not even a terminator.
        ASSERT_EQ(wine.SetValue(key, "empty", kRegSz, nul, 0), kErrorSuccess);
        wine.CloseKey(key);
        wine.Flush();
    }
    // Opened again from the file, to show that a value of no bytes survives the save and does not
    // come back with a terminator of one byte.
    WineRegistry wine(prefix_);
    RegKey key = 0;
    ASSERT_EQ(wine.OpenKey(kHkeyCurrentUser, "Software\\T", kKeyRead, &key), kErrorSuccess);
    // The size starts at 99 so that the 0 expected below must have been written by QueryValue.
    std::uint32_t type = 0, size = 99;
    EXPECT_EQ(wine.QueryValue(key, "empty", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 0u);
    // Asking for an overlong name is an ordinary miss, unlike storing one, which is an invalid
    // parameter.
    EXPECT_EQ(wine.QueryValue(key, tooLong, &type, nullptr, &size), kErrorFileNotFound);
    wine.CloseKey(key);
}

} // namespace
} // namespace mailstow::reg::wine

#include "support/WinePrefix.h"

#include "support/ScratchTest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace mailstow::test {

namespace {

namespace fs = std::filesystem;

std::string Environment(const std::string& prefix) {
    // Wine does not start with the scratch folders the tests give TMPDIR and the
    // XDG variables; its prefix is of its own anyway.
    return "env -u TMPDIR -u TMP -u TEMP -u XDG_DATA_HOME -u XDG_CONFIG_HOME WINEPREFIX=" +
           Quote(prefix) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
}

void WriteMark(const std::string& file) {
    std::ofstream(file) << "made by wineboot\n";
}

std::string Server() {
    return "/usr/lib/wine/wineserver";
}

// The prefix wineboot made. CTest runs each test as a program of its own, so it
// is kept in the build folder for all of them (made once, under a lock);
// without one, it is this program's and goes with it.
struct Template {
    std::string prefix;
    std::string removeAtEnd;
    bool ok = false;
    ~Template() {
        if (!removeAtEnd.empty()) {
            StopWineServer(prefix);
            std::error_code ec;
            fs::remove_all(removeAtEnd, ec);
        }
    }
};

Template& MadeTemplate() {
    static Template t;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string dir;
        if (const char* build = std::getenv("MAILSTOW_BUILD_DIR"); build && *build == '/') {
            dir = std::string(build) + "/wine-template/";
            fs::create_directories(dir);
        } else {
            // Outside the tests' scratch folders, which go with each test.
            std::string pattern = "/tmp/mailstow-wine-XXXXXX";
            if (!mkdtemp(pattern.data()))
                return;
            dir = pattern + "/";
            t.removeAtEnd = dir;
        }
        t.prefix = dir + "prefix";
        const int lock = ::open((dir + "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
        const std::string done = dir + "made";
        if (!fs::exists(done)) {
            std::error_code ec;
            fs::remove_all(t.prefix, ec);
            RunCommand(Environment(t.prefix) + Quote(WineLoader()) +
                       " wineboot -i >/dev/null 2>&1");
            StopWineServer(t.prefix);
            if (fs::exists(t.prefix + "/user.reg") && fs::exists(t.prefix + "/system.reg"))
                WriteMark(done);
        }
        t.ok = fs::exists(done);
        if (lock >= 0)
            ::close(lock);
    });
    return t;
}

} // namespace

std::string WineLoader() {
    const std::string loader = "/usr/lib/wine/wine64";
    return fs::exists(loader) && fs::exists(Server()) ? loader : std::string();
}

bool MakeWinePrefix(const std::string& dir) {
    if (WineLoader().empty())
        return false;
    Template& t = MadeTemplate();
    if (!t.ok)
        return false;
    return RunCommand("cp -a " + Quote(t.prefix) + " " + Quote(dir)) == 0;
}

int RunWine(const std::string& prefix, const std::string& arguments, std::string* output) {
    // Wine's own noise is dropped first, so that arguments may still ask for it.
    return RunCommand(Environment(prefix) + Quote(WineLoader()) + " 2>/dev/null " + arguments,
                      output);
}

void StartWineServer(const std::string& prefix) {
    RunCommand(Environment(prefix) + Server() + " -p >/dev/null 2>&1");
}

void StopWineServer(const std::string& prefix) {
    RunCommand(Environment(prefix) + Server() + " -k >/dev/null 2>&1");
    RunCommand(Environment(prefix) + Server() + " -w >/dev/null 2>&1");
}

const char* const kPrefixUserReg = R"(WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Environment] 1797389482
#time=1dd8d0855807630
"TEMP"=str(2):"%USERPROFILE%\\Temp"

[Identities\\{AA}] 1797389500
#time=1dd8d08579f689a
"Username"="J\xfcrgen"

[Identities\\{AA}\\Software\\Microsoft\\Outlook Express\\5.0] 1797389500
#time=1dd8d08579f689b
"Store Root"=str(2):"%UserProfile%\\Mail\\{AA}"

[Volatile Environment] 1797389486
#time=1dd8d0857b821be
"APPDATA"="C:\\users\\me\\AppData\\Roaming"
"USERPROFILE"="C:\\users\\me"
)";

const char* const kPrefixSystemReg = R"(WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\Machine

#arch=win64

[Software\\Classes\\.txt] 1797389473
#time=1dd8d0850175cf4
@="txtfile"

[System\\CurrentControlSet\\Control\\Session Manager\\Environment] 1797389483
#time=1dd8d08565954be
"TEMP"=str(2):"%SystemRoot%\\temp"
"windir"=str(2):"%SystemRoot%"
)";

void WritePrefixFiles(const std::string& prefix, const std::string& elsewhere) {
    fs::create_directories(prefix + "/drive_c/users/me/Documents");
    fs::create_directories(prefix + "/dosdevices");
    fs::create_directories(elsewhere + "/data");
    std::ofstream(prefix + "/user.reg", std::ios::binary) << kPrefixUserReg;
    std::ofstream(prefix + "/system.reg", std::ios::binary) << kPrefixSystemReg;
    fs::create_symlink("../drive_c", prefix + "/dosdevices/c:");
    fs::create_symlink(elsewhere, prefix + "/dosdevices/d:");
    fs::create_symlink("/", prefix + "/dosdevices/z:");
}

} // namespace mailstow::test

#include "support/WinePrefix.h"

#include "support/ScratchTest.h"

#include <cstdlib>
#include <filesystem>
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

std::string Server() {
    return "/usr/lib/wine/wineserver";
}

// The prefix wineboot made for this program, removed when it ends.
struct Template {
    std::string dir;
    bool ok = false;
    ~Template() {
        if (!dir.empty()) {
            StopWineServer(dir + "prefix");
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

Template& MadeTemplate() {
    static Template t;
    static std::once_flag once;
    std::call_once(once, [] {
        // Outside the tests' scratch folders, which go with each test.
        std::string pattern = "/tmp/mailstow-wine-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        t.dir = pattern + "/";
        const std::string prefix = t.dir + "prefix";
        RunCommand(Environment(prefix) + Quote(WineLoader()) + " wineboot -i >/dev/null 2>&1");
        StopWineServer(prefix);
        t.ok = fs::exists(prefix + "/user.reg") && fs::exists(prefix + "/system.reg");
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
    return RunCommand("cp -a " + Quote(t.dir + "prefix") + " " + Quote(dir)) == 0;
}

int RunWine(const std::string& prefix, const std::string& arguments, std::string* output) {
    return RunCommand(Environment(prefix) + Quote(WineLoader()) + " " + arguments + " 2>/dev/null",
                      output);
}

void StartWineServer(const std::string& prefix) {
    RunCommand(Environment(prefix) + Server() + " -p >/dev/null 2>&1");
}

void StopWineServer(const std::string& prefix) {
    RunCommand(Environment(prefix) + Server() + " -k >/dev/null 2>&1");
    RunCommand(Environment(prefix) + Server() + " -w >/dev/null 2>&1");
}

} // namespace mailstow::test

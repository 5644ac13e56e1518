#include "autobackup/autostart.h"

#include "util/AtomicFile.h"
#include "util/desktop_entry.h"
#include "util/fileutil.h"
#include "util/path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mailstow {

namespace {

constexpr const char* kEntryName = "mailstow-autobackup.desktop";
constexpr const char* kDeleted = " (deleted)";

std::string ConfigHome() {
    // XDG ignores a relative path in the variable.
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && v[0] == '/')
        return v;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return home && *home ? std::string(home) + "/.config" : "";
}

} // namespace

std::string ProgramFilePath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return GetAppFolder() + GetAppName();
    std::string file(buf, static_cast<size_t>(n));
    // A program rebuilt while it runs: the new file at the same path is the one
    // the next log-on should start.
    const std::string deleted = kDeleted;
    if (file.size() > deleted.size() &&
        file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        !FileExists(file))
        file.erase(file.size() - deleted.size());
    return file;
}

std::string AutostartEntryFile() {
    const std::string config = ConfigHome();
    return config.empty() ? "" : path::Join(path::Join(config, "autostart"), kEntryName);
}

bool WriteAutostartEntry(const std::vector<std::string>& command) {
    const std::string file = AutostartEntryFile();
    if (file.empty() || command.empty())
        return false;
    std::string folder = path::Parent(file);
    if (!MakePath(folder))
        return false;
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Mailstow Auto-Backup\n"
                             "Comment=Backs up Outlook Express data when the interval has passed\n"
                             "Exec=" +
                             desktop_entry::ExecValue(command) +
                             "\n"
                             "Icon=mailstow\n"
                             "Terminal=false\n"
                             "NoDisplay=true\n"
                             "X-GNOME-Autostart-enabled=true\n";
    AtomicFile out(file);
    // Desktops read the entry as any other user's file.
    out.SetMode(0644);
    return out.Open() && out.Write(text) && out.Commit();
}

bool RemoveAutostartEntry() {
    const std::string file = AutostartEntryFile();
    if (file.empty())
        return true;
    if (std::remove(file.c_str()) == 0)
        return true;
    // A plain file where the folder should be holds no entry either.
    struct stat st;
    return lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool AutostartEntryExists() {
    const std::string file = AutostartEntryFile();
    struct stat st;
    return !file.empty() && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace mailstow

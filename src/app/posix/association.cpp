#include "app/association.h"

#include "association_files.h"
#include "util/desktop_entry.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// The desktop finds applications, file types and icons in the XDG folders, and the
// default application for a type in mimeapps.list. The program keeps per-user
// copies there that name its own path, so that opening a backup from a file
// manager starts this very program, wherever it was installed or built.
namespace mailstow {

namespace {

constexpr const char* kDesktopId = "mailstow.desktop";
constexpr const char* kBackupMimeType = "application/x-mailstow-backup";
constexpr const char* kDefaultSection = "[Default Applications]";
// A tool that does not finish in this time is left to finish on its own.
constexpr auto kToolPatience = std::chrono::seconds(10);

std::string HomeFolder() {
    if (const char* home = getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "";
}

// An XDG base folder: the variable when it holds an absolute path (XDG
// ignores relative ones), else the default under the home folder.
std::string XdgFolder(const char* variable, const char* underHome) {
    if (const char* v = getenv(variable); v && v[0] == '/')
        return v;
    const std::string home = HomeFolder();
    return home.empty() ? "" : home + underHome;
}

// Creates the folder and the missing ones above it, private as XDG asks.
bool MakeFolders(const std::string& folder) {
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/')
            continue;
        const std::string part = folder.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False for anything but a readable plain file.
bool ReadWhole(const std::string& file, std::string& bytes) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return !in.bad();
}

// Written beside the target and renamed over it, so that a reader never sees half a
// file and a failure leaves what was there.
bool WriteReplacing(const std::string& file, const std::string& bytes) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos || !MakeFolders(file.substr(0, slash)))
        return false;
    std::string tmp = file + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    // Other programs read these files: keep a mode the user gave one, else 0644.
    struct stat st;
    const mode_t mode = stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), file.c_str()) == 0)
        return true;
    unlink(tmp.c_str());
    return false;
}

enum class Written { Same, Written, Failed };

Written PutFile(const std::string& file, const std::string& bytes) {
    std::string old;
    if (ReadWhole(file, old) && old == bytes)
        return Written::Same;
    return WriteReplacing(file, bytes) ? Written::Written : Written::Failed;
}

// The installed entry, with its Exec naming this program file.
std::string DesktopEntryFor(const std::string& programFile) {
    std::istringstream in(kDesktopEntryFile);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("Exec=", 0) == 0)
            line = "Exec=" + desktop_entry::ExecValue({programFile}) + " %f";
        out += line + "\n";
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool IsGroupHeader(const std::string& line) {
    const std::string t = Trimmed(line);
    return !t.empty() && t.front() == '[';
}

// The list of desktop entries in a mimeapps.list value, empty items left out.
std::vector<std::string> EntryList(const std::string& value) {
    std::vector<std::string> ids;
    std::istringstream in(value);
    for (std::string id; std::getline(in, id, ';');)
        if (!Trimmed(id).empty())
            ids.push_back(Trimmed(id));
    return ids;
}

// mimeapps.list with this program first for backups in [Default Applications];
// every other line stays as it was. The text as it stands when that holds already.
std::string WithDefaultApplication(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    const std::string wanted = std::string(kBackupMimeType) + "=" + kDesktopId;
    size_t section = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (Trimmed(lines[i]) == kDefaultSection) {
            section = i;
            break;
        }
    if (section == lines.size()) {
        if (!lines.empty() && !Trimmed(lines.back()).empty())
            lines.push_back("");
        lines.push_back(kDefaultSection);
        lines.push_back(wanted);
    } else {
        size_t end = section + 1;
        while (end < lines.size() && !IsGroupHeader(lines[end]))
            ++end;
        size_t found = end;
        for (size_t i = section + 1; i < end; ++i) {
            const size_t eq = lines[i].find('=');
            if (eq != std::string::npos && Trimmed(lines[i].substr(0, eq)) == kBackupMimeType) {
                found = i;
                break;
            }
        }
        if (found < end) {
            const std::vector<std::string> ids =
                EntryList(lines[found].substr(lines[found].find('=') + 1));
            if (!ids.empty() && ids.front() == kDesktopId)
                return text;
            // The others stay behind it, for when this program is gone.
            std::string value = kDesktopId;
            for (const auto& id : ids)
                if (id != kDesktopId)
                    value += ";" + id;
            lines[found] = std::string(kBackupMimeType) + "=" + value;
        } else {
            size_t at = end;
            while (at > section + 1 && Trimmed(lines[at - 1]).empty())
                --at;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), wanted);
        }
    }
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// Runs a tool of the desktop with its output dropped, never through a shell, and
// waits for it a while; a missing tool is no failure.
void RunTool(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kToolPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

// The program an Exec value starts: its first argument, the string escapes and the
// quoting undone.
std::string ExecProgram(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            switch (next) {
            case 's':
                text.push_back(' ');
                break;
            case 't':
                text.push_back('\t');
                break;
            case '\\':
                text.push_back('\\');
                break;
            default:
                // The quoting's own escapes, undone below.
                text.push_back('\\');
                text.push_back(next);
                break;
            }
        } else {
            text.push_back(value[i]);
        }
    }
    std::string program;
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return "";
    if (text[i] != '"') {
        const size_t end = text.find(' ', i);
        return text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        program.push_back(text[i]);
    }
    return program;
}

// The program file a desktop entry starts, found as the desktop finds it; "" when
// the entry names none that is there.
std::string InstalledProgram(const std::string& entryFile) {
    std::string text;
    if (!ReadWhole(entryFile, text))
        return "";
    std::string program;
    for (const std::string& line : Lines(text))
        if (line.rfind("Exec=", 0) == 0) {
            program = ExecProgram(line.substr(5));
            break;
        }
    if (program.empty())
        return "";
    std::vector<std::string> candidates;
    if (program.find('/') != std::string::npos) {
        candidates.push_back(program);
    } else if (const char* path = getenv("PATH")) {
        std::istringstream in(path);
        for (std::string folder; std::getline(in, folder, ':');)
            if (!folder.empty())
                candidates.push_back(folder + "/" + program);
    }
    for (const std::string& file : candidates) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return file;
    }
    return "";
}

// True when the desktop entry the desktop would use (the user's own before the
// system's) starts a Mailstow that is installed, and not this one: a run from a
// build folder must not take the file type away from it.
bool AnotherMailstowIsRegistered(const std::string& data, const std::string& programFile) {
    std::vector<std::string> folders = {data};
    const char* dirs = getenv("XDG_DATA_DIRS");
    std::istringstream in(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string folder; std::getline(in, folder, ':');)
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    for (const std::string& folder : folders) {
        const std::string entry = folder + "/applications/" + kDesktopId;
        struct stat st;
        if (folder.empty() || stat(entry.c_str(), &st) != 0)
            continue;
        const std::string program = InstalledProgram(entry);
        if (program.empty())
            return false;
        struct stat mine;
        return !(stat(programFile.c_str(), &mine) == 0 && stat(program.c_str(), &st) == 0 &&
                 mine.st_dev == st.st_dev && mine.st_ino == st.st_ino);
    }
    return false;
}

bool Holds(const std::string& file, const std::string& text) {
    std::string bytes;
    return ReadWhole(file, bytes) && bytes.find(text) != std::string::npos;
}

void Register(const std::string& programFile) {
    const std::string data = XdgFolder("XDG_DATA_HOME", "/.local/share");
    const std::string config = XdgFolder("XDG_CONFIG_HOME", "/.config");
    // The entry and the default application name a program; those of an installed
    // one stay. The type and the icon are the same for every build.
    const bool keepEntry = AnotherMailstowIsRegistered(data, programFile);
    if (!data.empty()) {
        const std::string applications = data + "/applications";
        const std::string mime = data + "/mime";
        const Written entry =
            keepEntry ? Written::Same
                      : PutFile(applications + "/" + kDesktopId, DesktopEntryFor(programFile));
        const Written types = PutFile(mime + "/packages/mailstow.xml", kMimeTypesFile);
        PutFile(data + "/icons/hicolor/scalable/apps/mailstow.svg", kIconFile);
        // The databases are rebuilt when the files changed, or when a rebuild that
        // was due did not happen (the tool was missing then).
        if (types != Written::Failed &&
            (types == Written::Written ||
             !Holds(mime + "/application/x-mailstow-backup.xml", kBackupMimeType)))
            RunTool({"update-mime-database", mime});
        if (entry != Written::Failed &&
            (entry == Written::Written || !Holds(applications + "/mimeinfo.cache",
                                                 std::string(kBackupMimeType) + "=" + kDesktopId)))
            RunTool({"update-desktop-database", applications});
    }
    if (!config.empty() && !keepEntry) {
        const std::string list = config + "/mimeapps.list";
        std::string text;
        struct stat st;
        // Only a missing list is started afresh; one that cannot be read stays.
        if (!ReadWhole(list, text) && (lstat(list.c_str(), &st) == 0 || errno != ENOENT))
            return;
        const std::string updated = WithDefaultApplication(text);
        if (updated != text)
            WriteReplacing(list, updated);
    }
}

} // namespace

std::string AssociationProgramFile() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return "";
    std::string file(buf.data(), static_cast<size_t>(n));
    // A program file replaced while it runs reads as "... (deleted)".
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    return file;
}

void RegisterDesktopIntegration(const std::string& programFile) {
    try {
        Register(programFile);
    } catch (...) {
        // Out of memory at worst; the program starts all the same.
    }
}

} // namespace mailstow

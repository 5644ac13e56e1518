#include "util/fileutil.h"
#include "util/AtomicFile.h"
#include "util/Prompter.h"
#include "util/leftovers.h"
#include "util/path.h"
#include "util/posix/delete_at.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <memory>
#include <optional>
#include <pwd.h>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mailstow {

namespace {

// Windows' DeleteFolderTree gives up on a folder after this many listing names.
constexpr int kMaxNamesPerFolder = 4000;

// Tries of the short working folder names before the long ones.
constexpr int kShortNameTries = 1000;

bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// A shortened form of wildcard matching over a real listing, so that hidden entries
// match as Windows' listing includes them.
bool AnyMatch(const std::string& pattern) {
    std::string folder = path::Parent(pattern);
    std::string mask = path::FileName(pattern);
    if (HasWildcard(folder))
        return false;
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (fnmatch(mask.c_str(), e->d_name, 0) == 0) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// Opens a folder for emptying (never through a symbolic link). Windows ignores a
// folder's read-only flag, so a folder without read, write or search rights for its
// owner gets them; *oldMode is then its mode before, to be put back if the folder
// stays. -1 when it cannot be opened.
int OpenToEmpty(int parent, const char* name, std::optional<mode_t>* oldMode) {
    oldMode->reset();
    int pathFd = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0)
        return -1;
    // Through the descriptor, so the mode changed is that of the folder opened, even
    // if its name has been taken by something else meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
    struct stat st;
    if (fstat(pathFd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU &&
        chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0)
        *oldMode = st.st_mode & 07777;
    int fd = openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && *oldMode) {
        chmod(self.c_str(), **oldMode);
        oldMode->reset();
    }
    close(pathFd);
    return fd;
}

// Removes the folder name of parent, open as fd; when it stays, its mode is put back.
void RemoveEmptied(int parent, const char* name, int fd, const std::optional<mode_t>& oldMode) {
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && oldMode)
        fchmod(fd, *oldMode);
}

// Empties the folder open as fd; gives up after kMaxNamesPerFolder names. Only real
// folders are entered: a symbolic link is removed as an entry of its own.
void EmptyFolder(int fd) {
    int listFd = dup(fd);
    if (listFd < 0)
        return;
    DIR* d = fdopendir(listFd);
    if (!d) {
        close(listFd);
        return;
    }
    int examined = 0;
    while (examined < kMaxNamesPerFolder) {
        dirent* e = readdir(d);
        if (!e)
            break;
        ++examined;
        const char* name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            std::optional<mode_t> oldMode;
            int sub = OpenToEmpty(fd, name, &oldMode);
            if (sub >= 0) {
                EmptyFolder(sub);
                RemoveEmptied(fd, name, sub, oldMode);
                close(sub);
            } else {
                unlinkat(fd, name, AT_REMOVEDIR);
            }
            rewinddir(d);
        } else {
            unlinkat(fd, name, 0);
        }
    }
    closedir(d);
}

std::string HomeFolder() {
    if (const char* h = getenv("HOME"); h && *h)
        return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

std::string EnvOr(const char* name, const std::string& fallback) {
    if (const char* v = getenv(name); v && *v)
        return v;
    return fallback;
}

// The value of NAME in user-dirs.dirs: NAME="$HOME/Documents" or an absolute path.
std::string UserDir(const std::string& name) {
    std::string home = HomeFolder();
    std::string config = EnvOr("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
    if (config.empty())
        return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#' || line.compare(i, name.size(), name) != 0)
            continue;
        i += name.size();
        if (i >= line.size() || line[i] != '=')
            continue;
        std::string value = line.substr(i + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string out;
        for (size_t k = 0; k < value.size(); ++k) {
            if (value[k] == '\\' && k + 1 < value.size())
                out.push_back(value[++k]);
            else
                out.push_back(value[k]);
        }
        if (out.compare(0, 5, "$HOME") == 0)
            out = home + out.substr(5);
        if (path::IsAbsolute(out))
            return out;
    }
    return {};
}

std::string XdgUserDir(const char* name, const char* fallback) {
    if (const char* v = getenv(name); v && *v)
        return v;
    if (std::string d = UserDir(name); !d.empty())
        return d;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/" + fallback;
}

// The nearest answer ShellExecute gives for a document that is not there
// (called right after lstat failed, with its errno).
long MissingFileResult(const std::string& file) {
    struct stat st;
    if (errno == EACCES)
        return 5;
    if (errno == ENOTDIR)
        return 3;
    std::string parent = path::Parent(file);
    if (!parent.empty() && stat(parent.c_str(), &st) != 0)
        return 3;
    return 2;
}

bool IsUrl(const std::string& file) {
    size_t colon = file.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (!isalnum(static_cast<unsigned char>(file[i])) && file[i] != '+' && file[i] != '-' &&
            file[i] != '.')
            return false;
    return true;
}

// Parameters split as a Windows program would read them: at blanks, with double
// quotes grouping.
std::vector<std::string> SplitParameters(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                out.push_back(word);
            word.clear();
            any = false;
        } else {
            word.push_back(c);
            any = true;
        }
    }
    if (any)
        out.push_back(word);
    return out;
}

// A program is a binary or a script; a document that merely carries the execute bit
// (as every file on a FAT or NTFS mount does) is opened, not run.
bool IsProgram(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(file.c_str(), X_OK) != 0)
        return false;
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    return (in.gcount() == 4 && memcmp(head,
                                       "\x7f"
                                       "ELF",
                                       4) == 0) ||
           (in.gcount() >= 2 && head[0] == '#' && head[1] == '!');
}

long SpawnResult(int err) {
    switch (err) {
    case ENOENT:
        return 31; // no xdg-open: nothing opens documents
    case ENOMEM:
        return 8;
    case EACCES:
        return 5;
    case ENOEXEC:
        return 11;
    default:
        return 1;
    }
}

// xdg-open's exit codes: 1 bad usage, 2 file missing, 3 no tool, 4 the action failed.
long XdgExitResult(int code) {
    switch (code) {
    case 0:
        return 33;
    case 2:
        return 2;
    case 3:
    case 4:
        return 31;
    default:
        return 1;
    }
}

long Spawn(const std::vector<std::string>& args, const std::string& folder, bool useXdg) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = useXdg ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                    : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return SpawnResult(rc);
    if (!useXdg) {
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
        return 42;
    }
    // xdg-open hands the document on and ends quickly; give it a moment so that its
    // failures come back, then leave it to finish on its own.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? XdgExitResult(WEXITSTATUS(status)) : 1;
        if (done < 0)
            return 42;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return 42;
}

} // namespace

bool FileExists(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const std::string& p) {
    if (p.empty())
        return false;
    struct stat st;
    if (lstat(p.c_str(), &st) == 0)
        return true;
    return HasWildcard(path::FileName(p)) && AnyMatch(p);
}

namespace {

// A folder, or a link to one; a plain file never passes for a folder.
bool IsFolder(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool MakePath(std::string& p) {
    path::CollapseSeparators(p);
    if (p.find_first_not_of(' ') == std::string::npos)
        return false;
    if (IsFolder(p))
        return true;
    // The root "/" plays the part of the drive; a relative path starts at its
    // first component, which has to be there already.
    std::string built;
    size_t pos = 0;
    if (path::IsSep(p[0])) {
        built.assign(1, path::kSep);
        pos = 1;
    } else {
        size_t end = p.find(path::kSep);
        built.assign(p, 0, end);
        pos = end == std::string::npos ? p.size() : end + 1;
    }
    if (!IsFolder(built))
        return false;
    while (pos < p.size()) {
        size_t end = p.find(path::kSep, pos);
        if (end == std::string::npos)
            end = p.size();
        if (end > pos) {
            if (!path::IsSep(built.back()))
                built.push_back(path::kSep);
            built.append(p, pos, end - pos);
            if (mkdir(built.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(built)))
                return false;
        }
        pos = end + 1;
    }
    return true;
}

void DeleteOwnFolderAt(int parent, const char* name) {
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
        return;
    std::optional<mode_t> oldMode;
    const int fd = OpenToEmpty(parent, name, &oldMode);
    if (fd < 0)
        return;
    // The folder opened must be the one looked at: a name swapped in between stays.
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
        opened.st_uid == geteuid()) {
        EmptyFolder(fd);
        RemoveEmptied(parent, name, fd, oldMode);
    } else if (oldMode) {
        fchmod(fd, *oldMode);
    }
    close(fd);
}

void DeleteFolderTree(const std::string& folder) {
    std::string p = path::WithoutTrailingSep(folder);
    if (p.empty())
        return;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        unlink(p.c_str());
        return;
    }
    std::optional<mode_t> oldMode;
    int fd = OpenToEmpty(AT_FDCWD, p.c_str(), &oldMode);
    if (fd < 0)
        return;
    EmptyFolder(fd);
    RemoveEmptied(AT_FDCWD, p.c_str(), fd, oldMode);
    close(fd);
    if (lstat(p.c_str(), &st) != 0)
        ReleaseWorkingFolder(p);
}

std::string MakeTempFolder(Prompter* prompter) {
    std::mt19937 engine(static_cast<unsigned>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count() ^ getpid()));
    return MakeTempFolderWith(
        [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(engine); }, prompter);
}

std::string MakeTempFolderWith(const std::function<int(int, int)>& random, Prompter* prompter) {
    std::string temp = GetTempFolder();
    RemoveStaleWorkingFolders(temp);
    char name[16];
    snprintf(name, sizeof name, "~oe%05d", random(0, 99998));
    std::string candidate = temp + name;
    bool madeTemp = false;
    // mkdir is the test: it fails on a name that is there, whoever made it, so a
    // folder planted in the shared temporary folder is never taken over. The lock
    // file comes first, so that no clean-up ever sees the folder unclaimed.
    for (int tries = 0; tries < 100000; ++tries) {
        const Claim claim = ClaimWorkingFolder(candidate);
        if (claim == Claim::kClaimed) {
            if (mkdir(candidate.c_str(), 0700) == 0)
                return candidate + path::kSep;
            const int err = errno;
            ReleaseWorkingFolder(candidate);
            if (err != EEXIST)
                return {};
        } else if (claim == Claim::kNoFolder && !madeTemp) {
            madeTemp = true;
            std::string t = temp;
            if (MakePath(t))
                continue;
            return {};
        } else if (claim != Claim::kTaken) {
            return {};
        }
        // Names of the short forms may all be taken by someone else: then a number
        // from a range nobody can fill.
        candidate =
            temp + "scr" +
            std::to_string(tries < kShortNameTries ? random(0, 8999) : random(9000, 999999999));
        if (prompter)
            prompter->Yield();
    }
    return {};
}

std::unique_ptr<AtomicFile> CopyFileBeside(const std::string& from, const std::string& to) {
    struct stat src {};
    // The source may be reached through a link; the target never is.
    const int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &src) != 0 || !S_ISREG(src.st_mode)) {
        close(fd);
        return nullptr;
    }
    auto file = std::make_unique<AtomicFile>(to);
    AtomicFile& out = *file;
    bool ok = out.Open();
    std::vector<char> buf(1 << 16);
    while (ok) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = out.Write(buf.data(), static_cast<size_t>(n));
    }
    close(fd);
    if (!ok)
        return nullptr;
    out.SetModified(src.st_mtim.tv_sec, src.st_mtim.tv_nsec);
    return file;
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
    std::unique_ptr<AtomicFile> file = CopyFileBeside(from, to);
    return file && file->Commit();
}

std::string GetTempFolder() {
    return path::WithTrailingSep(EnvOr("TMPDIR", "/tmp"));
}

std::string GetSystemFolder() {
    // Linux has no system folder for the program's own libraries: libzip is linked
    // in, and what the program installs beside itself lives in its own folder.
    return GetAppFolder();
}

std::string GetAppFolder() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n > 0)
        return path::WithTrailingSep(path::Parent(std::string(buf.data(), n)));
    if (char* cwd = getcwd(nullptr, 0)) {
        std::string out = path::WithTrailingSep(cwd);
        free(cwd);
        return out;
    }
    return "./";
}

std::string GetAppName() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    std::string name = n > 0 ? path::FileName(std::string(buf.data(), n)) : "mailstow";
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string GetSpecialFolder(long csidl) {
    std::string home = HomeFolder();
    std::string folder;
    switch (csidl) {
    case 0x00: // desktop
    case 0x10: // desktop folder
        folder = XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
        break;
    case kCsidlPersonal:
        folder = XdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
        break;
    case 0x1A: // application data
        folder = EnvOr("XDG_CONFIG_HOME", home.empty() ? "" : home + "/.config");
        break;
    case 0x1C: // local application data
        folder = EnvOr("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
        break;
    case 0x28: // the user's profile
        folder = home;
        break;
    default:
        break;
    }
    return path::WithTrailingSep(folder);
}

bool IsWindowsNT() {
    // Linux answers process queries as the NT family does.
    return true;
}

bool ShellOpen(const std::string& file, long /*showCmd*/, const std::string& parameters,
               const std::string& workingFolder, std::string& verb, ShellError* error) {
    std::string target = file;
    if (!path::IsAbsolute(target) && !workingFolder.empty() && !IsUrl(target))
        target = path::Join(workingFolder, target);
    std::string lowerVerb;
    for (char c : verb)
        lowerVerb.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
    struct stat st;
    long result = 0;
    if (!lowerVerb.empty() && lowerVerb != "open") {
        result = 31; // xdg-open knows only "open"
    } else if (file.empty()) {
        result = 2;
    } else if (!workingFolder.empty() &&
               (stat(workingFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        result = 3;
    } else if (!IsUrl(file) && lstat(target.c_str(), &st) != 0) {
        result = MissingFileResult(target);
    } else {
        bool program = !IsUrl(file) && IsProgram(target);
        std::vector<std::string> args;
        if (program) {
            args.push_back(target);
            for (auto& a : SplitParameters(parameters))
                args.push_back(a);
        } else {
            args = {"xdg-open", target};
        }
        result = Spawn(args, workingFolder, !program);
    }
    if (result > 32 || result < 0)
        return true;
    if (error)
        *error = ShellErrorFor(result);
    return false;
}

} // namespace mailstow

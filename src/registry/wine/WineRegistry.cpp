#include "registry/wine/WineRegistry.h"

#include "registry/posix/HeldFolder.h"
#include "registry/posix/expand_variables.h"
#include "registry/posix/resolve_within.h"
#include "util/Error.h"
#include "util/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace mailstow::reg::wine {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kKeyQueryValue = 0x0001;
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr int kUser = 0;
constexpr int kMachine = 1;

std::uint64_t Now() {
    return static_cast<std::uint64_t>(std::time(nullptr)) * 10000000ull + kTicks1601To1970;
}

std::u16string FromAnsiName(const std::string& ansi) {
    return Utf8ToUtf16(codec::FromAnsi(ansi));
}

std::string ToAnsiName(std::u16string_view name) {
    return codec::ToAnsi(Utf16ToUtf8(name));
}

bool IsText(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// As the registry store splits: one trailing "\" is ignored, an empty part elsewhere
// is 161, an over-long name 87.
long SplitPath(const std::string& path, std::vector<std::u16string>& parts) {
    parts.clear();
    std::string p = path;
    if (!p.empty() && p.back() == '\\')
        p.pop_back();
    if (p.empty())
        return kErrorSuccess;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = p.find('\\', start);
        const std::size_t len = (end == std::string::npos ? p.size() : end) - start;
        if (len == 0)
            return kErrorBadPathname;
        if (len > kMaxKeyNameChars || parts.size() == kMaxKeyDepth)
            return kErrorInvalidParameter;
        parts.push_back(FromAnsiName(p.substr(start, len)));
        if (end == std::string::npos)
            return kErrorSuccess;
        start = end + 1;
    }
}

long CopyName(const std::string& n, char* name, std::uint32_t* nameChars) {
    if (!nameChars)
        return kErrorInvalidParameter;
    if (!name || n.size() + 1 > *nameChars)
        return kErrorMoreData;
    std::memcpy(name, n.c_str(), n.size() + 1);
    *nameChars = static_cast<std::uint32_t>(n.size());
    return kErrorSuccess;
}

// What an ANSI caller sees: texts in the code page, everything else as stored.
std::string AnsiData(const WineValue& v) {
    if (!IsText(v.type))
        return v.data;
    return codec::ToAnsi(Utf16ToUtf8(BytesToUtf16(v.data)));
}

long CopyData(const WineValue& v, std::uint32_t* type, std::uint8_t* data,
              std::uint32_t* dataBytes) {
    if (type)
        *type = v.type;
    if (data && !dataBytes)
        return kErrorInvalidParameter;
    const std::string bytes = AnsiData(v);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (data && *dataBytes < size) {
        *dataBytes = size;
        return kErrorMoreData;
    }
    if (data)
        std::memcpy(data, bytes.data(), size);
    if (dataBytes)
        *dataBytes = size;
    return kErrorSuccess;
}

std::string ReadWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Error(errnum::kRegistryIoFailed, "WineRegistry",
                    "The Wine registry file " + file + " cannot be read: " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        throw Error(errnum::kRegistryIoFailed, "WineRegistry",
                    "The Wine registry file " + file + " cannot be read");
    return s.str();
}

std::string Lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The entry of folder whose name equals name without regard to case, as Wine
// finds files; the exact name first.
std::string FindNoCase(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found)
        return name;
    const std::string want = Lower(name);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (Lower(it->path().filename().string()) == want)
            return it->path().filename().string();
    return name;
}

// The folder a dosdevices link names, made absolute; "" when there is none.
fs::path DriveTarget(const fs::path& dosdevices, char drive) {
    const fs::path link = dosdevices / (std::string(1, drive) + ":");
    std::error_code ec;
    if (!fs::is_symlink(link, ec))
        return {};
    fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return {};
    if (target.is_relative())
        target = dosdevices / target;
    fs::path canonical = fs::weakly_canonical(target, ec);
    return ec ? target.lexically_normal() : canonical;
}

} // namespace

bool LockHeld(const std::string& lock) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool WineServerRunning(const std::string& prefix) {
    // Wine's server keeps its socket and a lock file in a folder named after the
    // prefix folder's device and inode (in hex), server-<dev>-<inode>, and holds a
    // POSIX write lock on its "lock" file for as long as it runs; the folder of a
    // crashed server has no lock. Upstream Wine puts that folder in
    // /tmp/.wine-<uid>/; Debian's in /tmp/<name>/, the name read from the prefix's
    // "wineserver" file. F_GETLK asks without taking the lock, so a running server
    // is never disturbed.
    struct stat st;
    if (::stat(prefix.c_str(), &st) != 0)
        return false;
    char server[64];
    std::snprintf(server, sizeof server, "server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::vector<std::string> folders = {"/tmp/.wine-" + std::to_string(::getuid())};
    std::ifstream named(prefix + "/wineserver", std::ios::binary);
    std::string name;
    if (named && std::getline(named, name) && !name.empty() && name.size() < 64 &&
        name.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
            std::string::npos &&
        name[0] != '.') {
        folders.push_back("/tmp/" + name);
        if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/')
            folders.push_back(std::string(tmp) + "/" + name);
    }
    for (const auto& folder : folders)
        if (LockHeld(folder + "/" + server + "/lock"))
            return true;
    return false;
}

std::string WineServerRunningMessage(const std::string& prefix) {
    return "The Wine prefix " + prefix +
           " is in use, so its registry cannot be written: close the Windows programs of that "
           "prefix (or run \"WINEPREFIX=" +
           prefix + " wineserver -k\") first.";
}

WineRegistry::WineRegistry(std::string prefix) : prefix_(std::move(prefix)) {
    while (prefix_.size() > 1 && prefix_.back() == '/')
        prefix_.pop_back();
    files_[kUser] = prefix_ + "/user.reg";
    files_[kMachine] = prefix_ + "/system.reg";
    for (int h : {kUser, kMachine}) {
        struct stat st;
        if (::stat(files_[h].c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw Error(errnum::kRegistryIoFailed, "WineRegistry",
                        prefix_ + " is not a Wine prefix: it has no " +
                            (h == kUser ? "user.reg" : "system.reg") +
                            " (start a program in it once, or make it with \"wineboot\")");
        hives_[h] = ParseWineRegFile(ReadWhole(files_[h]), "The Wine registry file " + files_[h]);
    }
    if (WineKey* software = hives_[kMachine].root->FindSubkey(u"Software"))
        classes_ = software->SharedSubkey(u"Classes");
}

WineRegistry::~WineRegistry() = default;

void WineRegistry::Flush() {
    if (!Dirty())
        return;
    if (WineServerRunning(prefix_))
        throw Error(errnum::kRegistryIoFailed, "WineRegistry", WineServerRunningMessage(prefix_));
    // Each file is named once in the folder held open, the new one made with O_EXCL
    // and renamed within it, so a name swapped for a link in between is not followed.
    HeldFolder folder(prefix_);
    const auto fail = [this](int h, const std::string& why) {
        return Error(errnum::kRegistryIoFailed, "WineRegistry",
                     "The Wine registry file " + files_[h] + " cannot be written: " + why);
    };
    if (!folder.Ok())
        throw fail(kUser, std::strerror(folder.Error()));
    if (const std::string shared = folder.WhyShared(); !shared.empty())
        throw Error(errnum::kRegistryIoFailed, "WineRegistry",
                    "The Wine prefix " + prefix_ + " cannot be written: " + shared +
                        ". Make it yours alone (chmod go-w, or chown it to yourself), or copy "
                        "the prefix first; reading it as it is stays possible.");
    for (int h : {kUser, kMachine}) {
        if (!dirty_[h])
            continue;
        // The text first, so that nothing is made in the prefix for a tree that
        // cannot be written out.
        const std::string bytes = WriteWineRegFile(hives_[h]);
        const std::string name = h == kUser ? "user.reg" : "system.reg";
        struct stat old {};
        const unsigned mode =
            ::fstatat(folder.Fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(old.st_mode)
                ? old.st_mode & 07777
                : 0644;
        std::string scratch;
        const int fd = folder.MakeScratch(name, scratch);
        if (fd < 0)
            throw fail(h, std::strerror(errno));
        if (!WriteAll(fd, bytes)) {
            const int error = errno;
            ::close(fd);
            folder.Remove(scratch);
            throw fail(h, std::strerror(error));
        }
        if (const int error = folder.Install(fd, scratch, name, mode); error)
            throw fail(h, std::strerror(error));
        dirty_[h] = false;
    }
}

bool WineRegistry::MayWrite() {
    if (writable_ < 0)
        writable_ = WineServerRunning(prefix_) ? 0 : 1;
    return writable_ == 1;
}

void WineRegistry::Touch(WineKey& key, int hive) {
    key.modified = Now();
    key.seconds.reset();
    dirty_[hive] = true;
}

long WineRegistry::Resolve(RegKey key, Target& t) {
    switch (key) {
    case kHkeyCurrentUser:
        t = {hives_[kUser].root.get(), hives_[kUser].root, kUser, kKeyAllAccess};
        return kErrorSuccess;
    case kHkeyLocalMachine:
        t = {hives_[kMachine].root.get(), hives_[kMachine].root, kMachine, kKeyAllAccess};
        return kErrorSuccess;
    case kHkeyClassesRoot:
        if (!classes_)
            return kErrorFileNotFound;
        t = {classes_.get(), classes_, kMachine, kKeyAllAccess, 2};
        return kErrorSuccess;
    case kHkeyUsers:
    case kHkeyCurrentConfig:
        return kErrorFileNotFound;
    default:
        break;
    }
    auto it = handles_.find(key);
    if (it == handles_.end())
        return kErrorInvalidHandle;
    t = {it->second.key.get(), it->second.key, it->second.hive, it->second.access,
         it->second.depth};
    return t.key->deleted ? kErrorKeyDeleted : kErrorSuccess;
}

long WineRegistry::OpenKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                           RegKey* result) {
    Target t;
    if (long rc = Resolve(parent, t); rc != kErrorSuccess)
        return rc;
    std::vector<std::u16string> parts;
    if (SplitPath(subKey, parts) != kErrorSuccess)
        return kErrorFileNotFound;
    std::shared_ptr<WineKey> key = t.hold;
    for (const auto& part : parts) {
        key = key->SharedSubkey(part);
        if (!key)
            return kErrorFileNotFound;
    }
    *result = nextHandle_++;
    handles_[*result] = {key, t.hive, access, t.depth + parts.size()};
    return kErrorSuccess;
}

long WineRegistry::CreateKey(RegKey parent, const std::string& subKey, std::uint32_t access,
                             RegKey* result, bool* created) {
    Target t;
    if (long rc = Resolve(parent, t); rc != kErrorSuccess)
        return rc;
    std::vector<std::u16string> parts;
    if (long rc = SplitPath(subKey, parts); rc != kErrorSuccess)
        return rc;
    std::shared_ptr<WineKey> key = t.hold;
    bool made = false;
    std::size_t depth = t.depth;
    for (const auto& part : parts) {
        if (++depth > kMaxKeyDepth)
            return kErrorInvalidParameter;
        std::shared_ptr<WineKey> child = key->SharedSubkey(part);
        if (!child) {
            if (!MayWrite() || (key == t.hold && !(t.access & kKeyCreateSubKey)))
                return kErrorAccessDenied;
            key->AddSubkey(part, Now());
            Touch(*key, t.hive);
            child = key->SharedSubkey(part);
            made = true;
        }
        key = child;
    }
    if (created)
        *created = made;
    *result = nextHandle_++;
    handles_[*result] = {key, t.hive, access, depth};
    return kErrorSuccess;
}

long WineRegistry::CloseKey(RegKey key) {
    if (key == kHkeyCurrentUser || key == kHkeyLocalMachine || key == kHkeyClassesRoot ||
        key == kHkeyUsers || key == kHkeyCurrentConfig)
        return kErrorSuccess;
    return handles_.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

long WineRegistry::DeleteKey(RegKey parent, const std::string& subKey) {
    Target t;
    if (long rc = Resolve(parent, t); rc != kErrorSuccess)
        return rc;
    std::vector<std::u16string> parts;
    if (SplitPath(subKey, parts) != kErrorSuccess)
        return kErrorFileNotFound;
    if (parts.empty())
        return kErrorAccessDenied;
    std::shared_ptr<WineKey> key = t.hold;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        key = key->SharedSubkey(parts[i]);
        if (!key)
            return kErrorFileNotFound;
    }
    WineKey* victim = key->FindSubkey(parts.back());
    if (!victim)
        return kErrorFileNotFound;
    if (!victim->subkeys.empty() || !MayWrite())
        return kErrorAccessDenied;
    key->RemoveSubkey(parts.back());
    Touch(*key, t.hive);
    return kErrorSuccess;
}

long WineRegistry::DeleteValue(RegKey key, const std::string& valueName) {
    Target t;
    if (long rc = Resolve(key, t); rc != kErrorSuccess)
        return rc;
    if (!(t.access & kKeySetValue) || !MayWrite())
        return kErrorAccessDenied;
    const std::u16string fold = FoldName(FromAnsiName(valueName));
    auto& values = t.key->values;
    for (auto it = values.begin(); it != values.end(); ++it)
        if (FoldName(it->name) == fold) {
            values.erase(it);
            Touch(*t.key, t.hive);
            return kErrorSuccess;
        }
    return kErrorFileNotFound;
}

long WineRegistry::EnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars) {
    Target t;
    if (long rc = Resolve(key, t); rc != kErrorSuccess)
        return rc;
    if (!(t.access & kKeyEnumerateSubKeys))
        return kErrorAccessDenied;
    if (index >= t.key->subkeys.size())
        return kErrorNoMoreItems;
    return CopyName(ToAnsiName(t.key->subkeys[index]->name), name, nameChars);
}

long WineRegistry::EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                             std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataBytes) {
    Target t;
    if (long rc = Resolve(key, t); rc != kErrorSuccess)
        return rc;
    if (!(t.access & kKeyQueryValue))
        return kErrorAccessDenied;
    if (index >= t.key->values.size())
        return kErrorNoMoreItems;
    const WineValue& v = t.key->values[index];
    if (long rc = CopyName(ToAnsiName(v.name), name, nameChars); rc != kErrorSuccess)
        return rc;
    return CopyData(v, type, data, dataBytes);
}

long WineRegistry::QueryValue(RegKey key, const std::string& valueName, std::uint32_t* type,
                              std::uint8_t* data, std::uint32_t* dataBytes) {
    Target t;
    if (long rc = Resolve(key, t); rc != kErrorSuccess)
        return rc;
    if (!(t.access & kKeyQueryValue))
        return kErrorAccessDenied;
    const WineValue* v = t.key->FindValue(FromAnsiName(valueName));
    if (!v)
        return kErrorFileNotFound;
    return CopyData(*v, type, data, dataBytes);
}

long WineRegistry::SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                            const std::uint8_t* data, std::uint32_t dataBytes) {
    Target t;
    if (long rc = Resolve(key, t); rc != kErrorSuccess)
        return rc;
    if (!(t.access & kKeySetValue) || !MayWrite())
        return kErrorAccessDenied;
    if (!data && dataBytes)
        return kErrorInvalidParameter;
    std::string bytes(reinterpret_cast<const char*>(data), data ? dataBytes : 0);
    if (IsText(type)) {
        // A count that left out the terminator: Windows stores it all the same.
        if (data && (dataBytes == 0 || data[dataBytes - 1] != 0) && data[dataBytes] == 0)
            bytes.push_back('\0');
        bytes = Utf16ToBytes(Utf8ToUtf16(codec::FromAnsi(bytes)));
    }
    WineValue value{FromAnsiName(valueName), type, std::move(bytes)};
    if (WineValue* old = t.key->FindValue(value.name)) {
        old->type = value.type;
        old->data = std::move(value.data);
    } else {
        // Wine keeps a key's values in name order and writes them so.
        auto& values = t.key->values;
        const std::u16string fold = FoldName(value.name);
        auto it = values.begin();
        while (it != values.end() && FoldName(it->name) < fold)
            ++it;
        values.insert(it, std::move(value));
    }
    Touch(*t.key, t.hive);
    return kErrorSuccess;
}

std::string WineRegistry::Variable(const std::string& name) {
    const std::u16string want = FoldName(Utf8ToUtf16(name));
    // Later places win, as they do in the environment Wine builds for a process.
    const std::pair<int, const char16_t*> places[] = {
        {kUser, u"Volatile Environment"},
        {kUser, u"Environment"},
        {kMachine, u"System\\CurrentControlSet\\Control\\Session Manager\\Environment"},
    };
    for (const auto& [hive, path] : places) {
        WineKey* key = hives_[hive].root.get();
        std::u16string_view rest(path);
        while (key && !rest.empty()) {
            const std::size_t sep = rest.find(u'\\');
            key = key->FindSubkey(rest.substr(0, sep));
            rest = sep == std::u16string_view::npos ? std::u16string_view() : rest.substr(sep + 1);
        }
        if (!key)
            continue;
        for (const auto& v : key->values)
            if (FoldName(v.name) == want && IsText(v.type)) {
                std::u16string text = BytesToUtf16(v.data);
                while (!text.empty() && text.back() == 0)
                    text.pop_back();
                return Utf16ToUtf8(text);
            }
    }
    const std::string lower = Lower(name);
    if (lower == "systemroot" || lower == "windir")
        return "C:\\windows";
    if (lower == "systemdrive")
        return "C:";
    if (lower == "programfiles")
        return "C:\\Program Files";
    if (lower == "programdata" || lower == "allusersprofile")
        return "C:\\ProgramData";
    if (lower == "public")
        return "C:\\users\\Public";
    if (lower == "userprofile" || lower == "username") {
        // A prefix made by a Wine that kept no Volatile Environment: its one user.
        std::error_code ec;
        for (fs::directory_iterator it(prefix_ + "/drive_c/users", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string user = it->path().filename().string();
            if (user != "Public" && it->is_directory(ec))
                return lower == "username" ? user : "C:\\users\\" + user;
        }
    }
    return {};
}

std::optional<std::string> WineRegistry::TryExpand(const std::string& text) {
    // Two rounds: a variable's own value may name others (%SystemRoot%\temp).
    return ExpandVariables(text, 2, [this](const std::string& name) { return Variable(name); });
}

std::string WineRegistry::Expand(const std::string& text) {
    return TryExpand(text).value_or(std::string());
}

std::uint32_t WineRegistry::ExpandEnvironment(const char* src, char* dst, std::uint32_t size) {
    if (!src)
        return 0;
    const std::optional<std::string> expanded = TryExpand(codec::FromAnsi(src));
    if (!expanded)
        return 0;
    const std::string out = codec::ToAnsi(*expanded);
    const auto need = static_cast<std::uint32_t>(out.size() + 1);
    if (dst && size >= need)
        std::memcpy(dst, out.c_str(), need);
    return need;
}

std::string WineRegistry::HostPath(const std::string& path) {
    const std::string p = Expand(path);
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])))
        return {};
    fs::path folder =
        DriveTarget(fs::path(prefix_) / "dosdevices",
                    static_cast<char>(std::tolower(static_cast<unsigned char>(p[0]))));
    if (folder.empty())
        return {};
    std::vector<std::string> parts;
    std::size_t start = 2;
    while (start <= p.size()) {
        std::size_t end = p.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = p.size();
        const std::string part = p.substr(start, end - start);
        // Windows stops ".." at the root of the drive.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // Decided by where it really is: a link in drive_c that leads out of the drive
    // makes the path one of this machine's own, which no program of the prefix wrote.
    // Wine itself links the user's shell folders (Documents, Desktop, ...) into the
    // home folder, so a place there stays the prefix user's.
    const std::optional<fs::path> real = ResolveWithin(folder, parts, FindNoCase, HomeFolder());
    if (!real)
        return {};
    std::string host = real->string();
    if (!p.empty() && (p.back() == '\\' || p.back() == '/') && host.back() != '/')
        host += '/';
    return host;
}

fs::path WineRegistry::HomeFolder() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    std::error_code ec;
    fs::path real = fs::canonical(home, ec);
    // The root as "home" would let every link out of the drive through.
    if (ec || real == real.root_path())
        return {};
    return real;
}

std::string WineRegistry::WindowsPath(const std::string& hostPath) {
    if (hostPath.empty() || hostPath[0] != '/')
        return {};
    std::error_code ec;
    fs::path host = fs::weakly_canonical(fs::path(hostPath), ec);
    if (ec)
        host = fs::path(hostPath).lexically_normal();
    const fs::path dosdevices = fs::path(prefix_) / "dosdevices";
    std::string best;
    std::size_t bestLength = 0;
    for (char drive = 'a'; drive <= 'z'; ++drive) {
        const fs::path target = DriveTarget(dosdevices, drive);
        if (target.empty())
            continue;
        const fs::path rel = host.lexically_relative(target);
        if (rel.empty() || *rel.begin() == "..")
            continue;
        const std::size_t length = std::distance(target.begin(), target.end());
        if (!best.empty() && length <= bestLength)
            continue;
        std::string windows(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive))));
        windows += ":";
        for (const auto& part : rel)
            if (part != ".")
                windows += "\\" + part.string();
        if (windows.size() == 2)
            windows += "\\";
        best = windows;
        bestLength = length;
    }
    if (!best.empty() && (hostPath.back() == '/') && best.back() != '\\')
        best += '\\';
    return best;
}

} // namespace mailstow::reg::wine

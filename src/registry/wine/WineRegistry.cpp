#include "registry/wine/WineRegistry.h"

#include "registry/backend_calls.h"
#include "registry/posix/HeldFolder.h"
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
#include <string_view>
#include <vector>

namespace mailstow::reg::wine {

namespace {

namespace fs = std::filesystem;

using codec::BytesToUtf16;
using codec::FoldCase;
using codec::Utf16ToUtf8;
using codec::Utf8ToUtf16;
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

// Splits as every backend does, the parts in UTF-16 as the tree keeps them.
long SplitPath(const std::string& path, std::vector<std::u16string>& parts) {
    std::vector<std::string> ansi;
    const long rc = SplitKeyPath(path, ansi);
    parts.clear();
    for (const auto& part : ansi)
        parts.push_back(FromAnsiName(part));
    return rc;
}

long CopyValue(const WineValue& v, std::uint32_t* type, std::uint8_t* data,
               std::uint32_t* dataBytes) {
    return CopyData(v.type, foreign::AnsiData(v.type, v.data), type, data, dataBytes);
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

WineRegistry::WineRegistry(std::string prefix)
    : prefix_(std::move(prefix)), system_(ForeignSource()) {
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
    const Handle* h = handles_.Find(key);
    if (!h)
        return kErrorInvalidHandle;
    t = {h->key.get(), h->key, h->hive, h->access, h->depth};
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
    *result = handles_.Add({key, t.hive, access, t.depth + parts.size()});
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
    *result = handles_.Add({key, t.hive, access, depth});
    return kErrorSuccess;
}

long WineRegistry::CloseKey(RegKey key) {
    return handles_.Close(key);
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
    const std::u16string fold = FoldCase(FromAnsiName(valueName));
    auto& values = t.key->values;
    for (auto it = values.begin(); it != values.end(); ++it)
        if (FoldCase(it->name) == fold) {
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
    return CopyValue(v, type, data, dataBytes);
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
    return CopyValue(*v, type, data, dataBytes);
}

long WineRegistry::SetValue(RegKey key, const std::string& valueName, std::uint32_t type,
                            const std::uint8_t* data, std::uint32_t dataBytes) {
    Target t;
    if (long rc = Resolve(key, t); rc != kErrorSuccess)
        return rc;
    if (!(t.access & kKeySetValue) || !MayWrite())
        return kErrorAccessDenied;
    std::string_view bytes;
    if (long rc = ValueBytes(valueName, type, data, dataBytes, bytes); rc != kErrorSuccess)
        return rc;
    WineValue value{FromAnsiName(valueName), type, foreign::StoredData(type, bytes)};
    if (WineValue* old = t.key->FindValue(value.name)) {
        old->type = value.type;
        old->data = std::move(value.data);
    } else {
        // Wine keeps a key's values in name order and writes them so.
        auto& values = t.key->values;
        const std::u16string fold = FoldCase(value.name);
        auto it = values.begin();
        while (it != values.end() && FoldCase(it->name) < fold)
            ++it;
        values.insert(it, std::move(value));
    }
    Touch(*t.key, t.hive);
    return kErrorSuccess;
}

std::string WineRegistry::Variable(const std::string& name) {
    const std::u16string want = FoldCase(Utf8ToUtf16(name));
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
            if (FoldCase(v.name) == want && IsTextType(v.type)) {
                std::u16string text = BytesToUtf16(v.data);
                while (!text.empty() && text.back() == 0)
                    text.pop_back();
                return Utf16ToUtf8(text);
            }
    }
    const std::string lower = foreign::LowerAscii(name);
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

// The prefix's drives are its dosdevices links, read as they are at each call.
foreign::ForeignSource WineRegistry::ForeignSource() {
    const auto drive = [this](char letter) {
        return DriveTarget(fs::path(prefix_) / "dosdevices",
                           static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
    };
    const auto drives = [drive] {
        std::vector<foreign::Drive> all;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            if (fs::path folder = drive(letter); !folder.empty())
                all.push_back({letter, std::move(folder)});
        return all;
    };
    return {drive, drives, [this](const std::string& name) { return Variable(name); },
            &WineRegistry::HomeFolder};
}

std::string WineRegistry::Expand(const std::string& text) {
    return system_.Expand(text);
}

std::uint32_t WineRegistry::ExpandEnvironment(const char* src, char* dst, std::uint32_t size) {
    return system_.ExpandEnvironment(src, dst, size);
}

std::string WineRegistry::HostPath(const std::string& path) {
    return system_.HostPath(path);
}

std::string WineRegistry::WindowsPath(const std::string& hostPath) {
    return system_.WindowsPath(hostPath);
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

} // namespace mailstow::reg::wine

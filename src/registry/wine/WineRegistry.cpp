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

WineKey& KeyOf(const foreign::ForeignRegistry::Place& at) {
    return *static_cast<WineKey*>(at.hold.get());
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
    : ForeignRegistry(0x2000, Source(this)), prefix_(std::move(prefix)) {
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

bool WineRegistry::Writable(const Place&) {
    if (writable_ < 0)
        writable_ = WineServerRunning(prefix_) ? 0 : 1;
    return writable_ == 1;
}

void WineRegistry::Touch(WineKey& key, int hive) {
    key.modified = Now();
    key.seconds.reset();
    dirty_[hive] = true;
}

long WineRegistry::Root(RegKey root, Place& at) {
    switch (root) {
    case kHkeyCurrentUser:
        at = {kUser, 0, hives_[kUser].root, kKeyAllAccess, 0};
        return kErrorSuccess;
    case kHkeyLocalMachine:
        at = {kMachine, 0, hives_[kMachine].root, kKeyAllAccess, 0};
        return kErrorSuccess;
    case kHkeyClassesRoot:
        if (!classes_)
            return kErrorFileNotFound;
        at = {kMachine, 0, classes_, kKeyAllAccess, 2};
        return kErrorSuccess;
    default:
        return kErrorFileNotFound;
    }
}

bool WineRegistry::Gone(const Place& at) {
    return KeyOf(at).deleted;
}

bool WineRegistry::Child(Place& at, const std::string& name) {
    std::shared_ptr<WineKey> child = KeyOf(at).SharedSubkey(Utf8ToUtf16(name));
    if (!child)
        return false;
    at.hold = std::move(child);
    return true;
}

long WineRegistry::AddChild(Place& at, const std::string& name) {
    if (!Writable(at))
        return kErrorAccessDenied;
    WineKey& parent = KeyOf(at);
    const std::u16string wide = Utf8ToUtf16(name);
    parent.AddSubkey(wide, Now());
    Touch(parent, at.tree);
    at.hold = parent.SharedSubkey(wide);
    return kErrorSuccess;
}

long WineRegistry::RemoveChild(const Place& parent, const Place& key, const std::string& name) {
    if (!KeyOf(key).subkeys.empty() || !Writable(key))
        return kErrorAccessDenied;
    KeyOf(parent).RemoveSubkey(Utf8ToUtf16(name));
    Touch(KeyOf(parent), parent.tree);
    return kErrorSuccess;
}

long WineRegistry::SubkeyName(const Place& at, std::uint32_t index, std::string& name) {
    const auto& subkeys = KeyOf(at).subkeys;
    if (index >= subkeys.size())
        return kErrorNoMoreItems;
    name = Utf16ToUtf8(subkeys[index]->name);
    return kErrorSuccess;
}

long WineRegistry::ValueAt(const Place& at, std::uint32_t index, StoredValue& value) {
    const auto& values = KeyOf(at).values;
    if (index >= values.size())
        return kErrorNoMoreItems;
    const WineValue& v = values[index];
    value = {Utf16ToUtf8(v.name), v.type, v.data};
    return kErrorSuccess;
}

long WineRegistry::FindValue(const Place& at, const std::string& name, StoredValue& value) {
    const WineValue* v = KeyOf(at).FindValue(Utf8ToUtf16(name));
    if (!v)
        return kErrorFileNotFound;
    value = {Utf16ToUtf8(v->name), v->type, v->data};
    return kErrorSuccess;
}

long WineRegistry::PutValue(const Place& at, StoredValue stored) {
    WineKey& key = KeyOf(at);
    WineValue value{Utf8ToUtf16(stored.name), stored.type, std::move(stored.data)};
    if (WineValue* old = key.FindValue(value.name)) {
        old->type = value.type;
        old->data = std::move(value.data);
    } else {
        // Wine keeps a key's values in name order and writes them so.
        auto& values = key.values;
        const std::u16string fold = FoldCase(value.name);
        auto it = values.begin();
        while (it != values.end() && FoldCase(it->name) < fold)
            ++it;
        values.insert(it, std::move(value));
    }
    Touch(key, at.tree);
    return kErrorSuccess;
}

long WineRegistry::RemoveValue(const Place& at, const std::string& name) {
    WineKey& key = KeyOf(at);
    const std::u16string fold = FoldCase(Utf8ToUtf16(name));
    for (auto it = key.values.begin(); it != key.values.end(); ++it)
        if (FoldCase(it->name) == fold) {
            key.values.erase(it);
            Touch(key, at.tree);
            return kErrorSuccess;
        }
    return kErrorFileNotFound;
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
// Static: it runs before the registry is made, and only keeps self for later.
foreign::ForeignSource WineRegistry::Source(WineRegistry* self) {
    const auto drive = [self](char letter) {
        return DriveTarget(fs::path(self->prefix_) / "dosdevices",
                           static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
    };
    const auto drives = [drive] {
        std::vector<foreign::Drive> all;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            if (fs::path folder = drive(letter); !folder.empty())
                all.push_back({letter, std::move(folder)});
        return all;
    };
    return {drive, drives, [self](const std::string& name) { return self->Variable(name); },
            &WineRegistry::HomeFolder};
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

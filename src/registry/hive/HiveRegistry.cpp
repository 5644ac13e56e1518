#include "registry/hive/HiveRegistry.h"

#include "registry/backend_calls.h"
#include "registry/posix/HeldFolder.h"
#include "util/Error.h"
#include "util/codec.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_set>

namespace mailstow::reg::hive {

namespace {

namespace fs = std::filesystem;
constexpr int kUser = 0;
constexpr int kSoftware = 1;
constexpr int kMachine = 2; // HKEY_LOCAL_MACHINE itself, above the SOFTWARE hive

// The base block: "regf", its size, and where its checksum sits.
constexpr std::size_t kBaseBlock = 4096;
constexpr std::size_t kChecksumAt = 508;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

std::uint32_t Dword(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Why the file is no hive we can use, or "" when its base block holds together.
// hivex checks much of this too, but says less about what it found.
std::string BaseBlockFault(int fd) {
    std::string head(kBaseBlock, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n =
            ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::string("it cannot be read: ") + std::strerror(errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < 4 || head.compare(0, 4, "regf") != 0)
        return "it is no registry hive";
    if (got < kBaseBlock)
        return "it is damaged (cut short)";
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < kChecksumAt; at += 4)
        sum ^= Dword(head, at);
    if (sum != Dword(head, kChecksumAt))
        return "it is damaged (the checksum of its header is wrong)";
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        static_cast<std::uintmax_t>(st.st_size) < kBaseBlock + std::uintmax_t{Dword(head, 40)})
        return "it is damaged (cut short)";
    return {};
}

[[noreturn]] void Unusable(const std::string& file, const std::string& why) {
    throw Error(errnum::kRegistryIoFailed, "HiveRegistry",
                "The registry hive " + file + " cannot be used: " + why);
}

// The name by which hivex opens again the very file a descriptor holds.
std::string ByDescriptor(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Opens the hive held by fd (the descriptor stays the caller's); file names it.
hive_h* OpenHive(int fd, const std::string& file, bool writable) {
    std::string fault = BaseBlockFault(fd);
    if (fault.empty()) {
        if (hive_h* h = hivex_open(ByDescriptor(fd).c_str(), writable ? HIVEX_OPEN_WRITE : 0))
            return h;
        fault = std::string("it is damaged: ") + std::strerror(errno);
    }
    Unusable(file, fault);
}

// The plain file, opened to read; throws naming it when it cannot be.
int OpenToRead(int folder, const std::string& name, const std::string& file) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        Unusable(file, std::string("it cannot be read: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Unusable(file, "it is no registry hive");
    }
    return fd;
}

using Value = foreign::ForeignRegistry::StoredValue;

std::string NodeName(hive_h* h, hive_node_h node) {
    Owned<char> name(hivex_node_name(h, node));
    return name ? std::string(name.get()) : std::string();
}

// A UTF-8 name within Windows' limit of UTF-16 characters; the length hivex tells
// is in bytes, never fewer than the characters.
bool NameFits(std::size_t bytes, std::size_t limit, const std::function<std::string()>& name) {
    return bytes <= limit || codec::Utf8ToUtf16(name()).size() <= limit;
}

// The subkeys as Windows could have made them. A crafted hive may list a key under
// a parent it does not name as its own, or twice: such a list is no tree, and a
// walk along it would never end. Names longer than Windows allows are left out.
std::vector<hive_node_h> Children(hive_h* h, hive_node_h node) {
    std::vector<hive_node_h> out;
    Owned<hive_node_h> list(hivex_node_children(h, node));
    if (!list)
        return out;
    std::unordered_set<hive_node_h> seen;
    for (hive_node_h* p = list.get(); *p; ++p)
        if (hivex_node_parent(h, *p) == node && seen.insert(*p).second &&
            NameFits(hivex_node_name_len(h, *p), kMaxKeyNameChars, [&] { return NodeName(h, *p); }))
            out.push_back(*p);
    return out;
}

// The subkey of that name (UTF-8), 0 when there is none. hivex folds ASCII letters
// only; Windows folds the others too ("CAFÉ" is "Café").
hive_node_h ChildNode(hive_h* h, hive_node_h node, const std::string& name) {
    if (hive_node_h child = hivex_node_get_child(h, node, name.c_str()))
        if (hivex_node_parent(h, child) == node)
            return child;
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return 0;
    const std::u16string want = codec::FoldCase(codec::Utf8ToUtf16(name));
    for (hive_node_h child : Children(h, node))
        if (codec::FoldCase(codec::Utf8ToUtf16(NodeName(h, child))) == want)
            return child;
    return 0;
}

std::vector<hive_value_h> ValueHandles(hive_h* h, hive_node_h node) {
    std::vector<hive_value_h> out;
    Owned<hive_value_h> list(hivex_node_values(h, node));
    if (list)
        for (hive_value_h* p = list.get(); *p; ++p)
            if (NameFits(hivex_value_key_len(h, *p), kMaxValueNameChars, [&] {
                    Owned<char> key(hivex_value_key(h, *p));
                    return key ? std::string(key.get()) : std::string();
                }))
                out.push_back(*p);
    return out;
}

// A value's type is any number, most of them none of hive_type's names: it is
// kept as a number, never held in that enum on our side.
static_assert(sizeof(hive_type) == sizeof(std::uint32_t));

hive_set_value SetValueOf(char* name, std::uint32_t type, const std::string& data) {
    hive_set_value value{};
    value.key = name;
    std::memcpy(&value.t, &type, sizeof type);
    value.len = data.size();
    value.value = const_cast<char*>(data.data());
    return value;
}

bool ReadValue(hive_h* h, hive_value_h v, Value& out) {
    Owned<char> key(hivex_value_key(h, v));
    std::uint32_t type = 0;
    std::size_t len = 0;
    Owned<char> data(hivex_value_value(h, v, reinterpret_cast<hive_type*>(&type), &len));
    if (!key || !data)
        return false;
    out.name = key.get();
    out.type = type;
    out.data.assign(data.get(), len);
    return true;
}

fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? fs::absolute(p).lexically_normal() : c;
}

} // namespace

std::optional<DriveMapping> ParseDriveMapping(std::string_view text) {
    if (text.size() < 4 || text[1] != ':' || text[2] != '=' ||
        !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    DriveMapping m;
    m.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    m.folder = std::string(text.substr(3));
    return m;
}

HiveRegistry::HiveRegistry(HiveFiles files, bool writable)
    : ForeignRegistry(0x3000, Source(this)), files_(std::move(files)), writable_(writable) {
    for (auto& d : files_.drives)
        d.folder = Canonical(d.folder).string();
    // NTUSER.DAT is found by its name once: the file read is the file kept as the
    // original, and its folder is where the new one goes.
    const fs::path user(files_.user);
    folder_ = std::make_unique<HeldFolder>(user.has_parent_path() ? user.parent_path().string()
                                                                  : std::string("."));
    if (!folder_->Ok())
        Unusable(files_.user, std::string("it cannot be read: ") + std::strerror(folder_->Error()));
    userName_ = user.filename().string();
    userFd_ = OpenToRead(folder_->Fd(), userName_, files_.user);
    try {
        hives_[kUser] = OpenHive(userFd_, files_.user, writable);
        if (!files_.software.empty()) {
            const int fd = OpenToRead(AT_FDCWD, files_.software, files_.software);
            try {
                hives_[kSoftware] = OpenHive(fd, files_.software, false);
            } catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
        }
        profile_ = FindProfile();
    } catch (...) {
        Close();
        throw;
    }
}

HiveRegistry::~HiveRegistry() {
    Close();
}

void HiveRegistry::Close() {
    for (hive_h*& h : hives_)
        if (h) {
            hivex_close(h);
            h = nullptr;
        }
    if (userFd_ >= 0)
        ::close(userFd_);
    userFd_ = -1;
}

// Static: it runs before the registry is made, and only keeps self for later.
foreign::ForeignSource HiveRegistry::Source(HiveRegistry* self) {
    return {[self](char letter) { return fs::path(self->DriveFolder(letter)); },
            [self] {
                std::vector<foreign::Drive> drives;
                for (const auto& d : self->files_.drives)
                    drives.push_back({d.letter, d.folder});
                return drives;
            },
            [self](const std::string& name) { return self->Variable(name); },
            {}};
}

std::string HiveRegistry::DriveFolder(char letter) const {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // The last mapping of a letter wins, as a later option does.
    std::string folder;
    for (const auto& d : files_.drives)
        if (d.letter == upper)
            folder = d.folder;
    return folder;
}

std::string HiveRegistry::FindProfile() {
    const fs::path home = Canonical(fs::path(files_.user).parent_path());
    // The profile list of the machine names each user's folder: the one that holds
    // this NTUSER.DAT is its user's, spelt as Windows spells it.
    std::vector<std::string> users;
    if (hive_h* h = hives_[kSoftware]) {
        hive_node_h list = hivex_root(h);
        for (const char* part : {"Microsoft", "Windows NT", "CurrentVersion", "ProfileList"})
            list = list ? hivex_node_get_child(h, list, part) : 0;
        for (hive_node_h sid : list ? Children(h, list) : std::vector<hive_node_h>{}) {
            if (NodeName(h, sid).rfind("S-1-5-21-", 0) != 0)
                continue;
            hive_value_h v = hivex_node_get_value(h, sid, "ProfileImagePath");
            Value value;
            if (!v || !ReadValue(h, v, value) || !IsTextType(value.type))
                continue;
            std::u16string text = codec::BytesToUtf16(value.data);
            while (!text.empty() && text.back() == 0)
                text.pop_back();
            const std::string path = Expand(codec::Utf16ToUtf8(text));
            users.push_back(path);
            const std::string host = HostPath(path);
            if (!host.empty() && Canonical(host) == home)
                return path;
        }
    }
    std::string windows = WindowsPath(home.string());
    if (!windows.empty())
        return windows;
    return users.size() == 1 ? users[0] : std::string();
}

bool HiveRegistry::Writable(const Place& at) {
    return at.tree == kUser && writable_;
}

long HiveRegistry::Root(RegKey root, Place& at) {
    switch (root) {
    case kHkeyCurrentUser:
        at = {kUser, hivex_root(hives_[kUser]), {}, kKeyAllAccess, 0};
        return kErrorSuccess;
    case kHkeyLocalMachine:
        at = {kMachine, 0, {}, kKeyAllAccess, 0};
        return kErrorSuccess;
    case kHkeyClassesRoot: {
        hive_h* h = hives_[kSoftware];
        const hive_node_h classes = h ? hivex_node_get_child(h, hivex_root(h), "Classes") : 0;
        if (!classes)
            return kErrorFileNotFound;
        at = {kSoftware, classes, {}, kKeyAllAccess, 1};
        return kErrorSuccess;
    }
    default:
        return kErrorFileNotFound;
    }
}

bool HiveRegistry::Gone(const Place& at) {
    return at.tree == kUser && deleted_.count(at.node);
}

bool HiveRegistry::Child(Place& at, const std::string& name) {
    if (at.tree == kMachine) {
        if (!hives_[kSoftware] || !codec::SameNameNoCase(name, "Software"))
            return false;
        at.tree = kSoftware;
        at.node = hivex_root(hives_[kSoftware]);
        return true;
    }
    const hive_node_h child = ChildNode(hives_[at.tree], at.node, name);
    if (!child)
        return false;
    at.node = child;
    return true;
}

long HiveRegistry::AddChild(Place& at, const std::string& name) {
    if (!Writable(at))
        return kErrorAccessDenied;
    const hive_node_h child = hivex_node_add_child(hives_[kUser], at.node, name.c_str());
    if (!child)
        return kErrorRegistryIoFailed;
    dirty_ = true;
    at.node = child;
    return kErrorSuccess;
}

long HiveRegistry::RemoveChild(const Place&, const Place& key, const std::string&) {
    if (!Writable(key) || hivex_node_nr_children(hives_[kUser], key.node) > 0 ||
        key.node == hivex_root(hives_[kUser]))
        return kErrorAccessDenied;
    if (hivex_node_delete_child(hives_[kUser], key.node) != 0)
        return kErrorRegistryIoFailed;
    // hivex never reuses a freed place, so the node's number stands for it alone.
    deleted_.insert(key.node);
    dirty_ = true;
    return kErrorSuccess;
}

long HiveRegistry::SubkeyName(const Place& at, std::uint32_t index, std::string& name) {
    if (at.tree == kMachine) {
        if (index > 0 || !hives_[kSoftware])
            return kErrorNoMoreItems;
        name = "Software";
        return kErrorSuccess;
    }
    const std::vector<hive_node_h> children = Children(hives_[at.tree], at.node);
    if (index >= children.size())
        return kErrorNoMoreItems;
    name = NodeName(hives_[at.tree], children[index]);
    return kErrorSuccess;
}

long HiveRegistry::ValueAt(const Place& at, std::uint32_t index, StoredValue& value) {
    if (at.tree == kMachine)
        return kErrorNoMoreItems;
    const std::vector<hive_value_h> values = ValueHandles(hives_[at.tree], at.node);
    if (index >= values.size())
        return kErrorNoMoreItems;
    return ReadValue(hives_[at.tree], values[index], value) ? kErrorSuccess
                                                            : kErrorRegistryIoFailed;
}

long HiveRegistry::FindValue(const Place& at, const std::string& name, StoredValue& value) {
    if (at.tree == kMachine)
        return kErrorFileNotFound;
    hive_h* h = hives_[at.tree];
    for (hive_value_h handle : ValueHandles(h, at.node)) {
        // The names first: a value whose data cannot be read spoils only itself.
        Owned<char> key(hivex_value_key(h, handle));
        if (!key || !codec::SameNameNoCase(key.get(), name))
            continue;
        return ReadValue(h, handle, value) ? kErrorSuccess : kErrorRegistryIoFailed;
    }
    return kErrorFileNotFound;
}

long HiveRegistry::PutValue(const Place& at, StoredValue stored) {
    const hive_set_value value = SetValueOf(stored.name.data(), stored.type, stored.data);
    if (hivex_node_set_value(hives_[kUser], at.node, &value, 0) != 0)
        return kErrorRegistryIoFailed;
    dirty_ = true;
    return kErrorSuccess;
}

long HiveRegistry::RemoveValue(const Place& at, const std::string& name) {
    hive_h* h = hives_[kUser];
    std::vector<Value> keep;
    bool found = false;
    for (hive_value_h v : ValueHandles(h, at.node)) {
        Value value;
        if (!ReadValue(h, v, value))
            return kErrorRegistryIoFailed;
        if (!found && codec::SameNameNoCase(value.name, name))
            found = true;
        else
            keep.push_back(std::move(value));
    }
    if (!found)
        return kErrorFileNotFound;
    std::vector<hive_set_value> set;
    for (auto& v : keep)
        set.push_back(SetValueOf(v.name.data(), v.type, v.data));
    if (hivex_node_set_values(h, at.node, set.size(), set.data(), 0) != 0)
        return kErrorRegistryIoFailed;
    dirty_ = true;
    return kErrorSuccess;
}

void HiveRegistry::Flush() {
    if (!dirty_)
        return;
    const std::string& file = files_.user;
    const auto fail = [&file](const std::string& why) {
        return Error(errnum::kRegistryIoFailed, "HiveRegistry",
                     "The registry hive " + file + " cannot be written: " + why);
    };
    // In a folder another user may write, any name could be swapped for a link
    // between two steps: such a hive is read, never written.
    struct stat held {};
    if (::fstat(userFd_, &held) != 0)
        throw fail(std::strerror(errno));
    std::string shared = folder_->WhyShared();
    if (shared.empty())
        shared = WhyShared(held, "the file");
    if (!shared.empty())
        throw fail(shared +
                   ". Mount the disk so that its files are yours alone (for ntfs-3g, with the "
                   "options uid=" +
                   std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid()) +
                   ",umask=077), or copy the hive into a folder of your own first; reading it "
                   "as it is stays possible.");
    struct stat named {};
    if (::fstatat(folder_->Fd(), userName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        throw fail("it was replaced since it was read");
    const unsigned mode = held.st_mode & 07777;

    // The hive as it was before our first change, kept once and never overwritten:
    // copied from the file that was read, not from whatever the name holds now.
    const std::string keep = userName_ + ".mailstow-bak";
    struct stat kept {};
    if (::fstatat(folder_->Fd(), keep.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) {
        std::string scratch;
        const int fd = folder_->MakeScratch(userName_, scratch);
        if (fd < 0)
            throw fail(std::string("the copy ") + file +
                       ".mailstow-bak cannot be made: " + std::strerror(errno));
        int error = CopyAll(userFd_, fd) ? 0 : errno;
        if (error) {
            ::close(fd);
            folder_->Remove(scratch);
        } else {
            error = folder_->Install(fd, scratch, keep, mode, true);
        }
        if (error && error != EEXIST)
            throw fail(std::string("the copy ") + file +
                       ".mailstow-bak cannot be made: " + std::strerror(error));
    }

    // hivex writes the new hive beside the old one, so that a disk too full for it
    // fails before anything is replaced. It takes a name only: the one the system
    // gives the descriptor we made, which leads to that file and no other.
    std::string scratch;
    const int fd = folder_->MakeScratch(userName_, scratch);
    if (fd < 0)
        throw fail(std::strerror(errno));
    if (hivex_commit(hives_[kUser], ByDescriptor(fd).c_str(), 0) != 0) {
        const int error = errno;
        ::close(fd);
        folder_->Remove(scratch);
        throw fail(std::strerror(error));
    }
    const int now = ::dup(fd);
    if (const int error = folder_->Install(fd, scratch, userName_, mode); error) {
        if (now >= 0)
            ::close(now);
        throw fail(std::strerror(error));
    }
    // The new file is the one held from now on.
    if (now >= 0) {
        ::close(userFd_);
        userFd_ = now;
    }
    dirty_ = false;
}

std::string HiveRegistry::ReadText(int hive, std::string_view path, const std::string& value) {
    hive_h* h = hives_[hive];
    if (!h)
        return {};
    hive_node_h node = hivex_root(h);
    while (node && !path.empty()) {
        const std::size_t sep = path.find('\\');
        node = ChildNode(h, node, std::string(path.substr(0, sep)));
        path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
    }
    if (!node)
        return {};
    for (hive_value_h handle : ValueHandles(h, node)) {
        Value v;
        if (ReadValue(h, handle, v) && IsTextType(v.type) && codec::SameNameNoCase(v.name, value)) {
            std::u16string text = codec::BytesToUtf16(v.data);
            const std::size_t nul = text.find(u'\0');
            if (nul != std::u16string::npos)
                text.resize(nul);
            return codec::Utf16ToUtf8(text);
        }
    }
    return {};
}

std::string HiveRegistry::Variable(const std::string& name) {
    if (name.empty())
        return {};
    if (std::string own = ReadText(kUser, "Environment", name); !own.empty())
        return own;
    const std::string lower = foreign::LowerAscii(name);
    // Windows XP kept profiles under "Documents and Settings", with folders of its own.
    const bool xp =
        foreign::LowerAscii(profile_).find("\\documents and settings\\") != std::string::npos;
    const auto shellFolder = [this](const char* value) {
        constexpr const char* kExplorer =
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
        std::string folder = ReadText(kUser, std::string(kExplorer) + "User Shell Folders", value);
        return folder.empty() ? ReadText(kUser, std::string(kExplorer) + "Shell Folders", value)
                              : folder;
    };
    if (lower == "userprofile")
        return profile_;
    if (lower == "username") {
        const std::size_t sep = profile_.rfind('\\');
        return sep == std::string::npos ? std::string() : profile_.substr(sep + 1);
    }
    if (lower == "homedrive")
        return profile_.size() >= 2 ? profile_.substr(0, 2) : std::string();
    if (lower == "homepath")
        return profile_.size() > 2 ? profile_.substr(2) : std::string();
    if (lower == "systemroot" || lower == "windir") {
        std::string root =
            ReadText(kSoftware, "Microsoft\\Windows NT\\CurrentVersion", "SystemRoot");
        return root.empty() ? "C:\\WINDOWS" : root;
    }
    if (lower == "systemdrive")
        return Variable("SystemRoot").substr(0, 2);
    if (lower == "programfiles") {
        std::string dir =
            ReadText(kSoftware, "Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
        return dir.empty() ? Variable("SystemDrive") + "\\Program Files" : dir;
    }
    if (lower == "appdata") {
        std::string dir = shellFolder("AppData");
        if (!dir.empty() || profile_.empty())
            return dir;
        return profile_ + (xp ? "\\Application Data" : "\\AppData\\Roaming");
    }
    if (lower == "localappdata") {
        std::string dir = shellFolder("Local AppData");
        if (!dir.empty() || profile_.empty())
            return dir;
        return profile_ + (xp ? "\\Local Settings\\Application Data" : "\\AppData\\Local");
    }
    if (lower == "temp" || lower == "tmp") {
        if (profile_.empty())
            return {};
        return xp ? profile_ + "\\Local Settings\\Temp" : "%LocalAppData%\\Temp";
    }
    if (lower == "allusersprofile" || lower == "programdata") {
        constexpr const char* kProfiles = "Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
        std::string data = ReadText(kSoftware, kProfiles, "ProgramData");
        if (!data.empty())
            return data;
        const std::string dir = ReadText(kSoftware, kProfiles, "ProfilesDirectory");
        const std::string all = ReadText(kSoftware, kProfiles, "AllUsersProfile");
        if (!dir.empty() && !all.empty())
            return dir + "\\" + all;
        return xp ? Variable("SystemDrive") + "\\Documents and Settings\\All Users"
                  : Variable("SystemDrive") + "\\ProgramData";
    }
    return {};
}

} // namespace mailstow::reg::hive

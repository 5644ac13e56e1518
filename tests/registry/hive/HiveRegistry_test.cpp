/*
 * Drives HiveRegistry, which answers registry calls from hive files on disk, and checks both its
 * answers and the bytes it leaves in those files. Each case starts from an empty user hive in a
 * scratch folder. Changes stay in memory until Flush, so most cases write and flush with one
 * instance, then open another, or hivex itself, to see what reached the file. Later cases add a
 * machine hive, folders standing for drives, and hives or folders the backend has to refuse.
 */
#include "registry/hive/HiveRegistry.h"
#include "support/HiveFile.h"
#include "support/ScratchTest.h"
#include "util/Error.h"
#include "util/codec.h"

#include <gtest/gtest.h>
#include <hivex.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

namespace mailstow::reg::hive {
namespace {

namespace fs = std::filesystem;

using Bytes = std::string;

// The value as hivex itself reads it from the file: its type and stored bytes.
std::pair<std::uint32_t, Bytes> Stored(const std::string& file, const std::string& path,
                                       const std::string& name) {
    hive_h* h = hivex_open(file.c_str(), 0);
    // No registry type has this code, so the failure marker cannot equal an expected pair. The
    // same code marks a missing key or value below.
    if (!h)
        return {~0u, "(no hive)"};
    hive_node_h node = hivex_root(h);
    std::size_t start = 0;
    // Walks down one path part at a time. The search gives npos at the last part, which min cuts
    // to the length: for "A\bc" the parts are 0 to 1 and 2 to 4, then start is 5 and the loop
    // ends. A missing child makes node 0 and ends it early.
    while (node && start <= path.size()) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        node = hivex_node_get_child(h, node, path.substr(start, end - start).c_str());
        start = end + 1;
    }
    std::pair<std::uint32_t, Bytes> out{~0u, "(no value)"};
    if (hive_value_h v = node ? hivex_node_get_value(h, node, name.c_str()) : 0) {
        hive_type t;
        std::size_t len = 0;
        // hivex hands out memory that the caller must free. The bytes are copied with their length
        // first, since UTF-16 text is full of zeros.
        char* data = hivex_value_value(h, v, &t, &len);
        out = {static_cast<std::uint32_t>(t), Bytes(data, len)};
        std::free(data);
    }
    hivex_close(h);
    return out;
}

// A second local user, for the cases where another user plays the attacker: made
// with useradd when the tests run as root (as CI does); nullopt where none can be.
std::optional<passwd> OtherUser() {
    constexpr const char* kName = "mailstow-other";
    // Making a user takes root, and so do the changes of owner and identity in the cases that ask
    // for one.
    if (::geteuid() != 0)
        return std::nullopt;
    if (!::getpwnam(kName))
        test::RunCommand(std::string("useradd -M -r -s /bin/false ") + kName + " >/dev/null 2>&1");
    // Looked up again because useradd may have just made the entry. Use the numeric ids of the
    // copy: its string pointers lead into storage that a later lookup may overwrite.
    const passwd* pw = ::getpwnam(kName);
    return pw ? std::optional<passwd>(*pw) : std::nullopt;
}

// Runs fn in a child process as that user; true when it returned true.
bool AsUser(const passwd& user, const std::function<bool()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: groups go first and the user id last, because after setuid the
        // process may no longer change its groups. A step that fails ends the child, so fn never
        // runs with root's rights.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.pw_gid) != 0 ||
            ::setuid(user.pw_uid) != 0)
            _exit(3);
        // _exit leaves without running destructors or exit handlers, so the child neither removes
        // the scratch folder nor reports test results a second time.
        _exit(fn() ? 0 : 1);
    }
    // Starts as a value that does not count as a normal exit, so a failed wait gives false.
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ASCII text as a hive keeps a string: UTF-16LE with its terminator.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    // The appended NUL goes through the loop too and becomes the two-byte terminator: "ab" gives a
    // 0 b 0 0 0. The high byte is fixed at zero, which holds for ASCII alone.
    for (const char c : ascii + '\0')
        out += {c, '\0'};
    return out;
}

// A hive made with hivex itself, for what this backend never writes: each entry of
// parts makes a chain of keys below the root, the last of them given values.
std::string WriteHive(const std::string& file, const std::vector<std::vector<std::string>>& chains,
                      const std::vector<std::pair<std::string, std::string>>& values = {}) {
    // hivex changes an existing hive but does not make one, so an empty hive is laid down first.
    test::WriteEmptyHive(file);
    hive_h* h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
    EXPECT_NE(h, nullptr);
    if (!h)
        return file;
    for (const auto& chain : chains) {
        // Each chain starts again at the root, and a child that exists is reused, so two chains
        // beginning with "Names" share that key.
        hive_node_h node = hivex_root(h);
        for (const auto& name : chain) {
            hive_node_h child = hivex_node_get_child(h, node, name.c_str());
            node = child ? child : hivex_node_add_child(h, node, name.c_str());
        }
        std::vector<hive_set_value> set;
        // The entries borrow their pointers from values, which outlives the call; the casts are
        // there because hivex declares the fields without const. The size counts bytes, and the
        // text must already be UTF-16LE, since nothing here converts it.
        for (const auto& [name, text] : values)
            set.push_back({const_cast<char*>(name.c_str()), hive_t_REG_SZ, text.size(),
                           const_cast<char*>(text.data())});
        // Every chain's last key gets the same values. With none given the call is left out and
        // the keys stay bare.
        if (!set.empty())
            hivex_node_set_values(h, node, set.size(), set.data(), 0);
    }
    EXPECT_EQ(hivex_commit(h, file.c_str(), 0), 0);
    hivex_close(h);
    return file;
}

class HiveBackend : public test::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // The place counts as well as the content: the backend works out the user's profile from
        // the folder that holds NTUSER.DAT.
        user_ = test::WriteEmptyHive(Dir() + "disk/Documents and Settings/Me/NTUSER.DAT");
    }

    // Makes the key with its missing parents, stores exactly the bytes of data and returns the
    // first code that is not success. Callers may leave the terminator of a string out, as the
    // backend adds it.
    static long Set(HiveRegistry& r, const std::string& path, const std::string& name,
                    std::uint32_t type, const Bytes& data) {
        RegKey key = 0;
        if (long rc = r.CreateKey(kHkeyCurrentUser, path, kKeyAllAccess, &key); rc != kErrorSuccess)
            return rc;
        const long rc =
            r.SetValue(key, name, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                       static_cast<std::uint32_t>(data.size()));
        r.CloseKey(key);
        return rc;
    }
    // Asks twice, first without a buffer to learn the size and then for the data. Failures come
    // back as marker text, so a comparison that fails shows whether the key or the value was
    // missing.
    static std::pair<std::uint32_t, Bytes> Get(HiveRegistry& r, const std::string& path,
                                               const std::string& name) {
        RegKey key = 0;
        if (r.OpenKey(kHkeyCurrentUser, path, kKeyRead, &key) != kErrorSuccess)
            return {~0u, "(no key)"};
        std::uint32_t type = 0, size = 0;
        std::pair<std::uint32_t, Bytes> out{~0u, "(no value)"};
        if (r.QueryValue(key, name, &type, nullptr, &size) == kErrorSuccess) {
            // The buffer has exactly the size just reported, and the second query writes the size
            // again, so the result is cut to what was really filled in.
            Bytes data(size, '\0');
            if (r.QueryValue(key, name, &type, reinterpret_cast<std::uint8_t*>(data.data()),
                             &size) == kErrorSuccess)
                out = {type, data.substr(0, size)};
        }
        r.CloseKey(key);
        return out;
    }
    // Lists by index until a call fails. A key that does not open gives a marker entry, which
    // keeps it apart from a key without subkeys.
    static std::vector<std::string> Keys(HiveRegistry& r, std::uint32_t root,
                                         const std::string& path) {
        std::vector<std::string> names;
        RegKey key = 0;
        if (r.OpenKey(root, path, kKeyRead, &key) != kErrorSuccess)
            return {"(no key)"};
        char name[kMaxNameChars];
        for (std::uint32_t i = 0;; ++i) {
            // Goes in as the room in the buffer and comes out as the length of the name, so it has
            // to be set anew in each round; otherwise a short name would leave too little room for
            // the next.
            std::uint32_t chars = sizeof name;
            if (r.EnumKey(key, i, name, &chars) != kErrorSuccess)
                break;
            names.emplace_back(name, chars);
        }
        r.CloseKey(key);
        return names;
    }
    // Works as Keys does, for the names of values. The pointers for type and data are null because
    // the names alone are wanted, and the default value appears as an empty string.
    static std::vector<std::string> Values(HiveRegistry& r, const std::string& path) {
        std::vector<std::string> names;
        RegKey key = 0;
        if (r.OpenKey(kHkeyCurrentUser, path, kKeyRead, &key) != kErrorSuccess)
            return {"(no key)"};
        char name[kMaxNameChars];
        for (std::uint32_t i = 0;; ++i) {
            std::uint32_t chars = sizeof name;
            if (r.EnumValue(key, i, name, &chars, nullptr, nullptr, nullptr) != kErrorSuccess)
                break;
            names.emplace_back(name, chars);
        }
        r.CloseKey(key);
        return names;
    }
    // The files of the hive's folder other than the hive itself.
    std::vector<std::string> Beside() const {
        // Shows the kept original and any temporary file a write leaves behind. Sorted, since a
        // directory is listed in no fixed order.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(fs::path(user_).parent_path()))
            if (e.path().filename() != "NTUSER.DAT")
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string user_;
};

TEST_F(HiveBackend, ValuesOfEveryTypeComeBackAsWrittenAndAreStoredAsWindowsStoresThem) {
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes ansi;   // as written and read through the ANSI functions
        Bytes stored; // in the file
    };
    using namespace std::string_literals;
    // Text is converted between Windows-1252 and UTF-16LE: ü is FC and is stored as FC 00, while €
    // is 80 and is stored as AC 20. Each NUL of a multi string is widened as well. Numbers and
    // binary data must pass unchanged. The s suffix keeps the zeros inside the literals.
    const Case cases[] = {
        {"Username", kRegSz, "J\xfcrgen\0"s, "J\0\xfc\0r\0g\0e\0n\0\0\0"s},
        {"Store Root", kRegExpandSz, "%UserProfile%\\M\0"s,
         "%\0U\0s\0e\0r\0P\0r\0o\0f\0i\0l\0e\0%\0\\\0M\0\0\0"s},
        {"Servers", kRegMultiSz, "a\0\x80\0\0"s, "a\0\0\0\xac\x20\0\0\0\0"s}, // € is U+20AC
        {"Flags", kRegDword, "\x2a\0\0\x80"s, "\x2a\0\0\x80"s},
        {"Big", kRegQword, "\1\2\3\4\5\6\7\x88"s, "\1\2\3\4\5\6\7\x88"s},
        {"Blob", kRegBinary, "\0\xff\0"s, "\0\xff\0"s},
        {"Long", kRegBinary, Bytes(20000, '\x5a'), Bytes(20000, '\x5a')},
        {"", kRegSz, "default\0"s, "d\0e\0f\0a\0u\0l\0t\0\0\0"s},
        {"Gr\xfc\xdf"
         "e",
         kRegNone, ""s, ""s},
    };
    {
        // The arguments are the user hive, the machine's software hive (none here), the drives
        // (none) and whether changes are allowed. The block ends this instance, so the reads below
        // are answered from the file.
        HiveRegistry r({user_, "", {}}, true);
        for (const Case& c : cases)
            ASSERT_EQ(Set(r, "Identities\\{AA}\\Caf\xe9", c.name, c.type, c.ansi), kErrorSuccess)
                << c.name;
        r.Flush();
    }
    HiveRegistry r({user_, "", {}}, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared whole, shown by size: one value is long.
        const auto read = Get(r, "identities\\{aa}\\CAF\xc9", c.name);
        EXPECT_TRUE(read == std::make_pair(c.type, c.ansi))
            << read.first << " " << read.second.size() << " " << read.second.substr(0, 40);
        // hivex takes names in UTF-8, so the path is spelled that way here and the value's name is
        // converted.
        const auto stored = Stored(user_, "Identities\\{AA}\\Caf\xc3\xa9", codec::FromAnsi(c.name));
        EXPECT_TRUE(stored == std::make_pair(c.type, c.stored))
            << stored.first << " " << stored.second.size() << " " << stored.second.substr(0, 40);
    }
    // In the order they were written, as Windows keeps them.
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(c.name);
    EXPECT_EQ(Values(r, "Identities\\{AA}\\Caf\xe9"), names);
}

// The contract suite holds the backend to the functions' answers; the hive keeps
// what they made and removed.
TEST_F(HiveBackend, KeysAndValuesMadeAndDeletedReachTheFile) {
    HiveRegistry r({user_, "", {}}, true);
    // Made out of order and with mixed case on purpose, so the sorted listing below cannot come
    // from the order of creation. The parents, Identities and a2, are made on the way.
    for (const char* name :
         {"Identities\\b", "Identities\\c", "Identities\\A", "Identities\\a2\\deep"}) {
        RegKey k = 0;
        ASSERT_EQ(r.CreateKey(kHkeyCurrentUser, name, kKeyAllAccess, &k), kErrorSuccess) << name;
        r.CloseKey(k);
    }
    EXPECT_EQ(r.DeleteKey(kHkeyCurrentUser, "Identities\\B"), kErrorSuccess);
    EXPECT_EQ(Set(r, "Identities\\A", "one", kRegSz, "1"), kErrorSuccess);
    EXPECT_EQ(Set(r, "Identities\\A", "two", kRegSz, "2"), kErrorSuccess);
    RegKey a = 0;
    ASSERT_EQ(r.OpenKey(kHkeyCurrentUser, "Identities\\A", kKeyAllAccess, &a), kErrorSuccess);
    EXPECT_EQ(r.DeleteValue(a, "ONE"), kErrorSuccess);
    r.Flush();

    // Opened while the writing instance still exists, so its answers come from what Flush put into
    // the file.
    HiveRegistry read({user_, "", {}}, false);
    // Sorted without regard to case, as a hive keeps its subkeys.
    EXPECT_EQ(Keys(read, kHkeyCurrentUser, "Identities"),
              (std::vector<std::string>{"A", "a2", "c"}));
    EXPECT_EQ(Values(read, "Identities\\A"), std::vector<std::string>{"two"});
    EXPECT_EQ(Keys(read, kHkeyCurrentUser, "Identities\\a2"), std::vector<std::string>{"deep"});
    // The single byte "2" was passed without a terminator, yet the file holds four bytes: the
    // character and the terminator, two bytes each.
    EXPECT_EQ(Stored(user_, "Identities\\A", "two").second, std::string("2\0\0\0", 4));
}

TEST_F(HiveBackend, TheHiveIsReplacedOnlyOnFlushAndTheFirstOriginalIsKept) {
    const std::string empty = ReadFile(user_);
    {
        HiveRegistry r({user_, "", {}}, true);
        ASSERT_EQ(Set(r, "Software\\One", "v", kRegSz, "1"), kErrorSuccess);
        // The change is in memory so far: Dirty reports it, but the file's bytes are still the
        // first ones.
        EXPECT_EQ(ReadFile(user_), empty);
        EXPECT_TRUE(r.Dirty());
        r.Flush();
        EXPECT_FALSE(r.Dirty());
    }
    // Listing the whole folder also shows that Flush left no temporary file.
    EXPECT_EQ(Beside(), std::vector<std::string>{"NTUSER.DAT.mailstow-bak"});
    EXPECT_EQ(ReadFile(user_ + ".mailstow-bak"), empty);
    const std::string once = ReadFile(user_);
    EXPECT_NE(once, empty);
    {
        // A second instance knows nothing of the first one's write, so keeping the older copy must
        // rest on finding it in the folder.
        HiveRegistry r({user_, "", {}}, true);
        ASSERT_EQ(Set(r, "Software\\Two", "v", kRegSz, "2"), kErrorSuccess);
        r.Flush();
    }
    // The copy keeps the hive as it was before the first change, not the second.
    EXPECT_EQ(ReadFile(user_ + ".mailstow-bak"), empty);
    EXPECT_EQ(Beside(), std::vector<std::string>{"NTUSER.DAT.mailstow-bak"});
    HiveRegistry r({user_, "", {}}, false);
    // The length 2 takes in the literal's own NUL: one character was written, and the read gives
    // it back with its terminator.
    EXPECT_EQ(Get(r, "Software\\One", "v").second, Bytes("1", 2));
    EXPECT_EQ(Get(r, "Software\\Two", "v").second, Bytes("2", 2));
}

TEST_F(HiveBackend, OpenedToReadItRefusesEveryChangeAndWritesNothing) {
    {
        HiveRegistry r({user_, "", {}}, true);
        ASSERT_EQ(Set(r, "Software\\One", "v", kRegSz, "1"), kErrorSuccess);
        r.Flush();
    }
    // Removed so that the empty folder listing at the end speaks for the reading instance alone.
    fs::remove(user_ + ".mailstow-bak");
    const std::string before = ReadFile(user_);
    HiveRegistry r({user_, "", {}}, false);
    RegKey key = 0;
    // Asking for full access succeeds although the hive is open for reading. The refusal comes
    // with each change, so callers have to check those codes and not rely on the open.
    ASSERT_EQ(r.OpenKey(kHkeyCurrentUser, "Software\\One", kKeyAllAccess, &key), kErrorSuccess);
    EXPECT_EQ(r.SetValue(key, "w", kRegSz, reinterpret_cast<const std::uint8_t*>("x"), 2),
              kErrorAccessDenied);
    EXPECT_EQ(r.DeleteValue(key, "v"), kErrorAccessDenied);
    RegKey made = 0;
    EXPECT_EQ(r.CreateKey(kHkeyCurrentUser, "Software\\New", kKeyAllAccess, &made),
              kErrorAccessDenied);
    EXPECT_EQ(r.DeleteKey(kHkeyCurrentUser, "Software\\One"), kErrorAccessDenied);
    EXPECT_FALSE(r.Dirty());
    // With nothing changed, Flush writes no file and keeps no copy.
    r.Flush();
    EXPECT_EQ(ReadFile(user_), before);
    EXPECT_TRUE(Beside().empty());
}

TEST_F(HiveBackend, DamagedAndForeignFilesAreRefusedByNameAndLeftAlone) {
    const std::string good = test::EmptyHive();
    // One byte of the header is changed while its checksum stays as it was, so the two no longer
    // agree.
    std::string badSum = good;
    badSum[0x30] = 'X';
    // The header takes the first 0x1000 bytes and the first bin begins right after it. Its
    // signature is spoiled while the header's checksum stays right, so the fault must be found in
    // the bins.
    std::string badBin = good;
    badBin.replace(0x1000, 4, "xbin");
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    };
    // The two cuts fall on either side of the header's end at 4096: 6000 bytes keep it and lose
    // part of the bins, 100 bytes lose most of the header itself.
    const Case cases[] = {
        {"bad checksum", badSum, "checksum"},
        {"cut short in the bins", good.substr(0, 6000), "cut short"},
        {"cut short in the header", good.substr(0, 100), "cut short"},
        {"a text file", "Windows Registry Editor Version 5.00\r\n", "no registry hive"},
        {"empty", "", "no registry hive"},
        {"a bin that is none", badBin, "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each damaged file is tried in both places. When it stands as the software hive, the user
        // hive beside it is made whole again, so the error must come from the second file and name
        // that one.
        for (const bool asSoftware : {false, true}) {
            const std::string file = WriteFile("damaged/NTUSER.DAT", c.bytes);
            const std::string software = WriteFile("damaged/SOFTWARE", c.bytes);
            const std::string target = asSoftware ? software : file;
            if (asSoftware)
                test::WriteEmptyHive(file);
            try {
                // The error is due from the constructor: a damaged hive must never get as far as
                // answering a call.
                HiveRegistry r({file, asSoftware ? software : "", {}}, true);
                ADD_FAILURE() << "opened";
            } catch (const Error& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find(target), std::string::npos) << message;
                EXPECT_NE(message.find(c.says), std::string::npos) << message;
            }
            EXPECT_EQ(ReadFile(target), c.bytes);
            std::vector<std::string> files;
            for (const auto& e : fs::directory_iterator(Dir() + "damaged"))
                files.push_back(e.path().filename().string());
            std::sort(files.begin(), files.end());
            // Exactly the two files laid down may be there: a refused hive gets neither a kept
            // original nor a temporary file.
            EXPECT_EQ(files, (std::vector<std::string>{"NTUSER.DAT", "SOFTWARE"}));
        }
    }
    EXPECT_THROW(HiveRegistry({Dir() + "nothing/NTUSER.DAT", "", {}}, false), Error);
}

TEST_F(HiveBackend, TheSoftwareHiveIsTheMachinesSoftwareKeyAndReadOnly) {
    const std::string software =
        test::WriteEmptyHive(Dir() + "disk/WINDOWS/system32/config/SOFTWARE");
    {
        // Written as a user hive: its root is then HKEY_CURRENT_USER.
        HiveRegistry w({software, "", {}}, true);
        // The path starts below Software, because the root of this hive is that key itself. Seen
        // as the machine's hive further down, the same key is Software\Microsoft\Outlook Express.
        ASSERT_EQ(Set(w, "Microsoft\\Outlook Express", "InstallRoot", kRegExpandSz,
                      "%ProgramFiles%\\Outlook Express"),
                  kErrorSuccess);
        ASSERT_EQ(Set(w, "Classes\\.msw", "", kRegSz, "Mailstow.Backup"), kErrorSuccess);
        w.Flush();
    }
    fs::remove(software + ".mailstow-bak");
    const std::string before = ReadFile(software);
    // Opened for changes, which covers the user hive. The machine's keys still have to refuse
    // every one.
    HiveRegistry r({user_, software, {}}, true);
    EXPECT_EQ(Keys(r, kHkeyLocalMachine, ""), std::vector<std::string>{"Software"});
    EXPECT_EQ(Keys(r, kHkeyLocalMachine, "SOFTWARE"),
              (std::vector<std::string>{"Classes", "Microsoft"}));
    RegKey key = 0;
    ASSERT_EQ(
        r.OpenKey(kHkeyLocalMachine, "Software\\Microsoft\\Outlook Express", kKeyAllAccess, &key),
        kErrorSuccess);
    std::uint32_t type = 0, size = 0;
    EXPECT_EQ(r.QueryValue(key, "InstallRoot", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(type, kRegExpandSz);
    EXPECT_EQ(r.SetValue(key, "x", kRegSz, reinterpret_cast<const std::uint8_t*>("x"), 2),
              kErrorAccessDenied);
    RegKey made = 0;
    EXPECT_EQ(r.CreateKey(kHkeyLocalMachine, "Software\\Mailstow", kKeyAllAccess, &made),
              kErrorAccessDenied);
    // Creating outside Software is denied just as inside it, whereas opening a key that is not
    // there answers not found.
    EXPECT_EQ(r.CreateKey(kHkeyLocalMachine, "System\\X", kKeyAllAccess, &made),
              kErrorAccessDenied);
    EXPECT_EQ(r.OpenKey(kHkeyLocalMachine, "System", kKeyRead, &made), kErrorFileNotFound);
    // HKEY_CLASSES_ROOT shows the Classes key of the software hive, so the .msw key written above
    // appears directly below it.
    EXPECT_EQ(Keys(r, kHkeyClassesRoot, ""), std::vector<std::string>{".msw"});
    EXPECT_EQ(r.CreateKey(kHkeyClassesRoot, ".oes", kKeyAllAccess, &made), kErrorAccessDenied);
    EXPECT_FALSE(r.Dirty());
    EXPECT_EQ(ReadFile(software), before);

    // Without it, the machine has nothing to show.
    HiveRegistry alone({user_, "", {}}, true);
    // The machine's root still opens and is empty, as Keys would otherwise give its marker. The
    // classes root has no key behind it then, so it does not open at all.
    EXPECT_TRUE(Keys(alone, kHkeyLocalMachine, "").empty());
    EXPECT_EQ(alone.OpenKey(kHkeyLocalMachine, "Software", kKeyRead, &made), kErrorFileNotFound);
    EXPECT_EQ(alone.OpenKey(kHkeyClassesRoot, "", kKeyRead, &made), kErrorFileNotFound);
}

TEST(DriveMapping, TakesALetterAndAFolder) {
    struct Case {
        const char* text;
        bool ok;
        char letter;
        const char* folder;
    };
    // The letter comes back in upper case while the folder is kept as typed, relative ones
    // included. Refused are a missing folder, a missing colon, a digit for the letter, two letters
    // and empty text.
    for (const Case& c :
         {Case{"C:=/mnt/old", true, 'C', "/mnt/old"}, Case{"d:=rel/dir", true, 'D', "rel/dir"},
          Case{"C:=", false, 0, ""}, Case{"C=/mnt", false, 0, ""}, Case{"1:=/mnt", false, 0, ""},
          Case{"CD:=/mnt", false, 0, ""}, Case{"", false, 0, ""}}) {
        SCOPED_TRACE(c.text);
        const auto m = ParseDriveMapping(c.text);
        ASSERT_EQ(m.has_value(), c.ok);
        if (m) {
            EXPECT_EQ(m->letter, c.letter);
            EXPECT_EQ(m->folder, c.folder);
        }
    }
}

class HivePaths : public HiveBackend {
  protected:
    void SetUp() override {
        HiveBackend::SetUp();
        // Made canonical because HostPath gives paths with their links resolved; if the scratch
        // folder itself lay behind a link, comparing the strings would fail.
        disk_ = fs::canonical(Dir() + "disk").string();
        fs::create_directories(disk_ +
                               "/Documents and Settings/Me/Local Settings/Application Data");
        fs::create_directories(Dir() + "other/Data");
        other_ = fs::canonical(Dir() + "other").string();
    }
    std::vector<DriveMapping> Drives() const { return {{'C', disk_}, {'D', other_}}; }

    std::string disk_, other_;
};

TEST_F(HivePaths, WindowsPathsLeadToTheDrivesFolders) {
    {
        HiveRegistry w({user_, "", {}}, true);
        // Points AppData to the other drive, into a folder that does not exist. The result must
        // then join the found Data with Roaming as written.
        ASSERT_EQ(Set(w,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                      "AppData", kRegExpandSz, "D:\\Data\\Roaming"),
                  kErrorSuccess);
        // The value names another variable and is plain text, not the expanding type. It is
        // expanded all the same: %MAILDIR% becomes %HOMEDRIVE%\Mail, then C:\Mail.
        ASSERT_EQ(Set(w, "Environment", "MAILDIR", kRegSz, "%HOMEDRIVE%\\Mail"), kErrorSuccess);
        w.Flush();
    }
    HiveRegistry r({user_, "", Drives()}, false);
    // From the folder where NTUSER.DAT lies.
    EXPECT_EQ(r.Profile(), "C:\\Documents and Settings\\Me");
    const std::string me = disk_ + "/Documents and Settings/Me";
    struct Case {
        const char* windows;
        std::string host;
    };
    // An empty host path means there is none: an unmapped drive, a network share, a relative path
    // or an unknown variable. Steps upward stop at the drive's root, so D:\data followed by three
    // of them and Data is still the Data folder of D.
    for (const Case& c : {
             Case{"C:\\Documents and Settings\\Me\\x.txt", me + "/x.txt"},
             // Found without regard to case, as Windows finds files; kept as written
             // where nothing is there.
             Case{"c:\\DOCUMENTS AND SETTINGS\\me\\New\\", me + "/New/"},
             Case{"%UserProfile%\\Local Settings\\application data\\Identities",
                  me + "/Local Settings/Application Data/Identities"},
             Case{"%LOCALAPPDATA%\\x", me + "/Local Settings/Application Data/x"},
             // Where the user's shell folders say, else where Windows XP put them.
             Case{"%AppData%\\Microsoft\\Address Book\\me.wab",
                  other_ + "/Data/Roaming/Microsoft/Address Book/me.wab"},
             Case{"%MAILDIR%\\a", disk_ + "/Mail/a"},
             Case{"D:\\data\\..\\..\\..\\Data", other_ + "/Data"},
             Case{"E:\\nowhere", ""},
             Case{"\\\\server\\share\\x", ""},
             Case{"Mail\\relative", ""},
             Case{"%NOSUCH%\\x", ""},
         }) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(r.HostPath(c.windows), c.host);
    }
    for (const Case& c : {
             Case{"C:\\Documents and Settings\\Me\\Mail\\", me + "/Mail/"},
             Case{"D:\\Data", other_ + "/Data"},
             Case{"C:\\", disk_},
         }) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(r.WindowsPath(c.host), c.windows);
    }
    EXPECT_EQ(r.WindowsPath(Dir() + "elsewhere/x"), "");
    EXPECT_EQ(r.WindowsPath("relative/x"), "");
    char expanded[200];
    // The count takes in the terminator: "Me", a bar, the ten characters of C:\WINDOWS, a bar and
    // "%x%" make 17, and one more is 18. The unknown variable stays as it was.
    EXPECT_EQ(r.ExpandEnvironment("%USERNAME%|%SystemRoot%|%x%", expanded, sizeof expanded), 18u);
    EXPECT_STREQ(expanded, "Me|C:\\WINDOWS|%x%");
}

TEST_F(HivePaths, TheProfileComesFromTheMachinesProfileListWhenGiven) {
    // A NTUSER.DAT copied away from its disk: only the profile list tells whose it is.
    const std::string copied = test::WriteEmptyHive(Dir() + "rescued/NTUSER.DAT");
    const std::string software = test::WriteEmptyHive(Dir() + "rescued/SOFTWARE");
    {
        HiveRegistry w({software, "", {}}, true);
        const std::string list = "Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
        // The system account's own profile is in the list too and must be passed over. That leaves
        // one user, who can be chosen although the hive no longer lies in a profile folder.
        ASSERT_EQ(Set(w, list + "S-1-5-18", "ProfileImagePath", kRegExpandSz,
                      "%systemroot%\\system32\\config\\systemprofile"),
                  kErrorSuccess);
        ASSERT_EQ(Set(w, list + "S-1-5-21-1-2-3-1004", "ProfileImagePath", kRegExpandSz,
                      "%SystemDrive%\\Documents and Settings\\Anna"),
                  kErrorSuccess);
        // The system drive follows from this value: D:\WINNT gives D:, so %SystemDrive%\Documents
        // and Settings\Anna leads to the second drive.
        ASSERT_EQ(
            Set(w, "Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", kRegSz, "D:\\WINNT"),
            kErrorSuccess);
        w.Flush();
    }
    HiveRegistry one({copied, software, Drives()}, false);
    EXPECT_EQ(one.Profile(), "D:\\Documents and Settings\\Anna");
    EXPECT_EQ(one.HostPath("%UserProfile%\\x"), other_ + "/Documents and Settings/Anna/x");

    // With more users, the one whose folder holds the hive.
    {
        HiveRegistry w({software, "", {}}, true);
        ASSERT_EQ(Set(w, "Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1005",
                      "ProfileImagePath", kRegExpandSz, "C:\\DOCUMENTS AND SETTINGS\\ME"),
                  kErrorSuccess);
        w.Flush();
    }
    // This hive lies in the Me folder of drive C, which matches the second entry without regard to
    // case. The profile is then spelled as the list has it.
    HiveRegistry two({user_, software, Drives()}, false);
    EXPECT_EQ(two.Profile(), "C:\\DOCUMENTS AND SETTINGS\\ME");
    // The copy lies in neither user's folder and two users are listed, so no choice can be made.
    // The profile stays empty, and a path built on it leads nowhere instead of to the wrong user.
    HiveRegistry none({copied, software, Drives()}, false);
    EXPECT_EQ(none.Profile(), "");
    EXPECT_EQ(none.HostPath("%UserProfile%\\x"), "");
}

TEST_F(HiveBackend, TheOriginalIsKeptFromTheFileThatWasReadAndASwappedNameIsNotWritten) {
    // Between the reading and the writing, the name is made a link to another file
    // of the user's: neither its content nor the file itself may be touched.
    const std::string secret = WriteFile("secret.txt", "the user's secret");
    const std::string before = ReadFile(user_);
    HiveRegistry r({user_, "", {}}, true);
    ASSERT_EQ(Set(r, "Software\\One", "v", kRegSz, "1"), kErrorSuccess);
    // The hive that was read lives on under another name, so the case can check that it too kept
    // its bytes.
    fs::rename(user_, Dir() + "moved.dat");
    fs::create_symlink(secret, user_);
    try {
        r.Flush();
        ADD_FAILURE() << "written";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("replaced since it was read"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(ReadFile(secret), "the user's secret");
    EXPECT_TRUE(fs::is_symlink(user_));
    EXPECT_EQ(ReadFile(Dir() + "moved.dat"), before);
    // Not even a kept original may appear: Flush has to notice the exchange before it makes any
    // file in the folder.
    EXPECT_EQ(Beside(), std::vector<std::string>{});
}

TEST_F(HiveBackend, AHiveAnotherUserCouldChangeIsReadButNeverWritten) {
    const std::string folder = fs::path(user_).parent_path().string();
    const std::optional<passwd> other = OtherUser();
    // Each case brings the step that opens the hive to others, and the words the error must use
    // for it. Cases that need a second user are marked, because their steps use other without
    // asking whether it is set.
    struct Case {
        const char* what;
        bool needsOther;
        std::function<void()> share;
        const char* says;
    };
    const Case cases[] = {
        {"a folder every user may write", false,
         [&] { fs::permissions(folder, static_cast<fs::perms>(0777)); }, "every user"},
        {"a shared folder like /tmp", false,
         [&] { fs::permissions(folder, static_cast<fs::perms>(01777)); }, "every user"},
        {"a file every user may write", false,
         [&] { fs::permissions(user_, static_cast<fs::perms>(0666)); }, "every user"},
        {"a folder of another user's", true,
         [&] { ASSERT_EQ(::chown(folder.c_str(), other->pw_uid, ::getegid()), 0); },
         "another user"},
        {"a file of another user's", true,
         [&] { ASSERT_EQ(::chown(user_.c_str(), other->pw_uid, ::getegid()), 0); }, "another user"},
        {"a folder its group may write", true,
         [&] {
             ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), other->pw_gid), 0);
             fs::permissions(folder, static_cast<fs::perms>(0775));
         },
         "its group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsOther && !other) {
            std::printf("skipped \"%s\": no second local user can be made (not root)\n", c.what);
            continue;
        }
        // Built anew for each case, so that the mode or owner set by the one before does not
        // become the reason for the refusal.
        fs::remove_all(folder);
        test::WriteEmptyHive(user_);
        const std::string before = ReadFile(user_);
        c.share();
        // Opening for changes and setting a value both succeed; the refusal comes at Flush, the
        // point where the file would be written.
        HiveRegistry r({user_, "", {}}, true);
        ASSERT_EQ(Set(r, "Software\\One", "v", kRegSz, "1"), kErrorSuccess);
        try {
            r.Flush();
            ADD_FAILURE() << "written";
        } catch (const Error& e) {
            const std::string message = e.what();
            // The message has to help the reader on: the cause, the file's full path, mount
            // options that would give the disk to one user, and the way out of copying the hive.
            for (const char* word : {c.says, user_.c_str(), "uid=", "umask=077", "copy the hive"})
                EXPECT_NE(message.find(word), std::string::npos) << word << ": " << message;
        }
        EXPECT_EQ(ReadFile(user_), before);
        EXPECT_EQ(Beside(), std::vector<std::string>{});
        // Reading stays allowed.
        HiveRegistry read({user_, "", {}}, false);
        EXPECT_EQ(Keys(read, kHkeyCurrentUser, ""), std::vector<std::string>{});
        // Gives the folder back its usual mode, and the next line its owner, so the following case
        // and the final removal find an ordinary folder.
        fs::permissions(folder, static_cast<fs::perms>(0755));
        ::chown(folder.c_str(), ::geteuid(), ::getegid());
    }
}

TEST_F(HiveBackend, AnotherUsersLinkInASharedFolderGetsNothingWritten) {
    const std::optional<passwd> other = OtherUser();
    if (!other)
        GTEST_SKIP() << "no second local user can be made (the tests do not run as root)";
    // The disk as ntfs-3g mounts it without options: every folder open to everyone.
    const std::string folder = fs::path(user_).parent_path().string();
    // Climbs from the hive's folder to the scratch folder and opens each level, so that the other
    // user can get there. Dir() ends with a slash that the parent paths lack, hence one less: for
    // "/t/x/" the bound is 4, which takes "/t/x" and stops at "/t".
    for (fs::path p = folder; p.string().size() >= Dir().size() - 1; p = p.parent_path())
        fs::permissions(p, static_cast<fs::perms>(0777));
    const std::string secret = WriteFile("secret.txt", "the victim's secret");
    // Readable by its owner alone. If Flush wrote through a link, it would do so with the rights
    // of that owner, which is what the check on the content would show.
    fs::permissions(secret, static_cast<fs::perms>(0600));
    const std::string before = ReadFile(user_);
    HiveRegistry r({user_, "", {}}, true);
    ASSERT_EQ(Set(r, "Software\\One", "v", kRegSz, "1"), kErrorSuccess);
    // The attacker lays links where the copies will be made.
    ASSERT_TRUE(AsUser(*other, [&] {
        return ::symlink(secret.c_str(), (user_ + ".mailstow-bak").c_str()) == 0 &&
               ::symlink(secret.c_str(), (folder + "/NTUSER.DAT.mailstow-AAAAAA").c_str()) == 0;
    }));
    EXPECT_THROW(r.Flush(), Error);
    EXPECT_EQ(ReadFile(secret), "the victim's secret");
    EXPECT_EQ(ReadFile(user_), before);
}

TEST_F(HiveBackend, KeysAndNamesBeyondWindowsLimitsAreOutOfReach) {
    // Windows nests keys 512 levels deep at most, names a key in 255 characters
    // and a value in 16,383: a crafted hive's keys beyond that are not seen.
    std::vector<std::string> deep(600, "k");
    const std::string longKey(256, 'L');
    const std::string longValue(16384, 'v');
    // The limits are tried from both sides: key names of 256 and 255 characters, value names of
    // 16,384 and 16,383. The same two values go to the last key of every chain. The data are one
    // UTF-16 character without a terminator.
    WriteHive(
        user_, {deep, {"Names", longKey}, {"Names", std::string(255, 'S')}},
        {{longValue, std::string("x\0", 2)}, {std::string(16383, 'w'), std::string("y\0", 2)}});
    HiveRegistry r({user_, "", {}}, true);
    std::string path = "k";
    // Starts at one "k" and adds 511, so the path names exactly the 512th level, the last that can
    // be reached.
    for (int i = 1; i < 512; ++i)
        path += "\\k";
    RegKey key = 0;
    ASSERT_EQ(r.OpenKey(kHkeyCurrentUser, path, kKeyRead, &key), kErrorSuccess);
    char name[kMaxNameChars];
    std::uint32_t chars = sizeof name;
    // The file has a 513th level, but the listing ends as if there were none. Opening it must fail
    // both from this key and by its full path, or the two ways would disagree.
    EXPECT_EQ(r.EnumKey(key, 0, name, &chars), kErrorNoMoreItems);
    RegKey deeper = 0;
    EXPECT_EQ(r.OpenKey(key, "k", kKeyRead, &deeper), kErrorFileNotFound);
    EXPECT_EQ(r.OpenKey(kHkeyCurrentUser, path + "\\k", kKeyRead, &deeper), kErrorFileNotFound);
    // Adding a level here is an invalid parameter and not a denied access: the hive is open for
    // changes, but the new key would lie too deep to be seen again.
    EXPECT_EQ(r.CreateKey(key, "new", kKeyAllAccess, &deeper), kErrorInvalidParameter);
    EXPECT_EQ(Keys(r, kHkeyCurrentUser, "Names"), std::vector<std::string>{std::string(255, 'S')});
    const std::string named = "Names\\" + std::string(255, 'S');
    EXPECT_EQ(Get(r, named, std::string(16383, 'w')).second, Bytes("y"));
    EXPECT_EQ(Get(r, named, std::string(16384, 'v')).second, "(no value)");
    RegKey names = 0;
    ASSERT_EQ(r.OpenKey(kHkeyCurrentUser, named, kKeyRead, &names), kErrorSuccess);
    // Room for the longest name allowed, 16,383 characters, and its terminator. The fixed name
    // buffer of the helpers is not used here.
    std::string buffer(16384, '\0');
    std::uint32_t size = 16384;
    // The over-long name comes first in the file, yet index 0 gives the one behind it. Hidden
    // values are left out of the count, so a caller that stops at the first failure misses
    // nothing.
    EXPECT_EQ(r.EnumValue(names, 0, buffer.data(), &size, nullptr, nullptr, nullptr),
              kErrorSuccess);
    EXPECT_EQ(size, 16383u);
    // Set again because the call before put the length of the name there, which would be one short
    // of the room needed.
    size = 16384;
    EXPECT_EQ(r.EnumValue(names, 1, buffer.data(), &size, nullptr, nullptr, nullptr),
              kErrorNoMoreItems);
}

TEST_F(HiveBackend, ExpansionStopsAtWindowsLengthAndVariablesNamingEachOtherStaySmall) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        const char* text;
        std::size_t expanded; // characters; 0 when refused
    };
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 40; ++i)
            s += "%B%";
        return s;
    }();
    // The bound of 32,767 characters counts the terminator, so 32,766 are the most that fit. In
    // the fourth case the first round gives 120 characters and the next 40 times 1000, past the
    // bound. In the last, A gives 40 B and each B four A, so the text grows 3, 120, 480, 19,200,
    // 76,800 and must be given up there instead of going round for ever.
    const Case cases[] = {
        {"just short of the bound", {{"A", std::string(32766, 'a')}}, "%A%", 32766},
        {"at the bound", {{"A", std::string(32767, 'a')}}, "%A%", 0},
        {"the text itself too long", {}, nullptr, 0},
        {"made long in a later round", {{"A", many}, {"B", std::string(1000, 'b')}}, "%A%", 0},
        {"variables that name each other", {{"A", many}, {"B", "%A%%A%%A%%A%"}}, "%A%", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& [name, text] : c.environment)
            values.push_back({name, Utf16Le(text)});
        fs::remove(user_);
        WriteHive(user_, {{"Environment"}}, values);
        HiveRegistry r({user_, "", {{'C', Dir() + "disk"}}}, false);
        // A case without text stands for one that is too long before anything is expanded.
        const std::string text = c.text ? c.text : std::string(40000, 't');
        std::string out(40000, '\0');
        // The buffer is larger than any allowed result, so a zero comes from the bound on length
        // and not from a lack of room.
        const std::uint32_t need =
            r.ExpandEnvironment(text.c_str(), out.data(), static_cast<std::uint32_t>(out.size()));
        EXPECT_EQ(need, c.expanded ? c.expanded + 1 : 0);
        if (c.expanded == 0) {
            // A path whose expansion is refused has no host path, rather than one made from cut
            // text.
            EXPECT_EQ(r.HostPath("C:\\" + text), "");
        }
    }
}

TEST_F(HivePaths, APathWhoseLinksLeadOffTheDriveIsNowhere) {
    fs::create_directories(Dir() + "outside/Mail");
    fs::create_directories(disk_ + "/Real/Mail");
    // Link targets count from the folder that holds the link, so this one leaves the drive by one
    // step up. The link inside Real needs two steps for the same place.
    fs::create_symlink("../outside", disk_ + "/link");
    fs::create_symlink(Dir() + "outside", disk_ + "/absolute");
    fs::create_symlink("Real", disk_ + "/inside");
    fs::create_symlink("../disk/Real", disk_ + "/roundabout");
    // The target does not exist, but it would lie outside the drive, so the path is refused
    // instead of being kept as written like other missing names.
    fs::create_symlink("../outside/none", disk_ + "/dangling");
    fs::create_symlink("loop2", disk_ + "/loop1");
    fs::create_symlink("loop1", disk_ + "/loop2");
    fs::create_symlink("../../outside", disk_ + "/Real/up");
    HiveRegistry r({user_, "", Drives()}, false);
    struct Case {
        const char* windows;
        std::string host;
    };
    // What decides is where a path ends, not how it gets there: roundabout leaves the drive and
    // comes back, and is accepted. Accepted paths are given with the links resolved, so inside
    // appears as Real. The missing x.dbx is kept as written. Two links that name each other never
    // end and lead nowhere.
    for (const Case& c : {
             Case{"C:\\link\\Mail", ""},
             Case{"C:\\LINK\\Mail\\new\\", ""},
             Case{"C:\\absolute\\Mail", ""},
             Case{"C:\\dangling\\Mail", ""},
             Case{"C:\\loop1\\Mail", ""},
             Case{"C:\\Real\\up\\Mail", ""},
             Case{"C:\\inside\\Mail", disk_ + "/Real/Mail"},
             Case{"C:\\roundabout\\Mail\\x.dbx", disk_ + "/Real/Mail/x.dbx"},
             Case{"C:\\Real\\Mail\\..\\..\\link", ""},
         }) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(r.HostPath(c.windows), c.host);
    }
}

TEST_F(HiveBackend, ValuesAreTakenAsWindowsTakesThem) {
    HiveRegistry r({user_, "", {}}, true);
    // A name longer than Windows allows would be written and never seen again.
    const std::string tooLong(16384, 'n');
    EXPECT_EQ(Set(r, "T", tooLong, kRegSz, Bytes("x\0", 2)), kErrorInvalidParameter);
    // The key exists by now, since Set makes it before storing the value: the list is empty
    // instead of holding the marker for a missing key.
    EXPECT_EQ(Values(r, "T"), std::vector<std::string>{});
    // No bytes counted: nothing stored, not even a terminator.
    RegKey key = 0;
    ASSERT_EQ(r.OpenKey(kHkeyCurrentUser, "T", kKeyAllAccess, &key), kErrorSuccess);
    const std::uint8_t nul[] = {0};
    // The pointer is valid and leads to a NUL, but the count is 0 and the count decides. Text of
    // one byte or more gets a terminator added, so this is the case that must not.
    ASSERT_EQ(r.SetValue(key, "empty", kRegSz, nul, 0), kErrorSuccess);
    r.CloseKey(key);
    EXPECT_EQ(Get(r, "T", "empty"), std::make_pair(kRegSz, Bytes()));
}

} // namespace
} // namespace mailstow::reg::hive

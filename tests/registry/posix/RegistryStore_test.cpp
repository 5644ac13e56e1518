// What only the registry store has to answer for: its file, damage, two processes.
#include "registry/RegistryFixture.h"

#include "registry/store/RegistryStore.h"
#include "support/Descriptors.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace mailstow::test {
namespace {

using namespace reg;

class StoreTest : public RegistryFixture {};

// Returns the text of the Error that opening the path throws, or an empty string if the open
// succeeds. A file wrongly accepted therefore fails the callers' search for the path in the
// message. Exceptions of other types pass through.
std::string Message(const std::string& path) {
    try {
        OpenRegistryStore(path);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Views the string's bytes without copying them, so the pointer is good only while the string
// lives. A temporary made from a literal, as in Bytes("x"), lasts until the end of the full
// expression, which covers the call it is passed to.
const std::uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Gives the permission bits together with setuid, setgid and sticky, or -1 when stat fails.
// Callers also use the -1 to tell that a file does not exist.
int Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs a Python snippet with sqlite3 imported and p the path given.
int Python(const std::string& path, const std::string& code) {
    // Quote works on two levels here: the inner call turns the path into a Python string literal,
    // the outer one makes the whole script a single shell word.
    return RunCommand("python3 -c " +
                      Quote("import os, sqlite3\np = " + Quote(path) + "\n" + code));
}

TEST_F(StoreTest, ValuesKeepTypeAndExactBytesAcrossReopening) {
    const std::string path = Dir() + "exact.db";
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string bytes;
    };
    // The explicit lengths keep the embedded NULs: "a\0b\0" with length 4 is stored as four bytes,
    // where the plain C string constructor would stop after the "a".
    const Case cases[] = {
        {"sz inner nul", kRegSz, std::string("a\0b\0", 4)},
        {"qword", kRegQword, std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8)},
        {"none", kRegNone, std::string("\x00\xFF", 2)},
        {"empty", kRegNone, ""},
        {"custom", 0x12345, "x"},
    };
    {
        // This block destroys the first store before the second is opened, so the values checked
        // below have to come from the file.
        auto store = OpenRegistryStore(path);
        RegKey k;
        ASSERT_EQ(store->CreateKey(kHkeyLocalMachine, "K", kKeyAllAccess, &k), kErrorSuccess);
        for (const auto& c : cases)
            ASSERT_EQ(store->SetValue(k, c.name, c.type,
                                      reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                      static_cast<std::uint32_t>(c.bytes.size())),
                      kErrorSuccess);
        store->CloseKey(k);
    }
    auto store = OpenRegistryStore(path);
    RegKey k;
    // Created as "K" and opened as "k": the lookup must ignore case after reopening too.
    ASSERT_EQ(store->OpenKey(kHkeyLocalMachine, "k", kKeyRead, &k), kErrorSuccess);
    for (const auto& c : cases) {
        std::uint8_t buf[64];
        // The size is capacity on the way in and byte count on the way out, so it is set anew for
        // each case. The 99 matches no case's type, which exposes a query that leaves the type
        // unset.
        std::uint32_t size = sizeof buf, type = 99;
        ASSERT_EQ(store->QueryValue(k, c.name, &type, buf, &size), kErrorSuccess) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.bytes) << c.name;
    }
    // The five roots are separate trees.
    RegKey other;
    // K was made under the local machine root, so finding it under the current user would mean
    // that the roots share entries.
    EXPECT_EQ(store->OpenKey(kHkeyCurrentUser, "K", kKeyRead, &other), kErrorFileNotFound);
    store->CloseKey(k);
}

// Windows compares names by their upper-case UTF-16 form (the contract suite
// holds every backend to that); the store keeps that form, big-endian, beside
// each name, and stores made earlier must still match.
TEST_F(StoreTest, NamesFoldAsWindowsUpperCasesThem) {
    const std::string path = Dir() + "fold.db";
    struct Case {
        const char* created;
        const char* fold; // as SQLite's hex() shows it
    };
    // The fold is the upper-case form as four hex digits: é (00E9) becomes 00C9, and ÿ (00FF)
    // becomes 0178, outside Latin-1. The last four, from ÷ to the euro sign, must keep their own
    // code, although ß and µ are lower-case letters.
    const Case cases[] = {
        {"a", "0041"},      {"_", "005F"},      {"\u00e9", "00C9"}, {"\u00fe", "00DE"},
        {"\u0161", "0160"}, {"\u0153", "0152"}, {"\u017e", "017D"}, {"\u00ff", "0178"},
        {"\u00f7", "00F7"}, {"\u00df", "00DF"}, {"\u00b5", "00B5"}, {"\u20ac", "20AC"},
    };
    auto store = OpenRegistryStore(path);
    RegKey k, sub;
    ASSERT_EQ(store->CreateKey(kHkeyCurrentUser, "K", kKeyAllAccess, &k), kErrorSuccess);
    for (const auto& c : cases) {
        // The same ANSI name is used for a subkey and for a value, so that the folding in both
        // tables is tested.
        const std::string name = codec::ToAnsi(c.created);
        ASSERT_EQ(store->CreateKey(k, name, kKeyAllAccess, &sub), kErrorSuccess) << c.created;
        store->CloseKey(sub);
        ASSERT_EQ(store->SetValue(k, name, kRegBinary, Bytes("x"), 1), kErrorSuccess);
    }
    store->CloseKey(k);
    store.reset();

    // What the file holds, as SQLite itself reads it.
    std::string out;
    // Row 2 is the current user root, and X'4B' is "K" as a blob. The blob literal matters,
    // because SQLite does not treat a text value as equal to a blob with the same bytes.
    const std::string script =
        "import sqlite3\n"
        "c = sqlite3.connect(" +
        Quote(path) +
        ")\n"
        "k = c.execute(\"SELECT id FROM keys WHERE parent = 2 AND name = X'4B'\").fetchone()[0]\n"
        "for n, f in c.execute('SELECT hex(name), hex(fold) FROM keys WHERE parent = ?', (k,)):\n"
        "    print('keys', n, f)\n"
        "for n, f in c.execute('SELECT hex(name), hex(fold) FROM vals WHERE key = ?', (k,)):\n"
        "    print('vals', n, f)\n";
    ASSERT_EQ(RunCommand("python3 -c " + Quote(script), &out), 0) << out;
    // Splits the output at newlines. Text after the last newline would be dropped, but print ends
    // every row with one.
    std::vector<std::string> rows, wantRows;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1)
        rows.push_back(out.substr(start, end - start));
    for (const char* table : {"keys", "vals"})
        for (const auto& c : cases) {
            // Room for two digits and the NUL, so every name in the table must encode to one ANSI
            // byte. The cast to unsigned char stops sign extension: where char is signed, E9 would
            // otherwise format as FFFFFFE9 and be cut to "FF".
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X",
                          static_cast<unsigned char>(codec::ToAnsi(c.created)[0]));
            wantRows.push_back(std::string(table) + " " + hex + " " + c.fold);
        }
    // Neither SELECT has an ORDER BY, so both lists are sorted before they are compared. Comparing
    // whole lists also catches a missing or surplus row.
    std::sort(rows.begin(), rows.end());
    std::sort(wantRows.begin(), wantRows.end());
    EXPECT_EQ(rows, wantRows);
}

TEST_F(StoreTest, DamagedOrForeignFilesAreNamedAndLeftAlone) {
    // A store with data, its header then broken.
    const std::string broken = Dir() + "broken.db";
    {
        auto store = OpenRegistryStore(broken);
        RegKey k;
        ASSERT_EQ(store->CreateKey(kHkeyCurrentUser, "K", kKeyAllAccess, &k), kErrorSuccess);
        store->CloseKey(k);
    }
    // Read after the block above has destroyed the store, so that no open store is using the file
    // while it is damaged.
    std::string bytes = ReadFile(broken);
    ASSERT_GT(bytes.size(), 100u);
    // The replacement is exactly 16 characters, the length of SQLite's magic string at the start
    // of the file. The rest of the database stays as it was, at the same offsets.
    bytes.replace(0, 16, "not a database!!");
    WriteFile("broken.db", bytes);

    WriteFile("text.db", "just some text, not a registry\n");
    ASSERT_EQ(RunCommand("python3 -c \"import sqlite3; c = sqlite3.connect('" + Dir() +
                         "foreign.db'); c.execute('create table t(x)'); c.commit()\""),
              0);
    const std::string foreign = ReadFile(Dir() + "foreign.db");
    // Two paths that cannot be opened as a file at all: a folder bearing the database's name, and
    // below, a path whose parent "plain" is a regular file, so no folder can be made there.
    std::filesystem::create_directories(Dir() + "folder.db");
    WriteFile("plain", "x");

    for (std::string name : {"broken.db", "text.db", "foreign.db", "folder.db", "plain/sub.db"}) {
        SCOPED_TRACE(name);
        std::string path = Dir() + name;
        std::string before = ReadFile(path);
        std::string message = Message(path);
        // The message has to hold the full path. This also fails when the open succeeded, since
        // Message then returns an empty string.
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_EQ(ReadFile(path), before);
    }
    EXPECT_EQ(ReadFile(Dir() + "foreign.db"), foreign);

    // Through the platform registry the same error reaches the caller.
    const std::string text = Dir() + "text.db";
    SetEnvVar("MAILSTOW_REGISTRY", &text);
    RegistryRoutines r;
    r.hKey = kHkeyCurrentUser;
    r.KeyRoot = "Software";
    EXPECT_THROW(r.KeyExists(), Error);
    // Puts the variable back to the fixture's store. The EXPECT above does not leave the test when
    // it fails, so this line is still reached.
    const std::string good = StorePath();
    SetEnvVar("MAILSTOW_REGISTRY", &good);
}

TEST_F(StoreTest, DefaultPathFollowsTheEnvironment) {
    // MAILSTOW_REGISTRY takes precedence; with it unset, the path is built from XDG_DATA_HOME.
    EXPECT_EQ(DefaultStorePath(), StorePath());
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before the environment is changed, because the pointer from getenv may not survive
    // that. Afterwards the old pointer is tested for null but not read.
    std::string oldXdg = old ? old : "";
    SetEnvVar("MAILSTOW_REGISTRY", nullptr);
    const std::string xdg = Dir() + "xdg";
    SetEnvVar("XDG_DATA_HOME", &xdg);
    EXPECT_EQ(DefaultStorePath(), xdg + "/mailstow/registry.db");
    SetEnvVar("XDG_DATA_HOME", old ? &oldXdg : nullptr);
    const std::string store = StorePath();
    SetEnvVar("MAILSTOW_REGISTRY", &store);
}

TEST_F(StoreTest, TwoProcessesShareOneStore) {
    const std::string path = Dir() + "shared.db";
    // The returned store is destroyed at once, so no open SQLite connection is carried across the
    // fork, which SQLite does not allow. Both writers open their own store afterwards.
    OpenRegistryStore(path); // made before either writer starts
    constexpr int kEach = 150;
    auto writer = [&](const char* who) {
        auto store = OpenRegistryStore(path);
        for (int i = 0; i < kEach; ++i) {
            RegKey k;
            // Spreads the writes over seven keys per writer, such as Shared\child0 to
            // Shared\child6, while the value names run on from child0 to child149. The writers use
            // different keys but share the parent, which both may try to create.
            std::string key = std::string("Shared\\") + who + std::to_string(i % 7);
            if (store->CreateKey(kHkeyCurrentUser, key, kKeyAllAccess, &k) != kErrorSuccess)
                return false;
            std::string v = std::to_string(i);
            // The size counts the terminating NUL, as is usual for REG_SZ data.
            bool ok = store->SetValue(k, who + v, kRegSz,
                                      reinterpret_cast<const std::uint8_t*>(v.c_str()),
                                      static_cast<std::uint32_t>(v.size() + 1)) == kErrorSuccess;
            store->CloseKey(k);
            if (!ok)
                return false;
        }
        return true;
    };
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child has to end in _exit. Returning or throwing would take it back into the test
        // runner, which would then go on in two processes.
        bool ok = false;
        try {
            ok = writer("child");
        } catch (...) {
        }
        _exit(ok ? 0 : 1);
    }
    // Runs while the child is writing, so the two compete for the database's write lock.
    bool mine = writer("parent");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(mine);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto store = OpenRegistryStore(path);
    int values = 0, keys = 0;
    RegKey shared;
    ASSERT_EQ(store->OpenKey(kHkeyCurrentUser, "Shared", kKeyRead, &shared), kErrorSuccess);
    char name[kMaxNameChars];
    for (std::uint32_t i = 0;; ++i) {
        // Holds the buffer size before the call and the name's length after it, so it is reset for
        // every index.
        std::uint32_t n = kMaxNameChars;
        if (store->EnumKey(shared, i, name, &n) != kErrorSuccess)
            break;
        ++keys;
        RegKey k;
        ASSERT_EQ(store->OpenKey(shared, name, kKeyRead, &k), kErrorSuccess);
        for (std::uint32_t j = 0;; ++j) {
            char vn[kMaxNameChars];
            std::uint32_t vc = kMaxNameChars;
            if (store->EnumValue(k, j, vn, &vc, nullptr, nullptr, nullptr) != kErrorSuccess)
                break;
            ++values;
        }
        store->CloseKey(k);
    }
    store->CloseKey(shared);
    // Two writers times seven keys gives 14, and two times 150 distinct value names gives 300. One
    // write lost to the other process would lower the second count.
    EXPECT_EQ(keys, 14);
    EXPECT_EQ(values, 2 * kEach);
}

TEST_F(StoreTest, AnotherProcessSeesAWriteAtOnce) {
    const std::string path = Dir() + "seen.db";
    auto reader = OpenRegistryStore(path);
    RegKey root = kHkeyCurrentUser;
    char name[kMaxNameChars];
    std::uint32_t n = kMaxNameChars;
    // Makes the reader look at the empty root once before the child writes. If it kept that
    // answer, the second enumeration below would fail.
    EXPECT_EQ(reader->EnumKey(root, 0, name, &n), kErrorNoMoreItems);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto store = OpenRegistryStore(path);
        RegKey k;
        long rc = store->CreateKey(kHkeyCurrentUser, "FromChild", kKeyAllAccess, &k);
        // _exit runs no destructors, so the child's store is not closed in the normal way. The new
        // key must already be committed when CreateKey returns.
        _exit(rc == kErrorSuccess ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    n = kMaxNameChars;
    ASSERT_EQ(reader->EnumKey(root, 0, name, &n), kErrorSuccess);
    EXPECT_EQ(std::string(name), "FromChild");
}

// Creates or opens the Locks key and stores one byte, the first character of the name, so the name
// must not be empty. Calling it again with the same name overwrites the value and leaves the row
// count as it was.
bool SetLocksValue(RegistryPrimitives& store, const std::string& name) {
    RegKey k;
    if (store.CreateKey(kHkeyCurrentUser, "Locks", kKeyAllAccess, &k) != kErrorSuccess)
        return false;
    bool ok = store.SetValue(k, name, kRegBinary, Bytes(name), 1) == kErrorSuccess;
    store.CloseKey(k);
    return ok;
}

// Code of this process opens and closes the store's files (a file dialog reading
// their folder does), and a second process (not a fork, which would share this
// one's idea of its locks) writes and closes: the last to close folds the log in
// and deletes it.
void OtherCodeAndASecondProcess(const std::string& path) {
    // POSIX record locks belong to the process: closing any descriptor of a file drops all the
    // locks the process holds on it, even those taken through another descriptor. Files that do
    // not exist are skipped.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (int fd = ::open((path + suffix).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
            ::close(fd);
    // Adds the value straight to the tables, as the store would have: the fold is CHILD in
    // big-endian UTF-16, 3 is the binary type and X'63' is "c". Without a Locks key the SELECT
    // yields no row and the script still exits with 0; the later count then shows the loss.
    ASSERT_EQ(Python(path, "c = sqlite3.connect(p)\n"
                           "c.execute(\"INSERT INTO vals(key, name, fold, type, data) SELECT id, "
                           "CAST('child' AS BLOB), X'004300480049004C0044', 3, X'63' FROM keys "
                           "WHERE name = CAST('Locks' AS BLOB)\")\n"
                           "c.commit()\nc.close()"),
              0);
}

// Another process sees the values before, child and after.
int AllThreeSeen(const std::string& path) {
    // Python's exit code carries the answer: 0 when exactly three rows match, 1 otherwise. The
    // names are cast to blobs because that is how they are stored.
    return Python(path, "n = sqlite3.connect(p).execute(\"SELECT count(*) FROM vals WHERE "
                        "name IN (CAST('before' AS BLOB), CAST('child' AS BLOB), "
                        "CAST('after' AS BLOB))\").fetchone()[0]\n"
                        "raise SystemExit(0 if n == 3 else 1)");
}

// Other opens of the store's files must not cost the store its locks: a second
// process would then take the log for unused, fold it in and delete it under this
// one, and what this one writes next would reach no one.
TEST_F(StoreTest, OtherOpensOfTheFilesCostTheStoreNoWrite) {
    const std::string path = Dir() + "locks.db";
    auto store = OpenRegistryStore(path);
    ASSERT_TRUE(SetLocksValue(*store, "before"));
    OtherCodeAndASecondProcess(path);
    // The critical write: it comes after the locks were put at risk and after the other process
    // closed the database. It must land in the files that later processes open.
    ASSERT_TRUE(SetLocksValue(*store, "after"));

    // No descriptor of this process is left on a deleted log.
    DescriptorsOn(path);
    // Another process sees all three writes, while this store lives and after it.
    EXPECT_EQ(AllThreeSeen(path), 0);
    // Checked again after the store is gone, since closing it must not discard or overwrite what
    // the other process wrote.
    store.reset();
    EXPECT_EQ(AllThreeSeen(path), 0);
}

// Under a hold one connection serves call after call; each release (a yield, a
// dialog, a pass of the event loop) closes it first, so other code and a second
// process may then do what they like with the files.
TEST_F(StoreTest, AHeldConnectionIsClosedWhenReleased) {
    const std::string path = Dir() + "held.db";
    auto store = OpenRegistryStore(path);
    ASSERT_TRUE(SetLocksValue(*store, "before"));
    // Outside a hold, a call leaves no descriptor open once it returns.
    EXPECT_EQ(DescriptorsOn(path), 0);
    {
        FileHold hold;
        ASSERT_TRUE(SetLocksValue(*store, "before"));
        EXPECT_GT(DescriptorsOn(path), 0);
        // Closes the connection although the hold is still in force. The next call under the hold
        // opens a new one, which then stays open again.
        ReleaseHeldFiles();
        EXPECT_EQ(DescriptorsOn(path), 0);
        OtherCodeAndASecondProcess(path);
        ASSERT_TRUE(SetLocksValue(*store, "after"));
        EXPECT_GT(DescriptorsOn(path), 0);
        EXPECT_EQ(AllThreeSeen(path), 0);
        { FileHold inner; }
        // The end of a nested hold must not release anything while the outer one lives.
        EXPECT_GT(DescriptorsOn(path), 0);
    }
    // The last hold's end releases.
    EXPECT_EQ(DescriptorsOn(path), 0);
    store.reset();
    EXPECT_EQ(AllThreeSeen(path), 0);
}

TEST_F(StoreTest, StoreFilesAreReadableByTheUserAlone) {
    // A new store: every folder made for it 0700, the file and its WAL 0600.
    const std::string path = Dir() + "new/mailstow/registry.db";
    {
        auto store = OpenRegistryStore(path);
        RegKey k;
        ASSERT_EQ(store->CreateKey(kHkeyCurrentUser, "Secret", kKeyAllAccess, &k), kErrorSuccess);
        ASSERT_EQ(store->SetValue(k, "Password", kRegBinary, Bytes("xyz"), 3), kErrorSuccess);
        // Both folders were missing, so opening the store had to make them, and the intermediate
        // one needs the tight mode as well.
        EXPECT_EQ(Mode(Dir() + "new"), 0700);
        EXPECT_EQ(Mode(Dir() + "new/mailstow"), 0700);
        // Checked while the store and the key are still open. All three files have to exist at
        // this point, because a missing one gives -1 and fails the comparison.
        for (const char* f : {"", "-wal", "-shm"})
            EXPECT_EQ(Mode(path + f), 0600) << f;
        store->CloseKey(k);
    }
    // A store left readable by an earlier version is tightened when opened.
    for (const char* f : {"", "-wal", "-shm"})
        if (Mode(path + f) != -1)
            ::chmod((path + f).c_str(), 0644);
    auto store = OpenRegistryStore(path);
    RegKey k;
    // Opening a key makes the store use its files before the modes are checked; all three must
    // exist again and be 0600.
    ASSERT_EQ(store->OpenKey(kHkeyCurrentUser, "Secret", kKeyRead, &k), kErrorSuccess);
    store->CloseKey(k);
    for (const char* f : {"", "-wal", "-shm"})
        EXPECT_EQ(Mode(path + f), 0600) << f;
}

// A handle kept while another process deletes its key, and the key id that
// deletion freed taken by a new key.
void ExpectDeletedHandleIsDead(const std::string& path) {
    // Two stores on one path stand in for the two processes.
    auto mine = OpenRegistryStore(path);
    auto other = OpenRegistryStore(path);
    RegKey held, readHeld, fresh;
    // Two handles to the same key: the full-access one serves the modifying calls below and the
    // read-only one the queries, so an access error cannot be mistaken for the expected result.
    ASSERT_EQ(mine->CreateKey(kHkeyCurrentUser, "Old\\Gone", kKeyAllAccess, &held), kErrorSuccess);
    ASSERT_EQ(mine->OpenKey(kHkeyCurrentUser, "Old\\Gone", kKeyRead, &readHeld), kErrorSuccess);
    ASSERT_EQ(other->DeleteKey(kHkeyCurrentUser, "Old\\Gone"), kErrorSuccess);
    // New is made right after Gone is deleted, the moment when a plain INTEGER PRIMARY KEY would
    // hand out the freed highest id again. A handle that remembered only the id would then act on
    // New.
    ASSERT_EQ(other->CreateKey(kHkeyCurrentUser, "Old\\New", kKeyAllAccess, &fresh), kErrorSuccess);
    other->CloseKey(fresh);

    EXPECT_EQ(mine->SetValue(held, "v", kRegBinary, Bytes("x"), 1), kErrorKeyDeleted);
    EXPECT_EQ(mine->DeleteValue(held, "v"), kErrorKeyDeleted);
    RegKey sub;
    EXPECT_EQ(mine->CreateKey(held, "Sub", kKeyAllAccess, &sub), kErrorKeyDeleted);
    // An empty subkey name asks for the handle's own key again, and this must not revive it.
    EXPECT_EQ(mine->OpenKey(held, "", kKeyRead, &sub), kErrorKeyDeleted);
    std::uint32_t type = 0, size = 0, chars = kMaxNameChars;
    char name[kMaxNameChars];
    // The value does not exist either, but the deleted key has to be reported first, not a missing
    // value.
    EXPECT_EQ(mine->QueryValue(readHeld, "v", &type, nullptr, &size), kErrorKeyDeleted);
    EXPECT_EQ(mine->EnumKey(readHeld, 0, name, &chars), kErrorKeyDeleted);
    chars = kMaxNameChars;
    EXPECT_EQ(mine->EnumValue(readHeld, 0, name, &chars, &type, nullptr, nullptr),
              kErrorKeyDeleted);
    // Closing still succeeds, so callers can give up a dead handle in the normal way.
    EXPECT_EQ(mine->CloseKey(held), kErrorSuccess);
    EXPECT_EQ(mine->CloseKey(readHeld), kErrorSuccess);

    // Nothing reached the new key.
    ASSERT_EQ(other->OpenKey(kHkeyCurrentUser, "Old\\New", kKeyRead, &fresh), kErrorSuccess);
    // Reset before each enumeration, as the earlier call may have changed it.
    chars = kMaxNameChars;
    // New must have neither values nor subkeys; otherwise the SetValue or CreateKey made through
    // the dead handle was applied to it.
    EXPECT_EQ(other->EnumValue(fresh, 0, name, &chars, &type, nullptr, nullptr), kErrorNoMoreItems);
    chars = kMaxNameChars;
    EXPECT_EQ(other->EnumKey(fresh, 0, name, &chars), kErrorNoMoreItems);
    other->CloseKey(fresh);
}

TEST_F(StoreTest, HandleToADeletedKeyAnswersKeyDeleted) {
    // Uses a store that does not exist yet, so the check runs on tables made by the current code.
    ExpectDeletedHandleIsDead(Dir() + "ids.db");
}

TEST_F(StoreTest, StoreOfTheEarlierSchemaOpensKeepsItsDataAndReusesNoIds) {
    // The tables as the first version made them, without AUTOINCREMENT.
    const std::string path = Dir() + "earlier.db";
    // The five roots take ids 1 to 5 and Kept takes 6, with KEPT in big-endian UTF-16 as its fold.
    // Its one value is named "v" and holds the single byte 2A. The application id and version are
    // set so that the file is recognised as a store.
    ASSERT_EQ(Python(path, R"(c = sqlite3.connect(p)
c.executescript("""
CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL,
                  fold BLOB NOT NULL, UNIQUE(parent, fold));
CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name BLOB NOT NULL,
                  fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,
                  UNIQUE(key, fold));
INSERT INTO keys(id, parent, name, fold) VALUES
  (1, 0, 'HKEY_CLASSES_ROOT', 'HKCR'), (2, 0, 'HKEY_CURRENT_USER', 'HKCU'),
  (3, 0, 'HKEY_LOCAL_MACHINE', 'HKLM'), (4, 0, 'HKEY_USERS', 'HKU'),
  (5, 0, 'HKEY_CURRENT_CONFIG', 'HKCC'),
  (6, 2, CAST('Kept' AS BLOB), X'004B004500500054');
INSERT INTO vals(key, name, fold, type, data) VALUES (6, X'76', X'0056', 3, X'2A');
PRAGMA application_id=1297306183;
PRAGMA user_version=1;
PRAGMA journal_mode=WAL;
""")
c.close())"),
              0);
    {
        auto store = OpenRegistryStore(path);
        RegKey k;
        // Key and value are looked up in the opposite case to the stored names, so the folds
        // written by the script must match those the store computes.
        ASSERT_EQ(store->OpenKey(kHkeyCurrentUser, "kept", kKeyRead, &k), kErrorSuccess);
        std::uint8_t b = 0;
        std::uint32_t size = 1, type = 0;
        EXPECT_EQ(store->QueryValue(k, "V", &type, &b, &size), kErrorSuccess);
        EXPECT_EQ(type, kRegBinary);
        // The asterisk is byte 2A, as inserted above.
        EXPECT_EQ(b, '*');
        store->CloseKey(k);
    }
    // Kept has the highest id, 6, so Old would get 7 and Gone 8. With the old table definition New
    // would get 8 again once Gone is deleted, so this passes only if opening the store has dealt
    // with that.
    ExpectDeletedHandleIsDead(path);
}

TEST_F(StoreTest, ProcessesMakingTheStoreTogetherAllSucceed) {
    constexpr int kRounds = 4, kProcesses = 6;
    for (int round = 0; round < kRounds; ++round) {
        // The folder is new in every round, so the processes compete to create it as well as the
        // database and its tables.
        const std::string path = Dir() + "first" + std::to_string(round) + "/registry.db";
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            pid_t child = fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                // A read on the pipe sees end of file only once every copy of the write end is
                // closed. Each child inherits a copy, so it must close its own before waiting, or
                // no child would ever start.
                close(gate[1]);
                char c;
                (void)!read(gate[0], &c, 1); // all start when the gate closes
                int rc = 1;
                try {
                    auto store = OpenRegistryStore(path);
                    RegKey k;
                    // Each child makes a key of its own, P0 to P5, so the count below shows
                    // whether any child's work was lost.
                    if (store->CreateKey(kHkeyCurrentUser, "P" + std::to_string(i), kKeyAllAccess,
                                         &k) == kErrorSuccess)
                        rc = 0;
                } catch (...) {
                }
                // Leaves without returning to the fork loop, where the child would otherwise go on
                // to fork children itself.
                _exit(rc);
            }
            children.push_back(child);
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        auto store = OpenRegistryStore(path);
        int keys = 0;
        char name[kMaxNameChars];
        // The key count doubles as the index of the next key, and the buffer size is restored
        // after every call.
        for (std::uint32_t chars = kMaxNameChars;
             store->EnumKey(kHkeyCurrentUser, keys, name, &chars) == kErrorSuccess;
             chars = kMaxNameChars)
            ++keys;
        // Fewer than six keys would mean that one process replaced or reset a store in which
        // another had already written.
        EXPECT_EQ(keys, kProcesses) << "round " << round;
    }
}

TEST_F(StoreTest, ForeignSqliteFilesAreNotWrittenBeforeTheyAreRefused) {
    struct Case {
        const char* name;
        std::string make;
    };
    // In the first case os._exit ends Python without closing the connection; a normal close would
    // fold the -wal into the database and delete it. The last case has the right id and version
    // but a different table, so those two marks alone must not be enough to be accepted.
    const Case cases[] = {
        // WAL mode with a -wal that a read-write open would checkpoint and remove.
        {"foreign-wal.db", "c = sqlite3.connect(p)\n"
                           "c.execute('PRAGMA journal_mode=WAL')\n"
                           "c.execute('PRAGMA wal_autocheckpoint=0')\n"
                           "c.execute('CREATE TABLE t(x)')\n"
                           "c.execute('INSERT INTO t VALUES (1)')\n"
                           "c.commit()\n"
                           "os._exit(0)"},
        // This program's id, but none of its tables.
        {"id-only.db", "c = sqlite3.connect(p)\n"
                       "c.execute('PRAGMA application_id=1297306183')\n"
                       "c.commit()\nc.close()"},
        {"id-and-version.db", "c = sqlite3.connect(p)\n"
                              "c.execute('PRAGMA application_id=1297306183')\n"
                              "c.execute('PRAGMA user_version=1')\n"
                              "c.execute('CREATE TABLE other(x)')\n"
                              "c.commit()\nc.close()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Dir() + c.name;
        ASSERT_EQ(Python(path, c.make), 0);
        std::vector<std::string> before;
        // Keeps "(none)" apart from an empty file, so creating or removing a -wal counts as a
        // change. The -shm file is not compared, because in WAL mode even readers may create or
        // alter it.
        for (const char* f : {"", "-wal"})
            before.push_back(Mode(path + f) == -1 ? "(none)" : ReadFile(path + f));
        if (std::string(c.name) == "foreign-wal.db") {
            // Without a -wal left behind, this case would prove nothing about checkpoints.
            ASSERT_NE(before[1], "(none)");
        }
        std::string message = Message(path);
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("left unchanged"), std::string::npos) << message;
        std::vector<std::string> after;
        for (const char* f : {"", "-wal"})
            after.push_back(Mode(path + f) == -1 ? "(none)" : ReadFile(path + f));
        // The contents must match byte for byte after the refusal, so a header update or a
        // checkpoint made during the attempt would show.
        EXPECT_EQ(after, before);
    }
}

} // namespace
} // namespace mailstow::test

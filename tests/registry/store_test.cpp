// What only the registry store has to answer for: its file, damage, two processes.
#include "reg_fixture.h"

#include "registry/store/RegistryStore.h"
#include "util/error.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace mailstow::test {
namespace {

using namespace reg;

class StoreTest : public RegTest {};

// Returns the text of the Error that opening throws, or an empty string when the open succeeds.
// The opened store is a temporary and is gone by the end of the statement. Callers search the
// result for the path, so an open that succeeds where it should fail also fails their check.
std::string Message(const std::string& path) {
    try {
        OpenRegistryStore(path);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST_F(StoreTest, PrimitivesAnswerWin32Codes) {
    auto store = OpenRegistryStore(Dir() + "codes.db");
    RegKey k;
    EXPECT_EQ(store->OpenKey(kHkeyCurrentUser, "Missing", kKeyRead, &k), kErrorFileNotFound);
    // One call makes both levels, and a single trailing backslash is accepted. The handle is for
    // A\B, so the value set next belongs to B and A holds none.
    ASSERT_EQ(store->CreateKey(kHkeyCurrentUser, "A\\B\\", kKeyAllAccess, &k), kErrorSuccess);
    const std::string data(300, 'd');
    EXPECT_EQ(store->SetValue(k, "v", kRegBinary,
                              reinterpret_cast<const std::uint8_t*>(data.data()), 300),
              kErrorSuccess);
    std::uint8_t buf[100];
    std::uint32_t size = sizeof buf, type = 0;
    // The buffer holds 100 bytes and the value has 300. The call fails, but size changes from 100
    // to 300, which tells a caller how much room to bring on a second try.
    EXPECT_EQ(store->QueryValue(k, "v", &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(store->QueryValue(k, "nope", &type, buf, &size), kErrorFileNotFound);
    char name[kMaxNameChars];
    std::uint32_t chars = kMaxNameChars;
    // size is read as the room in buf and written as the length needed. It must be set back here,
    // or the 300 left by the query above would claim more room than buf has.
    size = sizeof buf;
    EXPECT_EQ(store->EnumValue(k, 0, name, &chars, &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 300u);
    chars = kMaxNameChars;
    // The key has one value, so index 1 is the first past the end. Null data and size ask for the
    // name and type alone.
    EXPECT_EQ(store->EnumValue(k, 1, name, &chars, &type, nullptr, nullptr), kErrorNoMoreItems);
    chars = kMaxNameChars;
    EXPECT_EQ(store->EnumKey(k, 0, name, &chars), kErrorNoMoreItems);
    EXPECT_EQ(store->DeleteValue(k, "nope"), kErrorFileNotFound);
    EXPECT_EQ(store->CloseKey(k), kErrorSuccess);
    EXPECT_EQ(store->CloseKey(k), kErrorInvalidHandle);
    // A read handle does not write; a write handle does not read.
    ASSERT_EQ(store->OpenKey(kHkeyCurrentUser, "A", kKeyRead, &k), kErrorSuccess);
    EXPECT_EQ(store->SetValue(k, "x", kRegSz, nullptr, 0), kErrorAccessDenied);
    store->CloseKey(k);
    ASSERT_EQ(store->OpenKey(kHkeyCurrentUser, "A", kKeyWrite, &k), kErrorSuccess);
    // The refused write above never stored x, yet the answer is access denied and not file not
    // found: rights are checked before the name is looked up.
    EXPECT_EQ(store->QueryValue(k, "x", &type, nullptr, &size), kErrorAccessDenied);
    store->CloseKey(k);
    EXPECT_EQ(store->DeleteKey(kHkeyCurrentUser, "A"), kErrorAccessDenied); // has B
    // Key names match without regard to case, so this removes A\B, and the next call no longer
    // finds it under its original spelling.
    EXPECT_EQ(store->DeleteKey(kHkeyCurrentUser, "a\\b"), kErrorSuccess);
    EXPECT_EQ(store->DeleteKey(kHkeyCurrentUser, "A\\B"), kErrorFileNotFound);
    // The literal stands for A, two backslashes, B. The empty name between them makes the path
    // invalid, unlike the single trailing backslash accepted above.
    EXPECT_EQ(store->CreateKey(kHkeyCurrentUser, "A\\\\B", kKeyAllAccess, &k), kErrorBadPathname);
}

TEST_F(StoreTest, ValuesKeepTypeAndExactBytesAcrossReopening) {
    const std::string path = Dir() + "exact.db";
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string bytes;
    };
    // The explicit lengths keep embedded nuls, which would otherwise cut the first text to "a".
    // The qword sets its lowest and highest bits, so a lossy or sign-changing conversion would
    // show. 0x12345 checks that a type number outside the usual small ones is kept as given.
    const Case cases[] = {
        {"sz inner nul", kRegSz, std::string("a\0b\0", 4)},
        {"qword", kRegQword, std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8)},
        {"none", kRegNone, std::string("\x00\xFF", 2)},
        {"empty", kRegNone, ""},
        {"custom", 0x12345, "x"},
    };
    {
        // This store ends with the block, so the reads further down come from the file and not
        // from what this object held in memory.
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
    ASSERT_EQ(store->OpenKey(kHkeyLocalMachine, "k", kKeyRead, &k), kErrorSuccess);
    for (const auto& c : cases) {
        std::uint8_t buf[64];
        // 99 is the type of none of the cases, so a query that left type unset would be noticed.
        // size has to start at the full room again for each value.
        std::uint32_t size = sizeof buf, type = 99;
        ASSERT_EQ(store->QueryValue(k, c.name, &type, buf, &size), kErrorSuccess) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.bytes) << c.name;
    }
    // The five roots are separate trees.
    RegKey other;
    EXPECT_EQ(store->OpenKey(kHkeyCurrentUser, "K", kKeyRead, &other), kErrorFileNotFound);
    store->CloseKey(k);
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
    std::string bytes = ReadFile(broken);
    // The file must be well beyond the 16 bytes overwritten next. The replacement text is also 16
    // bytes long, so the length stays the same and only the header is damaged.
    ASSERT_GT(bytes.size(), 100u);
    bytes.replace(0, 16, "not a database!!");
    WriteFile("broken.db", bytes);

    WriteFile("text.db", "just some text, not a registry\n");
    // This is a valid SQLite database with a table of someone else's, so a readable format alone
    // must not be enough for the store to accept it. The step needs python3 on the path.
    ASSERT_EQ(RunCommand("python3 -c \"import sqlite3; c = sqlite3.connect('" + Dir() +
                         "foreign.db'); c.execute('create table t(x)'); c.commit()\""),
              0);
    const std::string foreign = ReadFile(Dir() + "foreign.db");
    std::filesystem::create_directories(Dir() + "folder.db");
    WriteFile("plain", "x");

    // The last two names fail in the file system itself: one is a directory, the other lies below
    // a regular file.
    for (std::string name : {"broken.db", "text.db", "foreign.db", "folder.db", "plain/sub.db"}) {
        SCOPED_TRACE(name);
        std::string path = Dir() + name;
        std::string before = ReadFile(path);
        std::string message = Message(path);
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_EQ(ReadFile(path), before);
    }
    EXPECT_EQ(ReadFile(Dir() + "foreign.db"), foreign);

    // Through the platform registry the same error reaches the caller.
    const std::string text = Dir() + "text.db";
    SetEnvVar("MAILSTOW_REGISTRY", &text);
    // Neither making this object nor setting its fields may throw over the bad path, since only
    // KeyExists stands inside the expectation.
    RegistryRoutines r;
    r.hKey = kHkeyCurrentUser;
    r.KeyRoot = "Software";
    EXPECT_THROW(r.KeyExists(), Error);
    const std::string good = StorePath();
    SetEnvVar("MAILSTOW_REGISTRY", &good);
}

TEST_F(StoreTest, DefaultPathFollowsTheEnvironment) {
    EXPECT_EQ(DefaultStorePath(), StorePath());
    const char* old = std::getenv("XDG_DATA_HOME");
    // The text is copied because changing the environment can invalidate the pointer getenv
    // returned.
    std::string oldXdg = old ? old : "";
    SetEnvVar("MAILSTOW_REGISTRY", nullptr);
    const std::string xdg = Dir() + "xdg";
    SetEnvVar("XDG_DATA_HOME", &xdg);
    EXPECT_EQ(DefaultStorePath(), xdg + "/mailstow/registry.db");
    // A variable that was not set before is removed again, not left behind as an empty one.
    SetEnvVar("XDG_DATA_HOME", old ? &oldXdg : nullptr);
    const std::string store = StorePath();
    SetEnvVar("MAILSTOW_REGISTRY", &store);
}

TEST_F(StoreTest, TwoProcessesShareOneStore) {
    const std::string path = Dir() + "shared.db";
    OpenRegistryStore(path); // made before either writer starts
    constexpr int kEach = 150;
    // Reports through its result instead of gtest assertions, because a failure recorded in the
    // child would not reach the parent's copy of the test. Only the exit status crosses over.
    auto writer = [&](const char* who) {
        // Opened after the fork, so each process has a connection of its own and inherits none.
        auto store = OpenRegistryStore(path);
        for (int i = 0; i < kEach; ++i) {
            RegKey k;
            // i % 7 spreads the writes over seven keys for each writer, so most CreateKey calls
            // meet a key that already exists. Value names use the whole of i: i = 9 writes child9
            // under child2.
            std::string key = std::string("Shared\\") + who + std::to_string(i % 7);
            if (store->CreateKey(kHkeyCurrentUser, key, kKeyAllAccess, &k) != kErrorSuccess)
                return false;
            std::string v = std::to_string(i);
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
        bool ok = false;
        try {
            ok = writer("child");
        } catch (...) {
        }
        // _exit leaves without running the fixture's teardown or the rest of the test run in the
        // child. The catch above keeps exceptions from escaping into them too.
        _exit(ok ? 0 : 1);
    }
    // The parent writes before it waits, so that both writers can be at work together.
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
    // Two writers with seven keys each make 14. The 300 values below show that neither writer lost
    // or overwrote the other's.
    EXPECT_EQ(keys, 14);
    EXPECT_EQ(values, 2 * kEach);
}

TEST_F(StoreTest, AnotherProcessSeesAWriteAtOnce) {
    const std::string path = Dir() + "seen.db";
    auto reader = OpenRegistryStore(path);
    RegKey root = kHkeyCurrentUser;
    char name[kMaxNameChars];
    std::uint32_t n = kMaxNameChars;
    // The reader looks once before the child writes, so a listing it kept from this moment would
    // make the later check fail.
    EXPECT_EQ(reader->EnumKey(root, 0, name, &n), kErrorNoMoreItems);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto store = OpenRegistryStore(path);
        RegKey k;
        long rc = store->CreateKey(kHkeyCurrentUser, "FromChild", kKeyAllAccess, &k);
        // The child's store is not destroyed on this way out, so the key has to be visible to
        // others by the time CreateKey returns.
        _exit(rc == kErrorSuccess ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    n = kMaxNameChars;
    ASSERT_EQ(reader->EnumKey(root, 0, name, &n), kErrorSuccess);
    EXPECT_EQ(std::string(name), "FromChild");
}

} // namespace
} // namespace mailstow::test

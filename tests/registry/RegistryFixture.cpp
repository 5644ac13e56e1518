/*
 * Gives each registry test a key of its own below HKEY_CURRENT_USER, along with raw reads and
 * writes to inspect it. The helpers that touch the registry go through Prims(), so they act on
 * whichever backend UseRegistry named last. SetUp derives the key's path from the running test's
 * name and clears what is there, and TearDown clears it again. The read and write helpers open and
 * close a handle per call, so bytes written by one are read back through a fresh handle. The
 * ordering helpers turn creation order into the order in which the registry lists values.
 */
#include "RegistryFixture.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mailstow::test {

using namespace reg;

void RegistryFixture::SetUp() {
    ScratchTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Keeps the test's name a single key level: "Backends/Contract.X/Hive" becomes
    // "Backends_Contract.X_Hive". A backslash left in would split the path and change the depth
    // that the nesting test counts from.
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    base_ = "Software\\MailstowTest\\" + name;
    DeleteTree(Prims(), kHkeyCurrentUser, base_);
}

void RegistryFixture::TearDown() {
    // An exception is turned into a test failure here, so that ScratchTest::TearDown still runs.
    try {
        DeleteTree(Prims(), kHkeyCurrentUser, base_);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    ScratchTest::TearDown();
}

// Works depth first, because DeleteKey refuses a key that still has subkeys. A key that cannot be
// opened, such as a missing one, is silently left.
void RegistryFixture::DeleteTree(RegistryPrimitives& p, std::uint32_t root,
                                 const std::string& key) {
    RegKey k;
    if (p.OpenKey(root, key, kKeyRead, &k) != kErrorSuccess)
        return;
    // Names are gathered before the first deletion, since deleting during the listing would shift
    // the indexes EnumKey counts by.
    std::vector<std::string> names;
    char name[kMaxNameChars];
    // Bounded: a backend that never answers 259 fails its tests, not hangs them.
    for (std::uint32_t i = 0; i < 10000; ++i) {
        // Capacity going in, length coming out, so it is reset for each call.
        std::uint32_t n = kMaxNameChars;
        if (p.EnumKey(k, i, name, &n) != kErrorSuccess)
            break;
        if (n == 0) {
            // A subkey without a name would be the key itself again.
            ADD_FAILURE() << "a subkey without a name below " << key;
            break;
        }
        names.emplace_back(name, n);
    }
    p.CloseKey(k);
    for (const auto& n : names)
        DeleteTree(p, root, key + "\\" + n);
    p.DeleteKey(root, key);
}

void RegistryFixture::SetRaw(const std::string& key, const std::string& name, std::uint32_t type,
                             const std::string& bytes) {
    RegKey k;
    ASSERT_EQ(Prims().CreateKey(kHkeyCurrentUser, key, kKeyAllAccess, &k), kErrorSuccess) << key;
    EXPECT_EQ(Prims().SetValue(k, name, type, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               static_cast<std::uint32_t>(bytes.size())),
              kErrorSuccess);
    Prims().CloseKey(k);
}

// Asks twice: a null buffer yields the size, then the bytes are read into a string of that size.
bool RegistryFixture::GetRaw(const std::string& key, const std::string& name, std::uint32_t* type,
                             std::string* bytes) {
    RegKey k;
    if (Prims().OpenKey(kHkeyCurrentUser, key, kKeyRead, &k) != kErrorSuccess)
        return false;
    std::uint32_t size = 0;
    long rc = Prims().QueryValue(k, name, type, nullptr, &size);
    if (rc == kErrorSuccess) {
        bytes->assign(size, '\0');
        rc = Prims().QueryValue(k, name, type, reinterpret_cast<std::uint8_t*>(bytes->data()),
                                &size);
        bytes->resize(size);
    }
    Prims().CloseKey(k);
    return rc == kErrorSuccess;
}

void RegistryFixture::MakeKey(const std::string& key) {
    RegKey k;
    ASSERT_EQ(Prims().CreateKey(kHkeyCurrentUser, key, kKeyAllAccess, &k), kErrorSuccess) << key;
    Prims().CloseKey(k);
}

bool RegistryFixture::HasKey(const std::string& key) {
    RegKey k;
    if (Prims().OpenKey(kHkeyCurrentUser, key, kKeyRead, &k) != kErrorSuccess)
        return false;
    Prims().CloseKey(k);
    return true;
}

namespace {

// Compares byte by byte in upper case; the casts keep bytes above 0x7F from reaching toupper as
// negative numbers, which is undefined.
bool NameLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) <
               std::toupper(static_cast<unsigned char>(y));
    });
}

} // namespace

bool RegistryFixture::ValuesSortedByName() {
#ifdef _WIN32
    // Wine's ntdll exports this function and Windows' own does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::vector<std::string> RegistryFixture::ValueOrder(std::vector<std::string> created) {
    if (ValuesSortedByName())
        std::stable_sort(created.begin(), created.end(), NameLess);
    return created;
}

std::string RegistryFixture::ValueLines(std::vector<std::pair<std::string, std::string>> created) {
    if (ValuesSortedByName())
        std::stable_sort(created.begin(), created.end(),
                         [](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
    std::string out;
    for (const auto& [name, line] : created)
        out += line;
    return out;
}

void SetEnvVar(const std::string& name, const std::string* value) {
#ifdef _WIN32
    // An empty string makes _putenv_s remove the variable, so on Windows an empty value and null
    // come to the same.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}

} // namespace mailstow::test

// The registry primitives' answers, code by code: the store is held to what the
// Windows functions return (run here against the store, under Wine against Windows').
#include "RegistryFixture.h"

#include <cstring>

namespace mailstow::test {
namespace {

using namespace reg;

using PrimitivesTest = RegistryFixture;

const std::uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

TEST_F(PrimitivesTest, ResultCodesOfKeys) {
    auto& p = Prims();
    RegKey k;
    EXPECT_EQ(p.OpenKey(kHkeyCurrentUser, At("Missing"), kKeyRead, &k), kErrorFileNotFound);
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("Missing")), kErrorFileNotFound);
    bool created = false;
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, At("A\\B\\"), kKeyAllAccess, &k, &created),
              kErrorSuccess);
    EXPECT_TRUE(created);
    EXPECT_EQ(p.CloseKey(k), kErrorSuccess);
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, At("a\\b"), kKeyAllAccess, &k, &created),
              kErrorSuccess);
    EXPECT_FALSE(created);
    p.CloseKey(k);
    // An empty subkey opens the key itself again.
    RegKey a, again;
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, At("A"), kKeyRead, &a), kErrorSuccess);
    ASSERT_EQ(p.OpenKey(a, "", kKeyRead, &again), kErrorSuccess);
    char name[kMaxNameChars];
    std::uint32_t chars = kMaxNameChars;
    ASSERT_EQ(p.EnumKey(again, 0, name, &chars), kErrorSuccess);
    EXPECT_EQ(std::string(name, chars), "B");
    chars = 1;
    EXPECT_EQ(p.EnumKey(again, 0, name, &chars), kErrorMoreData);
    chars = kMaxNameChars;
    EXPECT_EQ(p.EnumKey(again, 1, name, &chars), kErrorNoMoreItems);
    p.CloseKey(again);
    p.CloseKey(a);
    // Closing a root does nothing.
    EXPECT_EQ(p.CloseKey(kHkeyCurrentUser), kErrorSuccess);
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("A")), kErrorAccessDenied); // has B
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("a\\b")), kErrorSuccess);
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("A\\B")), kErrorFileNotFound);
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("A")), kErrorSuccess);
}

TEST_F(PrimitivesTest, ResultCodesOfValues) {
    auto& p = Prims();
    RegKey k;
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, Base(), kKeyAllAccess, &k), kErrorSuccess);
    const std::string data(300, 'd');
    ASSERT_EQ(p.SetValue(k, "v", kRegBinary, Bytes(data), 300), kErrorSuccess);
    std::uint8_t buf[100];
    std::uint32_t size = sizeof buf, type = 0;
    EXPECT_EQ(p.QueryValue(k, "V", &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 300u);
    size = 0;
    EXPECT_EQ(p.QueryValue(k, "v", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(type, kRegBinary);
    size = sizeof buf;
    EXPECT_EQ(p.QueryValue(k, "nope", &type, buf, &size), kErrorFileNotFound);
    char name[kMaxNameChars];
    std::uint32_t chars = kMaxNameChars;
    size = sizeof buf;
    EXPECT_EQ(p.EnumValue(k, 0, name, &chars, &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 300u);
    chars = kMaxNameChars;
    EXPECT_EQ(p.EnumValue(k, 0, name, &chars, &type, nullptr, nullptr), kErrorSuccess);
    EXPECT_EQ(std::string(name, chars), "v");
    EXPECT_EQ(type, kRegBinary);
    chars = kMaxNameChars;
    EXPECT_EQ(p.EnumValue(k, 1, name, &chars, nullptr, nullptr, nullptr), kErrorNoMoreItems);
    EXPECT_EQ(p.DeleteValue(k, "nope"), kErrorFileNotFound);
    EXPECT_EQ(p.DeleteValue(k, "V"), kErrorSuccess);
    // No data at all is stored as such; text counted without its terminator gets
    // it, as the byte after the count is one.
    ASSERT_EQ(p.SetValue(k, "empty", kRegSz, nullptr, 0), kErrorSuccess);
    ASSERT_EQ(p.SetValue(k, "bare", kRegSz, Bytes("abc"), 3), kErrorSuccess);
    p.CloseKey(k);
    std::string bytes;
    ASSERT_TRUE(GetRaw(Base(), "empty", &type, &bytes));
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(bytes, "");
    ASSERT_TRUE(GetRaw(Base(), "bare", &type, &bytes));
    EXPECT_EQ(bytes, std::string("abc\0", 4));
}

TEST_F(PrimitivesTest, AccessRightsOfHandles) {
    auto& p = Prims();
    MakeKey(Base());
    RegKey k;
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, Base(), kKeyRead, &k), kErrorSuccess);
    EXPECT_EQ(p.SetValue(k, "x", kRegSz, Bytes("x"), 2), kErrorAccessDenied);
    p.CloseKey(k);
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, Base(), kKeyWrite, &k), kErrorSuccess);
    EXPECT_EQ(p.SetValue(k, "x", kRegSz, Bytes("x"), 2), kErrorSuccess);
    std::uint32_t type, size = 0;
    EXPECT_EQ(p.QueryValue(k, "x", &type, nullptr, &size), kErrorAccessDenied);
    p.CloseKey(k);
}

TEST_F(PrimitivesTest, EnvironmentExpansion) {
    auto& p = Prims();
    const std::string value = "C:\\Data";
    SetEnvVar("MAILSTOW_X", &value);
    char out[64];
    const char* src = "%MAILSTOW_X%\\a;%mailstow_x%;%NoSuchOne%;%%;50%";
    const std::string want = "C:\\Data\\a;C:\\Data;%NoSuchOne%;%%;50%";
    EXPECT_EQ(p.ExpandEnvironment(src, out, sizeof out), want.size() + 1);
    EXPECT_EQ(std::string(out), want);
    // Too small: nothing usable, the size needed.
    EXPECT_EQ(p.ExpandEnvironment(src, out, 4), want.size() + 1);
    SetEnvVar("MAILSTOW_X", nullptr);
}

} // namespace
} // namespace mailstow::test

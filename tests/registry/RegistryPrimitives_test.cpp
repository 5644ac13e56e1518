// The registry primitives' contract, code by code: every backend answers what the
// Windows functions answer. Run on each backend of the platform (the store, a Wine
// prefix's files and a hive here; Windows' own registry under Wine); what only one
// backend has to answer for (its files, locks, path mapping) is tested beside it.
#include "RegistryBackends.h"
#include "RegistryFixture.h"

#include "util/codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace mailstow::test {
namespace {

using namespace reg;

// The pointer lives as long as the string. A temporary, as in Bytes("x"), lasts until the call it
// is passed to returns. The string's data ends in a NUL, so a count one above its length covers
// the terminator: Bytes("x") with 2 is "x" and its NUL.
const std::uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Runs each test once per RegistryBackend. The fixture owns the backend it opens, while
// RegistryFixture merely borrows the pointer for Prims(); a parameter without an open function
// leaves Prims() on the platform's registry.
class Contract : public RegistryFixture, public ::testing::WithParamInterface<RegistryBackend> {
  protected:
    // The base class goes first, so the scratch fixture's own SetUp has run before Dir() is handed
    // to the backend. Until UseRegistry is called, Prims() still means the platform's registry.
    void SetUp() override {
        RegistryFixture::SetUp();
        if (GetParam().open) {
            registry_ = GetParam().open(Dir());
            UseRegistry(registry_.get());
        }
    }
    // The base class deletes the test's key through Prims(), so the backend has to outlive that
    // call. The borrowed pointer is then dropped before the object behind it is destroyed.
    void TearDown() override {
        RegistryFixture::TearDown();
        UseRegistry(nullptr);
        registry_.reset();
    }

    // Windows' registry as Wine gives it to a Windows program.
    bool UnderWine() const {
        // The backend's name does not tell Wine from Windows, so the probe of ntdll is needed as
        // well.
        return GetParam().name == "Win32" && RegistryFixture::ValuesSortedByName();
    }
    // A variable ExpandEnvironment sees, null to remove it.
    void SetVariable(const std::string& name, const std::string* value) {
        // Where the backend expands from this process's environment, the registry is not touched.
        // Otherwise the variable goes into HKCU\Environment, which lies outside Base() and is not
        // cleared by TearDown, so a test has to remove it by passing null.
        if (!GetParam().variablesInRegistry) {
            SetEnvVar(name, value);
            return;
        }
        RegKey k;
        // A failed assertion leaves this helper only; the calling test goes on.
        ASSERT_EQ(Prims().CreateKey(kHkeyCurrentUser, "Environment", kKeyAllAccess, &k),
                  kErrorSuccess);
        if (value)
            EXPECT_EQ(Prims().SetValue(k, name, kRegSz, Bytes(*value),
                                       static_cast<std::uint32_t>(value->size() + 1)),
                      kErrorSuccess);
        else
            Prims().DeleteValue(k, name);
        Prims().CloseKey(k);
    }
    // Subkey or value names of a key, in the order listed.
    std::vector<std::string> Listed(const std::string& key, bool values) {
        // A key that cannot be opened yields the single entry "(no key)", so that a comparison can
        // tell it from a key with an empty list.
        std::vector<std::string> names;
        RegKey k;
        if (Prims().OpenKey(kHkeyCurrentUser, key, kKeyRead, &k) != kErrorSuccess)
            return {"(no key)"};
        char name[kMaxNameChars];
        // Bounded: a backend that never answers 259 must fail, not hang.
        for (std::uint32_t i = 0; i < 10000; ++i) {
            // The call overwrites the capacity with the name's length, so each round starts from
            // the full buffer again.
            std::uint32_t chars = kMaxNameChars;
            const long rc = values
                                ? Prims().EnumValue(k, i, name, &chars, nullptr, nullptr, nullptr)
                                : Prims().EnumKey(k, i, name, &chars);
            if (rc != kErrorSuccess) {
                // Running out of items is the one proper end. Another code is reported with its
                // index, and the names read so far are still returned.
                EXPECT_EQ(rc, kErrorNoMoreItems) << "at " << i;
                break;
            }
            names.emplace_back(name, chars);
        }
        EXPECT_LT(names.size(), 10000u) << "no end to the list";
        Prims().CloseKey(k);
        return names;
    }

  private:
    std::unique_ptr<RegistryPrimitives> registry_;
};

TEST_P(Contract, ResultCodesOfKeys) {
    auto& p = Prims();
    RegKey k;
    EXPECT_EQ(p.OpenKey(kHkeyCurrentUser, At("Missing"), kKeyRead, &k), kErrorFileNotFound);
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("Missing")), kErrorFileNotFound);
    bool created = false;
    // One call makes both A and B, and the trailing separator is accepted. The doubled separator
    // inside a path further down is what gets refused.
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, At("A\\B\\"), kKeyAllAccess, &k, &created),
              kErrorSuccess);
    EXPECT_TRUE(created);
    EXPECT_EQ(p.CloseKey(k), kErrorSuccess);
    // The handle is spent after the first close, so closing it twice is reported rather than
    // ignored.
    EXPECT_EQ(p.CloseKey(k), kErrorInvalidHandle);
    // The same path in lower case finds the existing key, hence created comes back false.
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, At("a\\b"), kKeyAllAccess, &k, &created),
              kErrorSuccess);
    EXPECT_FALSE(created);
    char name[kMaxNameChars];
    std::uint32_t chars = kMaxNameChars;
    EXPECT_EQ(p.EnumKey(k, 0, name, &chars), kErrorNoMoreItems); // no subkeys
    p.CloseKey(k);
    // An empty subkey opens the key itself again.
    RegKey a, again;
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, At("A"), kKeyRead, &a), kErrorSuccess);
    ASSERT_EQ(p.OpenKey(a, "", kKeyRead, &again), kErrorSuccess);
    chars = kMaxNameChars;
    ASSERT_EQ(p.EnumKey(again, 0, name, &chars), kErrorSuccess);
    EXPECT_EQ(std::string(name, chars), "B");
    // The capacity includes the terminator but the returned length does not: "B" needs 2
    // characters of room and is reported as 1, so a capacity of 1 is too small.
    chars = 1;
    EXPECT_EQ(p.EnumKey(again, 0, name, &chars), kErrorMoreData);
    chars = kMaxNameChars;
    EXPECT_EQ(p.EnumKey(again, 1, name, &chars), kErrorNoMoreItems);
    p.CloseKey(again);
    p.CloseKey(a);
    // Closing a root does nothing.
    EXPECT_EQ(p.CloseKey(kHkeyCurrentUser), kErrorSuccess);
    // Wine's own registry makes the key; Windows answers 161.
    if (!UnderWine()) {
        EXPECT_EQ(p.CreateKey(kHkeyCurrentUser, At("A\\\\B"), kKeyAllAccess, &k),
                  kErrorBadPathname);
    }
    // Deletion is not recursive, so A can go only after B has. B is deleted as "a\b" and then
    // looked for as "A\B", which shows that both spellings mean one key.
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("A")), kErrorAccessDenied); // has B
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("a\\b")), kErrorSuccess);
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("A\\B")), kErrorFileNotFound);
    EXPECT_EQ(p.DeleteKey(kHkeyCurrentUser, At("A")), kErrorSuccess);
}

TEST_P(Contract, ResultCodesOfValues) {
    auto& p = Prims();
    RegKey k;
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, Base(), kKeyAllAccess, &k), kErrorSuccess);
    // Three times the size of the buffer below, so that reads into it must fail for lack of room.
    const std::string data(300, 'd');
    ASSERT_EQ(p.SetValue(k, "v", kRegBinary, Bytes(data), 300), kErrorSuccess);
    std::uint8_t buf[100];
    std::uint32_t size = sizeof buf, type = 0;
    // The value was written as "v", so this also checks that names match regardless of case. On
    // failure size still reports the 300 bytes needed, not the 100 offered.
    EXPECT_EQ(p.QueryValue(k, "V", &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 300u);
    // With a null buffer the call is a question about type and size; it succeeds even though the
    // size passed in is 0.
    size = 0;
    EXPECT_EQ(p.QueryValue(k, "v", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(type, kRegBinary);
    size = sizeof buf;
    EXPECT_EQ(p.QueryValue(k, "nope", &type, buf, &size), kErrorFileNotFound);
    char name[kMaxNameChars];
    std::uint32_t chars = kMaxNameChars;
    // Set again because the earlier calls use size for their answers too. The listing follows the
    // same rule as QueryValue: the data does not fit, and size tells what would.
    size = sizeof buf;
    EXPECT_EQ(p.EnumValue(k, 0, name, &chars, &type, buf, &size), kErrorMoreData);
    EXPECT_EQ(size, 300u);
    // Here the name is what lacks room: "v" and its terminator take 2 characters.
    chars = 1;
    EXPECT_EQ(p.EnumValue(k, 0, name, &chars, nullptr, nullptr, nullptr), kErrorMoreData);
    chars = kMaxNameChars;
    EXPECT_EQ(p.EnumValue(k, 0, name, &chars, &type, nullptr, nullptr), kErrorSuccess);
    EXPECT_EQ(std::string(name, chars), "v");
    EXPECT_EQ(type, kRegBinary);
    chars = kMaxNameChars;
    EXPECT_EQ(p.EnumValue(k, 1, name, &chars, nullptr, nullptr, nullptr), kErrorNoMoreItems);
    EXPECT_EQ(p.DeleteValue(k, "nope"), kErrorFileNotFound);
    EXPECT_EQ(p.DeleteValue(k, "V"), kErrorSuccess);
    EXPECT_EQ(p.DeleteValue(k, "v"), kErrorFileNotFound);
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
    // The length is given because a string built from the literal alone would stop at the NUL and
    // hold 3 characters instead of 4.
    EXPECT_EQ(bytes, std::string("abc\0", 4));
}

// Rights belong to the handle and are fixed when it is opened. A write handle does not include
// reading, just as a read handle does not include writing.
TEST_P(Contract, AccessRightsOfHandles) {
    auto& p = Prims();
    MakeKey(Base());
    RegKey k;
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, Base(), kKeyRead, &k), kErrorSuccess);
    EXPECT_EQ(p.SetValue(k, "x", kRegSz, Bytes("x"), 2), kErrorAccessDenied);
    // No value "x" exists yet, so access denied rather than not found shows that the rights are
    // checked before the name is looked up.
    EXPECT_EQ(p.DeleteValue(k, "x"), kErrorAccessDenied);
    p.CloseKey(k);
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, Base(), kKeyWrite, &k), kErrorSuccess);
    EXPECT_EQ(p.SetValue(k, "x", kRegSz, Bytes("x"), 2), kErrorSuccess);
    std::uint32_t type, size = 0;
    // The value exists by now, so the refusal comes from the handle's rights alone.
    EXPECT_EQ(p.QueryValue(k, "x", &type, nullptr, &size), kErrorAccessDenied);
    p.CloseKey(k);
}

// A handle kept while its key is deleted by path answers 1018 to everything but
// its closing; the key made in its place afterwards gets nothing through it.
TEST_P(Contract, HandleToADeletedKeyAnswersKeyDeleted) {
    auto& p = Prims();
    // The key is held through two handles with enough rights for the calls made on them, so an
    // answer of access denied cannot stand in for the expected one.
    RegKey held, readHeld, fresh;
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, At("Old\\Gone"), kKeyAllAccess, &held), kErrorSuccess);
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, At("Old\\Gone"), kKeyRead, &readHeld), kErrorSuccess);
    ASSERT_EQ(p.DeleteKey(kHkeyCurrentUser, At("Old\\Gone")), kErrorSuccess);
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, At("Old\\New"), kKeyAllAccess, &fresh), kErrorSuccess);
    p.CloseKey(fresh);

    EXPECT_EQ(p.SetValue(held, "v", kRegBinary, Bytes("x"), 1), kErrorKeyDeleted);
    EXPECT_EQ(p.DeleteValue(held, "v"), kErrorKeyDeleted);
    RegKey sub;
    EXPECT_EQ(p.CreateKey(held, "Sub", kKeyAllAccess, &sub), kErrorKeyDeleted);
    // An empty subkey would normally reopen the key itself; on a deleted key that fails as well.
    EXPECT_EQ(p.OpenKey(held, "", kKeyRead, &sub), kErrorKeyDeleted);
    std::uint32_t type = 0, size = 0, chars = kMaxNameChars;
    char name[kMaxNameChars];
    EXPECT_EQ(p.QueryValue(readHeld, "v", &type, nullptr, &size), kErrorKeyDeleted);
    EXPECT_EQ(p.EnumKey(readHeld, 0, name, &chars), kErrorKeyDeleted);
    chars = kMaxNameChars;
    EXPECT_EQ(p.EnumValue(readHeld, 0, name, &chars, &type, nullptr, nullptr), kErrorKeyDeleted);
    EXPECT_EQ(p.CloseKey(held), kErrorSuccess);
    EXPECT_EQ(p.CloseKey(readHeld), kErrorSuccess);
    // Neither the value "v" nor the subkey "Sub" tried through the old handle may turn up in the
    // new key.
    EXPECT_EQ(Listed(At("Old\\New"), true), std::vector<std::string>{});
    EXPECT_EQ(Listed(At("Old\\New"), false), std::vector<std::string>{});
}

// Windows nests keys 512 levels deep at most, names a key in 255 characters and a
// value in 16,383.
TEST_P(Contract, WindowsLimitsOnNamesAndDepthAnswerInvalidParameter) {
    if (UnderWine())
        GTEST_SKIP() << "Wine's ANSI registry functions refuse a path of more than 260 "
                        "characters with 234, so its limits cannot be reached through them";
    auto& p = Prims();
    // Repeats a name as nested keys: levels("D", 3) gives "D\D\D".
    const auto levels = [](const char* name, int count) {
        std::string s = name;
        for (int i = 1; i < count; ++i)
            s += std::string("\\") + name;
        return s;
    };
    // Base() is three levels below the root.
    const std::string deep = levels("D", 509);
    struct Case {
        const char* what;
        std::string path;
        long rc;
    };
    // At() adds the three levels of Base(), so 509 levels make 512 and succeed, and one more "\D"
    // makes 513 and fails. The long name is also tried in the middle of a path, since each part
    // has to be checked and not just the last.
    const Case cases[] = {
        {"255-character name", std::string(255, 'k'), kErrorSuccess},
        {"256-character name", std::string(256, 'k'), kErrorInvalidParameter},
        {"256-character name below", "A\\" + std::string(256, 'k') + "\\B", kErrorInvalidParameter},
        {"512 levels", deep, kErrorSuccess},
        {"513 levels", deep + "\\D", kErrorInvalidParameter},
        {"20000 levels", levels("E", 20000), kErrorInvalidParameter},
    };
    for (const auto& c : cases) {
        RegKey k;
        EXPECT_EQ(p.CreateKey(kHkeyCurrentUser, At(c.path), kKeyAllAccess, &k), c.rc) << c.what;
        if (c.rc == kErrorSuccess)
            p.CloseKey(k);
    }
    // Depth counts from the root, whatever handle the path starts from.
    RegKey mid, k;
    // This key exists because the "512 levels" case above made the whole chain. It lies at 3 + 497
    // = 500 levels, so 12 more reach 512 and 13 more reach 513.
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, At(levels("D", 497)), kKeyAllAccess, &mid),
              kErrorSuccess);
    EXPECT_EQ(p.CreateKey(mid, levels("N", 12), kKeyAllAccess, &k), kErrorSuccess);
    p.CloseKey(k);
    EXPECT_EQ(p.CreateKey(mid, levels("N", 13), kKeyAllAccess, &k), kErrorInvalidParameter);
    // Opening beyond the limit is simply not found; the invalid parameter code is expected from
    // creation.
    EXPECT_EQ(p.OpenKey(kHkeyCurrentUser, At(deep + "\\D"), kKeyRead, &k), kErrorFileNotFound);
    p.CloseKey(mid);
}

// Kept apart from the limits on keys, so it also runs under Wine, where that test is skipped.
TEST_P(Contract, ValueNamesEndAt16383Characters) {
    auto& p = Prims();
    RegKey k;
    ASSERT_EQ(p.CreateKey(kHkeyCurrentUser, Base(), kKeyAllAccess, &k), kErrorSuccess);
    EXPECT_EQ(p.SetValue(k, std::string(16383, 'v'), kRegBinary, Bytes("x"), 1), kErrorSuccess);
    EXPECT_EQ(p.SetValue(k, std::string(16384, 'v'), kRegBinary, Bytes("x"), 1),
              kErrorInvalidParameter);
    p.CloseKey(k);
}

TEST_P(Contract, ValuesKeepTheirTypeAndExactBytes) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string bytes;
    };
    using namespace std::string_literals;
    // The s suffix keeps the NULs inside the literals, which a plain C string would cut at the
    // first one. The rows cover bytes after an inner NUL, text above 0x7F, an unexpanded variable,
    // numbers with the top bit set (the dword is 0x8000002A), a type code without a name, empty
    // data and the key's default value, whose name is empty.
    const Case cases[] = {
        {"sz", kRegSz, "J\xfcrgen\0"s},
        {"sz inner nul", kRegSz, "a\0b\0"s},
        {"expand", kRegExpandSz, "%UserProfile%\\M\0"s},
        {"multi", kRegMultiSz, "a\0\x80\0\0"s},
        {"dword", kRegDword, "\x2a\0\0\x80"s},
        {"qword", kRegQword, "\x01\0\0\0\0\0\0\x80"s},
        {"none", kRegNone, "\0\xFF"s},
        {"empty", kRegNone, ""},
        {"binary", kRegBinary, std::string(20000, '\x5a')},
        {"custom", 0x12345, "x"},
        {"", kRegSz, "default\0"s},
    };
    // All values are written before the first is read, so one that overwrote or cut off another
    // would show up.
    for (const auto& c : cases)
        SetRaw(Base(), c.name, c.type, c.bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a type that no row uses, so a backend that leaves it unset fails the
        // comparison.
        std::uint32_t type = 99;
        std::string bytes;
        ASSERT_TRUE(GetRaw(Base(), c.name, &type, &bytes));
        EXPECT_EQ(type, c.type);
        // Compared whole, shown by size: one value is long.
        EXPECT_TRUE(bytes == c.bytes) << bytes.size() << " " << bytes.substr(0, 40);
    }
}

// One name, a second spelling to look it up by, and whether the two should match. The hex forms
// have four upper-case digits each, so comparing them as strings gives the same order as comparing
// the code units.
struct NameCase {
    const char* created;
    const char* other;
    bool same;
    const char* upper; // the UTF-16 forms, as hex
    const char* lower;
};
// The pairs that must not match catch shortcuts in case folding. U+00F7 and U+00D7 lie 0x20 apart
// just like U+00E9 and U+00C9, yet are no case pair. U+00FF goes the other way: its upper case is
// U+0178, far from its own block.
const NameCase kNames[] = {
    {"a", "A", true, "0041", "0061"},
    {"_", "_", true, "005F", "005F"},
    {"\u00e9", "\u00c9", true, "00C9", "00E9"},
    {"\u00fe", "\u00de", true, "00DE", "00FE"},
    {"\u0161", "\u0160", true, "0160", "0161"},
    {"\u0153", "\u0152", true, "0152", "0153"},
    {"\u017e", "\u017d", true, "017D", "017E"},
    {"\u00ff", "\u0178", true, "0178", "00FF"},
    {"\u00f7", "\u00d7", false, "00F7", "00F7"},
    {"\u00df", "SS", false, "00DF", "00DF"},
    {"\u00b5", "M", false, "00B5", "00B5"},
    {"\u20ac", "E", false, "20AC", "20AC"},
};

// Each name of kNames as a subkey and a value of Base(); the names in creation order.
std::vector<std::string> MakeNames(RegistryPrimitives& p, const std::string& base) {
    // The names are converted with ToAnsi before use, and the list returned holds the converted
    // form, so it can be compared directly with what Listed returns.
    RegKey k, sub;
    std::vector<std::string> made;
    EXPECT_EQ(p.CreateKey(kHkeyCurrentUser, base, kKeyAllAccess, &k), kErrorSuccess);
    for (const auto& c : kNames) {
        const std::string name = codec::ToAnsi(c.created);
        EXPECT_EQ(p.CreateKey(k, name, kKeyAllAccess, &sub), kErrorSuccess) << c.created;
        p.CloseKey(sub);
        EXPECT_EQ(p.SetValue(k, name, kRegBinary, Bytes("x"), 1), kErrorSuccess);
        made.push_back(name);
    }
    p.CloseKey(k);
    return made;
}

// Windows compares names by their upper-case UTF-16 form.
TEST_P(Contract, NamesMatchAsWindowsUpperCasesThem) {
    auto& p = Prims();
    MakeNames(p, Base());
    RegKey k, sub;
    ASSERT_EQ(p.OpenKey(kHkeyCurrentUser, Base(), kKeyRead, &k), kErrorSuccess);
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.created);
        const std::string other = codec::ToAnsi(c.other);
        const long want = c.same ? kErrorSuccess : kErrorFileNotFound;
        // Starts as true, so the check below passes only if CreateKey has written false.
        bool created = true;
        EXPECT_EQ(p.OpenKey(k, other, kKeyRead, &sub), want);
        if (c.same) {
            p.CloseKey(sub);
            // Creating under the other spelling must open the existing key instead of adding a
            // second one. It is tried for matching pairs only, as the others would really be
            // created.
            EXPECT_EQ(p.CreateKey(k, other, kKeyRead, &sub, &created), kErrorSuccess);
            EXPECT_FALSE(created);
            p.CloseKey(sub);
        }
        std::uint32_t type, size = 0;
        EXPECT_EQ(p.QueryValue(k, other, &type, nullptr, &size), want);
    }
    p.CloseKey(k);
}

// Subkeys are listed in the order of those forms, values in the order they were
// made (Wine: both by their lower-case forms).
TEST_P(Contract, NamesListInWindowsOrder) {
    // hivex puts a new subkey into the hive's list by an ASCII-only comparison.
    if (GetParam().name == "Hive")
        GTEST_SKIP() << "fault of the Hive backend: subkeys are ordered by ASCII case "
                        "folding only (\"\xe9\" after \"\xdf\"), so the hive's key lists are "
                        "not in the order Windows keeps them";
    const std::vector<std::string> made = MakeNames(Prims(), Base());
    const bool lower = GetParam().namesOrderedByLowerCase;
    // Sorts the names by the form this backend orders by. "a" and "_" show the difference: in
    // upper case 0041 comes before 005F, so "a" is first; in lower case 005F comes before 0061, so
    // "_" is. No two rows share a form, so the name beside it does not decide the order.
    std::vector<std::pair<std::string, std::string>> byForm;
    for (const auto& c : kNames)
        byForm.push_back({lower ? c.lower : c.upper, codec::ToAnsi(c.created)});
    std::sort(byForm.begin(), byForm.end());
    std::vector<std::string> sorted;
    for (const auto& [form, name] : byForm)
        sorted.push_back(name);
    EXPECT_EQ(Listed(Base(), false), sorted);
    EXPECT_EQ(Listed(Base(), true), GetParam().valuesSortedByName ? sorted : made);
}

TEST_P(Contract, EnvironmentExpansion) {
    auto& p = Prims();
    const std::string value = "C:\\Data";
    SetVariable("MAILSTOW_X", &value);
    char out[64];
    // The known variable appears in two spellings and both are replaced. An unknown name keeps its
    // percent signs, and an empty pair and a lone sign stay as they are.
    const char* src = "%MAILSTOW_X%\\a;%mailstow_x%;%NoSuchOne%;%%;50%";
    const std::string want = "C:\\Data\\a;C:\\Data;%NoSuchOne%;%%;50%";
    // The count returned includes the terminator: the expanded text has 36 characters, so 37 is
    // expected, which fits the 64 of the buffer.
    EXPECT_EQ(p.ExpandEnvironment(src, out, sizeof out), want.size() + 1);
    EXPECT_EQ(std::string(out), want);
    // Too small: nothing usable, the size needed.
    EXPECT_EQ(p.ExpandEnvironment(src, out, 4), want.size() + 1);
    // The variable lives outside the test's own key, so it is removed by hand. The checks above
    // are EXPECTs, which let the test get here even after one fails.
    SetVariable("MAILSTOW_X", nullptr);
}

// The backend's name becomes the last part of the test's name, and through it part of Base().
// GoogleTest wants these names unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Backends, Contract, ::testing::ValuesIn(RegistryBackends()),
                         [](const ::testing::TestParamInfo<RegistryBackend>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace mailstow::test

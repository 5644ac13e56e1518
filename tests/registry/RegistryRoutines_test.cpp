// The access layer, held to what the Windows registry functions answer: runs
// against the store here and against the real registry under Wine.
#include "RegistryFixture.h"

#include "util/Error.h"

#include <algorithm>

namespace mailstow::test {
namespace {

using namespace reg;

// Shares two helpers among the cases below: one points the access layer at a key under
// HKEY_CURRENT_USER, the other takes text out of a result.
class LayerTest : public RegistryFixture {
  protected:
    // Sets three fields of a fresh object and returns it by value, so the key need not exist yet
    // and two objects can address one key through different paths or spellings.
    RegistryRoutines At(const std::string& keyRoot, const std::string& subkey = "") {
        RegistryRoutines r;
        r.hKey = kHkeyCurrentUser;
        r.KeyRoot = keyRoot;
        r.Subkey = subkey;
        return r;
    }
    // Uses EXPECT, since ASSERT cannot stand in a function that returns a value. The marker text
    // is returned for a value of another type, because std::get would throw there and end the case
    // early.
    static std::string Str(const RegValue& v) {
        EXPECT_TRUE(IsText(v));
        return IsText(v) ? std::get<std::string>(v) : "<not text>";
    }
};

// A string of one NUL character. Appending the literal "\0" would add nothing, as a C string ends
// at its first NUL; appending this gives the stored terminator, so "root" becomes five bytes.
const std::string kNul(1, '\0');

// An empty Subkey makes KeyRoot itself the key, and an empty value name means the default value.
// The raw query in the middle shows that the layer adds the terminator, which its own read takes
// off again.
TEST_F(LayerTest, EmptySubkeyAddressesKeyRootAndDefaultValue) {
    MakeKey(Base());
    auto r = At(Base());
    EXPECT_TRUE(r.KeyExists());
    EXPECT_TRUE(r.SetRegistryValue("Name", std::string("root"), kRegSz));
    EXPECT_TRUE(r.SetRegistryValue("", std::string("default"), kRegSz));
    EXPECT_EQ(Str(r.GetRegistryValue("Name")), "root");
    EXPECT_EQ(Str(r.GetRegistryValue("")), "default");
    std::uint32_t type;
    std::string bytes;
    ASSERT_TRUE(GetRaw(Base(), "Name", &type, &bytes));
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(bytes, "root" + kNul);

    auto sub = At(Base(), "Child");
    EXPECT_FALSE(sub.KeyExists());
    EXPECT_TRUE(sub.CreateKey());
    EXPECT_TRUE(sub.KeyExists());
    EXPECT_TRUE(sub.SetRegistryValue("X", 7, kRegDword));
    // The child is reached here through KeyRoot alone, which shows that KeyRoot and Subkey are
    // joined into one path and that either split names the same key.
    EXPECT_EQ(std::get<std::int32_t>(At(Base() + "\\Child").GetRegistryValue("X")), 7);
}

// Raw data as some other program wrote it, and what both read operations make of it.
struct Conversion {
    const char* label;
    std::uint32_t type;
    std::string bytes;
    // The listing and the single read differ in places, hence two expectations. A multi string of
    // "a" and "b" is listed as "a,b" but read with a NUL between the parts, and text without data
    // is listed as empty text but read as the default.
    RegValue enumerated;
    ValueKind kind;
    RegValue got; // with the default "dflt"
};

TEST_F(LayerTest, ReadsConvertEveryTypeAsWindowsHandsItOut) {
    const std::string big5000(5000, 'x');
    const std::string big2000(2000, 'y');
    // Bytes with a zero inside are given with a length, since a plain literal would stop there: 01
    // 02 00 00 is little-endian 0x201 and needs all four. FF FF FF FF has no zero and reads as -1.
    // The last three types have no conversion, so they are listed with kind None and read as the
    // default.
    const Conversion cases[] = {
        {"sz", kRegSz, "text" + kNul, std::string("text"), ValueKind::Text, std::string("text")},
        {"sz terminator only", kRegSz, kNul, std::string(""), ValueKind::Text, std::string("")},
        {"sz no data", kRegSz, "", std::string(""), ValueKind::Text, std::string("dflt")},
        {"sz 5000", kRegSz, big5000 + kNul, big5000, ValueKind::Text, big5000},
        {"sz 2000", kRegSz, big2000 + kNul, big2000, ValueKind::Text, big2000},
        {"multi", kRegMultiSz, "a" + kNul + "b" + kNul + kNul, std::string("a,b"), ValueKind::Text,
         std::string("a" + kNul + "b")},
        {"multi first empty", kRegMultiSz, kNul + kNul, std::string(""), ValueKind::Text,
         std::string("dflt")},
        {"dword -1", kRegDword, "\xFF\xFF\xFF\xFF", std::int32_t{-1}, ValueKind::Integer,
         std::int32_t{-1}},
        {"dword", kRegDword, std::string("\x01\x02\x00\x00", 4), std::int32_t{0x201},
         ValueKind::Integer, std::int32_t{0x201}},
        {"binary", kRegBinary, std::string("\x00\x0A\xFF", 3), Bytes{0x00, 0x0A, 0xFF},
         ValueKind::Bytes, Bytes{0x00, 0x0A, 0xFF}},
        {"binary empty", kRegBinary, "", Bytes{}, ValueKind::Bytes, Bytes{}},
        {"qword", kRegQword, std::string(8, '\x01'), RegValue{}, ValueKind::None,
         std::string("dflt")},
        {"none", kRegNone, "abc", RegValue{}, ValueKind::None, std::string("dflt")},
        {"big endian", kRegDwordBigEndian, "\x01\x02\x03\x04", RegValue{}, ValueKind::None,
         std::string("dflt")},
    };
    // Written past the layer, so that stored forms the layer would never produce, such as text
    // without a terminator, are covered too.
    for (const auto& c : cases)
        SetRaw(Base(), c.label, c.type, c.bytes);
    // Written last, behind the types that do not convert, to show that these do not end the
    // listing early.
    SetRaw(Base(), "after", kRegSz, "still here" + kNul);

    auto r = At(Base());
    auto entries = r.EnumRegistryValuesEx(kHkeyCurrentUser, Base());
    // Values that do not convert must still be counted, so each case has its entry and "after"
    // makes one more. The assertion also guards the indexing of order below.
    ASSERT_EQ(entries.size(), std::size(cases) + 1);
    std::vector<std::string> created;
    for (const auto& c : cases)
        created.push_back(c.label);
    created.push_back("after");
    // The order of values depends on the registry the suite runs against, so the fixture turns the
    // order of creation into the one to expect.
    const std::vector<std::string> order = ValueOrder(created);
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].name, order[i]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto e = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& x) { return x.name == c.label; });
        ASSERT_NE(e, entries.end());
        EXPECT_EQ(e->kind, c.kind);
        // Comparing the variants checks the held type along with the content: an integer never
        // equals its text.
        EXPECT_TRUE(e->data == c.enumerated);
        EXPECT_TRUE(r.GetRegistryValue(c.label, std::string("dflt")) == c.got);
    }
    auto after = std::find_if(entries.begin(), entries.end(),
                              [](const auto& x) { return x.name == "after"; });
    ASSERT_NE(after, entries.end());
    EXPECT_EQ(Str(after->data), "still here");
    // A missing value answers the default, or empty without one.
    EXPECT_TRUE(r.GetRegistryValue("missing", 5) == RegValue(5));
    EXPECT_TRUE(IsEmpty(r.GetRegistryValue("missing")));

    // Listed as stored: the same values in the same order, each with the type and
    // bytes a query gives, whatever its size.
    auto raw = r.EnumRegistryValuesRaw(kHkeyCurrentUser, Base());
    ASSERT_EQ(raw.size(), entries.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        SCOPED_TRACE(raw[i].name);
        EXPECT_EQ(raw[i].name, entries[i].name);
        std::uint32_t type = 0;
        std::string bytes;
        ASSERT_TRUE(GetRaw(Base(), raw[i].name, &type, &bytes));
        EXPECT_EQ(raw[i].type, type);
        EXPECT_EQ(raw[i].data, bytes);
        EXPECT_TRUE(r.ValueExists(raw[i].name));
    }
    EXPECT_FALSE(r.ValueExists("missing"));
    EXPECT_TRUE(r.ValueExists("DWORD -1")); // names ignore case
}

TEST_F(LayerTest, ExpandSzIsExpandedOnlyWhenRead) {
    const std::string root = "C:\\WINDOWS";
    SetEnvVar("SystemRoot", &root);
    // Stored raw, with the percent signs as they are. The second variable is not set, to show that
    // an unknown name stays in the text instead of becoming empty.
    SetRaw(Base(), "Path", kRegExpandSz, "%SystemRoot%\\x;%NoSuchVariable%" + kNul);
    auto r = At(Base());
    auto entries = r.EnumRegistryValuesEx(kHkeyCurrentUser, Base());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Str(entries[0].data), "%SystemRoot%\\x;%NoSuchVariable%");
    EXPECT_EQ(Str(r.GetRegistryValue("Path")), "C:\\WINDOWS\\x;%NoSuchVariable%");
    // An expansion far longer than the first buffer still comes back whole.
    std::string longValue(3000, 'v');
    SetEnvVar("MAILSTOW_LONG", &longValue);
    EXPECT_TRUE(r.SetRegistryValue("Long", std::string("%MAILSTOW_LONG%"), kRegExpandSz));
    EXPECT_EQ(Str(r.GetRegistryValue("Long")), longValue);
    SetEnvVar("MAILSTOW_LONG", nullptr);
}

TEST_F(LayerTest, MissingKeyAnswersErrorTextEmptyListsAndFalse) {
    // A missing key and a missing value are told apart: a missing value gives the caller's
    // default, whereas a missing key gives the error text even though a default was passed. The
    // last check shows that the refused write did not create the key on its way.
    auto r = At(Base() + "\\Nowhere");
    EXPECT_FALSE(r.KeyExists());
    EXPECT_EQ(Str(r.GetRegistryValue("x", std::string("dflt"))), kErrorText);
    EXPECT_TRUE(r.EnumRegistryKeys(kHkeyCurrentUser, Base() + "\\Nowhere").empty());
    EXPECT_TRUE(r.EnumRegistryValuesEx(kHkeyCurrentUser, Base() + "\\Nowhere").empty());
    EXPECT_TRUE(r.EnumRegistryValuesRaw(kHkeyCurrentUser, Base() + "\\Nowhere").empty());
    EXPECT_FALSE(r.ValueExists("x"));
    EXPECT_FALSE(r.SetRegistryValue("x", std::string("y"), kRegSz));
    EXPECT_EQ(r.DeleteValue("x"), kErrorFileNotFound);
    EXPECT_FALSE(HasKey(Base() + "\\Nowhere"));
}

TEST_F(LayerTest, SetStoresEachTypeCodeAsWindowsDoes) {
    MakeKey(Base());
    auto r = At(Base());
    struct Case {
        const char* name;
        RegValue value;
        std::uint32_t type;
        std::string bytes;
    };
    // The number 42 is written as the text "42". Multi text gets one terminator at its end and its
    // inner NUL stays, so "a", NUL, "b" is stored in four bytes. A DWORD is stored little-endian:
    // -2 becomes FE FF FF FF, " 12 " loses its blanks and becomes 0C 00 00 00, and &H80000000 is
    // taken as hexadecimal with the top bit set.
    const Case cases[] = {
        {"sz", std::string("abc"), kRegSz, "abc" + kNul},
        {"sz from int", 42, kRegSz, "42" + kNul},
        {"expand", std::string("%X%"), kRegExpandSz, "%X%" + kNul},
        {"multi kept whole", std::string("a" + kNul + "b"), kRegMultiSz, "a" + kNul + "b" + kNul},
        {"binary", Bytes{1, 0, 255}, kRegBinary, std::string("\x01\x00\xFF", 3)},
        {"binary empty", Bytes{}, kRegBinary, ""},
        {"dword", -2, kRegDword, "\xFE\xFF\xFF\xFF"},
        {"dword text", std::string(" 12 "), kRegDword, std::string("\x0C\x00\x00\x00", 4)},
        {"dword hex", std::string("&H80000000"), kRegDword, std::string("\x00\x00\x00\x80", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(r.SetRegistryValue(c.name, c.value, c.type));
        std::uint32_t type;
        std::string bytes;
        ASSERT_TRUE(GetRaw(Base(), c.name, &type, &bytes));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(bytes, c.bytes);
    }
    // Type codes the layer does not write store nothing.
    for (std::uint32_t t : {kRegNone, kRegDwordBigEndian, kRegLink, kRegQword}) {
        EXPECT_FALSE(r.SetRegistryValue("odd", std::string("x"), t));
        std::uint32_t type;
        std::string bytes;
        EXPECT_FALSE(GetRaw(Base(), "odd", &type, &bytes));
    }
    // Values that do not convert raise an error to the caller.
    EXPECT_THROW(r.SetRegistryValue("bad", std::string("abc"), kRegDword), Error);
    // The number is beyond 32 bits, which must raise an error and not store the low bits.
    EXPECT_THROW(r.SetRegistryValue("bad", std::string("9999999999"), kRegDword), Error);
    EXPECT_THROW(r.SetRegistryValue("bad", Bytes{1}, kRegDword), Error);
    EXPECT_THROW(r.SetRegistryValue("bad", std::string("01"), kRegBinary), Error);
    // The four failing calls share one name, so a single look shows that each of them threw before
    // storing anything.
    std::uint32_t type;
    std::string bytes;
    EXPECT_FALSE(GetRaw(Base(), "bad", &type, &bytes));
}

TEST_F(LayerTest, NamesIgnoreCaseAndKeepTheirCase) {
    auto r = At(Base(), "MixedCase");
    ASSERT_TRUE(r.CreateKey());
    EXPECT_TRUE(r.SetRegistryValue("ValueName", std::string("one"), kRegSz));
    auto upper = At(Base(), "MIXEDCASE");
    EXPECT_TRUE(upper.KeyExists());
    EXPECT_EQ(Str(upper.GetRegistryValue("VALUENAME")), "one");
    // Overwriting through another spelling keeps the first spelling and place.
    EXPECT_TRUE(upper.SetRegistryValue("Second", std::string("2"), kRegSz));
    EXPECT_TRUE(upper.SetRegistryValue("valuename", std::string("two"), kRegSz));
    auto entries = r.EnumRegistryValuesEx(kHkeyCurrentUser, Base() + "\\mixedcase");
    ASSERT_EQ(entries.size(), 2u);
    // Where the fixture's order puts "ValueName" decides the index. Had the overwrite moved the
    // value behind "Second", or added a third one, these checks would fail.
    const std::size_t first = ValueOrder({"ValueName", "Second"})[0] == "ValueName" ? 0 : 1;
    EXPECT_EQ(entries[first].name, "ValueName");
    EXPECT_EQ(Str(entries[first].data), "two");
    // Creating a key that exists succeeds and opens it. The listing after it must show one key,
    // still spelled as at its first creation.
    EXPECT_TRUE(At(Base(), "mixedCASE").CreateKey());
    auto keys = r.EnumRegistryKeys(kHkeyCurrentUser, Base());
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], "MixedCase");
}

TEST_F(LayerTest, SubkeysInNameOrderValuesInCreationOrder) {
    auto r = At(Base());
    for (const char* k : {"b", "C", "a", "B2", "{F0}", "10", "9"})
        ASSERT_TRUE(r.CreateKey(k));
    // Names compare character by character without regard to case: "10" comes before "9" because 1
    // is less than 9, "b" before "B2" as its prefix, and the brace after the letters.
    EXPECT_EQ(r.EnumRegistryKeys(kHkeyCurrentUser, Base()),
              (std::vector<std::string>{"10", "9", "a", "b", "B2", "C", "{F0}"}));
    // The empty name is the default value, which takes its place in the order of creation like a
    // named one.
    for (const char* v : {"zeta", "Alpha", "mid", ""})
        ASSERT_TRUE(r.SetRegistryValue(v, std::string(v), kRegSz));
    std::vector<std::string> names;
    for (const auto& e : r.EnumRegistryValuesEx(kHkeyCurrentUser, Base()))
        names.push_back(e.name);
    EXPECT_EQ(names, ValueOrder({"zeta", "Alpha", "mid", ""}));
    // A path with a trailing separator names the same key.
    EXPECT_EQ(r.EnumRegistryKeys(kHkeyCurrentUser, Base() + "\\").size(), 7u);
}

TEST_F(LayerTest, AnsiTextRoundTripsAsUtf8) {
    auto r = At(Base(), "Caf\xC3\xA9"); // "Café"
    ASSERT_TRUE(r.CreateKey());
    // The literal is split before the "e", since a hex escape takes in every hex digit that
    // follows and would swallow that letter.
    EXPECT_TRUE(r.SetRegistryValue("Gr\xC3\xBC\xC3\x9F"
                                   "e",
                                   std::string("\xE2\x82\xAC 5"), kRegSz));
    std::uint32_t type;
    std::string bytes;
    // The fixture's raw query takes Windows-1252 names while the layer takes UTF-8, so the same
    // key is C3 A9 above and E9 here.
    ASSERT_TRUE(GetRaw(Base() + "\\Caf\xE9",
                       "Gr\xFC\xDF"
                       "e",
                       &type, &bytes));
    EXPECT_EQ(bytes, "\x80 5" + kNul); // Windows-1252 on the way to the registry
    // The upper-case spelling turns the two bytes of ü into those of Ü, so ignoring case has to
    // work beyond ASCII.
    EXPECT_EQ(Str(r.GetRegistryValue("GR\xC3\x9C\xC3\x9F"
                                     "E")),
              "\xE2\x82\xAC 5");
    EXPECT_EQ(r.EnumRegistryKeys(kHkeyCurrentUser, Base()),
              std::vector<std::string>{"Caf\xC3\xA9"});
}

TEST_F(LayerTest, DeleteValueAndKey) {
    auto r = At(Base(), "Gone");
    ASSERT_TRUE(r.CreateKey());
    ASSERT_TRUE(r.SetRegistryValue("v", std::string("x"), kRegSz));
    EXPECT_EQ(r.DeleteValue("V"), kErrorSuccess);
    EXPECT_EQ(r.DeleteValue("v"), kErrorFileNotFound);
    // A name passed to CreateKey or DeleteKey counts from KeyRoot, not from Subkey: this makes
    // Inner below the same Gone that the object addresses.
    ASSERT_TRUE(r.CreateKey("Gone\\Inner"));
    EXPECT_NE(r.DeleteKey("Gone"), kErrorSuccess); // still has a subkey
    EXPECT_EQ(r.DeleteKey("Gone\\Inner"), kErrorSuccess);
    EXPECT_EQ(r.DeleteKey("Gone"), kErrorSuccess);
    EXPECT_FALSE(r.KeyExists());
}

TEST_F(LayerTest, TrimNullCutsAtTheFirstNul) {
    // The length keeps the inner NUL in the string. TrimNull shortens its argument as well as
    // returning the text, which is why both are checked.
    std::string s("ab\0cd", 5);
    EXPECT_EQ(RegistryRoutines::TrimNull(s), "ab");
    EXPECT_EQ(s, "ab");
    std::string plain = "plain";
    EXPECT_EQ(RegistryRoutines::TrimNull(plain), "plain");
}

} // namespace
} // namespace mailstow::test

#include "registry/RegistryPrimitives.h"
#include "registry/wine/WineRegFile.h"
#include "util/Error.h"
#include "util/codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mailstow::reg::wine {
namespace {

using codec::Utf16ToBytes;

std::string Text(std::u16string_view s) {
    std::u16string t(s);
    t.push_back(u'\0');
    return Utf16ToBytes(t);
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

struct LineCase {
    const char* line;    // as read
    std::u16string name; // the value's name
    std::uint32_t type;  // and type
    std::string data;    // and bytes as Windows keeps them
    const char* written; // as Wine writes it back ("" for the line itself)
};

class ValueLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ValueLines, ReadAndWriteAsWineDoes) {
    const LineCase& c = GetParam();
    WineValue v;
    ASSERT_TRUE(ParseWineValueLine(c.line, v)) << c.line;
    EXPECT_EQ(v.name, c.name) << c.line;
    EXPECT_EQ(v.type, c.type) << c.line;
    EXPECT_EQ(v.data, c.data) << c.line;
    const std::string written = *c.written ? c.written : c.line;
    EXPECT_EQ(FormatWineValue(v), written + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValueLines,
    ::testing::Values(
        LineCase{R"("Name"="plain")", u"Name", kRegSz, Text(u"plain"), ""},
        LineCase{R"(@="default")", u"", kRegSz, Text(u"default"), ""},
        LineCase{R"(@="")", u"", kRegSz, Text(u""), ""},
        LineCase{R"("Q \"x\""="say \"hi\" in C:\\users\\root\\")", u"Q \"x\"", kRegSz,
                 Text(u"say \"hi\" in C:\\users\\root\\"), ""},
        LineCase{R"("C"="tab\there\nline\r\a\b\e\f\v")", u"C", kRegSz,
                 Text(u"tab\there\nline\r\a\b\x1b\f\v"), ""},
        // Beyond ASCII: \x with as few digits as do, four where a hex digit follows.
        LineCase{R"("Caf\xe9"="\x20ac 5 \x00e9a \xd83c\xdf0e")", u"Caf\u00e9", kRegSz,
                 Text(u"\u20ac 5 \u00e9a \xd83c\xdf0e"), ""},
        // UTF-8 in the file reads as the characters; Wine writes them escaped.
        LineCase{"\"U\"=\"caf\xc3\xa9\"", u"U", kRegSz, Text(u"caf\u00e9"), R"("U"="caf\xe9")"},
        // Octal for other controls; three digits where an octal digit follows.
        LineCase{R"("O"="a\1b\0017")", u"O", kRegSz,
                 Text(u"a\1b\1"
                      u"7"),
                 ""},
        LineCase{R"("D"=dword:0000002a)", u"D", kRegDword, Bytes({0x2a, 0, 0, 0}), ""},
        LineCase{R"("Big"=dword:ffffffff)", u"Big", kRegDword, Bytes({0xff, 0xff, 0xff, 0xff}), ""},
        LineCase{R"("E"=str(2):"%USERPROFILE%\\Mail")", u"E", kRegExpandSz,
                 Text(u"%USERPROFILE%\\Mail"), ""},
        LineCase{R"("M"=str(7):"one\0two\0")", u"M", kRegMultiSz,
                 Utf16ToBytes(std::u16string(u"one\0two\0\0", 9)), ""},
        LineCase{R"("B"=hex:01,02,ff)", u"B", kRegBinary, Bytes({1, 2, 0xff}), ""},
        LineCase{R"("B0"=hex:)", u"B0", kRegBinary, "", ""},
        // Texts without their terminator stay bytes.
        LineCase{R"("X"=hex(2):41,00,42)", u"X", kRegExpandSz, Bytes({0x41, 0, 0x42}), ""},
        LineCase{R"("M7"=hex(7):61,00)", u"M7", kRegMultiSz, Bytes({0x61, 0}), ""},
        // A terminated text given as bytes is written as text.
        LineCase{R"("T"=hex(2):41,00,00,00)", u"T", kRegExpandSz, Text(u"A"), R"("T"=str(2):"A")"},
        LineCase{R"("Q8"=hex(b):01,00,00,00,00,00,00,80)", u"Q8", kRegQword,
                 Bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), ""},
        LineCase{R"("N"=hex(0):)", u"N", kRegNone, "", ""},
        LineCase{R"("L"=hex(6):5c,00)", u"L", kRegLink, Bytes({0x5c, 0}), ""},
        LineCase{R"("W"=dword:00000001)", u"W", kRegDword, Bytes({1, 0, 0, 0}), ""},
        // A DWORD of another length is bytes.
        LineCase{R"("S"=hex(4):01,02)", u"S", kRegDword, Bytes({1, 2}), ""},
        LineCase{R"("Z"=hex(100000):ab)", u"Z", 0x100000u, Bytes({0xab}), ""}));

TEST(ValueLines, OthersAreNoValueLines) {
    for (const char* line :
         {"", "Name=1", R"("unclosed=1)", R"("a"=dword:)", R"("a"=dword:1 x)", R"("a"=hex:1g)",
          R"("a"=hex(2:00)", R"("a"="x" y)", R"~("a"=str(2)"x")~", R"("a")", "[Key] 1"}) {
        WineValue v;
        EXPECT_FALSE(ParseWineValueLine(line, v)) << line;
    }
}

// The lines Wine wraps a long value into, and reads back as one.
TEST(WineFile, LongValuesAreWrappedAndJoined) {
    WineValue v{u"SymbolicLinkValue", kRegLink, std::string(60, '\x5c')};
    const std::string lines = FormatWineValue(v);
    // The first line holds what fits after the name in Wine's 76 columns.
    const std::string first = lines.substr(0, lines.find('\n'));
    EXPECT_EQ(
        first, "\"SymbolicLinkValue\"=hex(6):" + [] {
            std::string s;
            for (int i = 0; i < 17; ++i)
                s += "5c,";
            return s;
        }() + "\\");
    const std::string second =
        lines.substr(first.size() + 1, lines.find('\n', first.size() + 1) - first.size() - 1);
    EXPECT_EQ(second.size(), 2u + 25 * 3 + 1);
    EXPECT_EQ(second.substr(0, 5), "  5c,");

    const std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\n\n[K] "
                             "5\n#time=1dd8d0856389364\n" +
                             lines;
    WineRegFile f = ParseWineRegFile(text, "test");
    ASSERT_EQ(f.root->subkeys.size(), 1u);
    ASSERT_EQ(f.root->subkeys[0]->values.size(), 1u);
    EXPECT_EQ(f.root->subkeys[0]->values[0].data, v.data);
    EXPECT_EQ(WriteWineRegFile(f), text);
}

// A file as Wine writes it: header, keys with their times, a link, a class, a name
// beyond the basic plane, keys that only hold others (no line of their own).
constexpr const char* kSample = R"(WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000

#arch=win64

[AppEvents\\Schemes] 1797389483
#time=1dd8d0856389364
@=""

[Control Panel\\International\\\xd83c\xdf0e\xd83c\xdf0f] 1797389472
#time=1dd8d084fe22a98
"x"="1"

[Identities\\{1A2B}] 1797389500
#time=1dd8d08579f689a
#class="Mail"
"Username"="Main Identity"

[Identities\\{1A2B}\\Software\\Microsoft\\Outlook Express\\5.0] 1797389500
#time=1dd8d08579f689b
"Store Root"=str(2):"%UserProfile%\\Local Settings\\{1A2B}"

[Software\\Classes\\Link] 1797389473
#time=1dd8d0850175cf4
#link
"SymbolicLinkValue"=hex(6):5c,00

[Software\\Empty] 1797389473
#time=1dd8d0850175cf5
)";

TEST(WineFile, ReadsKeysTimesAndLinesOfTheirOwn) {
    WineRegFile f = ParseWineRegFile(kSample, "sample");
    ASSERT_EQ(f.header.size(), 4u);
    EXPECT_EQ(f.header[3], "#arch=win64");
    WineKey* ids = f.root->FindSubkey(u"IDENTITIES");
    ASSERT_NE(ids, nullptr);
    EXPECT_FALSE(ids->listed);
    WineKey* id = ids->FindSubkey(u"{1a2b}");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->modified, 0x1dd8d08579f689aull);
    ASSERT_EQ(id->extras.size(), 1u);
    EXPECT_EQ(id->extras[0], "#class=\"Mail\"");
    WineKey* intl = f.root->FindSubkey(u"Control Panel")->FindSubkey(u"International");
    ASSERT_EQ(intl->subkeys.size(), 1u);
    EXPECT_EQ(intl->subkeys[0]->name, u"\xd83c\xdf0e\xd83c\xdf0f");
    EXPECT_EQ(WriteWineRegFile(f), kSample);
}

// What Wine writes for a user that has no keys yet: the root on a line of its own.
TEST(WineFile, AnEmptyHiveIsItsRootAlone) {
    const std::string empty =
        "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1\n"
        "\n#arch=win64\n\n[] 1797391841\n#time=1dd8d0dd3880052\n";
    WineRegFile f = ParseWineRegFile(empty, "empty");
    EXPECT_TRUE(f.root->subkeys.empty());
    EXPECT_EQ(WriteWineRegFile(f), empty);
    f.root->AddSubkey(u"Software", 0x1dd8d0dd3880052ull);
    EXPECT_EQ(WriteWineRegFile(f).find("[]"), std::string::npos);
}

TEST(WineFile, KeysAreKeptInWinesOrderAndChangedOnesMoveTheirTime) {
    WineRegFile f = ParseWineRegFile(kSample, "sample");
    WineKey& ids = *f.root->FindSubkey(u"Identities");
    ids.AddSubkey(u"{0FF}", 0x1dd8d0900000000ull)
        .values.push_back({u"Username", kRegSz, Text(u"B")});
    ids.AddSubkey(u"{1a2b}", 1); // the same key, in another case
    ASSERT_EQ(ids.subkeys.size(), 2u);
    EXPECT_EQ(ids.subkeys[0]->name, u"{0FF}");
    EXPECT_EQ(ids.subkeys[1]->name, u"{1A2B}");
    const std::string out = WriteWineRegFile(f);
    const std::string added = "\n[Identities\\\\{0FF}] " +
                              std::to_string((0x1dd8d0900000000ull - kTicks1601To1970) / 10000000) +
                              "\n#time=1dd8d0900000000\n\"Username\"=\"B\"\n";
    EXPECT_NE(out.find(added), std::string::npos) << out;
    EXPECT_LT(out.find(added), out.find("[Identities\\\\{1A2B}]"));
}

TEST(WineFile, ForeignAndDamagedFilesAreRefusedNamingTheLine) {
    struct Case {
        const char* text;
        const char* says;
    };
    for (const Case& c : {
             Case{"REGEDIT4\n\n[HKEY_CURRENT_USER\\X]\n", "not a Wine registry file"},
             Case{"", "not a Wine registry file"},
             Case{"WINE REGISTRY Version 2\n\n[A] 1\n\"a\"=dword:zz\n", "line 4"},
             Case{"WINE REGISTRY Version 2\n\"a\"=\"b\"\n[A] 1\n", "line 2"},
             Case{"WINE REGISTRY Version 2\n[A\\\\\\\\B] 1\n", "line 2"},
             Case{"WINE REGISTRY Version 2\n[A 1\n", "line 2"},
         }) {
        try {
            ParseWineRegFile(c.text, "F");
            ADD_FAILURE() << c.text;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

std::string Repeat(const std::string& part, std::size_t times, const std::string& sep = "") {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += (i ? sep : "") + part;
    return out;
}

TEST(WineFile, WhatWindowsCouldNotHoldIsRefusedAndWhatItCouldIsRead) {
    // Windows nests keys 512 levels deep, names a key in 255 characters and a value
    // in 16,383: a file beyond that is crafted, and refused naming its line.
    struct Case {
        const char* what;
        std::string body;
        const char* says; // nullptr: read
    };
    const std::string head = "WINE REGISTRY Version 2\n\n";
    const Case cases[] = {
        {"512 levels", "[" + Repeat("k", 512, "\\\\") + "] 1\n", nullptr},
        {"513 levels", "[" + Repeat("k", 513, "\\\\") + "] 1\n", "deeper than 512 levels"},
        {"200,000 levels", "[" + Repeat("k", 200000, "\\\\") + "] 1\n", "deeper than 512 levels"},
        {"a key name of 255", "[A\\\\" + std::string(255, 'n') + "] 1\n", nullptr},
        {"a key name of 256", "[A\\\\" + std::string(256, 'n') + "] 1\n",
         "longer than 255 characters"},
        {"a value name of 16,383", "[A] 1\n\"" + std::string(16383, 'v') + "\"=\"x\"\n", nullptr},
        {"a value name of 16,384", "[A] 1\n\"" + std::string(16384, 'v') + "\"=\"x\"\n",
         "longer than 16383 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ParseWineRegFile(head + c.body, "F");
            EXPECT_EQ(c.says, nullptr);
        } catch (const Error& e) {
            ASSERT_NE(c.says, nullptr) << e.what();
            const std::string message = e.what();
            EXPECT_NE(message.find(c.says), std::string::npos) << message.substr(0, 200);
            EXPECT_NE(message.find("line "), std::string::npos) << message.substr(0, 200);
        }
    }
}

TEST(WineFile, LargeFilesAreReadInOnePass) {
    // Each of these took minutes when every line looked back over what came before.
    constexpr std::size_t kCount = 60000;
    std::string hex =
        "[Long] 1\n\"blob\"=hex:" +
        Repeat("01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\\\n  ",
               kCount) +
        "ff\n";
    std::string values = "[Many] 1\n";
    for (std::size_t i = kCount; i > 0; --i)
        values += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
    values += "\"V1\"=dword:00000002\n"; // the same name again: the later wins
    std::string keys;
    for (std::size_t i = kCount; i > 0; --i)
        keys += "[Keys\\\\k" + std::to_string(i) + "] 1\n";
    const WineRegFile f =
        ParseWineRegFile("WINE REGISTRY Version 2\n\n" + hex + values + keys, "F");
    const WineKey* blob = f.root->FindSubkey(u"Long");
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(blob->values.size(), 1u);
    EXPECT_EQ(blob->values[0].data.size(), kCount * 24 + 1);
    const WineKey* many = f.root->FindSubkey(u"Many");
    ASSERT_NE(many, nullptr);
    ASSERT_EQ(many->values.size(), kCount);
    EXPECT_EQ(many->values.back().name, u"V1");
    EXPECT_EQ(many->values.back().data, Bytes({2, 0, 0, 0}));
    const WineKey* sub = f.root->FindSubkey(u"Keys");
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->subkeys.size(), kCount);
    // In Wine's order, whatever the file's.
    EXPECT_EQ(sub->subkeys.front()->name, u"k1");
    EXPECT_EQ(sub->subkeys[1]->name, u"k10");
    EXPECT_NE(sub->FindSubkey(u"K59999"), nullptr);
}

TEST(WineFile, ADeepTreeIsTakenApartWithoutRecursion) {
    // Made in memory, beyond what a file may hold: its end must not need a stack
    // as deep as the tree.
    auto root = std::make_shared<WineKey>();
    WineKey* key = root.get();
    for (int i = 0; i < 1000000; ++i)
        key = &key->AddSubkey(u"k", 0);
    std::shared_ptr<WineKey> held = root->subkeys[0]->subkeys[0];
    root.reset();
    // A key a handle still holds keeps what is below it.
    EXPECT_EQ(held->subkeys.size(), 1u);
    held.reset();
}

} // namespace
} // namespace mailstow::reg::wine

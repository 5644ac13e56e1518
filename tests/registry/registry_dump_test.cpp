// Registry dump files: the lines the writer makes and the reader takes, the
// reader's rules, and the cases kept as data in tests/data/registry.
#include "RegistryFixture.h"
#include "support/PeakMemory.h"

#include "registry/registry_dump.h"
#include "util/Error.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

namespace mailstow::test {
namespace {

using namespace reg;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Checks the dump format at three levels. The first tests call DumpKeyLine, DumpValueLine and
// ParseDumpLine on plain strings, with no registry behind them. The DumpTest cases send real keys
// through SaveKey and RestoreKey and look at the stored values, the error texts and the memory
// used. The last part runs a small step language: Run reads a .test file line by line, Words
// splits the line, and Step carries it out against one saver and one dump file that last for the
// whole case, so the steps depend on their order.
const std::string kNul(1, '\0');
const std::string kHead = "Mailstow Registry File\r\n\r\n";
// Left without its closing bracket so that a test can add a subpath before the "]".
const std::string kRoot = "[HKEY_CURRENT_USER\\<%MailstowKeyName%>";

// ---- Lines, without a registry ----

TEST(DumpLines, KeyLinesPutThePlaceholderForTheSavedRootOnly) {
    // savedRoot is the path the dump was started from. When key equals it or lies below it, that
    // leading part is what the placeholder replaces.
    struct Case {
        std::uint32_t root;
        std::string key, savedRoot;
        std::string line;
    };
    const Case cases[] = {
        {kHkeyCurrentUser, "Software\\A", "Software\\A",
         "[HKEY_CURRENT_USER\\<%MailstowKeyName%>]"},
        {kHkeyCurrentUser, "Software\\A\\B", "Software\\A",
         "[HKEY_CURRENT_USER\\<%MailstowKeyName%>\\B]"},
        // Only as the start of the path, and only as a whole name.
        {kHkeyCurrentUser, "A\\Alpha\\A", "A",
         "[HKEY_CURRENT_USER\\<%MailstowKeyName%>\\Alpha\\A]"},
        {kHkeyCurrentUser, "Software\\AB", "Software\\A", "[HKEY_CURRENT_USER\\Software\\AB]"},
        // Compared exactly, letter case included.
        {kHkeyCurrentUser, "software\\a", "Software\\A", "[HKEY_CURRENT_USER\\software\\a]"},
        {kHkeyLocalMachine, "K", "", "[HKEY_LOCAL_MACHINE\\K]"},
        {kHkeyClassesRoot, "K", "K", "[HKEY_CLASSES_ROOT\\<%MailstowKeyName%>]"},
        {kHkeyUsers, "K", "K", "[HKEY_USERS\\<%MailstowKeyName%>]"},
        {kHkeyCurrentConfig, "K", "K", "[HKEY_CURRENT_CONFIG\\<%MailstowKeyName%>]"},
        // A root without a name writes none, and no separator.
        {0x80000004u, "K\\L", "K", "[<%MailstowKeyName%>\\L]"},
        {kHkeyCurrentUser, "Two\r\nLines", "", "[HKEY_CURRENT_USER\\Two  Lines]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " saved from " + c.savedRoot);
        EXPECT_EQ(DumpKeyLine(c.root, c.key, c.savedRoot), c.line);
    }
}

// Each line the writer makes, and what the reader stores from it.
TEST(DumpLines, ValueLinesAndWhatTheReaderMakesOfThem) {
    // The data a row writes and the data it reads back are separate fields because the format
    // loses information: an expandable string comes back as kRegSz, and the parts of a
    // multi-string come back joined by commas.
    struct Case {
        const char* label;
        std::string name;
        std::uint32_t type;
        std::string data;
        std::string line;
        std::uint32_t readType; // 0: the reader passes the line over
        std::string readData;
    };
    // The s suffix keeps NUL bytes inside the literals, which a plain char pointer would cut at
    // the first one. DWORD bytes are little-endian and written as a signed decimal: FE FF FF FF
    // gives -2, and the short 01 02 is 0x0201 = 513, which the reader widens to four bytes.
    const Case cases[] = {
        {"default", "", kRegSz, "Main\0"s, "@=\"Main\"", kRegSz, "Main\0"s},
        {"escapes", "Path", kRegSz, "C:\\Mail\\\"Inbox\"\0"s,
         "\"Path\"=\"C:\\\\Mail\\\\\\\"Inbox\\\"\"", kRegSz, "C:\\Mail\\\"Inbox\"\0"s},
        {"backslash last", "t", kRegSz, "ends\\\0"s, "\"t\"=\"ends\\\\\"", kRegSz, "ends\\\0"s},
        {"no data", "e", kRegSz, "", "\"e\"=\"\"", kRegSz, "\0"s},
        // The enumeration takes the last byte for the terminator.
        {"no terminator", "b", kRegSz, "abc", "\"b\"=\"ab\"", kRegSz, "ab\0"s},
        {"expandable", "x", kRegExpandSz, "%PATH%\0"s, "\"x\"=\"%PATH%\"", kRegSz, "%PATH%\0"s},
        {"multi-string", "m", kRegMultiSz, "a\0b\0\0"s, "\"m\"=\"a,b\"", kRegSz, "a,b\0"s},
        {"line ends", "l", kRegSz, "a\rb\nc\0"s, "\"l\"=\"a b c\"", kRegSz, "a b c\0"s},
        {"dword", "d", kRegDword, "\xFE\xFF\xFF\xFF", "\"d\"=dword:-2", kRegDword,
         "\xFE\xFF\xFF\xFF"},
        {"lowest dword", "d", kRegDword, "\0\0\0\x80"s, "\"d\"=dword:-2147483648", kRegDword,
         "\0\0\0\x80"s},
        {"highest dword", "d", kRegDword, "\xFF\xFF\xFF\x7F", "\"d\"=dword:2147483647", kRegDword,
         "\xFF\xFF\xFF\x7F"},
        {"short dword", "d", kRegDword, "\x01\x02", "\"d\"=dword:513", kRegDword, "\x01\x02\0\0"s},
        {"default dword", "", kRegDword, "\x05\0\0\0"s, "@=dword:5", kRegDword, "\x05\0\0\0"s},
        {"bytes", "h", kRegBinary, "\0\x7F\x80\xFF"s, "\"h\"=hex:00,7F,80,FF", kRegBinary,
         "\0\x7F\x80\xFF"s},
        {"no bytes", "h", kRegBinary, "", "\"h\"=hex:", kRegBinary, ""},
        {"qword", "q", kRegQword, std::string(8, '\1'), "\"q\"=", 0, ""},
        {"none", "n", kRegNone, "x", "\"n\"=", 0, ""},
        {"big-endian dword", "n", kRegDwordBigEndian, "\0\0\0\1"s, "\"n\"=", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string line = DumpValueLine(c.name, c.type, c.data);
        EXPECT_EQ(line, c.line);
        // "Target" is the path put in for the placeholder. No line in this table holds the
        // placeholder, so it has no effect here.
        DumpLine read = ParseDumpLine(line, "Target");
        if (c.readType == 0) {
            EXPECT_EQ(read.kind, DumpLine::Kind::Skipped);
            continue;
        }
        EXPECT_EQ(read.kind, DumpLine::Kind::Value);
        EXPECT_EQ(read.name, c.name);
        EXPECT_EQ(read.type, c.readType);
        EXPECT_EQ(read.data, c.readData);
    }
}

TEST(DumpLines, WhatTheReaderTakesFromEachLine) {
    using Kind = DumpLine::Kind;
    // The defaults let a row stop after its kind, as the Skipped rows do. The key field changes
    // its meaning with the kind, so the switch below decides what it is compared with.
    struct Case {
        std::string line;
        Kind kind;
        std::string key = {}; // Key: its path; Value: its name; Bad: a word of the problem
        std::uint32_t type = 0;
        std::string data = {};
    };
    // For a key line the placeholder is replaced first and the first name dropped after that. With
    // "Software\Copy" as the target, "<%MailstowKeyName%>\Sub" turns into "Software\Copy\Sub" and
    // then "Copy\Sub". For DWORDs, eleven characters, the length of -2147483648, are still taken
    // as a number and may fail on range, while the row with twelve fails as no number. Hex items
    // may have leading zeros, so 000000FF is one byte.
    const Case cases[] = {
        // Key lines: the placeholder replaced wherever it stands, the root's name dropped.
        {"[HKEY_CURRENT_USER\\<%MailstowKeyName%>]", Kind::Key, "Software\\Copy"},
        {"[HKEY_CURRENT_USER\\<%MailstowKeyName%>\\Rules\\Old]", Kind::Key,
         "Software\\Copy\\Rules\\Old"},
        {"[HKEY_LOCAL_MACHINE\\Software\\X]", Kind::Key, "Software\\X"},
        {"[HKCU\\<%MailstowKeyName%>\\<%MailstowKeyName%>]", Kind::Key,
         "Software\\Copy\\Software\\Copy"},
        {"[HKEY_CURRENT_USER\\<%mailstowkeyname%>]", Kind::Key, "<%mailstowkeyname%>"},
        // A dump of a root without a name loses its first name instead.
        {"[<%MailstowKeyName%>\\Sub]", Kind::Key, "Copy\\Sub"},
        {"[HKEY_CURRENT_USER]", Kind::Key, "HKEY_CURRENT_USER"},
        // Whatever stands between the first and the last character.
        {"[abc", Kind::Key, "ab"},
        // Values: escapes undone on the whole rest of the line, name included.
        {"\"Path\"=\"C:\\\\Mail\\\\\\\"Inbox\\\"\"", Kind::Value, "Path", kRegSz,
         "C:\\Mail\\\"Inbox\"\0"s},
        {"\"a\\\\b\"=\"x\"", Kind::Value, "a\\b", kRegSz, "x\0"s},
        {"@=\"a\\\\b\"", Kind::Value, "", kRegSz, "a\\b\0"s},
        {"@=dword:5", Kind::Value, "", kRegDword, "\x05\0\0\0"s},
        {"\"d\"=\"\"", Kind::Value, "d", kRegSz, "\0"s},
        {"\"x\"=dword:0012", Kind::Value, "x", kRegDword, "\x0C\0\0\0"s},
        {"\"x\"=dword:-0", Kind::Value, "x", kRegDword, "\0\0\0\0"s},
        {"\"h\"=hex:1,a,Ff", Kind::Value, "h", kRegBinary, "\x01\x0A\xFF"},
        {"\"h\"=hex:000000FF", Kind::Value, "h", kRegBinary, "\xFF"},
        {"\"h\"=hex:", Kind::Value, "h", kRegBinary, ""},
        // The prefixes are not read, only skipped.
        {"\"h\"=hxxx01", Kind::Value, "h", kRegBinary, "\x01"},
        {"\"d\"=dxxxxx7", Kind::Value, "d", kRegDword, "\x07\0\0\0"s},
        // Lines passed over.
        {"", Kind::Skipped},
        {"\"a\"", Kind::Skipped},
        {"@=", Kind::Skipped},
        {"\"q\"=", Kind::Skipped},
        {"\"b\"=x1", Kind::Skipped},
        {"\"c\"=zz", Kind::Skipped},
        {"\"e\"=h", Kind::Skipped},
        {"\"no closing quote", Kind::Skipped},
        {"; a comment", Kind::Skipped},
        {"Windows Registry Editor Version 5.00", Kind::Skipped},
        {" \"v\"=\"1\"", Kind::Skipped},
        // A quote in a name ends the name there.
        {"\"na\\\"me\"=\"v\"", Kind::Skipped},
        // Data the reader refuses.
        {"\"x\"=hex:01,0G", Kind::Bad, "hex"},
        {"\"x\"=hex:100", Kind::Bad, "hex"},
        {"\"x\"=hex:01,,02", Kind::Bad, "hex"},
        {"\"x\"=hex:,", Kind::Bad, "hex"},
        {"\"x\"=hex:01,", Kind::Bad, "hex"},
        {"\"x\"=hex:-1", Kind::Bad, "hex"},
        {"\"x\"=hex:000000100", Kind::Bad, "hex"},
        {"\"x\"=hexadecimal", Kind::Bad, "hex"},
        {"\"x\"=dword:2147483648", Kind::Bad, "range"},
        {"\"x\"=dword:-2147483649", Kind::Bad, "range"},
        {"\"x\"=dword:99999999999", Kind::Bad, "range"},
        {"\"x\"=dword:123456789012", Kind::Bad, "number"},
        {"\"x\"=dword:abc", Kind::Bad, "number"},
        {"\"x\"=dword:+1", Kind::Bad, "number"},
        {"\"x\"=dword: 1", Kind::Bad, "number"},
        {"\"x\"=dword:-", Kind::Bad, "number"},
        {"\"x\"=dword:", Kind::Bad, "number"},
        {"\"x\"=dw", Kind::Bad, "number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DumpLine d = ParseDumpLine(c.line, "Software\\Copy");
        // Fatal, because the fields compared below have a meaning only for the right kind. It ends
        // the whole test, so the rows after a mismatch are not tried.
        ASSERT_EQ(d.kind, c.kind);
        switch (c.kind) {
        case Kind::Key:
            EXPECT_EQ(d.keyPath, c.key);
            break;
        case Kind::Value:
            EXPECT_EQ(d.name, c.key);
            EXPECT_EQ(d.type, c.type);
            EXPECT_EQ(d.data, c.data);
            break;
        case Kind::Bad:
            // Must stay fatal and come first: the next line builds a std::string from the pointer,
            // which is undefined for null.
            ASSERT_NE(d.problem, nullptr);
            EXPECT_NE(std::string(d.problem).find(c.key), std::string::npos) << d.problem;
            break;
        case Kind::Skipped:
            break;
        }
    }
}

TEST(DumpLines, HeaderAndNamesTheFormatCarries) {
    // Spaces around the header are ignored, but a tab is not, and the inner spacing and the letter
    // case must match exactly.
    struct Header {
        const char* line;
        bool header;
    } headers[] = {
        {"Mailstow Registry File", true},
        {"   Mailstow Registry File  ", true},
        {"\tMailstow Registry File", false},
        {"MAILSTOW Registry File", false},
        {"Mailstow Registry File x", false},
        {"Mailstow  Registry File", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& h : headers)
        EXPECT_EQ(IsDumpHeader(h.line), h.header) << "'" << h.line << "'";
    // The reader undoes escapes in names as well, so a doubled backslash would come back as a
    // single one, and a quote would end the name early. A single backslash before an ordinary
    // character survives.
    struct Name {
        std::string name;
        bool carried;
    } names[] = {
        {"", true},
        {"plain", true},
        {"one\\backslash", true},
        {"\\lead", true},
        {"two\\\\in a row", false},
        {"ends in\\", false},
        {"quo\"te", false},
        {"line\nend", false},
        {"line\rend", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(DumpCarriesName(n.name), n.carried) << n.name;
}

// ---- Dumps of the registry ----

class DumpTest : public RegistryFixture {
  protected:
    // Each call gives a new object rooted in the current user's hive, so properties left by an
    // earlier save or restore don't reach the next one.
    RegistryRoutines Reg(const std::string& keyRoot = "") {
        RegistryRoutines r;
        r.hKey = kHkeyCurrentUser;
        r.KeyRoot = keyRoot;
        return r;
    }
    // Saves Base()\rel and returns the file's bytes.
    std::string Save(const std::string& rel) {
        // The same file name serves each call and the last argument of SaveKey asks for no
        // appending, so a second Save in one test replaces the first dump.
        std::string file = Dir() + "dump.bkr";
        RegistryRoutines r = Reg(At(rel));
        EXPECT_TRUE(r.SaveKey(At(rel), file, kHkeyCurrentUser, true, false));
        return ReadFile(file);
    }
    bool Restore(const std::string& bytes, const std::string& targetRel) {
        // An Error thrown by RestoreKey passes through to the caller. The returned false means the
        // file was refused without one.
        std::string file = WriteFile("in.bkr", bytes);
        RegistryRoutines r = Reg();
        return r.RestoreKey(At(targetRel), file, kHkeyCurrentUser);
    }
    std::string Raw(const std::string& rel, const std::string& name, std::uint32_t* type) {
        std::string bytes;
        // EXPECT and not ASSERT, because googletest's fatal assertions need a function that
        // returns void. After a failure the caller still gets the string, so its own comparison
        // usually fails too.
        EXPECT_TRUE(GetRaw(At(rel), name, type, &bytes)) << rel << " " << name;
        return bytes;
    }
    // Every key and value below a key, as text, for comparing whole subtrees.
    std::string Snapshot(const std::string& key) {
        // The full path goes into the text, so two snapshots can match only when they are taken of
        // the same key, as before and after a second restore.
        RegistryRoutines r;
        std::string out = "[" + key + "]";
        for (const auto& e : r.EnumRegistryValuesEx(kHkeyCurrentUser, key)) {
            std::uint32_t type = 0;
            std::string bytes;
            // Fetches the stored bytes again by name, because the enumeration treats the last byte
            // of a string as its terminator and would hide a difference there.
            GetRaw(key, e.name, &type, &bytes);
            out += e.name + "=" + std::to_string(type) + ":" + bytes + ";";
        }
        for (const auto& k : r.EnumRegistryKeys(kHkeyCurrentUser, key))
            out += Snapshot(key + "\\" + k);
        return out;
    }
};

TEST_F(DumpTest, SaveAndRestoreLeaveTheirPropertiesAsDocumented) {
    // The terminator is added as a separate string because "x\0" passed as a plain literal would
    // end at the x.
    SetRaw(At("Settings"), "v", kRegSz, "x" + kNul);
    MakeKey(At("Settings\\Rules\\Old"));
    std::string file = Dir() + "props.bkr";
    RegistryRoutines r = Reg();
    // The trailing separator is there on purpose: the check below expects it to be gone from
    // Subkey.
    ASSERT_TRUE(r.SaveKey(At("Settings") + "\\", file, kHkeyCurrentUser, true, false));
    // The saved root, without its trailing separator.
    EXPECT_EQ(r.Subkey, At("Settings"));

    // The three properties start with wrong values so that the checks after the restore prove that
    // RestoreKey overwrites each of them.
    RegistryRoutines back = Reg("ignored");
    back.hKey = kHkeyLocalMachine;
    back.Subkey = "ignored";
    // The separators at both ends of the target must be ignored. The dump was taken from
    // "Settings", so values arriving under "Copy" show that the placeholder was replaced by the
    // new path.
    ASSERT_TRUE(back.RestoreKey("\\" + At("Copy") + "\\", file, kHkeyCurrentUser));
    EXPECT_EQ(back.hKey, kHkeyCurrentUser);
    EXPECT_EQ(back.Subkey, "");
    // The last key line read.
    EXPECT_EQ(back.KeyRoot, At("Copy\\Rules\\Old"));
    std::uint32_t type = 0;
    EXPECT_EQ(Raw("Copy", "v", &type), "x" + kNul);
    EXPECT_EQ(type, kRegSz);
    EXPECT_TRUE(HasKey(At("Copy\\Rules\\Old")));
}

TEST_F(DumpTest, OnlyAFileThatBeginsWithTheHeaderIsRead) {
    const std::string body = "[HKEY_CURRENT_USER\\<%MailstowKeyName%>]\r\n\"v\"=\"1\"\r\n";
    // The label doubles as the name of the target key, so each row restores into a key of its own
    // and the labels must stay distinct.
    struct Case {
        const char* label;
        std::string file;
        bool accepted;
    };
    const Case cases[] = {
        {"plain", "Mailstow Registry File\r\n" + body, true},
        {"spaces", "   Mailstow Registry File  \r\n" + body, true},
        {"lf only", "Mailstow Registry File\n" + body, true},
        {"letter case", "MAILSTOW Registry File\r\n" + body, false},
        {"regedit", "REGEDIT4\r\n" + body, false},
        {"header later", "\r\nMailstow Registry File\r\n" + body, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Restore(c.file, c.label), c.accepted);
        // Besides the returned flag, a refused file must leave nothing behind, not even the target
        // key.
        EXPECT_EQ(HasKey(At(c.label)), c.accepted);
    }
    RegistryRoutines r = Reg();
    // A file that can't be found gives false and not an Error.
    EXPECT_FALSE(r.RestoreKey(At("x"), Dir() + "no such file", kHkeyCurrentUser));
}

TEST_F(DumpTest, BadDataNamesTheLineAndStopsThere) {
    // One row for each way the data can be wrong: a bad digit, a byte above FF, empty items, a
    // number just outside the signed 32-bit range, and text that is no number or is absent.
    const char* bad[] = {"hex:01,0G",        "hex:100",           "hex:01,,02", "hex:,",
                         "dword:2147483648", "dword:-2147483649", "dword:abc",  "dword:"};
    for (const char* data : bad) {
        SCOPED_TRACE(data);
        std::string file = WriteFile("bad.bkr", "Mailstow Registry File\r\n\r\n" + kRoot +
                                                    "]\r\n\"before\"=dword:1\r\n\"bad\"=" + data +
                                                    "\r\n\"after\"=dword:2\r\n");
        RegistryRoutines r = Reg();
        try {
            r.RestoreKey(At("Bad"), file, kHkeyCurrentUser);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Line 5"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(data), std::string::npos) << e.what();
        }
        std::uint32_t type;
        std::string bytes;
        // The restore isn't undone on an error: what came before the bad line stays stored, and
        // nothing from that line on is.
        EXPECT_TRUE(GetRaw(At("Bad"), "before", &type, &bytes));
        EXPECT_FALSE(GetRaw(At("Bad"), "bad", &type, &bytes));
        EXPECT_FALSE(GetRaw(At("Bad"), "after", &type, &bytes));
        // The next round uses the same key. Without this, its check for "before" could be met by
        // the value this round left.
        DeleteTree(Prims(), kHkeyCurrentUser, At("Bad"));
    }
}

TEST_F(DumpTest, RestoringTwiceEqualsRestoringOnce) {
    SetRaw(At("S"), "v", kRegSz, "x" + kNul);
    SetRaw(At("S\\K\\L"), "w", kRegBinary, "\x01\x02");
    std::string dump = Save("S");
    // The target begins with one value the dump lacks and one it holds with another type, so the
    // first restore has to keep the one and replace both type and data of the other.
    SetRaw(At("T"), "kept", kRegSz, "old" + kNul);
    SetRaw(At("T"), "v", kRegDword, std::string(4, '\0'));
    ASSERT_TRUE(Restore(dump, "T"));
    std::string once = Snapshot(At("T"));
    ASSERT_TRUE(Restore(dump, "T"));
    EXPECT_EQ(Snapshot(At("T")), once);
    std::uint32_t type = 0;
    EXPECT_EQ(Raw("T", "kept", &type), "old" + kNul); // the reader never deletes
    EXPECT_EQ(Raw("T", "v", &type), "x" + kNul);
}

TEST_F(DumpTest, UnwritableDumpRaisesAnError) {
    // A plain file stands where the path needs a folder, so opening the dump fails whatever rights
    // the test runs with.
    WriteFile("plain", "x");
    RegistryRoutines r = Reg();
    EXPECT_THROW(r.SaveKey(At("Any"), Dir() + "plain/dump.bkr", kHkeyCurrentUser, true, false),
                 Error);
}

TEST_F(DumpTest, LongValueNamesAreSavedAndNoValueIsDropped) {
    // 16383 characters is the longest value name Windows allows. The short names on both sides
    // show that a long one neither ends the listing nor hides its neighbours.
    const std::vector<std::string> names = {"first", std::string(300, 'n'), std::string(16383, 'm'),
                                            "last"};
    // Each value gets its own first byte, '1' to '4', so a mix-up between names would show in the
    // data.
    for (std::size_t i = 0; i < names.size(); ++i)
        SetRaw(At("Long"), names[i], kRegDword, std::string(1, char('1' + i)) + "\0\0\0"s);
    RegistryRoutines r;
    std::vector<std::string> listed;
    for (const auto& e : r.EnumRegistryValuesEx(kHkeyCurrentUser, At("Long")))
        listed.push_back(e.name);
    // The order in which values are listed depends on the registry under test, so the names go
    // through ValueOrder before they are compared.
    EXPECT_EQ(listed, ValueOrder(names));
    ASSERT_TRUE(Restore(Save("Long"), "Copy"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::uint32_t type = 0;
        EXPECT_EQ(Raw("Copy", names[i], &type), std::string(1, char('1' + i)) + "\0\0\0"s)
            << names[i].size();
    }
}

TEST_F(DumpTest, ValueNamesTheFileCannotCarryFailTheSaveNamingThem) {
    struct Case {
        std::string name;
        bool carried;
    };
    // Each name that can't be carried has four harmless characters in front, which the check on
    // the message looks for. That avoids depending on how the message shows quotes or line ends.
    const Case cases[] = {
        {"one\\backslash", true}, {"quote\"inside", false}, {"two\\\\backslashes", false},
        {"ends in\\", false},     {"line\r\nend", false},   {std::string(200, 'q') + "\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the value of the round before. A refused name left in the key would make the
        // next save fail for the wrong reason.
        DeleteTree(Prims(), kHkeyCurrentUser, At("Odd"));
        SetRaw(At("Odd"), c.name, kRegSz, "x" + kNul);
        RegistryRoutines r = Reg(At("Odd"));
        std::string file = Dir() + "odd.bkr";
        if (c.carried) {
            ASSERT_TRUE(r.SaveKey(At("Odd"), file, kHkeyCurrentUser, true, false));
            ASSERT_TRUE(Restore(ReadFile(file), "OddCopy"));
            std::uint32_t type = 0;
            EXPECT_EQ(Raw("OddCopy", c.name, &type), "x" + kNul);
            continue;
        }
        try {
            r.SaveKey(At("Odd"), file, kHkeyCurrentUser, true, false);
            ADD_FAILURE() << "saved";
        } catch (const Error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find(c.name.substr(0, 4)), std::string::npos) << m;
            // Keeps the message short even for the name of 201 characters.
            EXPECT_LT(m.size(), 500u) << m;
        }
    }
}

TEST_F(DumpTest, KeyPathsBeyondWindowsLimitsFailFastNamingTheLine) {
    // 20000 levels of a one-letter name make a path of 40000 characters, while Windows allows a
    // tree 512 levels deep.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "\\E";
    // A single name of 256 characters, one more than the 255 Windows allows for a key name.
    const std::string paths[] = {deep, "\\" + std::string(256, 'k')};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.size());
        std::string file = WriteFile("deep.bkr", kHead + kRoot + path + "]\r\n\"v\"=dword:1\r\n");
        RegistryRoutines r = Reg();
        try {
            r.RestoreKey(At("Deep"), file, kHkeyCurrentUser);
            ADD_FAILURE() << "restored";
        } catch (const Error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find("Line 3"), std::string::npos) << m;
            EXPECT_LT(m.size(), 500u) << m;
        }
        // The path is refused before any part of it is made, so not even the target key exists.
        EXPECT_FALSE(HasKey(At("Deep")));
    }
}

TEST_F(DumpTest, ALongBadLineIsQuotedByItsStartOnly) {
    // 200000 items of three characters make a line of about 600000, with the fault at its very
    // end. The reader has to go through all of it before it can complain.
    std::string hex;
    for (int i = 0; i < 200000; ++i)
        hex += "01,";
    const std::string line = "\"big\"=hex:" + hex + "ZZ";
    std::string file = WriteFile("long.bkr", kHead + kRoot + "]\r\n" + line + "\r\n");
    RegistryRoutines r = Reg();
    try {
        r.RestoreKey(At("Big"), file, kHkeyCurrentUser);
        ADD_FAILURE() << "restored";
    } catch (const Error& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("Line 4"), std::string::npos) << m.substr(0, 300);
        // The quotation is the first 80 characters of the line followed by three dots, so the
        // faulty "ZZ" itself doesn't appear.
        EXPECT_NE(m.find(line.substr(0, 80) + "..."), std::string::npos) << m.substr(0, 300);
        // The limit grows with the length of the test folder's path, which leaves room for a file
        // name in the message.
        EXPECT_LT(m.size(), 300u + Dir().size());
    }
}

// Lines are read one at a time: a line end that straddles two reads of the
// file is one line end, and the numbers in messages stay right beyond it.
TEST_F(DumpTest, LineEndsAcrossTheReadersBufferKeepTheLineNumbers) {
    // Counted from zero, 65535 and 131071 are the last bytes of the first and second 64 KiB, so
    // the CR and its LF fall on different sides of the boundary. With 65536 the CR is the first
    // byte after it.
    for (std::size_t crAt : {65535u, 65536u, 131071u}) {
        SCOPED_TRACE(crAt);
        std::string bytes = kHead + kRoot + "]\r\n";
        // Counts the lines written so far, starting with the header, the empty line and the key
        // line.
        std::size_t lines = 3;
        // A pad line is 11 bytes, so the loop stops with 30 to 40 bytes left before crAt. The
        // filler needs 6 of them for its name and quotes, so the subtraction below can't go under
        // zero.
        while (bytes.size() + 40 < crAt) {
            bytes += "\"pad\"=\"x\"\r\n";
            ++lines;
        }
        // One value line whose CR falls at crAt.
        std::string filler = "\"v\"=\"" + std::string(crAt - bytes.size() - 6, 'y') + "\"";
        bytes += filler + "\r\n";
        // Proves the arithmetic above: the filler ends just before crAt, and the CR and LF follow
        // it. If the pad line or the margin changes, this fails before a misplaced line end could
        // make the test meaningless.
        ASSERT_EQ(bytes.size(), crAt + 2);
        // A bad number right behind the boundary, used to make the reader report which line it
        // thinks it is on.
        bytes += "\"n\"=dword:12x\r\n";
        std::string file = WriteFile("straddle.bkr", bytes);
        RegistryRoutines r = Reg();
        try {
            r.RestoreKey(At("Straddle"), file, kHkeyCurrentUser);
            ADD_FAILURE() << "restored";
        } catch (const Error& e) {
            // The filler is line lines + 1 and the bad one lines + 2. Counting the split CR and LF
            // as two ends would give one more. The space after the number keeps 12 from matching
            // the start of 123.
            EXPECT_NE(std::string(e.what()).find("Line " + std::to_string(lines + 2) + " "),
                      std::string::npos)
                << e.what();
        }
        std::uint32_t type = 0;
        // The filler has 6 characters besides its text, and the stored string gains a terminator,
        // so the data is 5 shorter than the line. No byte was lost or added at the boundary.
        EXPECT_EQ(Raw("Straddle", "v", &type).size(), filler.size() - 5);
    }
}

// A line is held to kMaxDumpLineBytes, on both sides: the writer does not save
// a value whose line would be longer, and the reader refuses such a line
// instead of holding it.
TEST_F(DumpTest, LinesAreHeldToTheirLimit) {
    const std::string head = "\"t\"=\"";
    // With the 5 characters of head and the closing quote, the line is exactly kMaxDumpLineBytes
    // long. The line end doesn't count.
    const std::string fits(kMaxDumpLineBytes - head.size() - 1, 'a');
    EXPECT_TRUE(Restore(kHead + kRoot + "]\r\n" + head + fits + "\"\r\n", "Fits"));
    std::uint32_t type = 0;
    EXPECT_EQ(Raw("Fits", "t", &type), fits + kNul);

    // The first line is one character over the limit. The second comes after an empty line and is
    // 3 MiB of text that is no value at all: a short line like it would be passed over, but the
    // limit applies to it too.
    for (const std::string& line : {head + fits + "a\"", "\r\n" + std::string(3 << 20, 'z')}) {
        try {
            Restore(kHead + kRoot + "]\r\n" + line + "\r\n", "TooLong");
            ADD_FAILURE() << "restored";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("a line longer than " +
                                                 std::to_string(kMaxDumpLineBytes) + " bytes"),
                      std::string::npos)
                << std::string(e.what()).substr(0, 300);
        }
    }

    // Binary data takes three characters a byte on its line.
    SetRaw(At("Big"), "blob", kRegBinary, std::string(kMaxDumpLineBytes / 3, '\x7f'));
    RegistryRoutines r = Reg(At("Big"));
    try {
        r.SaveKey(At("Big"), Dir() + "big.bkr", kHkeyCurrentUser, true, false);
        ADD_FAILURE() << "saved";
    } catch (const Error& e) {
        // The message must name the value, since a save goes through many and the user has to find
        // this one.
        EXPECT_NE(std::string(e.what()).find("\"blob\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

// Millions of empty lines cost time, not memory: the whole dump once took
// seventeen times its size.
TEST_F(DumpTest, MillionsOfEmptyLinesAreReadInLittleMemory) {
    const std::size_t size = 32u << 20;
    std::string bytes = kHead + kRoot + "]\r\n\"first\"=\"1\"\r\n";
    // Fills up to 32 MiB with single LFs, each an empty line, which makes more than 33 million of
    // them between the two values.
    bytes.resize(size, '\n');
    bytes += "\"last\"=\"2\"\r\n";
    std::string file = WriteFile("empty-lines.bkr", bytes);
    // Assigning a new string frees the 32 MiB before the measurement starts. clear() would keep
    // the memory.
    bytes = std::string();
    RegistryRoutines r = Reg();
    bool restored = false;
    // Empty where no peak can be measured. The restore itself is still checked then, and just the
    // limit on memory is left out.
    std::optional<std::uint64_t> growth =
        PeakGrowth([&] { restored = r.RestoreKey(At("Empty"), file, kHkeyCurrentUser); });
    EXPECT_TRUE(restored);
    std::uint32_t type = 0;
    // The last line of the file arrived, so the small memory use doesn't come from stopping early.
    EXPECT_EQ(Raw("Empty", "last", &type), "2" + kNul);
    if (growth) {
        // 16 MiB is half the size of the file, so a reader that held the whole dump at once would
        // fail.
        EXPECT_LT(*growth, std::uint64_t{16} << 20);
    }
}

// ---- Cases kept as data: tests/data/registry/*.test, as its README describes ----

// Built in, so that the cases are there when ctest lists the tests at build time,
// before any test's environment is set; the variable may point elsewhere.
std::string CaseFolder() {
    // An empty variable counts as unset, so the built-in folder is used for it too.
    const char* data = std::getenv("MAILSTOW_TEST_DATA");
    return (fs::path(data && *data ? data : MAILSTOW_TEST_DATA_DIR) / "registry").string();
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    // With an error code, a folder that can't be opened gives an empty list and not an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(CaseFolder(), ec))
        if (e.path().extension() == ".test")
            names.push_back(e.path().stem().string());
    // Folder iteration has no defined order, and sorting keeps the order of the tests the same
    // from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// A mistake in a case file.
struct BadStep {
    std::string why;
};

// quoted tells a word of data from a word of syntax with the same text: *3 is a repeat count, "*3"
// is two characters of data.
struct Word {
    std::string text;
    bool quoted = false;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast to unsigned char matters because toupper is undefined for negative values, which
    // bytes above 7F have where char is signed.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// A step's words: apart at blanks, or in double quotes with escapes.
std::vector<Word> Words(const std::string& line) {
    std::vector<Word> words;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            return words;
        Word w;
        // A quote has a meaning only at the start of a word, so in a"b it is an ordinary
        // character.
        if (line[i] != '"') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                w.text += line[i++];
            words.push_back(w);
            continue;
        }
        w.quoted = true;
        for (++i;; ++i) {
            if (i >= line.size())
                throw BadStep{"a quoted word has no end"};
            char c = line[i];
            if (c == '"')
                break;
            if (c != '\\') {
                w.text += c;
                continue;
            }
            if (++i >= line.size())
                throw BadStep{"a line ends in an escape"};
            switch (line[i]) {
            case '\\':
            case '"':
                w.text += line[i];
                break;
            // Takes a single digit, so \01 is a NUL followed by the character 1.
            case '0':
                w.text += '\0';
                break;
            case 'r':
                w.text += '\r';
                break;
            case 'n':
                w.text += '\n';
                break;
            case 't':
                w.text += '\t';
                break;
            case 'x': {
                // Looks ahead with bounds checks, so an escape cut off by the end of the line is a
                // bad step. For \x41 hi is 4 and lo is 1, giving 65, the letter A.
                int hi = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
                int lo = i + 2 < line.size() ? HexDigit(line[i + 2]) : -1;
                if (hi < 0 || lo < 0)
                    throw BadStep{"\\x needs two hex digits"};
                w.text += static_cast<char>(hi * 16 + lo);
                // Skips both digits here, and the loop's own ++i then moves on to the next
                // character.
                i += 2;
                break;
            }
            default:
                throw BadStep{std::string("unknown escape \\") + line[i]};
            }
        }
        // Steps over the closing quote. No blank is needed after it, so "ab"*3 splits into a
        // quoted word and a count.
        ++i;
        words.push_back(w);
    }
}

// The quoted pieces of words[from...], each repeated by a "*N" after it, joined.
std::string Data(const std::vector<Word>& words, std::size_t from) {
    // The words "ab" *2 "c" give ababc. No words at all give empty data, and a count of 0 drops
    // its piece.
    std::string data;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!words[i].quoted)
            throw BadStep{"data is quoted: " + words[i].text};
        const std::string& piece = words[i].text;
        std::size_t times = 1;
        // text[0] exists here because Words makes empty words just from quotes, and quoted words
        // are excluded first.
        if (i + 1 < words.size() && !words[i + 1].quoted && words[i + 1].text[0] == '*') {
            // Moves i onto the count, so the outer loop doesn't take it for a piece of data.
            const std::string n = words[++i].text.substr(1);
            if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
                throw BadStep{"a repeat is * and a number"};
            times = std::stoul(n);
        }
        for (std::size_t t = 0; t < times; ++t)
            data += piece;
    }
    return data;
}

std::uint32_t Type(const Word& w) {
    static const std::pair<const char*, std::uint32_t> kTypes[] = {
        {"REG_NONE", kRegNone},          {"REG_SZ", kRegSz},
        {"REG_EXPAND_SZ", kRegExpandSz}, {"REG_BINARY", kRegBinary},
        {"REG_DWORD", kRegDword},        {"REG_DWORD_BIG_ENDIAN", kRegDwordBigEndian},
        {"REG_LINK", kRegLink},          {"REG_MULTI_SZ", kRegMultiSz},
        {"REG_QWORD", kRegQword},
    };
    for (const auto& [name, type] : kTypes)
        if (w.text == name)
            return type;
    // A plain decimal number stands for a type that has no name in the table, so a case can store
    // a value of any type.
    if (!w.text.empty() && w.text.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<std::uint32_t>(std::stoul(w.text));
    throw BadStep{"no such type: " + w.text};
}

// The quotes are required so that the default value, whose name is empty, can be written as "".
// The reference points into the word and lasts as long as it does.
const std::string& Name(const Word& w) {
    if (!w.quoted)
        throw BadStep{"a value's name is quoted: " + w.text};
    return w.text;
}

// Runs once for each case name. saver_ and dump_ are shared by the steps of one case, and
// googletest builds a new object for the next.
class DumpCases : public RegistryFixture, public ::testing::WithParamInterface<std::string> {
  protected:
    // A single dot means the case's own key; anything else is a path below it.
    std::string Key(const Word& w) const { return w.text == "." ? Base() : At(w.text); }

    // A file of the case folder, with $(BASE) standing for the case's key.
    std::string DataFile(const std::string& name) const {
        const fs::path path = fs::path(CaseFolder()) / name;
        if (!fs::is_regular_file(path))
            throw BadStep{"no such file: " + path.string()};
        std::string bytes = ReadFile(path.string());
        // Each search starts again at the front, so this ends only because Base() doesn't contain
        // the marker itself. The 7 is the length of $(BASE).
        for (std::size_t at; (at = bytes.find("$(BASE)")) != std::string::npos;)
            bytes.replace(at, 7, Base());
        return bytes;
    }

    // The value lines of each block in the order this registry lists them.
    static std::string InListingOrder(const std::string& dump) {
        if (!ValuesSortedByName())
            return dump;
        std::string out;
        std::vector<std::pair<std::string, std::string>> block;
        std::size_t start = 0;
        for (std::size_t end; (end = dump.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            std::string line = dump.substr(start, end - start + 2);
            if (line[0] == '@' || line[0] == '"') {
                // Takes the text between the first quote and the quote before "=": in "ab"=dword:1
                // that quote is at position 3, so two characters are kept. The default value sorts
                // under the empty name.
                block.push_back({line[0] == '@' ? "" : line.substr(1, line.find("\"=") - 1), line});
                continue;
            }
            out += ValueLines(block) + line;
            block.clear();
        }
        // A block may reach the end of the file, and text after the last line end is kept as it
        // is, so a difference there still shows in the comparison.
        return out + ValueLines(block) + dump.substr(start);
    }

    // The limits count the step's own name as a word and the message doesn't, so Need(w, 2, 3)
    // reports 1 to 2 words. Steps call it before they use w[1] and beyond.
    void Need(const std::vector<Word>& w, std::size_t least, std::size_t most) const {
        if (w.size() < least || w.size() > most)
            throw BadStep{w[0].text + " takes " + std::to_string(least - 1) + " to " +
                          std::to_string(most - 1) + " words"};
    }

    // Failed expectations inside are recorded and the case goes on, while a malformed step throws
    // BadStep. The one ASSERT leaves just this function, so Run has to look for a fatal failure
    // itself.
    void Step(const std::vector<Word>& w) {
        const std::string& op = w[0].text;
        std::uint32_t type = 0;
        std::string bytes;
        if (op == "key") {
            Need(w, 2, 2);
            MakeKey(Key(w[1]));
        } else if (op == "value") {
            Need(w, 4, SIZE_MAX);
            SetRaw(Key(w[1]), Name(w[2]), Type(w[3]), Data(w, 4));
        } else if (op == "subkey") {
            Need(w, 2, 2);
            // Sets the property on the shared saver, so it is in place for the save or append
            // steps that follow.
            saver_.Subkey = Key(w[1]);
        } else if (op == "save" || op == "append") {
            Need(w, 2, 3);
            std::optional<std::uint32_t> root = kHkeyCurrentUser;
            // The assignment in the condition runs only when a root is given. Otherwise the
            // current user set above stays.
            if (w.size() == 3 && !(root = ParseRoot(w[2].text)))
                throw BadStep{"no such root: " + w[2].text};
            EXPECT_TRUE(saver_.SaveKey(Key(w[1]), dump_, *root, true, op == "append"));
        } else if (op == "compare") {
            Need(w, 2, 2);
            EXPECT_EQ(ReadFile(dump_), InListingOrder(DataFile(w[1].text)));
        } else if (op == "input") {
            Need(w, 2, 2);
            // The temporary stream closes at the end of the statement, so the next step finds the
            // complete file. Binary mode keeps the line ends as they are in the data file.
            std::ofstream(dump_, std::ios::binary) << DataFile(w[1].text);
        } else if (op == "restore") {
            Need(w, 2, 4);
            // A new object each time, so nothing the saver remembers can influence the restore.
            RegistryRoutines r;
            // Three outcomes can be asked for: none means success, "refused" means RestoreKey
            // returns false, and "fails" means it throws an Error whose message contains the
            // fourth word.
            const std::string outcome = w.size() > 2 ? w[2].text : "";
            if (outcome.empty()) {
                EXPECT_TRUE(r.RestoreKey(Key(w[1]), dump_, kHkeyCurrentUser));
            } else if (outcome == "refused" && w.size() == 3) {
                EXPECT_FALSE(r.RestoreKey(Key(w[1]), dump_, kHkeyCurrentUser));
            } else if (outcome == "fails" && w.size() == 4) {
                try {
                    r.RestoreKey(Key(w[1]), dump_, kHkeyCurrentUser);
                    ADD_FAILURE() << "no error";
                } catch (const Error& e) {
                    EXPECT_NE(std::string(e.what()).find(w[3].text), std::string::npos) << e.what();
                }
            } else {
                throw BadStep{"restore KEY [refused | fails TEXT]"};
            }
        } else if (op == "expect") {
            Need(w, 4, SIZE_MAX);
            // Fatal, since type and bytes mean nothing when the value isn't there.
            ASSERT_TRUE(GetRaw(Key(w[1]), Name(w[2]), &type, &bytes)) << "no such value";
            EXPECT_EQ(type, Type(w[3]));
            EXPECT_EQ(bytes, Data(w, 4));
        } else if (op == "expect-missing") {
            Need(w, 3, 3);
            EXPECT_FALSE(GetRaw(Key(w[1]), Name(w[2]), &type, &bytes));
        } else if (op == "expect-key" || op == "expect-no-key") {
            Need(w, 2, 2);
            EXPECT_EQ(HasKey(Key(w[1])), op == "expect-key");
        } else if (op == "expect-names") {
            Need(w, 2, SIZE_MAX);
            // With no names after the key, want stays empty and the step checks that the key has
            // no values.
            std::vector<std::string> want, listed;
            for (std::size_t i = 2; i < w.size(); ++i)
                want.push_back(Name(w[i]));
            RegistryRoutines r;
            for (const auto& e : r.EnumRegistryValuesEx(kHkeyCurrentUser, Key(w[1])))
                listed.push_back(e.name);
            EXPECT_EQ(listed, ValueOrder(want));
        } else {
            throw BadStep{"no such step: " + op};
        }
    }

    // Keeps its properties from one step to the next, which lets a case test what an earlier
    // subkey or save leaves for a later save.
    RegistryRoutines saver_;
    // The one file that save, append and input write and that compare and restore read.
    std::string dump_;
};

TEST_P(DumpCases, Run) {
    const std::string file = (fs::path(CaseFolder()) / (GetParam() + ".test")).string();
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    saver_.hKey = kHkeyCurrentUser;
    dump_ = Dir() + "dump.bkr";
    std::string line;
    // number counts blank and comment lines too, so the trace points at the real line of the case
    // file; steps counts what was tried.
    int number = 0, steps = 0;
    while (std::getline(in, line)) {
        ++number;
        // The file is opened in binary mode, so a CR from a Windows line end has to be removed
        // here or it would become part of the last word.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        SCOPED_TRACE(GetParam() + ".test:" + std::to_string(number) + ": " + line);
        try {
            Step(Words(line));
        } catch (const BadStep& e) {
            // Not fatal, so one run reports the mistakes on later lines as well.
            ADD_FAILURE() << "bad step: " << e.why;
        }
        ++steps;
        // After a missing value the rest of the case would mostly produce follow-on failures, so
        // it ends here.
        if (HasFatalFailure())
            return;
    }
    // A file with nothing but blanks and comments would otherwise pass.
    EXPECT_GT(steps, 0) << file << " has no steps";
}

// googletest takes only letters, digits and underscores in a test's name, so a-b becomes a_b. It
// also needs the names to differ, so two case files must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Files, DumpCases, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Without its cases the driver above would run nothing and pass. With none found
// when the tests are listed, googletest's own check of an empty suite fails; when
// they run, this one does.
TEST(DumpCaseFiles, AreFound) {
    // A lower bound: new case files need no change here, but going below 13 does.
    EXPECT_GE(CaseNames().size(), 13u) << CaseFolder();
}

} // namespace
} // namespace mailstow::test

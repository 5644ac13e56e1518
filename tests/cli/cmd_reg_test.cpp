// mailstow-cli reg and demo-profile, typed the way a person would type them.
#include "cli/CliFixture.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

using RegCommandTest = test::CliFixture;

// The single quotes belong to the text: the commands pass through a shell, which would otherwise
// eat the backslashes.
constexpr const char* kKey = "'HKCU\\Software\\Example\\Settings'";

TEST_F(RegCommandTest, AddExportImportQueryDelete) {
    // Covers a default value without /t, which becomes REG_SZ, quotes and backslashes inside a
    // string, a number above the signed 32-bit range, raw bytes, and a list whose items are
    // separated by a typed backslash and zero.
    const char* adds[] = {
        "/ve /d Main",
        "/v Path /d 'C:\\Mail\\\"Inbox\"'",
        "/v Count /t REG_DWORD /d 0xFFFFFFFE",
        "/v Flags /t REG_BINARY /d 010AFF",
        "/v List /t REG_MULTI_SZ /d 'a\\0b'",
    };
    for (const char* a : adds)
        ASSERT_EQ(Cli(std::string("reg add ") + kKey + " " + a).status, 0) << a;
    // The long root name must reach the same key as HKCU, so Rules becomes a subkey of the one
    // filled above.
    ASSERT_EQ(Cli("reg add 'HKEY_CURRENT_USER\\Software\\Example\\Settings\\Rules' /v On /t "
                  "REG_DWORD /d 1")
                  .status,
              0);
    // The shell joins the two quoted pieces into one argument. No value is given, so this makes an
    // empty key, which the dump has to carry as well.
    ASSERT_EQ(Cli(std::string("reg add ") + kKey + "'\\Rules\\Old'").status, 0);

    ASSERT_EQ(Cli(std::string("reg export ") + kKey + " example.bkr").status, 0);
    // The same dump as the registry's own example case.
    const char* data = std::getenv("MAILSTOW_TEST_DATA");
    // Stops here because building a path from a null pointer is undefined.
    ASSERT_NE(data, nullptr) << "MAILSTOW_TEST_DATA is not set";
    const std::string golden = ReadFile((fs::path(data) / "registry" / "example.bkr").string());
    // An unreadable reference file would otherwise compare equal to an export that is empty too.
    ASSERT_FALSE(golden.empty()) << data;
    EXPECT_EQ(ReadFile(Dir() + "example.bkr"), golden);

    // Importing under another key works because a dump names its key by a placeholder, which is
    // replaced by the target key.
    ASSERT_EQ(Cli("reg import example.bkr 'HKCU\\Software\\Copy'").status, 0);
    Result q = Cli("reg query 'HKCU\\Software\\Copy' /s");
    ASSERT_EQ(q.status, 0) << q.err;
    // The number and the bytes keep their types on the way through the dump, but the list returns
    // as REG_SZ with its items joined by a comma.
    for (const char* line :
         {"HKEY_CURRENT_USER\\Software\\Copy\n", "    (Default)    REG_SZ    Main\n",
          "    Path    REG_SZ    C:\\Mail\\\"Inbox\"\n", "    Count    REG_DWORD    0xfffffffe\n",
          "    Flags    REG_BINARY    010AFF\n", "    List    REG_SZ    a,b\n",
          "HKEY_CURRENT_USER\\Software\\Copy\\Rules\n", "    On    REG_DWORD    0x1\n",
          "HKEY_CURRENT_USER\\Software\\Copy\\Rules\\Old\n"})
        EXPECT_NE(q.out.find(line), std::string::npos) << line << "\nin\n" << q.out;
    // Value names match in any letter case, while the output shows the stored spelling "Count".
    Result one = Cli("reg query 'HKCU\\Software\\Copy' /v count");
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.out.find("Count    REG_DWORD    0xfffffffe"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("Path"), std::string::npos) << one.out;

    // Without /f and without a terminal nothing is deleted or overwritten.
    EXPECT_EQ(Cli("reg delete 'HKCU\\Software\\Copy'").status, 1);
    EXPECT_EQ(Cli("reg add 'HKCU\\Software\\Copy' /v Path /d other").status, 1);
    // Reads the value back, since the status alone would not show that the refused add left it as
    // it was.
    EXPECT_NE(Cli("reg query 'HKCU\\Software\\Copy' /v Path").out.find("Inbox"), std::string::npos);
    // From here on /f stands in for the answer to the question, so the same operations go through.
    EXPECT_EQ(Cli("reg add 'HKCU\\Software\\Copy' /v Path /d other /f").status, 0);
    EXPECT_EQ(Cli("reg delete 'HKCU\\Software\\Copy' /v Path /f").status, 0);
    EXPECT_EQ(Cli("reg query 'HKCU\\Software\\Copy' /v Path").status, 1);
    EXPECT_EQ(Cli("reg delete 'HKCU\\Software\\Copy' /f").status, 0);
    Result gone = Cli("reg query 'HKCU\\Software\\Copy'");
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("unable to find"), std::string::npos);
}

// Values as any program may have left them, each type with its own bytes.
TEST_F(RegCommandTest, QueryShowsEveryTypeAsRegExeDoes) {
    using namespace std::string_literals;
    // One registry value as stored and the line that query must print for it.
    struct Case {
        std::string name; // ANSI
        std::uint32_t type;
        std::string bytes;
        const char* line;
    };
    // The s suffix keeps zero bytes inside a literal; without it the string would end at the first
    // one. Strings are shown up to their first zero byte and need none at the end. A REG_DWORD
    // that is not four bytes long falls back to plain hex, and an unknown type is shown by its
    // decimal number: 0x12345 is 74565.
    const Case cases[] = {
        {"", reg::kRegSz, "Main\0"s, "    (Default)    REG_SZ    Main"},
        {"sz", reg::kRegSz, "C:\\Mail\0"s, "    sz    REG_SZ    C:\\Mail"},
        {"sz inner nul", reg::kRegSz, "a\0b\0"s, "    sz inner nul    REG_SZ    a"},
        {"sz bare", reg::kRegSz, "abc", "    sz bare    REG_SZ    abc"},
        {"Caf\xe9", reg::kRegSz, "\x80 5\0"s, "    Caf\u00e9    REG_SZ    \u20ac 5"},
        {"expand", reg::kRegExpandSz, "%PATH%\0"s, "    expand    REG_EXPAND_SZ    %PATH%"},
        {"multi", reg::kRegMultiSz, "a\0b\0\0"s, "    multi    REG_MULTI_SZ    a\\0b"},
        {"multi empty", reg::kRegMultiSz, "\0"s, "    multi empty    REG_MULTI_SZ    "},
        {"dword", reg::kRegDword, "\xFE\xFF\xFF\xFF", "    dword    REG_DWORD    0xfffffffe"},
        {"dword short", reg::kRegDword, "\x01\x0A", "    dword short    REG_DWORD    010A"},
        {"qword", reg::kRegQword, "\x01\0\0\0\0\0\0\x80"s,
         "    qword    REG_QWORD    0x8000000000000001"},
        {"binary", reg::kRegBinary, "\x01\x0A\xFF", "    binary    REG_BINARY    010AFF"},
        {"binary empty", reg::kRegBinary, "", "    binary empty    REG_BINARY    "},
        {"none", reg::kRegNone, "\0\xFF"s, "    none    REG_NONE    00FF"},
        {"big endian", reg::kRegDwordBigEndian, "\0\0\0\x01"s,
         "    big endian    REG_DWORD_BIG_ENDIAN    00000001"},
        {"link", reg::kRegLink, "L\0"s, "    link    REG_LINK    4C00"},
        {"custom", 0x12345, "x", "    custom    REG_74565    78"},
    };
    // Values go in through the registry interface and not through reg add, so that wrong lengths
    // and unknown types can be stored at all.
    reg::RegistryPrimitives& p = reg::PlatformRegistry();
    reg::RegKey k;
    // Creating Sub also creates Types above it, which the next step opens.
    ASSERT_EQ(p.CreateKey(reg::kHkeyCurrentUser, "Software\\Types\\Sub", reg::kKeyAllAccess, &k),
              reg::kErrorSuccess);
    p.CloseKey(k);
    ASSERT_EQ(p.OpenKey(reg::kHkeyCurrentUser, "Software\\Types", reg::kKeyAllAccess, &k),
              reg::kErrorSuccess);
    std::string want = "\nHKEY_CURRENT_USER\\Software\\Types\n";
    // The expected text is built in the order of writing, so this also pins down that query lists
    // values in that order.
    for (const auto& c : cases) {
        ASSERT_EQ(p.SetValue(k, c.name, c.type,
                             reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                             static_cast<std::uint32_t>(c.bytes.size())),
                  reg::kErrorSuccess)
            << c.line;
        want += std::string(c.line) + "\n";
    }
    p.CloseKey(k);
    // Without /s a subkey appears by name only, after the values of its parent.
    want += "\nHKEY_CURRENT_USER\\Software\\Types\\Sub\n\n";
    Result q = Cli("reg query 'HKCU\\Software\\Types'");
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, want);
    // One value, its name in any letter case; with /s the key below follows.
    q = Cli("reg query 'HKCU\\Software\\Types' /v QWORD");
    EXPECT_EQ(q.out, "\nHKEY_CURRENT_USER\\Software\\Types\n"
                     "    qword    REG_QWORD    0x8000000000000001\n\n");
    // Sub has no default value, so even with /s it adds nothing to the output.
    q = Cli("reg query 'HKCU\\Software\\Types' /ve /s");
    EXPECT_EQ(q.out, "\nHKEY_CURRENT_USER\\Software\\Types\n"
                     "    (Default)    REG_SZ    Main\n\n");
}

TEST_F(RegCommandTest, BadInputIsRefusedAndTheStoreStaysUnchanged) {
    ASSERT_EQ(Cli("reg add 'HKCU\\Software\\T' /v Keep /d 1").status, 0);
    // Serves as a snapshot to compare with once all the bad commands have run.
    ASSERT_EQ(Cli("reg export 'HKCU\\Software\\T' before.bkr").status, 0);
    // The numbers sit just outside the limits: 4294967296 is 2^32, one more than a REG_DWORD
    // holds, 0G has a digit that is not hex, and 123 has an odd number of digits. The New line
    // gives a type and data but neither /v nor /ve.
    const char* bad[] = {
        "reg add 'HKCU\\Software\\T' /v X /t REG_FOO /d 1",
        "reg add 'HKCU\\Software\\T' /v X /t REG_DWORD /d abc",
        "reg add 'HKCU\\Software\\T' /v X /t REG_DWORD /d 4294967296",
        "reg add 'HKCU\\Software\\T' /v X /t REG_BINARY /d 0G",
        "reg add 'HKCU\\Software\\T' /v X /t REG_BINARY /d 123",
        "reg add 'HKCU\\Software\\T\\New' /t REG_SZ /d x",
        "reg add 'XYZ\\Software\\T' /v X /d 1",
        "reg add",
        "reg frobnicate 'HKCU\\Software\\T'",
    };
    for (const char* b : bad) {
        Result r = Cli(b);
        EXPECT_EQ(r.status, 2) << b;
        EXPECT_FALSE(r.err.empty()) << b;
    }
    ASSERT_EQ(Cli("reg export 'HKCU\\Software\\T' after.bkr").status, 0);
    // The dump includes subkeys, so it would also reveal a key New created before its command was
    // refused.
    EXPECT_EQ(ReadFile(Dir() + "after.bkr"), ReadFile(Dir() + "before.bkr"));

    // A well-formed dump of another format, told apart by its first line.
    WriteFile("not-a-dump.txt", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n\"a\"=\"b\"\r\n");
    Result r = Cli("reg import not-a-dump.txt 'HKCU\\Software\\Imported'");
    EXPECT_EQ(r.status, 1);
    // A failed import must not leave an empty target key behind.
    EXPECT_EQ(Cli("reg query 'HKCU\\Software\\Imported'").status, 1);
    EXPECT_EQ(Cli("reg import missing.bkr 'HKCU\\Software\\Imported'").status, 1);
    WriteFile("bad.bkr",
              "Mailstow Registry File\r\n\r\n[HKEY_CURRENT_USER\\<%MailstowKeyName%>]\r\n"
              "\"a\"=hex:ZZ\r\n");
    r = Cli("reg import bad.bkr 'HKCU\\Software\\Imported'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Line 4"), std::string::npos) << r.err;
}

TEST_F(RegCommandTest, WholeRootsAreRefusedAndAnImportOfNothingFails) {
    ASSERT_EQ(Cli("reg add 'HKCU\\Software\\T' /v Keep /d 1").status, 0);
    const char* roots[] = {
        "reg export HKCU root.bkr",
        "reg export 'HKEY_CURRENT_USER\\' root.bkr",
        "reg import root.bkr HKCU",
    };
    // Lets the import fail for its root argument and not for a missing file, and doubles as a
    // marker that the two exports must not overwrite.
    WriteFile("root.bkr", "Mailstow Registry File\r\n\r\n");
    for (const char* c : roots) {
        Result r = Cli(c);
        EXPECT_EQ(r.status, 2) << c;
        EXPECT_NE(r.err.find("whole registry root"), std::string::npos) << c << "\n" << r.err;
    }
    EXPECT_EQ(ReadFile(Dir() + "root.bkr"), "Mailstow Registry File\r\n\r\n");

    // What an export of a root used to write: key lines without the placeholder,
    // none of which lies under the key imported into. And a dump with no key.
    const std::string files[] = {
        "Mailstow Registry File\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n\"Keep\"=\"1\"\r\n\r\n",
        "Mailstow Registry File\r\n\r\n",
    };
    // Both files are well formed, so what makes the import fail is that no key in them applies.
    for (const auto& f : files) {
        WriteFile("nothing.bkr", f);
        Result r = Cli("reg import nothing.bkr 'HKCU\\Software\\Imported'");
        EXPECT_EQ(r.status, 1) << f;
        EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
        EXPECT_EQ(Cli("reg query 'HKCU\\Software\\Imported'").status, 1);
    }
}

// Opening an unreadable store must neither reset nor repair it; the user needs the path from the
// message to deal with the file.
TEST_F(RegCommandTest, DamagedStoreIsNamedAndKept) {
    WriteFile("registry.db", "this is not a registry store");
    Result r = Cli("reg query 'HKCU\\Software'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(StorePath()), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(StorePath()), "this is not a registry store");
}

TEST_F(RegCommandTest, DemoProfileGivesTheCatalogueInRegistryOrder) {
    // The space in the folder name checks that the path survives as one argument.
    Result r = Cli("demo-profile 'demo folder'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(Dir() + "demo folder"));
    // Built in the test process after the tool has ended, so it reads the identities back from the
    // registry. The exact vector comparison makes their order count.
    cProcessItem c;
    EXPECT_EQ(c.Identities, (std::vector<std::string>{"Main Identity", "Anna", "Kids"}));
    Result q = Cli("reg query 'HKLM\\SOFTWARE\\Microsoft\\Outlook Express' /v InstallRoot");
    EXPECT_NE(q.out.find("REG_EXPAND_SZ"), std::string::npos) << q.out;
    // A missing folder argument is a usage error.
    EXPECT_EQ(Cli("demo-profile").status, 2);
}

} // namespace
} // namespace mailstow

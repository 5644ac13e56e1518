#include "autobackup/ScriptCFG.h"

#include "support/ScratchTest.h"
#include "support/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <sys/stat.h>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

using namespace std::string_literals;

// A header as the writer lays it out, for hand-made files.
std::string Header(double date = 45000.5, const std::string& complemented = {}) {
    std::string h = ScriptCFG::FormatField();
    auto bits = std::bit_cast<std::uint64_t>(date);
    for (int i = 0; i < 8; ++i)
        h.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    std::string field = complemented;
    field.resize(12, '\0');
    return h + field;
}

std::string Entry(const std::string& name, const std::string& storedFlags) {
    std::string text = name + "\x01" + storedFlags + '\0';
    return "\x08\0"s + static_cast<char>(text.size() & 0xFF) + static_cast<char>(text.size() >> 8) +
           text;
}

class ScriptCFGTest : public test::ScratchTest {
  protected:
    ScriptCFG Sample() {
        ScriptCFG s(prompter);
        s.SetLastBackupDate(45123.25);
        s.SetBackupFile("/backups/OE.msw");
        s.SetComments("weekly");
        s.SetIdentities({"Main Identity", "Work"});
        s.SetIDdetails({"1,1,1,1,1,1", "1,0,0,1,0,1"});
        return s;
    }

    test::ScriptedPrompter prompter;
};

TEST_F(ScriptCFGTest, NewScriptIsEmpty) {
    ScriptCFG s(prompter);
    EXPECT_TRUE(s.Identities().empty());
    EXPECT_TRUE(s.IDdetails().empty());
    EXPECT_EQ(s.Password(), "");
    EXPECT_EQ(s.BackupFile(), "");
    EXPECT_EQ(s.Interval(), 0);
    EXPECT_FALSE(s.OverwriteFile());
    EXPECT_GT(s.LastBackupDate(), 0);
}

TEST_F(ScriptCFGTest, LayoutOfAWrittenScript) {
    ScriptCFG s = Sample();
    s.SetPassword("abc");
    std::string file = Dir() + "daily.oes";
    ASSERT_TRUE(s.WriteScriptFile(file));
    std::string bytes = ReadFile(file);

    EXPECT_EQ(bytes.substr(0, 45), "OES1.00      Mailstow Auto-Backup Script File");
    EXPECT_EQ(bytes.substr(45, 8), Header(45123.25).substr(45, 8));
    std::string field = "\x9E\x9D\x9C"s + std::string(9, '\0');
    EXPECT_EQ(bytes.substr(53, 12), field);
    std::string body = "/backups/OE.msw\0\0\0weekly\0\0\0"s +
                       Entry("Main Identity", "\r\n\r\n\r\n\r\n\r\n\r") +
                       Entry("Work", "\r\n0\n0\n\r\n0\n\r");
    EXPECT_EQ(bytes.substr(65), body);
}

TEST_F(ScriptCFGTest, EntryBytesForAThirteenCharacterName) {
    ScriptCFG s = Sample();
    s.SetIdentities({"Thirteen Char"});
    s.SetIDdetails({"1,1,1,1,1,1"});
    std::string file = Dir() + "x.oes";
    ASSERT_TRUE(s.WriteScriptFile(file));
    std::string expected = "\x08\x00\x1A\x00"s + "Thirteen Char" +
                           "\x01\x0D\x0A\x0D\x0A\x0D\x0A\x0D\x0A\x0D\x0A\x0D\x00"s;
    std::string bytes = ReadFile(file);
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_EQ(bytes.substr(bytes.size() - expected.size()), expected);

    s.SetIDdetails({"1,1,1,1,0,0"});
    ASSERT_TRUE(s.WriteScriptFile(file));
    bytes = ReadFile(file);
    EXPECT_EQ(bytes.substr(bytes.size() - 12), "\x0D\x0A\x0D\x0A\x0D\x0A\x0D\x0A\x30\x0A\x30\x00"s);
}

TEST_F(ScriptCFGTest, PasswordsComeBackUpToTwelveBytes) {
    struct Case {
        std::string written, readBack;
    } cases[] = {
        {"", ""},
        {"abcde", "abcde"},
        {"abcdefghijklmnopq", "abcdefghijkl"},
        {"p\xC3\xA4ss", "p\xC3\xA4ss"}, // one ANSI byte for the umlaut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ScriptCFG s = Sample();
        s.SetPassword(c.written);
        std::string file = Dir() + "p.oes";
        ASSERT_TRUE(s.WriteScriptFile(file));
        ScriptCFG back(prompter);
        ASSERT_TRUE(back.ReadScriptFile(file));
        EXPECT_EQ(back.Password(), c.readBack);
    }
}

// The complement of "ÿ" (255) is the NUL that ends the password field: such a
// password is not written, and a script that holds one (from an earlier version)
// is refused with a message rather than read as the password's first part.
TEST_F(ScriptCFGTest, APasswordHoldingYDiaeresisIsNeitherWrittenNorReadCut) {
    const std::string file = Dir() + "y.oes";
    for (const std::string password : {"ab\xC3\xBF"
                                       "cdef",
                                       "\xC3\xBF"
                                       "abcde",
                                       "abcde\xC3\xBF"}) {
        SCOPED_TRACE(password);
        prompter.boxes.clear();
        ScriptCFG s = Sample();
        s.SetPassword(password);
        prompter.ExpectBox(Answer::OK);
        EXPECT_FALSE(s.WriteScriptFile(file));
        EXPECT_FALSE(fs::exists(file));
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_NE(prompter.boxes[0].text.find("\xC3\xBF"), std::string::npos);
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
    }
    std::string field;
    for (char c : "ab\xFF"
                  "cdef"s.substr(0, 7))
        field.push_back(static_cast<char>(~static_cast<unsigned char>(c)));
    WriteFile("y.oes", Header(45000.5, field) + "/b/OE.msw" + "\0\0\0"s + "c" + "\0\0\0"s +
                           Entry("Main Identity", "\r\n\r\n\r\n\r\n\r\n\r"));
    prompter.boxes.clear();
    ScriptCFG back(prompter);
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(back.ReadScriptFile(file));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_NE(prompter.boxes[0].text.find(file), std::string::npos);
    EXPECT_NE(prompter.boxes[0].text.find("\xC3\xBF"), std::string::npos);
}

TEST_F(ScriptCFGTest, ReadingAScriptWithoutPasswordClearsAnEarlierOne) {
    ScriptCFG s = Sample();
    std::string file = Dir() + "nopw.oes";
    ASSERT_TRUE(s.WriteScriptFile(file));
    ScriptCFG back(prompter);
    back.SetPassword("left over");
    ASSERT_TRUE(back.ReadScriptFile(file));
    EXPECT_EQ(back.Password(), "");
}

TEST_F(ScriptCFGTest, EmptyCommentIsSixNuls) {
    ScriptCFG s = Sample();
    s.SetComments("");
    std::string file = Dir() + "c.oes";
    ASSERT_TRUE(s.WriteScriptFile(file));
    std::string bytes = ReadFile(file);
    EXPECT_EQ(bytes.substr(65, 15 + 7), "/backups/OE.msw" + std::string(6, '\0') + "\x08");

    ScriptCFG back(prompter);
    back.SetComments("old");
    ASSERT_TRUE(back.ReadScriptFile(file));
    EXPECT_EQ(back.Comments(), "");
    EXPECT_EQ(back.BackupFile(), "/backups/OE.msw");
    EXPECT_EQ(back.Identities().size(), 2u);
}

TEST_F(ScriptCFGTest, RoundTripKeepsEveryField) {
    ScriptCFG s = Sample();
    s.SetPassword("secret");
    s.SetComments("line one\r\nline two \xE2\x82\xAC");
    s.SetIdentities({"Main Identity", "Caf\xC3\xA9", "Main Identity"});
    s.SetIDdetails({"1,1,1,1,1,1", "0,0,0,0,0,1", "1,0,1,0,1,0"});
    std::string file = Dir() + "r.oes";
    ASSERT_TRUE(s.WriteScriptFile(file));
    ScriptCFG back(prompter);
    ASSERT_TRUE(back.ReadScriptFile(file));
    EXPECT_EQ(back.LastBackupDate(), s.LastBackupDate());
    EXPECT_EQ(back.Password(), s.Password());
    EXPECT_EQ(back.BackupFile(), s.BackupFile());
    EXPECT_EQ(back.Comments(), s.Comments());
    EXPECT_EQ(back.Identities(), s.Identities());
    EXPECT_EQ(back.IDdetails(), s.IDdetails());

    // Read and written back unchanged gives the same bytes.
    std::string again = Dir() + "again.oes";
    ASSERT_TRUE(back.WriteScriptFile(again));
    EXPECT_EQ(ReadFile(again), ReadFile(file));
}

TEST_F(ScriptCFGTest, HandMadeScriptReadsAndWritesBackTheSameBytes) {
    // Bytes no UTF-8 text would give: 0x81 is undefined in Windows-1252.
    std::string bytes = Header(40000.75, "\x9E\x9D") + "C:\\Backup\\OE.msw\0\0\0note\0\0\0"s +
                        Entry("Id \x81\xE9", "\r\n0\n\r\n0\n\r\n0") +
                        Entry("Two", "0\n0\n0\n0\n0\n\r");
    std::string file = WriteFile("hand.oes", bytes);
    ScriptCFG s(prompter);
    ASSERT_TRUE(s.ReadScriptFile(file));
    EXPECT_EQ(s.Password(), "ab");
    EXPECT_EQ(s.IDdetails(), (std::vector<std::string>{"1,0,1,0,1,0", "0,0,0,0,0,1"}));
    std::string out = Dir() + "out.oes";
    ASSERT_TRUE(s.WriteScriptFile(out));
    EXPECT_EQ(ReadFile(out), bytes);
}

TEST_F(ScriptCFGTest, LongDisplayNamesComeBackWhole) {
    // 243 characters make an entry of exactly 256 bytes, whose length has a NUL low byte.
    for (size_t length : {242u, 243u, 300u, 600u}) {
        SCOPED_TRACE(length);
        ScriptCFG s = Sample();
        std::string longName(length, 'n');
        longName[0] = 'L';
        s.SetIdentities({"Short", longName, "After"});
        s.SetIDdetails({"1,1,1,1,1,1", "1,0,1,0,1,0", "0,1,0,1,0,1"});
        std::string file = Dir() + "long.oes";
        ASSERT_TRUE(s.WriteScriptFile(file));
        ScriptCFG back(prompter);
        ASSERT_TRUE(back.ReadScriptFile(file));
        EXPECT_EQ(back.Identities(), s.Identities());
        EXPECT_EQ(back.IDdetails(), s.IDdetails());
    }
}

TEST_F(ScriptCFGTest, EntriesWithoutNameMarkGiveEmptyLists) {
    std::string bytes =
        Header() + "/b.msw\0\0\0c\0\0\0"s + "\x08\0\x05\0abcd\0"s + "\x08\0\x03\0xy\0"s;
    std::string file = WriteFile("nomark.oes", bytes);
    ScriptCFG s = Sample();
    ASSERT_TRUE(s.ReadScriptFile(file));
    EXPECT_TRUE(s.Identities().empty());
    EXPECT_TRUE(s.IDdetails().empty());
    EXPECT_EQ(s.BackupFile(), "/b.msw");
    EXPECT_EQ(s.Comments(), "c");
}

TEST_F(ScriptCFGTest, ShortFilesAreRefused) {
    // Under 50 bytes: refused quietly, whatever they hold.
    for (size_t size : {0u, 10u, 49u}) {
        std::string file = WriteFile("short.oes", (Header() + "x").substr(0, size));
        ScriptCFG s(prompter);
        EXPECT_FALSE(s.ReadScriptFile(file));
    }
    EXPECT_TRUE(prompter.boxes.empty());

    // 50 to 64 bytes with an intact format field: cut short, reported.
    for (size_t size : {50u, 64u}) {
        std::string file = WriteFile("cut.oes", Header().substr(0, size));
        ScriptCFG s = Sample();
        prompter.ExpectBox(Answer::OK);
        EXPECT_FALSE(s.ReadScriptFile(file));
        ASSERT_FALSE(prompter.boxes.empty());
        EXPECT_EQ(prompter.boxes.back().title, "WriteScriptFile");
        EXPECT_EQ(prompter.boxes.back().icon, Icon::Critical);
        EXPECT_EQ(s.BackupFile(), "/backups/OE.msw");
        EXPECT_EQ(s.Identities().size(), 2u);
    }
    EXPECT_EQ(prompter.boxes.size(), 2u);
}

// A script is small: one far larger is refused by its length before it is read.
TEST_F(ScriptCFGTest, HugeFilesAreRefusedUnread) {
    const std::string entry = Entry("A", "\r\n\r\n\r\n\r\n\r\n\r");
    const std::string around = Header() + "/b.msw\0\0\0"s + "\0\0\0"s + entry;
    for (size_t size : {size_t(ScriptCFG::kMaximumSize), size_t(ScriptCFG::kMaximumSize) + 1}) {
        SCOPED_TRACE(size);
        // A long comment makes up the size.
        const std::string comment(size - around.size(), 'c');
        std::string file =
            WriteFile("huge.oes", Header() + "/b.msw\0\0\0"s + comment + "\0\0\0"s + entry);
        ScriptCFG s = Sample();
        const bool fits = size == size_t(ScriptCFG::kMaximumSize);
        if (!fits)
            prompter.ExpectBox(Answer::OK);
        EXPECT_EQ(s.ReadScriptFile(file), fits);
        if (fits) {
            EXPECT_EQ(s.Comments(), comment);
        } else {
            ASSERT_FALSE(prompter.boxes.empty());
            EXPECT_NE(prompter.boxes.back().text.find("is 1048577 bytes long"), std::string::npos)
                << prompter.boxes.back().text;
            EXPECT_EQ(s.BackupFile(), "/backups/OE.msw");
        }
    }
}

TEST_F(ScriptCFGTest, NotAScript) {
    std::string good = Header() + "/b.msw\0\0\0c\0\0\0"s + Entry("A", "\r\n\r\n\r\n\r\n\r\n\r");
    struct Case {
        const char* what;
        std::string bytes;
        bool headerTaken;
    } cases[] = {
        {"other format", "OES1.01" + good.substr(7), false},
        {"other banner", good.substr(0, 20) + "x" + good.substr(21), false},
        {"two pieces", Header(1.5, "\x9E") + "/b.msw\0\0\0only"s, true},
        {"four pieces", Header(1.5, "\x9E") + "/b.msw\0\0\0c\0\0\0d\0\0\0e"s, true},
        {"last banner character", Header().substr(0, 44) + std::string(10, ' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = WriteFile("bad.oes", c.bytes);
        ScriptCFG s = Sample();
        s.SetPassword("old");
        EXPECT_FALSE(s.ReadScriptFile(file));
        // The body is left alone; a header that passed is already taken.
        EXPECT_EQ(s.BackupFile(), "/backups/OE.msw");
        EXPECT_EQ(s.Comments(), "weekly");
        EXPECT_EQ(s.Identities().size(), 2u);
        EXPECT_EQ(s.Password(), c.headerTaken ? "a" : "old");
        EXPECT_EQ(s.LastBackupDate(), c.headerTaken ? 1.5 : 45123.25);
    }
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ScriptCFGTest, MissingFileIsTheCallersError) {
    ScriptCFG s(prompter);
    EXPECT_THROW(s.ReadScriptFile(Dir() + "none.oes"), std::exception);
}

TEST_F(ScriptCFGTest, WritingOverALongerScriptLeavesNoneOfIt) {
    ScriptCFG big = Sample();
    big.SetComments(std::string(5000, 'c'));
    big.SetIdentities({"A", "B", "C", "D"});
    big.SetIDdetails({"1,1,1,1,1,1", "1,1,1,1,1,1", "1,1,1,1,1,1", "1,1,1,1,1,1"});
    std::string file = Dir() + "s.oes";
    ASSERT_TRUE(big.WriteScriptFile(file));

    ScriptCFG small = Sample();
    small.SetIdentities({"Only"});
    small.SetIDdetails({"0,1,0,0,0,0"});
    ASSERT_TRUE(small.WriteScriptFile(file));
    std::string fresh = Dir() + "fresh.oes";
    ASSERT_TRUE(small.WriteScriptFile(fresh));
    EXPECT_EQ(ReadFile(file), ReadFile(fresh));

    ScriptCFG back(prompter);
    ASSERT_TRUE(back.ReadScriptFile(file));
    EXPECT_EQ(back.Identities(), std::vector<std::string>{"Only"});
}

TEST_F(ScriptCFGTest, EmptyListsLeaveTheFileUntouched) {
    std::string file = WriteFile("keep.oes", "old content");
    ScriptCFG s = Sample();
    s.SetIdentities({});
    EXPECT_FALSE(s.WriteScriptFile(file));
    s = Sample();
    s.SetIDdetails({});
    EXPECT_FALSE(s.WriteScriptFile(file));
    EXPECT_EQ(ReadFile(file), "old content");
    EXPECT_FALSE(s.WriteScriptFile(Dir() + "never.oes"));
    EXPECT_FALSE(fs::exists(Dir() + "never.oes"));
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ScriptCFGTest, FailedWritesAreReportedAndLeaveNothingBehind) {
    std::string plain = WriteFile("plain", "x");
    std::string old = WriteFile("old.oes", "old content");
    fs::create_directory(Dir() + "folder.oes");
    struct Case {
        const char* what;
        std::string target;
        std::vector<std::string> names, flags;
    } cases[] = {
        {"beneath a plain file", plain + "/s.oes", {"A"}, {"1,1,1,1,1,1"}},
        {"a folder in the way", Dir() + "folder.oes", {"A"}, {"1,1,1,1,1,1"}},
        {"more flags than names", old, {"A"}, {"1,1,1,1,1,1", "1,1,1,1,1,1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptCFG s = Sample();
        s.SetIdentities(c.names);
        s.SetIDdetails(c.flags);
        prompter.ExpectBox(Answer::OK);
        size_t before = prompter.boxes.size();
        EXPECT_FALSE(s.WriteScriptFile(c.target));
        ASSERT_EQ(prompter.boxes.size(), before + 1);
        EXPECT_EQ(prompter.boxes.back().title, "WriteScriptFile");
        EXPECT_EQ(prompter.boxes.back().icon, Icon::Critical);
        EXPECT_FALSE(prompter.boxes.back().text.empty());
    }
    EXPECT_EQ(ReadFile(old), "old content");
    EXPECT_TRUE(fs::is_directory(Dir() + "folder.oes"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(Dir()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"folder.oes", "old.oes", "plain", "tmp"}));
}

#ifndef _WIN32
TEST_F(ScriptCFGTest, ScriptIsReadableByItsOwnerOnly) {
    std::string file = WriteFile("mode.oes", "old");
    fs::permissions(file, fs::perms::all);
    ASSERT_TRUE(Sample().WriteScriptFile(file));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

} // namespace
} // namespace mailstow

#include "restore/RegistryItemRestorer.h"
#include "restore/SignatureFiles.h"
#include "restore_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mailstow {
namespace {

namespace fs = std::filesystem;
constexpr auto HKCU = reg::kHkeyCurrentUser;

std::string Ph(const std::string& rest = "") {
    return std::string("[HKEY_CURRENT_USER\\") + reg::kDumpPlaceholder + rest + "]";
}

class RegistryItemsTest : public test::RestoreTest {
  protected:
    void SetUp() override {
        RestoreTest::SetUp();
        temp = Dir() + "work/";
        documents = Dir() + "docs/";
        fs::create_directories(temp);
        fs::create_directories(documents);
    }
    bool Run(const std::string& idList, const std::string& toId, const std::string& flags) {
        RegistryItemRestorer items(registry, prompter, marks, [this](long d) {
            bar += d;
            steps.push_back(d);
        });
        items.SetDocumentsFolder(documents);
        bar = 0;
        steps.clear();
        return items.RestoreIdentityRegistry(temp, idList, toId, flags);
    }
    std::string Text(const std::string& key, const std::string& name) {
        return reg::ValueText(GetValue(HKCU, key, name));
    }
    static std::string Id(const std::string& id, const char* tail) { return IdentityKey(id, tail); }

    std::string temp, documents;
    RestoreMarks marks;
    long bar = 0;
    std::vector<long> steps;
};

TEST_F(RegistryItemsTest, EveryKeyLandsUnderTheTarget) {
    WriteFile("work/{A}/Accounts.bkr", Dump({Ph(), "\"Acct\"=\"a\"", Ph("\\00000001"),
                                             "\"Account Name\"=\"mail\"", "\"Port\"=dword:110"}));
    WriteFile("work/{A}/Rules.bkr", Dump({Ph(), Ph("\\Mail\\000"), "\"Name\"=\"r1\""}));
    WriteFile("work/{A}/Blocked.bkr", Dump({Ph("\\Senders"), "\"Bin\"=hex:01,FF"}));
    WriteFile("work/{A}/Signatures.bkr", Dump({Ph(), "\"Default Signature\"=\"00000000\""}));
    ASSERT_TRUE(Run("{A}", "{B}", "1,1,1,1,1,1"));
    EXPECT_EQ(Text(Id("{B}", "Internet Account Manager\\00000001"), "Account Name"), "mail");
    EXPECT_EQ(GetValue(HKCU, Id("{B}", "Internet Account Manager\\00000001"), "Port"),
              reg::RegValue(std::int32_t{110}));
    EXPECT_EQ(Text(Id("{B}", "Outlook Express\\5.0\\Rules\\Mail\\000"), "Name"), "r1");
    EXPECT_EQ(GetValue(HKCU, Id("{B}", "Outlook Express\\5.0\\Block Senders\\Senders"), "Bin"),
              reg::RegValue(reg::Bytes{1, 0xFF}));
    EXPECT_EQ(Text(Id("{B}", "Outlook Express\\5.0\\Signatures"), "Default Signature"), "00000000");
    EXPECT_FALSE(KeyExists(HKCU, "Identities\\{A}"));
    EXPECT_EQ(bar, 100);
    // Consumed dumps are gone, so a later row's extraction brings fresh copies.
    EXPECT_TRUE(FilesBelow(temp).empty());
}

TEST_F(RegistryItemsTest, SharedAccountsAndMessengerOncePerRun) {
    WriteFile("work/Comment.lst", Dump({Ph(), "\"Default Mail Account\"=\"00000001\""}));
    WriteFile("work/GroupState.bkr", Dump({Ph(), "\"Groups\"=\"g\""}));
    WriteFile("work/UserList.bkr", Dump({Ph(), "\"Users\"=\"u\""}));
    WriteFile("work/{A}/Accounts.bkr", Dump({Ph(), "\"Own\"=\"a\""}));
    ASSERT_TRUE(Run("{A}", "{X}", "0,1,0,0,0,0"));
    EXPECT_EQ(Text("Software\\Microsoft\\Internet Account Manager", "Default Mail Account"),
              "00000001");
    EXPECT_EQ(Text("Software\\Microsoft\\MessengerService\\GroupStateCache", "Groups"), "g");
    EXPECT_EQ(Text("Software\\Microsoft\\MessengerService\\ListCache", "Users"), "u");
    EXPECT_EQ(Text(Id("{X}", "Internet Account Manager"), "Own"), "a");
    EXPECT_TRUE(marks.bMessengerDone && marks.bSharedAccountsDone);

    // The next row's extraction puts fresh copies in place; they are not used again,
    // except the shared dump for an identity without accounts of its own.
    WriteFile("work/Comment.lst", Dump({Ph(), "\"Default Mail Account\"=\"00000002\""}));
    WriteFile("work/GroupState.bkr", Dump({Ph(), "\"Groups\"=\"g2\""}));
    WriteFile("work/UserList.bkr", Dump({Ph(), "\"Users\"=\"u2\""}));
    ASSERT_TRUE(Run("{C}", "{Y}", "0,1,0,0,0,0"));
    EXPECT_EQ(Text("Software\\Microsoft\\Internet Account Manager", "Default Mail Account"),
              "00000001");
    EXPECT_EQ(Text("Software\\Microsoft\\MessengerService\\GroupStateCache", "Groups"), "g");
    EXPECT_EQ(Text(Id("{Y}", "Internet Account Manager"), "Default Mail Account"), "00000002");
}

TEST_F(RegistryItemsTest, FirstRowWithoutOwnAccountsTakesTheSharedDump) {
    WriteFile("work/Comment.lst", Dump({Ph(), "\"Shared\"=\"s\""}));
    ASSERT_TRUE(Run("{A}", "{X}", "0,1,0,0,0,0"));
    EXPECT_EQ(Text(Id("{X}", "Internet Account Manager"), "Shared"), "s");
    EXPECT_FALSE(KeyExists(HKCU, "Software\\Microsoft\\Internet Account Manager"));
    EXPECT_FALSE(marks.bMessengerDone); // its dumps were missing: a later row may try
}

TEST_F(RegistryItemsTest, ProgressWithAndWithoutAccounts) {
    ASSERT_TRUE(Run("{A}", "{X}", "1,0,1,1,1,1"));
    EXPECT_EQ(steps, (std::vector<long>{40, 20, 20, 20}));
    EXPECT_EQ(bar, 100);
    ASSERT_TRUE(Run("{A}", "{X}", "1,1,1,1,1,1"));
    EXPECT_EQ(steps, (std::vector<long>{20, 20, 20, 20, 20}));
    EXPECT_EQ(bar, 100);
    // The key is made even when there is nothing to put into it.
    EXPECT_TRUE(KeyExists(HKCU, Id("{X}", "Internet Account Manager")));
}

TEST_F(RegistryItemsTest, ABadRulesDumpFailsTheStep) {
    WriteFile("work/{A}/Rules.bkr", Dump({Ph(), "\"Bad\"=hex:1G2"}));
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(Run("{A}", "{X}", "0,0,0,1,0,0"));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
}

TEST_F(RegistryItemsTest, KeyLinesThatLeaveTheTargetWriteNothingThere) {
    WriteFile("work/{A}/Blocked.bkr",
              Dump({"[HKEY_CURRENT_USER\\Software\\Evil]", "\"x\"=\"1\"", Ph("\\..\\..\\Evil2"),
                    "\"y\"=\"1\"", Ph(), "\"ok\"=\"1\""}));
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,1,0"));
    EXPECT_FALSE(KeyExists(HKCU, "Software\\Evil"));
    EXPECT_FALSE(KeyExists(HKCU, "Evil2"));
    EXPECT_FALSE(KeyExists(HKCU, "Identities\\{X}\\Software\\Microsoft\\Evil2"));
    EXPECT_EQ(Text(Id("{X}", "Outlook Express\\5.0\\Block Senders"), "ok"), "1");
}

std::string Escaped(const std::string& p) {
    std::string out;
    for (char c : p)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

class SignatureFilesTest : public RegistryItemsTest {
  protected:
    // A signatures dump whose signature 00000000 keeps its text in recorded.
    void WriteSignature(const std::string& recorded, const std::string& content) {
        WriteFile("work/{A}/00000000/" + recorded.substr(recorded.find_last_of("/\\") + 1),
                  content);
        WriteFile("work/{A}/Signatures.bkr",
                  Dump({Ph(), Ph("\\00000000"), "\"name\"=\"Work\"",
                        "\"file\"=\"" + Escaped(recorded) + "\"", "\"type\"=dword:2"}));
    }
    std::string FileValue() {
        return Text(Id("{X}", "Outlook Express\\5.0\\Signatures\\00000000"), "file");
    }
};

TEST_F(SignatureFilesTest, RecordedFolderCanBeMade) {
    const std::string target = Dir() + "sig/deeper/work.txt";
    WriteSignature(target, "regards");
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(ReadFile(target), "regards");
    EXPECT_EQ(FileValue(), target);
    EXPECT_FALSE(fs::exists(temp + "{A}/00000000"));
}

TEST_F(SignatureFilesTest, RecordedFolderCannotBeMade) {
    WriteFile("plain", "a file where a folder should be");
    const std::string target = Dir() + "plain/sig/work.txt";
    WriteSignature(target, "regards");
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    const std::string moved = documents + "SignaturesFiles/work.txt";
    EXPECT_EQ(ReadFile(moved), "regards");
    EXPECT_EQ(FileValue(), moved);
}

TEST_F(SignatureFilesTest, PathsFromElsewhereGoToTheDocumentsFolder) {
    for (std::string recorded : {std::string("C:\\Sig\\work.txt"), Dir() + "x/../work.txt"}) {
        WriteSignature(recorded, "regards");
        ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
        EXPECT_EQ(FileValue(), documents + "SignaturesFiles/work.txt") << recorded;
        fs::remove(documents + "SignaturesFiles/work.txt");
    }
    EXPECT_FALSE(fs::exists(Dir() + "work.txt"));
}

TEST_F(SignatureFilesTest, ADifferentFileInThePlaceStays) {
    const std::string target = WriteFile("mine.txt", "the user's own file");
    WriteSignature(target, "from the backup");
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(ReadFile(target), "the user's own file");
    EXPECT_EQ(ReadFile(documents + "SignaturesFiles/mine.txt"), "from the backup");
    EXPECT_EQ(FileValue(), documents + "SignaturesFiles/mine.txt");

    // The same content already there is fine.
    WriteSignature(target, "the user's own file");
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(FileValue(), target);
}

TEST_F(SignatureFilesTest, PrefixOnlyLineAndKeyLinesThatClimbOut) {
    const std::string outside = WriteFile("outside/work.txt", "do not touch");
    const std::string dump = Dump({Ph(), Ph("\\..\\..\\outside"),
                                   "\"file\"=\"" + Escaped(Dir() + "elsewhere/work.txt") + "\"",
                                   Ph("\\00000001"), "\"file\"=\""});
    const std::string path = WriteFile("work/{A}/Signatures.bkr", dump);
    RelocateSignatureFiles(path, documents);
    EXPECT_EQ(ReadFile(outside), "do not touch");
    EXPECT_FALSE(fs::exists(Dir() + "elsewhere"));
    EXPECT_EQ(ReadFile(path), dump + "\r\n");
}

} // namespace
} // namespace mailstow

#include "RestoreFixture.h"
#include "restore/RegistryItemRestorer.h"
#include "restore/signature_files.h"
#include "util/fileutil.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace mailstow::restore {
namespace {

namespace fs = std::filesystem;
constexpr auto HKCU = reg::kHkeyCurrentUser;

std::string Ph(const std::string& rest = "") {
    return std::string("[HKEY_CURRENT_USER\\") + reg::kDumpPlaceholder + rest + "]";
}

class RegistryItemsTest : public test::RestoreFixture {
  protected:
    void SetUp() override {
        RestoreFixture::SetUp();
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

// A dump that stops part-way has lost the values after the fault: the row fails,
// naming the file, as a bad Rules.bkr does, and the other items still come back.
TEST_F(RegistryItemsTest, ADumpThatFailsPartWayFailsTheRowNamingItsFile) {
    struct Case {
        const char* member;
        const char* flags;
        std::string bad;
    };
    const Case cases[] = {
        {"Accounts.bkr", "0,1,0,0,0,0", "\"Long\"=\"" + std::string(1 << 20, 'x') + "\""},
        {"Accounts.bkr", "0,1,0,0,0,0", "\"Port\"=dword:25x"},
        {"Blocked.bkr", "0,0,0,0,1,0", "\"Long\"=\"" + std::string(1 << 20, 'x') + "\""},
        {"Blocked.bkr", "0,0,0,0,1,0", "\"Count\"=dword:many"},
        {"Signatures.bkr", "0,0,0,0,0,1", "\"Long\"=\"" + std::string(1 << 20, 'x') + "\""},
        {"Signatures.bkr", "0,0,0,0,0,1", "\"Default\"=dword:0x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.bad.substr(0, 20));
        prompter.boxes.clear();
        WriteFile(std::string("work/{A}/") + c.member, Dump({Ph(), "\"Before\"=\"1\"", c.bad}));
        WriteFile("work/{A}/Rules.bkr", Dump({Ph(), "\"Fine\"=\"1\""}));
        const std::string flags = std::string(c.flags).replace(6, 1, "1"); // and the rules
        prompter.ExpectBox(Answer::OK);
        EXPECT_FALSE(Run("{A}", "{X}", flags));
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_NE(prompter.boxes[0].text.find(c.member), std::string::npos)
            << prompter.boxes[0].text.substr(0, 300);
        EXPECT_EQ(Text(Id("{X}", "Outlook Express\\5.0\\Rules"), "Fine"), "1");
    }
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
    // Where moved files went is told in a box; the tests that look at it say so.
    void SetUp() override {
        RegistryItemsTest::SetUp();
        prompter.AnswerAllBoxes(Answer::OK);
    }
    // A signatures dump whose signature 00000000 keeps its text in recorded.
    void WriteSignature(const std::string& recorded, const std::string& content) {
        WriteFile("work/{A}/00000000/" + recorded.substr(recorded.find_last_of("/\\") + 1),
                  content);
        WriteFile("work/{A}/Signatures.bkr",
                  Dump({Ph(), Ph("\\00000000"), "\"name\"=\"Work\"",
                        "\"file\"=\"" + Escaped(recorded) + "\"", "\"type\"=dword:2"}));
    }
    std::string FileValue(const char* sub = "00000000") {
        return Text(Id("{X}", "Outlook Express\\5.0\\Signatures\\") + sub, "file");
    }
};

#ifndef _WIN32
TEST(SafeSignaturePath, OnlyVisibleSignatureFilesInsideTheHomeFolder) {
    const std::string home = "/home/u";
    struct Case {
        const char* path;
        bool safe;
    };
    const Case cases[] = {
        {"/home/u/Signatures/work.txt", true},
        {"/home/u/work.TXT", true},
        {"/home/u/a/b/c/sig.htm", true},
        {"/home/u/sig.Html", true},
        {"/home/u/.ssh/authorized_keys", false},
        {"/home/u/.config/autostart/x.desktop", false},
        {"/home/u/.config/autostart/x.txt", false}, // hidden folder, right extension
        {"/home/u/docs/.sig.txt", false},           // hidden file
        {"/home/u/.bashrc", false},
        {"/etc/cron.d/x", false},
        {"/etc/cron.d/x.txt", false},
        {"/home/u2/sig.txt", false}, // a folder whose name begins like home
        {"/home/sig.txt", false},
        {"/home/u", false},
        {"/home/u/", false},
        {"/home/u/sig.exe", false},
        {"/home/u/sig.desktop", false},
        {"/home/u/sig.txt.desktop", false},
        {"/home/u/sig", false},
        {"/home/u/a/../../../etc/x.txt", false},
        {"/home/u/a/../sig.txt", false},
        {"home/u/sig.txt", false},
        {"sig.txt", false},
        {"C:\\Sig\\work.txt", false},
        {"/home/u/sig.txt:x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafeSignaturePath(c.path, home), c.safe) << c.path;
        EXPECT_EQ(SafeSignaturePath(c.path, home + "/"), c.safe) << c.path;
    }
    EXPECT_FALSE(SafeSignaturePath("/home/u/sig.txt", ""));
    EXPECT_FALSE(SafeSignaturePath("/home/u/sig.txt", "relative/home"));
}

TEST_F(SignatureFilesTest, HostilePathsGoToTheDocumentsFolderInstead) {
    const std::string home = Dir() + "home";
    setenv("HOME", home.c_str(), 1); // the fixture puts it back
    const std::string cases[] = {
        home + "/.config/autostart/x.desktop",
        home + "/.ssh/authorized_keys",
        home + "/.config/autostart/x.txt",
        home + "/bin/x.sh",
        Dir() + "outside/x.txt",
        Dir() + "homely/x.txt",
    };
    for (const std::string& recorded : cases) {
        prompter.boxes.clear();
        WriteSignature(recorded, "evil");
        ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1")) << recorded;
        EXPECT_FALSE(fs::exists(fs::symlink_status(recorded))) << recorded;
        const std::string name = recorded.substr(recorded.rfind('/') + 1);
        EXPECT_EQ(FileValue(), documents + "SignaturesFiles/" + name) << recorded;
        EXPECT_EQ(ReadFile(FileValue()), "evil") << recorded;
        // The move is told: one box naming where the file was meant to go and went.
        ASSERT_EQ(prompter.boxes.size(), 1u) << recorded;
        const std::string& text = prompter.boxes[0].text;
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Information);
        EXPECT_NE(text.find(recorded), std::string::npos) << text;
        EXPECT_NE(text.find("is now " + FileValue()), std::string::npos) << text;
        fs::remove(FileValue());
    }
    // Inside the home folder and visible: written where recorded, nothing to tell.
    prompter.boxes.clear();
    const std::string fine = home + "/Sig/work.HTM";
    WriteSignature(fine, "regards");
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();
    EXPECT_EQ(ReadFile(fine), "regards");
    EXPECT_EQ(FileValue(), fine);
}

// The home folder is judged by where a path really leads: a link inside it that
// leads out of it is not a way out.
TEST_F(SignatureFilesTest, LinksOutOfTheHomeFolderGoToTheDocumentsFolder) {
    const std::string home = Dir() + "home";
    setenv("HOME", home.c_str(), 1); // the fixture puts it back
    fs::create_directories(home);
    fs::create_directories(Dir() + "outside");
    fs::create_directory_symlink(Dir() + "outside", home + "/outlink");
    fs::create_directory_symlink("../outside", home + "/relative");
    fs::create_directories(home + "/Sig");
    fs::create_directory_symlink(home + "/Sig", home + "/inlink");
    struct Case {
        std::string recorded;
        bool inPlace;
    };
    const Case cases[] = {
        {home + "/outlink/pwn.txt", false},
        {home + "/outlink/new/pwn.txt", false},
        {home + "/relative/pwn.txt", false},
        {home + "/inlink/work.txt", true}, // leads to a folder in the home
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        WriteSignature(c.recorded, "text");
        ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
        const std::string name = c.recorded.substr(c.recorded.rfind('/') + 1);
        if (c.inPlace) {
            EXPECT_EQ(FileValue(), c.recorded);
            EXPECT_EQ(ReadFile(home + "/Sig/" + name), "text");
        } else {
            EXPECT_EQ(FileValue(), documents + "SignaturesFiles/" + name);
            EXPECT_EQ(ReadFile(FileValue()), "text");
            fs::remove(FileValue());
        }
    }
    EXPECT_TRUE(fs::is_empty(Dir() + "outside"));
}

TEST_F(SignatureFilesTest, ACopyThatFailsInTheRecordedPlaceIsMoved) {
    // The folder can be made, but the file's full path is too long for the system.
    std::string folder = Dir() + "deep";
    while (folder.size() < 4000)
        folder += "/" + std::string(200, 'd');
    const std::string name = std::string(120, 'w') + ".txt";
    const std::string recorded = folder + "/" + name;
    WriteSignature(recorded, "regards");
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(FileValue(), documents + "SignaturesFiles/" + name);
    EXPECT_EQ(ReadFile(FileValue()), "regards");
}
#endif

TEST_F(SignatureFilesTest, AFallbackThatFailsKeepsTheContentAndFailsTheRow) {
#ifdef _WIN32
    std::error_code gone;
    fs::remove_all(fs::path(path::WithTrailingSep(GetSpecialFolder(0x28)) + kRecoveredFolderName),
                   gone);
#endif
    WriteFile("plain", "a file where a folder should be");
    documents = Dir() + "plain/docs/";
    WriteSignature("C:\\Sig\\work.txt", "regards");
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    const std::string& text = prompter.boxes[0].text;
    EXPECT_NE(text.find("C:\\Sig\\work.txt"), std::string::npos) << text;
    const std::string marker = "kept as ";
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string kept = text.substr(at + marker.size());
    EXPECT_EQ(ReadFile(kept), "regards");
    EXPECT_EQ(kept.rfind(temp, 0), std::string::npos) << "inside the working folder: " << kept;
    // In the user's own private folder, out of every sweep's reach.
#ifdef _WIN32
    // Windows names the profile itself, the same for every test: earlier runs' files go.
    const std::string recovered =
        path::WithTrailingSep(GetSpecialFolder(0x28)) + kRecoveredFolderName + "\\";
#else
    const std::string recovered = Dir() + kRecoveredFolderName + "/";
#endif
    EXPECT_EQ(kept, recovered + "work.txt");
#ifndef _WIN32
    EXPECT_EQ(fs::status(recovered).permissions(), fs::perms::owner_all);
#endif
    EXPECT_EQ(kept.rfind(TempPath(), 0), std::string::npos) << "in the temporary folder: " << kept;

    // A second time: the first stays, and the second gets a name of its own.
    WriteSignature("C:\\Sig\\work.txt", "second");
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(ReadFile(kept), "regards");
    EXPECT_EQ(ReadFile(recovered + "work (2).txt"), "second");
}

TEST_F(SignatureFilesTest, MovedFilesNeverOverwrite) {
    const std::string moved = documents + "SignaturesFiles/";
    WriteFile("docs/SignaturesFiles/work.txt", "the user's own file");
    // Two signatures whose files share a name, both recorded where they cannot go.
    auto dump = [&]() {
        WriteFile("work/{A}/00000000/work.txt", "first");
        WriteFile("work/{A}/00000001/work.txt", "second");
        WriteFile("work/{A}/Signatures.bkr",
                  Dump({Ph(), Ph("\\00000000"), "\"file\"=\"C:\\\\A\\\\work.txt\"",
                        Ph("\\00000001"), "\"file\"=\"C:\\\\B\\\\work.txt\""}));
    };
    dump();
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(ReadFile(moved + "work.txt"), "the user's own file");
    EXPECT_EQ(FileValue("00000000"), moved + "work (2).txt");
    EXPECT_EQ(FileValue("00000001"), moved + "work (3).txt");
    EXPECT_EQ(ReadFile(moved + "work (2).txt"), "first");
    EXPECT_EQ(ReadFile(moved + "work (3).txt"), "second");

    // The same restore again finds its files there and makes no more.
    dump();
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(FileValue("00000000"), moved + "work (2).txt");
    EXPECT_EQ(FileValue("00000001"), moved + "work (3).txt");
    EXPECT_EQ(FilesBelow(moved),
              (std::vector<std::string>{"work (2).txt", "work (3).txt", "work.txt"}));
}

TEST_F(SignatureFilesTest, RestoredFilesKeepTheirModificationTime) {
    const std::string target = Dir() + "sig/work.txt";
    const std::string moved = documents + "SignaturesFiles/other.txt";
    WriteSignature(target, "regards");
    const std::string extracted = temp + "{A}/00000000/work.txt";
    const auto when = fs::last_write_time(extracted) - std::chrono::hours(24 * 400);
    fs::last_write_time(extracted, when);
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(fs::last_write_time(target), when);

    WriteSignature("C:\\Sig\\other.txt", "regards");
    fs::last_write_time(temp + "{A}/00000000/other.txt", when);
    ASSERT_TRUE(Run("{A}", "{X}", "0,0,0,0,0,1"));
    EXPECT_EQ(fs::last_write_time(moved), when);
}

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
    RelocateSignatureFiles(path, documents, Dir());
    EXPECT_EQ(ReadFile(outside), "do not touch");
    EXPECT_FALSE(fs::exists(Dir() + "elsewhere"));
    EXPECT_EQ(ReadFile(path), dump + "\r\n");
}

} // namespace
} // namespace mailstow::restore

#include "cli/CliFixture.h"
#include "support/WinePrefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSourceId = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kTargetId = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// Two real prefixes: one holding an identity's mail, put there with Wine's own
// reg.exe, and one with an identity of the same display name to restore into.
class CliWinePrefix : public CliFixture {
  protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (WineLoader().empty())
            GTEST_SKIP() << "Wine is not installed";
        source_ = Dir() + "source";
        target_ = Dir() + "target";
        ASSERT_TRUE(MakeWinePrefix(source_));
        ASSERT_TRUE(MakeWinePrefix(target_));
        StartWineServer(source_);
        const std::string id = std::string("HKCU\\Identities\\") + kSourceId;
        const std::string oe = id + "\\Software\\Microsoft\\Outlook Express\\5.0";
        const std::string mail = "%UserProfile%\\Mail\\" + std::string(kSourceId);
        for (const std::string& add : {
                 Add(id, "Username", "REG_SZ", "Main Identity"),
                 Add(oe, "Store Root", "REG_EXPAND_SZ", mail),
                 Add(oe + "\\Rules\\Mail\\000", "Name", "REG_SZ", "Move the spam"),
                 Add(oe + "\\Block Senders\\Mail\\Criteria\\0", "Sender", "REG_SZ",
                     "spam@example.com"),
                 Add(oe + "\\Signatures\\00000000", "file", "REG_SZ", "C:\\users\\Public\\sig.txt"),
                 Add(oe + "\\Signatures\\00000001", "file", "REG_SZ",
                     "C:\\users\\" + User(source_) + "\\Signatures\\work.txt"),
                 Add(id + "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001",
                     "SMTP Server", "REG_SZ", "smtp.example.com"),
                 Add("HKCU\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name", "", "REG_SZ",
                     "%UserProfile%\\AppData\\Roaming\\Microsoft\\Address Book\\me.wab"),
             })
            ASSERT_NO_FATAL_FAILURE(AddKey(source_, add));
        StopWineServer(source_);
        // Where the keys say, in the letter case Windows programs would not care about.
        const std::string user = source_ + "/drive_c/users/" + User(source_);
        fs::create_directories(user + "/Mail/" + kSourceId);
        fs::create_directories(user + "/AppData/Roaming/Microsoft/Address Book");
        WriteFile("source/drive_c/users/" + User(source_) + "/Mail/" + kSourceId + "/Inbox.dbx",
                  std::string(5000, 'i'));
        WriteFile("source/drive_c/users/" + User(source_) + "/Mail/" + kSourceId + "/Folders.dbx",
                  "folders");
        WriteFile("source/drive_c/users/" + User(source_) +
                      "/AppData/Roaming/Microsoft/Address Book/me.wab",
                  "address book");
        WriteFile("source/drive_c/users/Public/sig.txt", "-- \nMe");
        fs::create_directories(user + "/Signatures");
        WriteFile("source/drive_c/users/" + User(source_) + "/Signatures/work.txt", "-- \nAt work");

        StartWineServer(target_);
        const std::string tid = std::string("HKCU\\Identities\\") + kTargetId;
        for (const std::string& add : {
                 Add(tid, "Username", "REG_SZ", "Main Identity"),
                 Add(tid + "\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root",
                     "REG_EXPAND_SZ",
                     "%UserProfile%\\Local Settings\\Mail\\" + std::string(kTargetId)),
                 Add("HKCU\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name", "", "REG_SZ",
                     "C:\\users\\" + User(target_) + "\\Contacts\\book.wab"),
             })
            ASSERT_NO_FATAL_FAILURE(AddKey(target_, add));
        StopWineServer(target_);
    }
    void TearDown() override {
        for (const std::string& p : {source_, target_})
            if (!p.empty())
                StopWineServer(p);
        CliFixture::TearDown();
    }

    static std::string Add(const std::string& key, const std::string& name, const std::string& type,
                           const std::string& data) {
        return "reg add " + Quote(key) + (name.empty() ? " /ve" : " /v " + Quote(name)) + " /t " +
               type + " /d " + Quote(data) + " /f";
    }
    // On a loaded machine reg.exe has been seen to fail once on a fresh server;
    // one more try on a new server, and what it said when it fails again. What it
    // says goes to a file: Wine's services would hold a pipe open.
    void AddKey(const std::string& prefix, const std::string& add) {
        const std::string said = Dir() + "reg-said.txt";
        if (RunWine(prefix, add + " >" + Quote(said) + " 2>&1") == 0)
            return;
        const std::string first = ReadFile(said);
        StopWineServer(prefix);
        StartWineServer(prefix);
        ASSERT_EQ(RunWine(prefix, add + " >" + Quote(said) + " 2>&1"), 0)
            << add << "\nfirst: " << first << "\nthen: " << ReadFile(said);
    }
    // The prefix's user folder: Wine names it after the user running it.
    static std::string User(const std::string& prefix) {
        for (const auto& e : fs::directory_iterator(prefix + "/drive_c/users"))
            if (e.path().filename() != "Public")
                return e.path().filename().string();
        return "";
    }

    // The member names a list shows, in order.
    static std::vector<std::string> Members(const std::string& list) {
        std::vector<std::string> names;
        const std::size_t start = list.find("Members:");
        std::istringstream lines(list.substr(start == std::string::npos ? list.size() : start));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line))
            names.push_back(line.substr(line.find('\t') + 1));
        return names;
    }

    std::string source_, target_;
};

TEST_F(CliWinePrefix, BackedUpFromOnePrefixAndRestoredIntoAnother) {
    Result backup = Cli("--wine-prefix " + Quote(source_) + " backup mail.msw");
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    Result list = Cli("list mail.msw");
    ASSERT_EQ(list.status, 0) << list.err;
    for (const std::string& member :
         {std::string(kSourceId) + "/Inbox.dbx", std::string(kSourceId) + "/Folders.dbx",
          std::string(kSourceId) + "/Rules.bkr", std::string("me.wab"),
          std::string(kSourceId) + "/00000000/sig.txt",
          std::string(kSourceId) + "/00000001/work.txt"})
        EXPECT_NE(list.out.find(member), std::string::npos) << member << "\n" << list.out;

    // The same identity in a registry store, its paths leading to the same files:
    // its backup has the same members.
    const std::string user = source_ + "/drive_c/users/" + User(source_);
    const std::string id = std::string("HKCU\\Identities\\") + kSourceId;
    const std::string oe = id + "\\Software\\Microsoft\\Outlook Express\\5.0";
    for (const std::string& add : {
             Add(id, "Username", "REG_SZ", "Main Identity"),
             Add(oe, "Store Root", "REG_EXPAND_SZ", user + "/Mail/" + kSourceId),
             Add(oe + "\\Rules\\Mail\\000", "Name", "REG_SZ", "Move the spam"),
             Add(oe + "\\Block Senders\\Mail\\Criteria\\0", "Sender", "REG_SZ", "spam@example.com"),
             Add(oe + "\\Signatures\\00000000", "file", "REG_SZ",
                 source_ + "/drive_c/users/Public/sig.txt"),
             Add(oe + "\\Signatures\\00000001", "file", "REG_SZ", user + "/Signatures/work.txt"),
             Add(id + "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001",
                 "SMTP Server", "REG_SZ", "smtp.example.com"),
             Add("HKCU\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name", "", "REG_SZ",
                 user + "/AppData/Roaming/Microsoft/Address Book/me.wab"),
         }) {
        Result r = Cli(add.substr(0, add.find(" >/dev/null")));
        ASSERT_EQ(r.status, 0) << add << r.err;
    }
    ASSERT_EQ(Cli("backup store.msw").status, 0);
    Result storeList = Cli("list store.msw");
    EXPECT_EQ(Members(list.out), Members(storeList.out)) << list.out << storeList.out;

    const std::string userRegBefore = ReadFile(target_ + "/user.reg");
    Result restore = Cli("--wine-prefix " + Quote(target_) + " restore mail.msw");
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_NE(ReadFile(target_ + "/user.reg"), userRegBefore);

    std::string out;
    const std::string tid = std::string("HKCU\\Identities\\") + kTargetId;
    ASSERT_EQ(RunWine(target_, "reg query " + Quote(tid) + " /s", &out), 0) << out;
    EXPECT_NE(out.find("Move the spam"), std::string::npos) << out;
    EXPECT_NE(out.find("spam@example.com"), std::string::npos) << out;
    EXPECT_NE(out.find("smtp.example.com"), std::string::npos) << out;
    // The store root names the target's own folder, as a Windows path.
    EXPECT_NE(out.find("Store Root    REG_SZ    C:\\users\\" + User(target_) +
                       "\\Local Settings\\Mail\\" + kTargetId + "\\"),
              std::string::npos)
        << out;
    // Signature files land in the target's own folders, and the restored keys name
    // them as its programs do: one in its place within the user's profile, the
    // one from outside it in the documents folder.
    const std::string windowsUser = "C:\\users\\" + User(target_) + "\\";
    EXPECT_NE(out.find("file    REG_SZ    " + windowsUser + "Signatures\\work.txt"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("file    REG_SZ    " + windowsUser + "Documents\\SignaturesFiles\\sig.txt"),
              std::string::npos)
        << out;
    StopWineServer(target_);
    const std::string targetUser = target_ + "/drive_c/users/" + User(target_);
    EXPECT_EQ(ReadFile(targetUser + "/Signatures/work.txt"), "-- \nAt work");
    EXPECT_EQ(ReadFile(targetUser + "/Documents/SignaturesFiles/sig.txt"), "-- \nMe");

    const std::string mail =
        target_ + "/drive_c/users/" + User(target_) + "/Local Settings/Mail/" + kTargetId;
    EXPECT_EQ(ReadFile(mail + "/Inbox.dbx"), std::string(5000, 'i'));
    EXPECT_EQ(ReadFile(mail + "/Folders.dbx"), "folders");
    EXPECT_EQ(ReadFile(target_ + "/drive_c/users/" + User(target_) + "/Contacts/book.wab"),
              "address book");
}

TEST_F(CliWinePrefix, APrefixInUseIsReadButNotWritten) {
    StartWineServer(source_);
    Result backup = Cli("--wine-prefix " + Quote(source_) + " backup mail.msw");
    EXPECT_EQ(backup.status, 0) << backup.err;

    StartWineServer(target_);
    const std::string before = ReadFile(target_ + "/user.reg");
    Result restore = Cli("--wine-prefix " + Quote(target_) + " restore mail.msw");
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.err.find("close the Windows programs of that prefix"), std::string::npos)
        << restore.err;
    EXPECT_NE(restore.err.find("wineserver -k"), std::string::npos) << restore.err;
    Result add =
        Cli("--wine-prefix " + Quote(target_) + " reg add HKCU\\\\Software\\\\X /v a /d b /f");
    EXPECT_EQ(add.status, 1);
    Result query = Cli("--wine-prefix " + Quote(target_) + " reg query HKCU\\\\Identities /s");
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_NE(query.out.find("Main Identity"), std::string::npos) << query.out;
    StopWineServer(target_);
    EXPECT_EQ(ReadFile(target_ + "/user.reg"), before);
    EXPECT_FALSE(fs::exists(target_ + "/drive_c/users/" + User(target_) + "/Local Settings/Mail"));
}

TEST_F(CliWinePrefix, ABranchExportedFromOnePrefixImportsIntoAnother) {
    const std::string id = std::string("HKCU\\Identities\\") + kSourceId;
    Result exported =
        Cli("--wine-prefix " + Quote(source_) + " reg export " + Quote(id) + " id.bkr");
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The same dump as the registry store gives for the same keys.
    Result imported =
        Cli("--wine-prefix " + Quote(target_) + " reg import id.bkr 'HKCU\\Software\\Copy'");
    ASSERT_EQ(imported.status, 0) << imported.err;
    ASSERT_EQ(Cli("reg import id.bkr 'HKCU\\Software\\Copy'").status, 0);
    ASSERT_EQ(Cli("reg export 'HKCU\\Software\\Copy' store.bkr").status, 0);
    ASSERT_EQ(
        Cli("--wine-prefix " + Quote(target_) + " reg export 'HKCU\\Software\\Copy' prefix.bkr")
            .status,
        0);
    EXPECT_EQ(ReadFile(Dir() + "prefix.bkr"), ReadFile(Dir() + "store.bkr"));

    // Wine reads what was imported.
    std::string out;
    ASSERT_EQ(RunWine(target_, "reg query 'HKCU\\Software\\Copy' /s", &out), 0) << out;
    for (const char* text : {"Main Identity", "Move the spam", "spam@example.com",
                             "smtp.example.com", "%UserProfile%\\Mail\\"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    StopWineServer(target_);
}

TEST_F(CliFixture, AWinePrefixThatIsNoneIsNamed) {
    Result r = Cli("--wine-prefix " + Quote(Dir() + "nothing") + " reg query HKCU\\\\Software");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not a Wine prefix"), std::string::npos) << r.err;
    Result usage = Cli("--wine-prefix");
    EXPECT_EQ(usage.status, 2);
}

} // namespace
} // namespace mailstow::test

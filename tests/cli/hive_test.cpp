#include "cli/CliFixture.h"
#include "support/HiveFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMain = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kSecond = "{22222222-2222-3333-4444-555555555555}";
constexpr const char* kTarget = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
constexpr const char* kProfile = "Documents and Settings/Me";
constexpr const char* kOeUnder = "\\Software\\Microsoft\\Outlook Express\\5.0";

// An old disk's C: drive in a folder: a user's NTUSER.DAT holding two identities,
// one whose store lies under the profile and one elsewhere on the drive, and the
// store files where those keys say, in letter cases the keys do not use.
class CliHive : public CliFixture {
  protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure())
            return;
        HomeInScratch();
        old_ = Dir() + "old";
        hive_ = WriteEmptyHive(old_ + "/" + kProfile + "/NTUSER.DAT");
        for (const auto& [key, name, type, data] :
             SourceKeys("%UserProfile%\\Local Settings\\Application Data\\Identities\\" +
                            std::string(kMain) + "\\Microsoft\\Outlook Express",
                        std::string("C:\\MAIL\\") + kSecond))
            ASSERT_EQ(Reg(hive_, old_, key, name, type, data), 0) << key;
        fs::remove(hive_ + ".mailstow-bak");
        mainStore_ = WriteStore(old_ + "/" + kProfile + "/local settings/Application Data/" +
                                "identities/" + kMain + "/Microsoft/Outlook Express");
        secondStore_ = WriteStore(old_ + "/Mail/" + kSecond);
    }

    struct Key {
        std::string key, name, type, data;
    };
    static std::vector<Key> SourceKeys(const std::string& mainRoot, const std::string& secondRoot) {
        const std::string main = std::string("HKCU\\Identities\\") + kMain;
        const std::string second = std::string("HKCU\\Identities\\") + kSecond;
        return {
            {main, "Username", "REG_SZ", "Main Identity"},
            {main + kOeUnder, "Store Root", "REG_EXPAND_SZ", mainRoot},
            {main + kOeUnder + "\\Rules\\Mail\\000", "Name", "REG_SZ", "Move the spam"},
            {main + kOeUnder + "\\Block Senders\\Mail\\Criteria\\0", "Sender", "REG_SZ",
             "spam@example.com"},
            {main + "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001",
             "SMTP Server", "REG_SZ", "smtp.example.com"},
            {second, "Username", "REG_SZ", "Second Identity"},
            {second + kOeUnder, "Store Root", "REG_SZ", secondRoot},
        };
    }
    std::string WriteStore(const std::string& folder) {
        fs::create_directories(folder);
        WriteFile(fs::path(folder).lexically_relative(Dir()).string() + "/Inbox.dbx",
                  std::string(5000, 'i'));
        WriteFile(fs::path(folder).lexically_relative(Dir()).string() + "/Folders.dbx", "folders");
        return folder;
    }

    static std::string Source(const std::string& hive, const std::string& drive) {
        return "--hive " + Quote(hive) + " --drive " + Quote("C:=" + drive) + " ";
    }
    // reg add through the tool, into a hive or (hive empty) the registry store.
    int Reg(const std::string& hive, const std::string& drive, const std::string& key,
            const std::string& name, const std::string& type, const std::string& data) {
        Result r =
            Cli((hive.empty() ? std::string() : Source(hive, drive)) + "reg add " + Quote(key) +
                " /v " + Quote(name) + " /t " + type + " /d " + Quote(data) + " /f");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status;
    }
    // The archive's member names, as Python's zipfile reads them.
    std::string Members(const std::string& archive) {
        std::string out;
        EXPECT_EQ(RunCommand("python3 -c 'import sys, zipfile; "
                             "print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                                 Quote(Dir() + archive),
                             &out),
                  0);
        return out;
    }
    std::string Unzipped(const std::string& archive, const std::string& member) {
        std::string out;
        EXPECT_EQ(RunCommand("unzip -p " + Quote(Dir() + archive) + " " + Quote(member), &out), 0);
        return out;
    }
    // A hive on a second disk with an identity of the same display name (its own
    // key name and store root) to restore into.
    std::string TargetHive() {
        const std::string hive = WriteEmptyHive(Dir() + "new/" + kProfile + "/NTUSER.DAT");
        const std::string id = std::string("HKCU\\Identities\\") + kTarget;
        EXPECT_EQ(Reg(hive, Dir() + "new", id, "Username", "REG_SZ", "Main Identity"), 0);
        EXPECT_EQ(Reg(hive, Dir() + "new", id + kOeUnder, "Store Root", "REG_EXPAND_SZ",
                      std::string("%UserProfile%\\Local Settings\\Application Data\\Identities\\") +
                          kTarget + "\\Microsoft\\Outlook Express"),
                  0);
        fs::remove(hive + ".mailstow-bak");
        return hive;
    }

    std::string old_, hive_, mainStore_, secondStore_;
};

TEST_F(CliHive, BackupFromAHiveHoldsWhatABackupFromTheStoreHolds) {
    Result backup = Cli(Source(hive_, old_) + "backup mail.msw");
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    // Backing up reads the hive and writes nothing beside it.
    EXPECT_FALSE(fs::exists(hive_ + ".mailstow-bak"));

    // The same identities in the registry store, their paths leading to the same files.
    for (const auto& [key, name, type, data] : SourceKeys(mainStore_, secondStore_))
        ASSERT_EQ(Reg("", "", key, name, type, data), 0) << key;
    Result store = Cli("backup store.msw");
    ASSERT_EQ(store.status, 0) << store.err;

    const std::string members = Members("mail.msw");
    EXPECT_EQ(members, Members("store.msw"));
    for (const std::string id : {kMain, kSecond}) {
        SCOPED_TRACE(id);
        EXPECT_NE(members.find(id + "/Inbox.dbx"), std::string::npos) << members;
        EXPECT_EQ(Unzipped("mail.msw", id + "/Inbox.dbx"), std::string(5000, 'i'));
        EXPECT_EQ(Unzipped("mail.msw", id + "/Folders.dbx"), "folders");
    }
    EXPECT_NE(members.find(std::string(kMain) + "/Rules.bkr"), std::string::npos) << members;

    // A listing names the identities as the hive has them.
    Result list = Cli("list mail.msw");
    EXPECT_NE(list.out.find("Main Identity"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Second Identity"), std::string::npos) << list.out;
}

TEST_F(CliHive, RestoreIntoAHiveWritesWhatARestoreIntoTheStoreWrites) {
    ASSERT_EQ(Cli(Source(hive_, old_) + "backup mail.msw").status, 0);
    const std::string target = TargetHive();
    const std::string before = ReadFile(target);
    const std::string drive = Dir() + "new";

    Result restore = Cli(Source(target, drive) + "restore mail.msw");
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_EQ(ReadFile(target + ".mailstow-bak"), before);
    const std::string store = drive + "/" + kProfile +
                              "/Local Settings/Application Data/Identities/" + kTarget +
                              "/Microsoft/Outlook Express";
    EXPECT_EQ(ReadFile(store + "/Inbox.dbx"), std::string(5000, 'i'));
    EXPECT_EQ(ReadFile(store + "/Folders.dbx"), "folders");

    // The same restore into the registry store, onto an identity whose store root
    // is the same folder as this machine names it.
    const std::string id = std::string("HKCU\\Identities\\") + kTarget;
    ASSERT_EQ(Reg("", "", id, "Username", "REG_SZ", "Main Identity"), 0);
    ASSERT_EQ(Reg("", "", id + kOeUnder, "Store Root", "REG_SZ", Dir() + "copy"), 0);
    Result storeRestore = Cli("restore mail.msw");
    ASSERT_EQ(storeRestore.status, 0) << storeRestore.out << storeRestore.err;

    Result fromHive = Cli(Source(target, drive) + "reg export " + Quote(id) + " hive.reg");
    ASSERT_EQ(fromHive.status, 0) << fromHive.err;
    Result fromStore = Cli("reg export " + Quote(id) + " store.reg");
    ASSERT_EQ(fromStore.status, 0) << fromStore.err;
    std::string expected = ReadFile(Dir() + "store.reg");
    // The store root is the one value that differs: the hive names a Windows path.
    const std::string hostRoot = Dir() + "copy/";
    const std::string windowsRoot =
        std::string("C:\\Documents and Settings\\Me\\Local Settings\\Application Data\\") +
        "Identities\\" + kTarget + "\\Microsoft\\Outlook Express\\";
    std::string escaped; // the export doubles each backslash
    for (char c : windowsRoot)
        escaped += c == '\\' ? std::string(2, c) : std::string(1, c);
    const std::size_t at = expected.find(hostRoot);
    ASSERT_NE(at, std::string::npos) << expected;
    expected.replace(at, hostRoot.size(), escaped);
    EXPECT_EQ(ReadFile(Dir() + "hive.reg"), expected);
    for (const char* data : {"Move the spam", "spam@example.com", "smtp.example.com"})
        EXPECT_NE(expected.find(data), std::string::npos) << data << "\n" << expected;

    // A second restore keeps the first original.
    ASSERT_EQ(Cli(Source(target, drive) + "restore mail.msw").status, 0);
    EXPECT_EQ(ReadFile(target + ".mailstow-bak"), before);
}

// A store root the drives mapped here cannot hold: no messages land anywhere, the
// value stays as it was and the row fails, naming the drive.
TEST_F(CliHive, AStoreRootWithNoPlaceHereFailsTheRowAndKeepsItsValue) {
    ASSERT_EQ(Cli(Source(hive_, old_) + "backup mail.msw").status, 0);
    const std::string drive = Dir() + "new";
    fs::create_directories(Dir() + "outside");
    struct Case {
        const char* storeRoot;
        const char* told;
    };
    for (const Case& c : {Case{"D:\\Mail", "drive D:, which has no mapping here"},
                          Case{"C:\\link\\Mail", "leads out of drive C:"}}) {
        SCOPED_TRACE(c.storeRoot);
        const std::string target = TargetHive();
        fs::remove(drive + "/link");
        fs::create_directory_symlink("../outside", drive + "/link");
        const std::string id = std::string("HKCU\\Identities\\") + kTarget;
        ASSERT_EQ(Reg(target, drive, id + kOeUnder, "Store Root", "REG_SZ", c.storeRoot), 0);
        fs::remove(target + ".mailstow-bak");

        Result r = Cli(Source(target, drive) + "restore mail.msw");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.told), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("restored successfully"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::is_empty(Dir() + "outside"));
        Result value = Cli(Source(target, drive) + "reg query " + Quote(id + kOeUnder) + " /v " +
                           Quote("Store Root"));
        EXPECT_NE(value.out.find(c.storeRoot), std::string::npos) << value.out;
        fs::remove_all(Dir() + "new");
    }
}

TEST_F(CliHive, AFailingRestoreLeavesTheHiveAsItWas) {
    ASSERT_EQ(Cli(Source(hive_, old_) + "backup mail.msw").status, 0);
    const std::string target = TargetHive();
    const std::string drive = Dir() + "new";
    const std::string before = ReadFile(target);
    WriteFile("damaged.msw", ReadFile(Dir() + "mail.msw").substr(0, 300));
    struct Case {
        const char* what;
        std::string arguments;
    };
    for (const Case& c : {
             Case{"a damaged backup", "restore damaged.msw"},
             Case{"a target the hive lacks", "restore mail.msw --map 'Main Identity=Nobody'"},
             Case{"no backup", "restore missing.msw"},
         }) {
        SCOPED_TRACE(c.what);
        Result r = Cli(Source(target, drive) + c.arguments);
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_EQ(ReadFile(target), before);
        EXPECT_FALSE(fs::exists(target + ".mailstow-bak"));
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(fs::path(target).parent_path()))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"NTUSER.DAT"});
    }
}

TEST_F(CliHive, OptionsThatCannotWorkAreRefused) {
    const std::string text = WriteFile("text/NTUSER.DAT", "not a hive\n");
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    for (const Case& c : {
             Case{"--hive " + Quote(hive_) + " --wine-prefix " + Quote(Dir()) + " list x.msw", 2,
                  "give one"},
             Case{"--drive C:=" + Quote(old_) + " reg query HKCU\\\\Identities", 2,
                  "go with --hive"},
             Case{"--software-hive " + Quote(hive_) + " reg query HKCU\\\\Identities", 2,
                  "go with --hive"},
             Case{"--hive " + Quote(hive_) + " --drive " + Quote(old_) + " reg query HKCU", 2,
                  "--drive needs a mapping"},
             Case{"--hive", 2, "--hive needs a file"},
             Case{"--hive " + Quote(text) + " reg query HKCU\\\\Identities", 1,
                  text + " cannot be used: it is no registry hive"},
             Case{"--hive " + Quote(hive_) + " --software-hive " + Quote(text) +
                      " reg query HKCU\\\\Identities",
                  1, text + " cannot be used"},
         }) {
        SCOPED_TRACE(c.arguments);
        Result r = Cli(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(text), "not a hive\n");

    // Read-only commands read it as it is.
    Result query = Cli(Source(hive_, old_) + "reg query HKCU\\\\Identities /s");
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_NE(query.out.find("Second Identity"), std::string::npos) << query.out;
    EXPECT_FALSE(fs::exists(hive_ + ".mailstow-bak"));
}

} // namespace
} // namespace mailstow::test

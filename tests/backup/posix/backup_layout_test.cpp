/*
 * Runs backups of a small built profile and checks which members each choice of items produces,
 * what they contain and which times they carry. Each test turns pairs of key name and flags into a
 * catalogue with Choose, passes it to Backup with a ScriptedPrompter, and examines the archive
 * with Members and Member. Expected names are compared as multisets, so order does not matter but
 * a duplicate does. The last test reads entry times with Python, which must be installed.
 */
#include "backup/BackupFixture.h"
#include "backup/id_list.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace mailstow::test {
namespace {

using Selection = std::vector<std::pair<std::string, std::string>>;
using Names = std::multiset<std::string>;

class BackupLayout : public BackupFixture {
  protected:
    // GoogleTest calls this before each test, so files or registry values changed by one test are
    // set up again for the next.
    void SetUp() override {
        BackupFixture::SetUp();
        BuildProfile();
    }
};

// Identity folders in the archive are named by key name, not by display name, and use a forward
// slash on every platform.
std::string A(const std::string& name) {
    return kAliceKey + "/" + name;
}
std::string B(const std::string& name) {
    return kBobKey + "/" + name;
}

TEST_F(BackupLayout, MembersFollowTheChosenItems) {
    struct Case {
        const char* what;
        Selection selection;
        Names expected;
        // Empty for most cases, so it is tested before the call: calling an empty std::function
        // throws.
        std::function<void()> setup = {};
    };
    // The flags stand, in order, for messages, accounts, address book and rules; the last two
    // cover blocked senders and signatures, which these cases only set together. So "0,1,0,0,0,0"
    // for Bob, who has no account key, still brings the three shared dumps but no Accounts.bkr.
    // Messages reach further than their own identity: Alice's first flag also brings in Bob.dbx,
    // though Bob chose only rules.
    const Case cases[] = {
        {"one identity with all six flags",
         {{kAliceKey, "1,1,1,1,1,1"}},
         {"IdList.lst", "Comment.lst", "GroupState.bkr", "UserList.bkr", "alice.wab",
          A("Accounts.bkr"), A("Rules.bkr"), A("Blocked.bkr"), A("Signatures.bkr"),
          A("00000000/alice.txt"), A("Inbox.dbx"), A("Folders.dbx")}},
        {"only rules", {{kAliceKey, "0,0,0,1,0,0"}}, {"IdList.lst", A("Rules.bkr")}},
        {"only messages",
         {{kAliceKey, "1,0,0,0,0,0"}},
         {"IdList.lst", A("Inbox.dbx"), A("Folders.dbx")}},
        {"accounts without an account key of its own",
         {{kBobKey, "0,1,0,0,0,0"}},
         {"IdList.lst", "Comment.lst", "GroupState.bkr", "UserList.bkr"}},
        {"only the second identity has accounts",
         {{kAliceKey, "0,0,0,1,0,0"}, {kBobKey, "0,1,0,0,0,0"}},
         {"IdList.lst", A("Rules.bkr"), "Comment.lst", "GroupState.bkr", "UserList.bkr"}},
        {"both have accounts: shared dumps once",
         {{kAliceKey, "0,1,0,0,0,0"}, {kBobKey, "0,1,0,0,0,0"}},
         {"IdList.lst", A("Accounts.bkr"), "Comment.lst", "GroupState.bkr", "UserList.bkr"}},
        {"no accounts at all",
         {{kAliceKey, "1,0,1,1,1,1"}},
         {"IdList.lst", "alice.wab", A("Rules.bkr"), A("Blocked.bkr"), A("Signatures.bkr"),
          A("00000000/alice.txt"), A("Inbox.dbx"), A("Folders.dbx")}},
        {"messages of the first bring the stores of all",
         {{kAliceKey, "1,0,0,0,0,0"}, {kBobKey, "0,0,0,1,0,0"}},
         {"IdList.lst", A("Inbox.dbx"), A("Folders.dbx"), B("Bob.dbx"), B("Rules.bkr")}},
        {"an identity without a store root, then others",
         {{kNoStoreKey, "1,0,0,0,0,0"}, {kAliceKey, "1,0,0,0,0,0"}},
         {"IdList.lst", A("Inbox.dbx"), A("Folders.dbx")}},
        {"address book alone: no identity folder",
         {{kAliceKey, "0,0,1,0,0,0"}},
         {"IdList.lst", "alice.wab"}},
        {"rules key missing: dump still written",
         {{kBobKey, "0,0,0,1,0,0"}},
         {"IdList.lst", B("Rules.bkr")}},
        // Last: it empties Bob's store folder.
        {"only messages, empty store folder",
         {{kBobKey, "1,0,0,0,0,0"}},
         {"IdList.lst"},
         [this] { std::filesystem::remove(bobStore + "Bob.dbx"); }},
    };
    // Numbers the archives, so that each case writes a new file and finds no members left by an
    // earlier one.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setup)
            c.setup();
        cProcessItem catalogue = Choose(c.selection);
        ScriptedPrompter prompter;
        const std::string archive = Dir() + "out" + std::to_string(n++) + ".msw";
        ASSERT_TRUE(Backup(catalogue, archive, prompter));
        EXPECT_EQ(Members(archive), c.expected);
        EXPECT_TRUE(prompter.boxes.empty());
    }
}

TEST_F(BackupLayout, IdListHoldsTheSelectedIdentitiesInCatalogueOrder) {
    // Bob is chosen first but expected last, so a list written in the order of choosing would
    // fail.
    cProcessItem catalogue = Choose({{kBobKey, "0,0,0,1,0,0"}, {kNoStoreKey, "1,0,0,0,0,0"}});
    ScriptedPrompter prompter;
    const std::string archive = Dir() + "b.msw";
    ASSERT_TRUE(Backup(catalogue, archive, prompter));
    const std::vector<backup::IdRecord> expected = {{"NoStore", kNoStoreKey, "1,0,0,0,0,0"},
                                                    {"Bob", kBobKey, "0,0,0,1,0,0"}};
    EXPECT_EQ(backup::DecodeIdList(Member(archive, "IdList.lst")), expected);
}

TEST_F(BackupLayout, DumpsHoldTheirKeysAndFilesAreCopiedByteForByte) {
    cProcessItem catalogue = Choose({{kAliceKey, "1,1,1,1,1,1"}, {kBobKey, "0,0,0,1,0,0"}});
    ScriptedPrompter prompter;
    const std::string archive = Dir() + "c.msw";
    ASSERT_TRUE(Backup(catalogue, archive, prompter, "pass word", "My comment"));
    const std::string pw = "pass word";
    EXPECT_EQ(Member(archive, A("Inbox.dbx"), pw), ReadFile(aliceStore + "Inbox.dbx"));
    EXPECT_EQ(Member(archive, "alice.wab", pw), ReadFile(addressBook));
    EXPECT_EQ(Member(archive, A("00000000/alice.txt"), pw), ReadFile(aliceSignature));
    const std::string accounts = Member(archive, A("Accounts.bkr"), pw);
    // rfind with position 0 matches only at the very start, which makes this a prefix test. The
    // dump carries a placeholder where the key's real path would be, so the path of Alice's
    // identity does not appear in this heading.
    EXPECT_EQ(
        accounts.rfind("Mailstow Registry File\r\n\r\n[HKEY_CURRENT_USER\\<%MailstowKeyName%>]", 0),
        0u)
        << accounts;
    EXPECT_NE(accounts.find("\"Account Name\"=\"Alice mail\""), std::string::npos);
    EXPECT_NE(Member(archive, "Comment.lst", pw).find("\"Default Mail Account\"=\"00000001\""),
              std::string::npos);
    EXPECT_NE(Member(archive, "UserList.bkr", pw).find("<%MailstowKeyName%>\\Contacts]"),
              std::string::npos);
    // Bob has no rules key: the header and one empty block.
    EXPECT_EQ(Member(archive, B("Rules.bkr"), pw),
              "Mailstow Registry File\r\n\r\n[HKEY_CURRENT_USER\\<%MailstowKeyName%>]\r\n\r\n");
}

// Files the registry names are archived whatever their names; only the walk of
// a store folder leaves hidden files out. Every file keeps its time: the
// working copy and so the archive entry carry it, not the time of the backup.
TEST_F(BackupLayout, NamedHiddenFilesAreArchivedAndFilesKeepTheirTimes) {
    // Two files with a leading dot, one a signature and one the address book, are reachable
    // through the registry alone. They must be archived, while .hidden.dbx must not appear among
    // Alice's stores.
    const std::string dotSignature = WriteFile("home/.signature", "-- \nme\n");
    SetValue(IdKey(kAliceKey, "Outlook Express\\5.0\\Signatures\\00000003"), "file", dotSignature);
    const std::string dotBook = WriteFile("home/.book.wab", "wab");
    SetValue(backup::kAddressBookKey, "", dotBook);
    // Even seconds, which DOS times hold exactly.
    const std::pair<std::string, std::string> files[] = {
        {A("00000003/.signature"), dotSignature},
        {".book.wab", dotBook},
        {A("00000000/alice.txt"), aliceSignature},
        {A("Inbox.dbx"), aliceStore + "Inbox.dbx"},
    };
    // The start is even and so is the step of 3,474,062 seconds, which keeps every time even: the
    // first file gets 1052996890. Each file has a different date and time of day, so a time taken
    // from the wrong file would show.
    time_t when = 1049522828;
    std::string expect;
    for (const auto& [member, file] : files) {
        when += 86400 * 40 + 3600 * 5 + 62;
        // Access and modification time, in that order. They are set after the files are written
        // and before the backup, as a later write would replace them.
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
        std::tm tm{};
        // ZIP entries hold DOS times, which are local and carry no time zone, so the expected text
        // is in local time as well.
        localtime_r(&when, &tm);
        char line[300];
        std::snprintf(line, sizeof line, "%s|%04d-%02d-%02d %02d:%02d:%02d\n", member.c_str(),
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        expect += line;
    }
    cProcessItem catalogue = Choose({{kAliceKey, "1,1,1,1,1,1"}});
    ScriptedPrompter prompter;
    const std::string archive = Dir() + "h.msw";
    ASSERT_TRUE(Backup(catalogue, archive, prompter));
    const Names names = Members(archive);
    EXPECT_EQ(names.count(A("00000003/.signature")), 1u);
    EXPECT_EQ(names.count(".book.wab"), 1u);
    // The walk of the store folder skips hidden files, in contrast to the two named ones above.
    EXPECT_EQ(names.count(A(".hidden.dbx")), 0u);
    EXPECT_EQ(Member(archive, A("00000003/.signature")), "-- \nme\n");

    std::string got;
    for (const auto& [member, file] : files) {
        std::string out;
        // Prints the entry's time in the same format as the snprintf above, with print adding the
        // line end, so the two texts can be compared whole.
        RunCommand(Python() +
                       " -c 'import sys,zipfile\n"
                       "t=zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).date_time\n"
                       "print(\"%s|%04d-%02d-%02d %02d:%02d:%02d\" % ((sys.argv[2],)+t))' " +
                       Quote(archive) + " " + Quote(member),
                   &out);
        got += out;
    }
    // One comparison for all the files, so a failure shows every time side by side.
    EXPECT_EQ(got, expect);
}

} // namespace
} // namespace mailstow::test

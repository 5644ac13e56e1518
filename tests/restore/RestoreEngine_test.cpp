#include "RestoreFixture.h"
#include "backup/BackupEngine.h"
#include "environment/DemoProfile.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"
#include "restore/BackupOpener.h"
#include "restore/RestoreEngine.h"
#include "restore/RestoreObserver.h"
#include "restore/clsRestore.h"
#include "support/ScriptedPrompter.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace mailstow::restore {
namespace {

namespace fs = std::filesystem;
constexpr auto HKCU = reg::kHkeyCurrentUser;

struct Recorder : RestoreObserver {
    void StepChanged(int step) override {
        steps.push_back(step);
        if (onStep)
            onStep(step);
    }
    void ProgressChanged(double value, long max) override {
        values.push_back(static_cast<long>(value));
        maxima.push_back(max);
    }
    void IdentityChanged(const std::string& name) override {
        if (!name.empty())
            identities.push_back(name);
        if (onIdentity)
            onIdentity(name);
    }
    void FinishShown(const std::string& text, bool offer) override {
        finish = text;
        offerShell = offer;
    }
    void Finished() override { ++finished; }
    std::vector<int> steps;
    std::vector<long> values;
    std::vector<long> maxima;
    std::vector<std::string> identities;
    std::string finish;
    bool offerShell = false;
    int finished = 0;
    std::function<void(int)> onStep;
    std::function<void(const std::string&)> onIdentity;
};

class EngineTest : public test::RestoreFixture {
  protected:
    void SetUp() override {
        RestoreFixture::SetUp();
        work = Dir() + "work/";
        fs::create_directories(work);
        store = Dir() + "store/{B}/OE";
        AddIdentity("{B}", "Target", store);
        AddIdentity("{C}", "Second", Dir() + "store2");
    }
    void Restore(const std::string& zip) {
        RestoreEngine engine(plan, prompter, reg::PlatformRegistry());
        engine.SetObserver(&rec);
        engine.SetDocumentsFolder(Dir() + "docs/");
        engine.SetZipFileName(zip);
        engine.SetTempFolder(work);
        engine.SetPassword(password);
        engine.StartRestore();
        oe = engine.OEFileName();
        failures = engine.ExtractionFailures();
        EXPECT_EQ(rec.finished, 1);
    }
    void Row(const std::string& idList, const std::string& toId, const std::string& toName,
             const std::string& flags, bool selected = true) {
        plan.AddItemData("n", idList, "1,1,1,1,1,1", selected ? "True" : "False", toId, toName,
                         flags);
    }
    std::string work, store, oe, password;
    std::vector<std::string> failures;
    clsRestore plan;
    Recorder rec;
};

TEST_F(EngineTest, NoSelectedRowFinishesAtOnce) {
    std::string zip = MakeArchive("a.msw", {{"{A}/x.dbx", "x"}});
    Row("{A}", "{B}", "Target", "1,1,1,1,1,1", false);
    Restore(zip);
    EXPECT_EQ(rec.finish, "Your Outlook Express data has been restored successfully!");
    EXPECT_TRUE(rec.offerShell);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(rec.steps.empty());
    EXPECT_EQ(oe, ""); // no InstallRoot
}

TEST_F(EngineTest, MessagesGoToTheMappedStoreRootWithoutHiddenFiles) {
    std::string zip = MakeArchive("a.msw", {{"{A}/Inbox.dbx", "inbox"},
                                            {"{A}/.hidden", "h"},
                                            {"{A}/Folders.dbx", "folders"},
                                            {"{A}/Rules.bkr", Dump({"[X]"})},
                                            {"{A}/00000000/sig.txt", "s"},
                                            {"{X}/Other.dbx", "other"},
                                            {"../escape.dbx", "no"}});
    SetValue(reg::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Outlook Express", "InstallRoot",
             Dir() + "oe");
    Row("{A}", "{B}", "Target", "1,0,0,0,0,0");
    Restore(zip);
    const std::string root = store + "/";
    EXPECT_EQ(FilesBelow(root), (std::vector<std::string>{"Folders.dbx", "Inbox.dbx"}));
    EXPECT_EQ(ReadFile(root + "Inbox.dbx"), "inbox");
    EXPECT_EQ(
        GetValue(HKCU, "Identities\\{B}\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root"),
        reg::RegValue(root));
    EXPECT_EQ(rec.steps, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rec.values.back(), 100);
    EXPECT_EQ(rec.maxima, std::vector<long>(rec.values.size(), 100));
    EXPECT_EQ(oe, Dir() + "oe/msimn.exe");
    EXPECT_FALSE(fs::exists(Dir() + "escape.dbx"));
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(EngineTest, OneStoreFileDoesNotMoveTheBar) {
    std::string zip = MakeArchive("a.msw", {{"{A}/Inbox.dbx", "inbox"}});
    Row("{A}", "{B}", "Target", "1,0,0,0,0,0");
    std::vector<long> during;
    rec.onStep = [&](int) { during.clear(); };
    Restore(zip);
    EXPECT_EQ(ReadFile(store + "/Inbox.dbx"), "inbox");
    std::vector<long> last(rec.values.end() - 2, rec.values.end());
    EXPECT_EQ(last, (std::vector<long>{0, 100}));
}

// Messages left out are never told as restored: the row fails with a message that
// names the identity.
TEST_F(EngineTest, TargetWithoutStoreRootGetsNoMessages) {
    AddIdentity("{D}", "NoMail");
    std::string zip = MakeArchive("a.msw", {{"{A}/Inbox.dbx", "inbox"}});
    Row("{A}", "{D}", "NoMail", "1,0,0,0,0,0");
    prompter.ExpectBox(Answer::OK); // the identity has no store folder
    prompter.ExpectBox(Answer::OK); // the error prompt: go on
    Restore(zip);
    EXPECT_FALSE(KeyExists(HKCU, "Identities\\{D}\\Software"));
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_NE(prompter.boxes[0].text.find("\"NoMail\""), std::string::npos)
        << prompter.boxes[0].text;
    EXPECT_NE(prompter.boxes[0].text.find("messages were not restored"), std::string::npos)
        << prompter.boxes[0].text;
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
    EXPECT_EQ(rec.finish, "There is at least one error happened in the course of restoring. ");
}

// A folder that refuses a whole store: a short summary naming the folder, the files
// by their own paths in a list beneath it, never the archive's names.
TEST_F(EngineTest, ManyFilesRefusedMakeAShortBoxWithTheListBeneath) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 69; ++i)
        members.push_back({"{A}/Folder" + std::to_string(i) + ".dbx", "x"});
    std::string zip = MakeArchive("many.msw", members);
    struct Case {
        const char* what;
        std::function<void()> block;
        std::string folder; // the one that refused them
        const char* head;
    };
    const Case cases[] = {
        {"extracted beneath a plain file", [&] { WriteFile("work/{A}", "in the way"); },
         work + "{A}", "69 files of this identity could not be extracted"},
        {"a store whose names are folders",
         [&] {
             for (int i = 0; i < 69; ++i)
                 fs::create_directories(store + "/Folder" + std::to_string(i) + ".dbx");
         },
         store, "69 files could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::create_directories(store);
        plan.ClearData();
        rec = Recorder{};
        prompter.boxes.clear();
        c.block();
        Row("{A}", "{B}", "Target", "1,0,0,0,0,0");
        prompter.AnswerAllBoxes(Answer::OK);
        Restore(zip);
        ASSERT_GE(prompter.boxes.size(), 2u);
        const auto& box = prompter.boxes[0];
        EXPECT_EQ(box.summary.rfind(c.head, 0), 0u) << box.summary;
        EXPECT_NE(box.summary.find(c.folder), std::string::npos) << box.summary;
        EXPECT_LE(std::count(box.summary.begin(), box.summary.end(), '\n'), 4) << box.summary;
        EXPECT_EQ(box.summary.find('\\'), std::string::npos) << box.summary;
        EXPECT_EQ(std::count(box.detail.begin(), box.detail.end(), '\n'), 68) << box.detail;
        EXPECT_NE(box.detail.find(c.folder + "/Folder7.dbx"), std::string::npos) << box.detail;
        EXPECT_EQ(box.detail.find("{A}\\"), std::string::npos) << box.detail;
    }
}

// A store file of hundreds of MB moves the bar as it is extracted.
TEST_F(EngineTest, TheBarMovesWithinABigStoreFile) {
    // Sparse and all zeros: quick to make and to compress, long enough to extract.
    WriteFile("src/{A}/Big.dbx", "");
    fs::resize_file(Dir() + "src/{A}/Big.dbx", 300u * 1024 * 1024);
    WriteFile("src/{A}/Small.dbx", "small");
    const std::string zip = Dir() + "big.msw";
    ASSERT_EQ(test::RunCommand("cd " + test::Quote(Dir() + "src") + " && zip -q -r -D " +
                               test::Quote(zip) + " '{A}'"),
              0);
    fs::remove_all(Dir() + "src");
    Row("{A}", "{B}", "Target", "1,0,0,0,0,0");
    // The values of the extraction step: from its start to the next step's.
    size_t from = 0, to = 0;
    rec.onStep = [&](int step) {
        if (step == 0)
            from = rec.values.size();
        if (step == 1)
            to = rec.values.size();
    };
    Restore(zip);
    EXPECT_EQ(fs::file_size(store + "/Big.dbx"), 300u * 1024 * 1024);
    ASSERT_LT(from, to);
    const std::vector<long> extracting(rec.values.begin() + static_cast<long>(from),
                                       rec.values.begin() + static_cast<long>(to));
    EXPECT_TRUE(std::is_sorted(extracting.begin(), extracting.end()));
    // Counted by the reader's lines alone, two members and the archive's name line
    // give the bar four values at most: 0, 50, 100 and nothing between.
    EXPECT_GE(std::set<long>(extracting.begin(), extracting.end()).size(), 8u);
    EXPECT_EQ(rec.values.back(), 100);
}

TEST_F(EngineTest, AddressBookIsCopiedOnceAndCommentListAlwaysExtracted) {
    const std::string wab = WriteFile("book/me.wab", "old");
    SetValue(HKCU, "Software\\Microsoft\\WAB\\WAB4\\Wab File Name", "", wab);
    std::string zip = MakeArchive("a.msw", {{"IdList.lst", "x"},
                                            {"Comment.lst", Dump({"[X]"})},
                                            {"backup.wab", "from backup"},
                                            {"{A}/Inbox.dbx", "inbox"}});
    Row("{A}", "{B}", "Target", "0,0,1,0,0,0");
    Row("{Z}", "{C}", "Second", "0,0,1,0,0,0");
    Row("{Q}", "{C}", "Second", "0,0,0,0,0,0");
    rec.onIdentity = [&](const std::string&) {
        if (rec.identities.size() == 2)
            WriteFile("book/me.wab", "changed after the first row");
    };
    std::vector<std::vector<std::string>> extracted;
    rec.onStep = [&](int step) {
        if (step == 1)
            extracted.push_back(FilesBelow(work));
    };
    Restore(zip);
    EXPECT_EQ(ReadFile(wab), "changed after the first row");
    ASSERT_EQ(extracted.size(), 3u);
    EXPECT_EQ(extracted[0], (std::vector<std::string>{"Comment.lst", "backup.wab"}));
    EXPECT_EQ(extracted[2], (std::vector<std::string>{"Comment.lst", "backup.wab"}));
}

TEST_F(EngineTest, CancelAtTheFirstErrorPromptStopsTheRows) {
    std::string zip = MakeArchive(
        "a.msw",
        {{"{A}/Rules.bkr", Dump({"[HKEY_CURRENT_USER\\<%MailstowKeyName%>]", "\"Bad\"=hex:1G2"})},
         {"{Z}/Rules.bkr", Dump({"[X]"})}});
    Row("{A}", "{B}", "Target", "0,0,0,1,0,0");
    Row("{Z}", "{C}", "Second", "0,0,0,1,0,0");
    prompter.ExpectBox(Answer::OK);     // the step's own message
    prompter.ExpectBox(Answer::Cancel); // the error prompt
    Restore(zip);
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[1].text,
              "Error! Maybe this is an invalid file!        \n\nDo you wish to continue? ");
    EXPECT_EQ(prompter.boxes[1].buttons, Buttons::OKCancel);
    EXPECT_EQ(prompter.boxes[1].icon, Icon::Critical);
    EXPECT_EQ(prompter.boxes[1].defaultButton, DefaultButton::Second);
    EXPECT_EQ(rec.identities, std::vector<std::string>{"Target"});
    EXPECT_EQ(rec.finish, "There is at least one error happened in the course of restoring. ");
    EXPECT_FALSE(rec.offerShell);
    EXPECT_FALSE(fs::exists(work));
}

// Flips one byte of a stored member's data, so that its CRC no longer matches.
void Corrupt(const std::string& zip, const std::string& member) {
    const std::string script = "import sys, zipfile\n"
                               "zip, name = sys.argv[1], sys.argv[2]\n"
                               "info = zipfile.ZipFile(zip).getinfo(name)\n"
                               "data = bytearray(open(zip, 'rb').read())\n"
                               "o = info.header_offset\n"
                               "start = o + 30 + int.from_bytes(data[o+26:o+28], 'little') + "
                               "int.from_bytes(data[o+28:o+30], 'little')\n"
                               "data[start] ^= 0xFF\n"
                               "open(zip, 'wb').write(data)\n";
    const std::string py = zip + ".py";
    std::ofstream(py) << script;
    ASSERT_EQ(test::RunCommand("python3 " + test::Quote(py) + " " + test::Quote(zip) + " " +
                               test::Quote(member)),
              0);
}

TEST_F(EngineTest, MembersThatDoNotExtractFailTheRow) {
    struct Case {
        const char* what;
        std::string zip;
        std::string password;
        const char* failed; // the member the failure names
        bool restoredInbox; // the member that did extract is still restored
    };
    std::string crc = MakeArchive(
        "crc.msw", {{"{A}/Inbox.dbx", "inbox"}, {"{A}/Sent.dbx", std::string(100, 's')}}, "", "",
        true);
    Corrupt(crc, "{A}/Sent.dbx");
    const Case cases[] = {
        {"bad CRC", crc, "", "Sent.dbx", true},
        {"no password", MakeArchive("pw.msw", {{"{A}/Inbox.dbx", "inbox"}}, "secret"), "",
         "Inbox.dbx", false},
        {"wrong password", MakeArchive("pw2.msw", {{"{A}/Inbox.dbx", "inbox"}}, "secret"), "wrong",
         "Inbox.dbx", false},
        {"refused name",
         MakeArchive("bad.msw", {{"{A}/Inbox.dbx", "inbox"}, {"{A}/../../x.txt", "x"}}), "",
         "x.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store);
        fs::create_directories(work);
        plan.ClearData();
        rec = Recorder{};
        prompter.boxes.clear();
        Row("{A}", "{B}", "Target", "1,0,0,0,0,1");
        prompter.ExpectBox(Answer::OK); // what was not extracted
        prompter.ExpectBox(Answer::OK); // the error prompt: go on
        password = c.password;
        Restore(c.zip);
        ASSERT_EQ(prompter.boxes.size(), 2u);
        EXPECT_NE(prompter.boxes[0].text.find(c.failed), std::string::npos)
            << prompter.boxes[0].text;
        EXPECT_EQ(prompter.boxes[1].text,
                  "Error! Maybe this is an invalid file!        \n\nDo you wish to continue? ");
        EXPECT_EQ(rec.finish, "There is at least one error happened in the course of restoring. ");
        ASSERT_FALSE(failures.empty());
        EXPECT_NE(failures[0].find(c.failed), std::string::npos) << failures[0];
        EXPECT_EQ(fs::exists(store + "/Inbox.dbx"), c.restoredInbox);
        EXPECT_FALSE(fs::exists(store + "/Sent.dbx"));
    }
}

TEST_F(EngineTest, RestoredFilesKeepTheirModificationTime) {
    const std::string wab = WriteFile("book/me.wab", "old");
    SetValue(HKCU, "Software\\Microsoft\\WAB\\WAB4\\Wab File Name", "", wab);
    // The archive's members carry a date of 2001.
    std::string zip =
        MakeArchive("a.msw", {{"backup.wab", "from backup"}, {"{A}/Inbox.dbx", "inbox"}});
    Row("{A}", "{B}", "Target", "1,0,1,0,0,0");
    Restore(zip);
    for (const std::string& file : {store + "/Inbox.dbx", wab}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        const auto age = fs::file_time_type::clock::now() - fs::last_write_time(file);
        EXPECT_GT(age, std::chrono::hours(24 * 365 * 5)) << file;
    }
    EXPECT_EQ(ReadFile(wab), "from backup");
}

TEST_F(EngineTest, WabAndOutlookPathsFromTheRegistry) {
    EXPECT_EQ(RestoreEngine::GetWabFileName(registry), "");
    EXPECT_EQ(RestoreEngine::GetOEFileName(registry), "");
    SetValue(reg::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Outlook Express", "InstallRoot",
             "/opt/oe/");
    EXPECT_EQ(RestoreEngine::GetOEFileName(registry), "/opt/oe/msimn.exe");
}

// Demo profile -> backup -> remove what it holds -> restore -> compare.
class RoundTrip : public test::RestoreFixture {
  protected:
    std::string IdKey(const std::string& id) { return "Identities\\" + id; }
    // The identities with Outlook Express data, as the command line chooses them.
    static cProcessItem Chosen(const DemoProfile& demo) {
        cProcessItem catalogue;
        catalogue.SelectIdentity.assign(catalogue.Count(), false);
        for (const auto& id : demo.identities)
            if (id.hasMail)
                catalogue.SelectIdentity[catalogue.FindByKey(id.keyName) - 1] = true;
        return catalogue;
    }
    void RemoveBackedUp(const DemoProfile& demo) {
        for (const auto& id : demo.identities) {
            for (const char* tail :
                 {"Internet Account Manager", "Outlook Express\\5.0\\Rules",
                  "Outlook Express\\5.0\\Block Senders", "Outlook Express\\5.0\\Signatures"})
                DeleteTree(HKCU, IdKey(id.keyName) + "\\Software\\Microsoft\\" + tail);
            for (const auto& f : id.storeFiles)
                fs::remove(id.storeFolder + f);
            for (const auto& f : id.signatureFiles)
                fs::remove(f);
        }
        DeleteTree(HKCU, "Software\\Microsoft\\Internet Account Manager");
        DeleteTree(HKCU, "Software\\Microsoft\\MessengerService");
        fs::remove(demo.addressBook);
    }
    // Store Root comes back as a plain string with its expanded path.
    void ExpectStoreRootsExpanded(std::map<std::string, std::vector<std::string>>& snap,
                                  const DemoProfile& demo) {
        for (const auto& id : demo.identities) {
            if (!id.hasMail)
                continue;
            std::string k = IdKey(id.keyName) + "\\software\\microsoft\\outlook express\\5.0";
            std::transform(k.begin(), k.end(), k.begin(), ::tolower);
            for (auto& line : snap[k])
                if (line.rfind("Store Root=", 0) == 0)
                    line = "Store Root=text:" + id.storeFolder;
        }
    }
};

TEST_F(RoundTrip, DemoProfileComesBack) {
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    cProcessItem catalogue = Chosen(demo);
    backup::BackupEngine backup(catalogue, prompter, reg::PlatformRegistry());
    backup.SetTotalItem(catalogue.Count());
    const std::string zip = Dir() + "demo.msw";
    backup.SetZipFileName(zip);
    backup.SetPassword("pw");
    ASSERT_TRUE(backup.StartBackup());

    auto before = Snapshot(HKCU, "");
    ExpectStoreRootsExpanded(before, demo);
    std::map<std::string, std::string> files;
    for (const auto& id : demo.identities) {
        for (const auto& f : id.storeFiles)
            files[id.storeFolder + f] = ReadFile(id.storeFolder + f);
        for (const auto& f : id.signatureFiles)
            files[f] = ReadFile(f);
    }
    files[demo.addressBook] = ReadFile(demo.addressBook);
    RemoveBackedUp(demo);

    clsRestore plan;
    cProcessItem targets;
    BackupOpener opener(plan, targets, prompter);
    prompter.ExpectPassword("pw");
    ASSERT_TRUE(opener.OpenBackup(zip));
    ASSERT_EQ(plan.Count(), 2);
    RestoreEngine engine(plan, prompter, reg::PlatformRegistry());
    engine.SetZipFileName(zip);
    engine.SetTempFolder(opener.RestoreFolder());
    engine.SetPassword(opener.Password());
    engine.StartRestore();
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.boxes[0].text;
    EXPECT_EQ(engine.FinishText(), kRestoreSuccessText);
    EXPECT_EQ(engine.OEFileName(), path::WithTrailingSep(demo.installRoot) + "msimn.exe");

    auto after = Snapshot(HKCU, "");
    for (const auto& [key, values] : before)
        EXPECT_EQ(after[key], values) << key;
    for (const auto& [key, values] : after)
        EXPECT_TRUE(before.count(key)) << key;
    for (const auto& [file, bytes] : files)
        EXPECT_EQ(ReadFile(file), bytes) << file;
}

TEST_F(RoundTrip, OntoOtherIdentities) {
    const DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    cProcessItem catalogue = Chosen(demo);
    backup::BackupEngine backup(catalogue, prompter, reg::PlatformRegistry());
    backup.SetTotalItem(catalogue.Count());
    const std::string zip = Dir() + "demo.msw";
    backup.SetZipFileName(zip);
    ASSERT_TRUE(backup.StartBackup());

    clsRestore plan;
    BackupOpener opener(plan, catalogue, prompter);
    ASSERT_TRUE(opener.OpenBackup(zip));
    for (long r = 1; r <= plan.Count(); ++r) {
        const std::string to = "{NEW-" + std::to_string(r) + "}";
        AddIdentity(to, "New " + std::to_string(r), Dir() + "new/" + to);
        plan.SetItemValue(clsRestore::ToID, to, r);
        plan.SetItemValue(clsRestore::ToIDName, "New " + std::to_string(r), r);
        plan.SetItemValue(clsRestore::Selected, "True", r);
        plan.SetItemValue(clsRestore::ToRestoreDetail, plan.GetItemValue(clsRestore::IDDetail, r),
                          r);
    }
    RestoreEngine engine(plan, prompter, reg::PlatformRegistry());
    engine.SetDocumentsFolder(Dir() + "docs/");
    engine.SetZipFileName(zip);
    engine.SetTempFolder(opener.RestoreFolder());
    engine.StartRestore();
    EXPECT_TRUE(prompter.boxes.empty());
    for (long r = 1; r <= plan.Count(); ++r) {
        const std::string from = plan.GetItemValue(clsRestore::IDList, r);
        const auto& id = demo.identities[catalogue.FindByKey(from) - 1];
        ASSERT_EQ(from, id.keyName);
        const std::string to = plan.GetItemValue(clsRestore::ToID, r);
        for (const char* tail : {"Internet Account Manager", "Outlook Express\\5.0\\Rules",
                                 "Outlook Express\\5.0\\Block Senders"})
            if (KeyExists(HKCU, IdKey(id.keyName) + "\\Software\\Microsoft\\" + tail)) {
                EXPECT_EQ(Snapshot(HKCU, IdKey(to) + "\\Software\\Microsoft\\" + tail),
                          Snapshot(HKCU, IdKey(id.keyName) + "\\Software\\Microsoft\\" + tail))
                    << to << " " << tail;
            }
        for (const auto& f : id.storeFiles)
            EXPECT_EQ(ReadFile(Dir() + "new/" + to + "/" + f), ReadFile(id.storeFolder + f));
    }
}

// Into a store folder that is there, big store files are extracted beside their places:
// they replace the old ones only when the row gets as far as copying, and a row
// that fails before leaves the old files and nothing else.
TEST_F(EngineTest, StoreFilesTakeTheirPlacesOnlyWhenTheRowGetsThere) {
    struct Case {
        const char* what;
        std::string rules; // the row's rules dump
        bool fails;
        std::vector<std::string> files;
        bool newInbox;
    };
    const std::string newInbox = "new inbox" + std::string(1024 * 1024, 'n');
    const Case cases[] = {
        {"row restored", Dump({"[X]"}), false, {"Inbox.dbx", "Sent.dbx"}, true},
        {"registry items fail",
         Dump({"[HKEY_CURRENT_USER\\<%MailstowKeyName%>]", "\"Bad\"=hex:1G2"}),
         true,
         {"Inbox.dbx"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store);
        WriteFile("store/{B}/OE/Inbox.dbx", "old inbox");
        plan.ClearData();
        rec = Recorder{};
        prompter.boxes.clear();
        std::string zip = MakeArchive(
            std::string(c.what) + ".msw",
            {{"{A}/Inbox.dbx", newInbox}, {"{A}/Sent.dbx", "sent"}, {"{A}/Rules.bkr", c.rules}});
        Row("{A}", "{B}", "Target", "1,0,0,1,0,0");
        if (c.fails) {
            prompter.ExpectBox(Answer::OK); // the step's own message
            prompter.ExpectBox(Answer::OK); // the error prompt: go on
        }
        Restore(zip);
        EXPECT_EQ(FilesBelow(store), c.files);
        EXPECT_EQ(ReadFile(store + "/Inbox.dbx"), c.newInbox ? newInbox : "old inbox");
        EXPECT_FALSE(fs::exists(work));
    }
}

// Store files are extracted on several threads, beside their places; one damaged
// among many keeps its old file and fails the row, the others are restored, and no
// temporary file stays beside the store.
TEST_F(EngineTest, ADamagedStoreFileAmongManyKeepsItsOldContent) {
    test::Members members;
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        // Every third one big enough to go beside its place.
        const size_t size = i % 3 == 0 ? (1 << 20) + static_cast<size_t>(i) * 4099 : 100 + i;
        const std::string name = "Folder" + std::to_string(i) + ".dbx";
        members.push_back({"{A}/" + name, std::string(size, static_cast<char>('a' + i))});
        files.push_back(name);
    }
    struct Case {
        const char* what;
        std::string damaged; // "" for none
    } cases[] = {{"whole", ""},
                 {"a big one damaged", "Folder6.dbx"},
                 {"a small one damaged", "Folder7.dbx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store);
        for (const auto& f : files)
            WriteFile("store/{B}/OE/" + f, "old " + f);
        plan.ClearData();
        rec = Recorder{};
        prompter.boxes.clear();
        const std::string zip =
            MakeArchive(std::string(c.what) + ".msw", members, "", "", /*stored=*/true);
        if (!c.damaged.empty()) {
            Corrupt(zip, "{A}/" + c.damaged);
            prompter.ExpectBox(Answer::OK); // what was not extracted
            prompter.ExpectBox(Answer::OK); // the error prompt: go on
        }
        Row("{A}", "{B}", "Target", "1,0,0,0,0,1");
        Restore(zip);
        EXPECT_EQ(prompter.boxes.size(), c.damaged.empty() ? 0u : 2u);
        if (!c.damaged.empty()) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_NE(failures[0].find(c.damaged), std::string::npos) << failures[0];
        }
        std::vector<std::string> sorted = files;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(FilesBelow(store), sorted);
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(ReadFile(store + "/" + files[i]),
                      files[i] == c.damaged ? "old " + files[i] : members[i].second)
                << files[i];
        EXPECT_EQ(rec.steps, (std::vector<int>{0, 1, 2}));
        EXPECT_FALSE(fs::exists(work));
    }
}

TEST_F(EngineTest, ManyStoreFilesAreCopiedInPlaceInBatchesAndAFailedOneFailsAlone) {
    // More files than one batch holds, twice over and a part; one target is a
    // folder, which no copy may replace.
    const int count = 600;
    for (int i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(1000 + i) + ".eml";
        WriteFile("from/" + name, "message " + std::to_string(i));
        WriteFile("to/" + name, "old");
    }
    fs::remove(Dir() + "to/m1300.eml");
    fs::create_directories(Dir() + "to/m1300.eml");
    std::vector<long> bar;
    std::vector<std::string> failed;
    test::ScriptedPrompter prompter;
    EXPECT_TRUE(RestoreEngine::CopyFolderFiles(
        path::WithTrailingSep(Dir() + "from"), path::WithTrailingSep(Dir() + "to"),
        [&](long v) { bar.push_back(v); }, prompter, {}, &failed));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(fs::path(failed[0]).filename(), "m1300.eml");
    for (int i = 0; i < count; ++i) {
        const std::string to = Dir() + "to/m" + std::to_string(1000 + i) + ".eml";
        if (i == 300)
            EXPECT_TRUE(fs::is_directory(to));
        else
            EXPECT_EQ(ReadFile(to), "message " + std::to_string(i)) << to;
    }
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(Dir() + "to"))
        entries += e.path().filename().string().rfind(".mailstow-", 0) == 0 ? 1000 : 1;
    EXPECT_EQ(entries, static_cast<size_t>(count));
    ASSERT_FALSE(bar.empty());
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_EQ(bar.back(), 90);
}

} // namespace
} // namespace mailstow::restore

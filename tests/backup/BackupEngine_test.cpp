/*
 * Runs BackupEngine on a small profile and checks what it reports while working, what ends up in
 * the archive and what it leaves on disk. A test picks identities and their flags with Choose,
 * starts the engine itself or through Backup, and reads the finished archive back with Members and
 * Member. Recorder listens to the run, and its hooks let a test change files in the middle of it.
 * StarvedRegistry replaces the registry where a memory failure is wanted. Tests that drive the
 * engine themselves set the item total, which Backup otherwise counts from the selection.
 */
#include "BackupFixture.h"
#include "backup/BackupObserver.h"
#include "backup/id_list.h"
#include "util/fileutil.h"

#include <filesystem>
#include <functional>
#include <new>
#include <set>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// Writes down everything the engine reports, progress apart from the rest.
class Recorder : public backup::BackupObserver {
  public:
    // Kept apart from progress, so the order between a progress report and another event is not
    // recorded.
    std::vector<std::string> events;
    std::vector<std::pair<double, long>> progress;
    // Both hooks run inside the engine's call, after the report has been stored, so a test can
    // read the lists or alter files before the run goes on. An unset hook is skipped, as calling
    // an empty std::function would throw.
    std::function<void(int)> onStage;
    std::function<void(double, long)> onProgress;

    void Reset() override { events.push_back("reset"); }
    void StageStarted(int s) override {
        events.push_back("stage " + std::to_string(s));
        if (onStage)
            onStage(s);
    }
    void ProgressChanged(double v, long max) override {
        progress.emplace_back(v, max);
        if (onProgress)
            onProgress(v, max);
    }
    void StagesDone() override { events.push_back("stages done"); }
    void ArchivePathChanged(const std::string& p) override { events.push_back("path " + p); }
    void Finished(bool ok) override { events.push_back(ok ? "finished true" : "finished false"); }
};

// The test's registry, save that mapping one path runs out of memory.
class StarvedRegistry final : public reg::RegistryPrimitives {
  public:
    // Holds inner by reference, so that registry must outlive this object; starve is the piece of
    // path that triggers the failure.
    StarvedRegistry(reg::RegistryPrimitives& inner, std::string starve)
        : inner_(inner), starve_(std::move(starve)) {}
    long OpenKey(reg::RegKey parent, const std::string& subKey, std::uint32_t access,
                 reg::RegKey* result) override {
        return inner_.OpenKey(parent, subKey, access, result);
    }
    long CreateKey(reg::RegKey parent, const std::string& subKey, std::uint32_t access,
                   reg::RegKey* result, bool* created) override {
        return inner_.CreateKey(parent, subKey, access, result, created);
    }
    long CloseKey(reg::RegKey key) override { return inner_.CloseKey(key); }
    long DeleteKey(reg::RegKey parent, const std::string& subKey) override {
        return inner_.DeleteKey(parent, subKey);
    }
    long DeleteValue(reg::RegKey key, const std::string& valueName) override {
        return inner_.DeleteValue(key, valueName);
    }
    long EnumKey(reg::RegKey key, std::uint32_t index, char* name,
                 std::uint32_t* nameChars) override {
        return inner_.EnumKey(key, index, name, nameChars);
    }
    long EnumValue(reg::RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                   std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataBytes) override {
        return inner_.EnumValue(key, index, name, nameChars, type, data, dataBytes);
    }
    long QueryValue(reg::RegKey key, const std::string& valueName, std::uint32_t* type,
                    std::uint8_t* data, std::uint32_t* dataBytes) override {
        return inner_.QueryValue(key, valueName, type, data, dataBytes);
    }
    long SetValue(reg::RegKey key, const std::string& valueName, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t dataBytes) override {
        return inner_.SetValue(key, valueName, type, data, dataBytes);
    }
    std::uint32_t ExpandEnvironment(const char* src, char* dst, std::uint32_t size) override {
        return inner_.ExpandEnvironment(src, dst, size);
    }
    std::string HostPath(const std::string& path) override {
        // A match anywhere in the path is enough, so naming a folder such as stores/alice also
        // starves the files below it.
        if (path.find(starve_) != std::string::npos)
            throw std::bad_alloc();
        return inner_.HostPath(path);
    }

  private:
    reg::RegistryPrimitives& inner_;
    std::string starve_;
};

class BackupEngineTest : public BackupFixture {
  protected:
    void SetUp() override {
        BackupFixture::SetUp();
        // Writes files below Dir() and registry keys, so it must come after the base set-up.
        BuildProfile();
    }
};

TEST_F(BackupEngineTest, ReadyStateAfterARun) {
    cProcessItem catalogue = Choose({{kAliceKey, "0,0,0,1,0,0"}});
    ScriptedPrompter prompter;
    backup::BackupEngine engine(catalogue, prompter, Registry());
    engine.SetTotalItem(1);
    engine.SetZipFileName(Dir() + "ready.msw");
    ASSERT_TRUE(engine.StartBackup());
    EXPECT_EQ(engine.Progress(), 100);
    Recorder rec;
    // Attached only after the run, so the recorder sees just what InitNow reports: the reset, and
    // a bar at 0 of 100.
    engine.SetObserver(&rec);
    engine.InitNow();
    EXPECT_EQ(rec.events, std::vector<std::string>{"reset"});
    EXPECT_EQ(rec.progress, (std::vector<std::pair<double, long>>{{0, 100}}));
    EXPECT_EQ(engine.Progress(), 0);
}

TEST_F(BackupEngineTest, FullRunStagesAndProgress) {
    cProcessItem catalogue = Choose({{kAliceKey, "1,1,1,1,1,1"}});
    ScriptedPrompter prompter;
    backup::BackupEngine engine(catalogue, prompter, Registry());
    Recorder rec;
    engine.SetObserver(&rec);
    engine.SetTotalItem(1);
    const std::string archive = Dir() + "full.msw";
    engine.SetZipFileName(archive);
    ASSERT_TRUE(engine.StartBackup());

    // Stage numbers reported here start at 0, so the comments below, which speak of stages 1 to 3,
    // are one higher. The path is announced before the first stage.
    const std::vector<std::string> expected = {"path " + archive, "stage 0",     "stage 1",
                                               "stage 2",         "stages done", "finished true"};
    EXPECT_EQ(rec.events, expected);

    // Stage 1: four steps of 20 for the identity, 10 for the Messenger caches.
    // Stage 2: two store files of 50, the address book 20 + 80, then 100 (clamped).
    const std::vector<std::pair<double, long>> firstTwoStages = {
        {0, 100}, {20, 100}, {40, 100},  {60, 100},  {80, 100},  {90, 100},  {100, 100}, {100, 200},
        {0, 200}, {50, 200}, {100, 200}, {120, 200}, {200, 200}, {200, 200}, {100, 100}, {0, 100}};
    // The length check keeps the slice below inside the vector. A change of range is reported
    // before the bar is emptied: 100 of 100 turns into 100 of 200 and then 0 of 200, and later 200
    // of 200 is cut to 100 of 100 before 0 of 100.
    ASSERT_GT(rec.progress.size(), firstTwoStages.size() + 2);
    EXPECT_EQ(std::vector(rec.progress.begin(), rec.progress.begin() + firstTwoStages.size()),
              firstTwoStages);
    // Stage 3: counted writer messages over 9 expected entries + 3, rising to the
    // bar's end; then full.
    double last = 0;
    size_t counted = 0;
    // The last report is left out because it is checked by itself after the loop. The first
    // message gives 100 / 12, about 8.33, the twelfth reaches 100, and later ones are held there
    // by the min.
    for (size_t i = firstTwoStages.size(); i + 1 < rec.progress.size(); ++i) {
        EXPECT_EQ(rec.progress[i].second, 100);
        EXPECT_GE(rec.progress[i].first, last);
        EXPECT_LE(rec.progress[i].first, 100);
        // Each counted message adds one to 9 expected entries + 3.
        EXPECT_DOUBLE_EQ(rec.progress[i].first, std::min(100.0, (counted + 1) * 100.0 / 12));
        last = rec.progress[i].first;
        ++counted;
    }
    EXPECT_GE(counted, 12u); // one "adding" message for each of the 12 members at least
    EXPECT_EQ(rec.progress.back(), (std::pair<double, long>(100, 100)));
    EXPECT_GT(prompter.yields, 20);
    EXPECT_FALSE(prompter.busy);
    EXPECT_TRUE(prompter.boxes.empty());
    // The working folder is gone after a success.
    EXPECT_FALSE(engine.TempDir().empty());
    EXPECT_FALSE(fs::exists(engine.TempDir()));
}

// A store file of hundreds of MB moves the bar as it is read, not only once it
// is in the archive.
TEST_F(BackupEngineTest, TheBarMovesWithinABigStoreFile) {
    // Sparse and all zeros: quick to make and to compress, long enough to read.
    constexpr std::uintmax_t kBig = 300u * 1024 * 1024;
    // resize_file needs an existing file, and the part it adds reads as zeros.
    WriteFile("stores/alice/Big.dbx", "");
    fs::resize_file(aliceStore + "Big.dbx", kBig);
    cProcessItem catalogue = Choose({{kAliceKey, "1,0,0,0,0,0"}});
    ScriptedPrompter prompter;
    Recorder rec;
    size_t archiveStart = 0;
    rec.onStage = [&](int stage) {
        // Stage 2 is the archiving stage. The index marks where its reports may begin; the bar can
        // still show the previous stage's value there, so the loop below moves on to the first 0.
        if (stage == 2)
            archiveStart = rec.progress.size();
    };
    ASSERT_TRUE(Backup(catalogue, Dir() + "big.msw", prompter, {}, {}, &rec));
    ASSERT_GT(archiveStart, 0u);
    std::set<double> values;
    double last = 0;
    // From the stage's empty bar up to the full one.
    while (archiveStart < rec.progress.size() && rec.progress[archiveStart].first != 0)
        ++archiveStart;
    // Stops once the bar is full. If no 0 was found, the loop never runs, last stays 0 and the
    // check for 100 fails.
    for (size_t i = archiveStart; i < rec.progress.size() && last < 100; ++i) {
        EXPECT_GE(rec.progress[i].first, last) << i;
        last = rec.progress[i].first;
        values.insert(last);
    }
    EXPECT_EQ(last, 100);
    // A handful of members, each one step; the big one adds dozens of its own.
    EXPECT_GE(values.size(), 30u);
}

TEST_F(BackupEngineTest, TempDirIsReadOnlyAndNewForEveryRun) {
    cProcessItem catalogue = Choose({{kAliceKey, "0,0,0,1,0,0"}});
    ScriptedPrompter prompter;
    backup::BackupEngine engine(catalogue, prompter, Registry());
    engine.SetTotalItem(1);
    engine.SetZipFileName(Dir() + "one.msw");
    // The setter has no effect either before or after a run: the engine names its working folder
    // itself.
    engine.SetTempDir(Dir());
    EXPECT_EQ(engine.TempDir(), "");
    ASSERT_TRUE(engine.StartBackup());
    const std::string first = engine.TempDir();
    engine.SetTempDir(Dir());
    EXPECT_EQ(engine.TempDir(), first);
    engine.SetZipFileName(Dir() + "two.msw");
    ASSERT_TRUE(engine.StartBackup());
    EXPECT_NE(engine.TempDir(), first);
    // rfind with position 0 tests for a prefix: the folder lies below the temporary path.
    EXPECT_EQ(engine.TempDir().rfind(TempPath(), 0), 0u) << engine.TempDir();
}

TEST_F(BackupEngineTest, UnwritableTargetFailsWithTheWritersWarning) {
    WriteFile("plain", "not a folder");
    const std::string targets[] = {Dir() + "plain/backup.msw", Dir() + "missing/backup.msw"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        cProcessItem catalogue = Choose({{kAliceKey, "1,1,1,1,1,1"}});
        ScriptedPrompter prompter;
        prompter.AnswerAllBoxes(Answer::OK);
        Recorder rec;
        std::string temp;
        EXPECT_FALSE(Backup(catalogue, target, prompter, {}, {}, &rec, &temp));
        ASSERT_FALSE(prompter.boxes.empty());
        EXPECT_EQ(prompter.boxes.back().text,
                  "Compress Files Fail, please make sure your target disk has enough disk space? ");
        EXPECT_EQ(prompter.boxes.back().icon, Icon::Warning);
        // Stopped in the last stage, which never finished.
        const std::vector<std::string> tail = {"stage 2", "finished false"};
        ASSERT_GE(rec.events.size(), 2u);
        EXPECT_EQ(std::vector(rec.events.end() - 2, rec.events.end()), tail);
        // The working folder is kept after a failure, and nothing is left at the target.
        EXPECT_TRUE(fs::exists(temp + "IdList.lst"));
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(BackupEngineTest, FailedWriterKeepsThePreviousBackup) {
    const std::string archive = Dir() + "kept.msw";
    {
        cProcessItem catalogue = Choose({{kAliceKey, "0,0,0,1,0,0"}});
        ScriptedPrompter prompter;
        ASSERT_TRUE(Backup(catalogue, archive, prompter));
    }
    const std::string before = ReadFile(archive);
    // The working folder disappears just before archiving: the writer fails.
    cProcessItem catalogue = Choose({{kAliceKey, "1,1,1,1,1,1"}});
    ScriptedPrompter prompter;
    prompter.AnswerAllBoxes(Answer::OK);
    // Built here rather than through Backup, because the hook needs this engine's working folder,
    // whose name is known only once the run has begun.
    backup::BackupEngine engine(catalogue, prompter, Registry());
    Recorder rec;
    rec.onStage = [&](int s) {
        if (s == 2)
            DeleteFolderTree(engine.TempDir());
    };
    engine.SetObserver(&rec);
    engine.SetTotalItem(1);
    engine.SetZipFileName(archive);
    EXPECT_FALSE(engine.StartBackup());
    EXPECT_EQ(prompter.Texts().back(),
              "Compress Files Fail, please make sure your target disk has enough disk space? ");
    EXPECT_EQ(rec.events.back(), "finished false");
    EXPECT_EQ(ReadFile(archive), before);
    // The folder must hold something, otherwise the loop below would check nothing. The loop looks
    // for "kept.msw." with its closing dot, so the archive itself does not match.
    EXPECT_EQ(fs::directory_iterator(Dir()) == fs::directory_iterator(), false);
    for (const auto& e : fs::directory_iterator(Dir()))
        EXPECT_EQ(e.path().filename().string().find("kept.msw."), std::string::npos)
            << "stray " << e.path();
}

TEST_F(BackupEngineTest, ExistingBackupIsReplacedOnSuccess) {
    // Neither a foreign file nor an earlier backup's members survive: the new
    // archive is not an update of the old one.
    const std::string archive = Dir() + "again.msw";
    WriteFile("again.msw", "old contents");
    {
        cProcessItem catalogue = Choose({{kAliceKey, "1,1,1,1,1,1"}});
        ScriptedPrompter prompter;
        ASSERT_TRUE(Backup(catalogue, archive, prompter));
    }
    // This selection is smaller than the previous one, so a leftover member would show up in the
    // list. The multiset also reveals a name stored twice.
    cProcessItem catalogue = Choose({{kAliceKey, "0,0,0,1,0,0"}});
    ScriptedPrompter prompter;
    ASSERT_TRUE(Backup(catalogue, archive, prompter));
    EXPECT_EQ(Members(archive),
              (std::multiset<std::string>{"IdList.lst", kAliceKey + "/Rules.bkr"}));
}

TEST_F(BackupEngineTest, PasswordOfBlanksDoesNotEncrypt) {
    struct Case {
        std::string password;
        bool encrypted;
    };
    const Case cases[] = {{"   ", false}, {"", false}, {" secret ", true}};
    int n = 0;
    for (const auto& c : cases) {
        cProcessItem catalogue = Choose({{kAliceKey, "1,0,0,1,0,0"}});
        ScriptedPrompter prompter;
        const std::string archive = Dir() + "pw" + std::to_string(n++) + ".msw";
        ASSERT_TRUE(Backup(catalogue, archive, prompter, c.password));
        std::string out;
        // Bit 0 of a zip entry's flags marks it as encrypted. The set gathers that bit over the
        // entries, so [1] means that each one is encrypted, the identity list included, and a
        // mixture would print [0, 1].
        RunCommand(Python() +
                       " -c 'import sys,zipfile\n"
                       "print(sorted({i.flag_bits & 1 for i in "
                       "zipfile.ZipFile(sys.argv[1]).infolist()}))' " +
                       Quote(archive),
                   &out);
        EXPECT_EQ(out, c.encrypted ? "[1]\n" : "[0]\n") << "'" << c.password << "'";
    }
    // The password is used trimmed.
    EXPECT_EQ(Member(Dir() + "pw2.msw", kAliceKey + "/Inbox.dbx", "secret"),
              ReadFile(aliceStore + "Inbox.dbx"));
}

TEST_F(BackupEngineTest, AddressBookThatCannotBeCopiedIsReportedAndSkipped) {
    // In turn the book file is gone, the stored path leads nowhere, and the "Wab File Name" key is
    // deleted. The changes are not undone between rounds.
    const std::vector<std::function<void()>> breakages = {
        [&] { fs::remove(addressBook); },
        [&] { SetValue(backup::kAddressBookKey, "", std::string("C:\\WAB\\alice.wab")); },
        [&] {
            reg::RegistryRoutines r(Registry());
            r.hKey = reg::kHkeyCurrentUser;
            r.KeyRoot = "Software\\Microsoft\\WAB\\WAB4";
            r.DeleteKey("Wab File Name");
        },
    };
    int n = 0;
    for (const auto& breakIt : breakages) {
        SCOPED_TRACE(n);
        breakIt();
        // The fourth flag adds Rules.bkr, whose presence shows that the run went on after the
        // failed copy.
        cProcessItem catalogue = Choose({{kAliceKey, "0,0,1,1,0,0"}});
        ScriptedPrompter prompter;
        prompter.ExpectBox(Answer::OK);
        const std::string archive = Dir() + "wab" + std::to_string(n++) + ".msw";
        ASSERT_TRUE(Backup(catalogue, archive, prompter));
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_FALSE(prompter.boxes[0].text.empty());
        EXPECT_EQ(Members(archive),
                  (std::multiset<std::string>{"IdList.lst", kAliceKey + "/Rules.bkr"}));
    }
    // An empty path: nothing copied, nothing said.
    SetValue(backup::kAddressBookKey, "", std::string());
    // The third flag alone now yields just the identity list, which is archived even when nothing
    // else is copied.
    cProcessItem catalogue = Choose({{kAliceKey, "0,0,1,0,0,0"}});
    ScriptedPrompter prompter;
    ASSERT_TRUE(Backup(catalogue, Dir() + "wab-empty.msw", prompter));
    EXPECT_EQ(Members(Dir() + "wab-empty.msw"), (std::multiset<std::string>{"IdList.lst"}));
}

TEST_F(BackupEngineTest, StoreFilesThatCannotBeReadAreSkipped) {
    // Neither a folder nor a dangling link is a store file; a file that vanishes
    // before it is copied is skipped and the run goes on.
    fs::create_directory(aliceStore + "Broken.dbx");
    fs::create_symlink(Dir() + "nowhere", aliceStore + "Link.dbx");
    cProcessItem catalogue = Choose({{kAliceKey, "1,0,0,0,0,0"}, {kBobKey, "0,0,0,0,0,1"}});
    ScriptedPrompter prompter;
    Recorder rec;
    rec.onProgress = [&](double v, long max) {
        // Two selected identities give a range of 300. Alice's share of 100 is split over her two
        // countable files, 50 each, so 50 is reached between them; the folder and the link take no
        // part.
        if (max == 300 && v == 50) // Folders.dbx copied, Inbox.dbx next
            fs::remove(aliceStore + "Inbox.dbx");
    };
    ASSERT_TRUE(Backup(catalogue, Dir() + "s.msw", prompter, {}, {}, &rec));
    EXPECT_EQ(Members(Dir() + "s.msw"),
              (std::multiset<std::string>{"IdList.lst", kAliceKey + "/Folders.dbx",
                                          kBobKey + "/Bob.dbx", kBobKey + "/Signatures.bkr"}));
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(BackupEngineTest, IdentityWithoutStoreRootStillAdvancesTheBar) {
    cProcessItem catalogue = Choose({{kNoStoreKey, "1,0,0,0,0,0"}, {kAliceKey, "1,0,0,0,0,0"}});
    ScriptedPrompter prompter;
    Recorder rec;
    ASSERT_TRUE(Backup(catalogue, Dir() + "n.msw", prompter, {}, {}, &rec));
    std::vector<std::pair<double, long>> stage2;
    // The range of 300 is 100 for each of the two identities and 100 more; it singles out the
    // copying stage's reports.
    for (const auto& p : rec.progress)
        if (p.second == 300)
            stage2.push_back(p);
    // The first entry is the full bar of the previous stage carried into the new range. The
    // identity without a store root takes its 100 in one step, Alice's two files add 50 each, and
    // a final 100 closes the stage.
    const std::vector<std::pair<double, long>> expected = {{100, 300}, {0, 300},   {100, 300},
                                                           {150, 300}, {200, 300}, {300, 300}};
    EXPECT_EQ(stage2, expected);
}

TEST_F(BackupEngineTest, DecidingFailuresEndTheRunWithTheirDescription) {
    struct Case {
        const char* what;
        std::function<void(cProcessItem&)> spoil;
        const char* inText;
    };
    // The first record is longer than the 65535 bytes an entry may have; the second key would name
    // the parent folder.
    const Case cases[] = {
        {"record too long for the identity list",
         [](cProcessItem& c) { c.Identities[1] = std::string(70000, 'x'); }, "at most 65535 bytes"},
        {"key name that would leave the working folder",
         [](cProcessItem& c) { c.IdentitiesID[1] = ".."; }, "cannot name a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cProcessItem catalogue = Choose({{kAliceKey, "0,0,0,1,0,0"}});
        // Indexes count from 0 and the key order puts NoStore first, so 1 is Alice; both cases
        // spoil that entry.
        ASSERT_EQ(catalogue.IdentitiesID[1], kAliceKey);
        c.spoil(catalogue);
        ScriptedPrompter prompter;
        prompter.ExpectBox(Answer::OK);
        Recorder rec;
        const std::string archive = Dir() + "never.msw";
        // Unlike an unreadable store file, which is skipped, these failures end the run with one
        // critical box and no archive.
        EXPECT_FALSE(Backup(catalogue, archive, prompter, {}, {}, &rec));
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_NE(prompter.boxes[0].text.find(c.inText), std::string::npos)
            << prompter.boxes[0].text;
        EXPECT_EQ(rec.events.back(), "finished false");
        EXPECT_FALSE(fs::exists(archive));
    }
}

TEST_F(BackupEngineTest, RunningOutOfMemoryFailsTheRunRatherThanLeaveDataOut) {
    // One path is the store folder, the other a signature file. Running out of memory at either
    // must fail the run, whereas a file that cannot be read is merely skipped.
    for (const char* starve : {"stores/alice", "sigs/alice.txt"}) {
        SCOPED_TRACE(starve);
        StarvedRegistry registry(Registry(), starve);
        cProcessItem catalogue = Choose({{kAliceKey, "1,1,1,1,1,1"}});
        ScriptedPrompter prompter;
        prompter.ExpectBox(Answer::OK);
        // Only the engine gets the starved registry; the catalogue above is built from the normal
        // one. Backup cannot be used, as it passes Registry() itself.
        backup::BackupEngine engine(catalogue, prompter, registry);
        engine.SetTotalItem(1);
        const std::string archive = Dir() + "never.msw";
        engine.SetZipFileName(archive);
        EXPECT_FALSE(engine.StartBackup());
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_FALSE(fs::exists(archive));
    }
}

// The store files reach the working folder without being written again where the
// file system allows; whichever way, the run leaves them as they were, with no
// second name, and the archive holds them byte for byte.
TEST_F(BackupEngineTest, StoreFilesComeOutOfTheRunAsTheyWentIn) {
    const std::string inbox = aliceStore + "Inbox.dbx";
    const std::string before = ReadFile(inbox);
    // Taken before the run, because contents alone would not show a file that had been rewritten
    // with the same bytes.
    const auto time = fs::last_write_time(inbox);
    cProcessItem catalogue = Choose({{kAliceKey, "1,0,0,0,0,0"}});
    ScriptedPrompter prompter;
    std::string tempDir;
    ASSERT_TRUE(Backup(catalogue, Dir() + "a.msw", prompter, "secret", {}, nullptr, &tempDir));
    EXPECT_EQ(ReadFile(inbox), before);
    EXPECT_EQ(fs::last_write_time(inbox), time);
    // A count of 1 shows that no hard link made during the run is left behind.
    EXPECT_EQ(fs::hard_link_count(inbox), 1u);
    EXPECT_FALSE(fs::exists(tempDir));
    EXPECT_EQ(Member(Dir() + "a.msw", kAliceKey + "/Inbox.dbx", "secret"), before);
}

} // namespace
} // namespace mailstow::test

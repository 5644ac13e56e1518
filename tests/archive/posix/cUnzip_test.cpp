/*
 * Drives the archive reader from listing to extraction and checks what lands on disk, what it
 * reports and what it returns; a true result from Unzip() means that something failed. A test
 * builds an archive with the project's writer, Python or zip, lists it with a recorder that
 * answers prompts and collects messages, sets options and a target folder, and then extracts.
 * Options and selections are set after List and before Unzip. The later tests repeat this with
 * different worker settings and demand the same files and messages each time.
 */
#include "archive/ArchiveFixture.h"
#include "archive/reader/cUnzip.h"
#include "archive/writer/cZip.h"
#include "util/Error.h"
#include "util/oledate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// Gives the reader tests a standard archive, a way to build unusual ones in Python and a search
// for temporary files. The ASSERTs inside these helpers end only the helper: the calling test runs
// on, marked as failed.
class UnzipReaderTest : public ArchiveFixture {
  protected:
    // A packed folder: IdList.lst, A/B/c.txt, A/d.txt.
    void MakeArchive(bool encrypt, const std::string& comment = "") {
        WriteFile("work/IdList.lst", "list");
        // 3000 equal letters deflate to almost nothing, while the five of "hello" are stored, so
        // one archive covers both methods. The listing test relies on these sizes and names.
        WriteFile("work/A/B/c.txt", std::string(3000, 'c'));
        WriteFile("work/A/d.txt", "hello");
        ZipRecorder rec;
        rec.password = "good";
        rec.comment = comment;
        ASSERT_TRUE(Pack("work", "a.zip", rec, encrypt));
    }
    // Runs a Python script with the scratch folder as its argument.
    void Python(const std::string& script) {
        // The script finds the scratch folder in sys.argv[1] and appends file names to it
        // directly. Each call writes make.py anew, so the name also shows up in tests that list
        // the whole scratch folder.
        std::string file = WriteFile("make.py", script);
        ASSERT_EQ(RunCommand("python3 " + Quote(file) + " " + Quote(Dir())), 0);
    }
    // Collects what an extraction left under its temporary name, recognised by the prefix: rfind
    // with position 0 matches at the start of the name or not at all. The folder has to exist,
    // since the iterator throws otherwise. Folder links are listed but not entered.
    std::vector<std::string> Leftovers(const std::string& folder) {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(folder))
            if (e.path().filename().string().rfind(".mailstow-", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }
};

TEST_F(UnzipReaderTest, ListsEveryMemberWithItsFields) {
    MakeArchive(false, "hi there");
    cUnzip u;
    List(u, "a.zip");
    ASSERT_EQ(u.FileCount(), 3);
    std::vector<std::string> got;
    for (long i = 1; i <= 3; ++i)
        got.push_back(u.FileDirectory(i) + "|" + u.Filename(i));
    // The order is that of the archive, with the members of subfolders ahead of the top-level
    // file. Folders come back with backslashes, and a member at the top has an empty folder.
    EXPECT_EQ(got, (std::vector<std::string>{"A\\B|c.txt", "A|d.txt", "|IdList.lst"}));
    EXPECT_EQ(u.FileSize(1), 3000);
    EXPECT_EQ(u.FileCompressionMethod(1), "Defl:N");
    EXPECT_GT(u.FileCompressionRatio(1), 90);
    EXPECT_EQ(u.FileCompressionMethod(2), "Stored");
    EXPECT_EQ(u.FileCompressionRatio(2), 0);
    EXPECT_EQ(u.FileCRC(2), 0x3610a686L); // crc32("hello")
    EXPECT_FALSE(u.FileEncrypted(2));
    EXPECT_TRUE(u.FileSelected(3));
    // To the minute, and recent.
    double date = u.FileDate(3);
    // Dates count in days, so 1/24 allows an hour between packing and this check. A day has 1440
    // minutes; the product lies on a whole number only if the seconds were dropped.
    EXPECT_NEAR(date, oledate::Now(), 1.0 / 24);
    EXPECT_NEAR(date * 1440, std::round(date * 1440), 1e-6);
    EXPECT_EQ(u.Comment(), "hi there");
    // Valid numbers run from 1 to FileCount(). One past the end and 0 both throw, for reading as
    // well as for setting.
    EXPECT_THROW(u.Filename(4), Error);
    EXPECT_THROW(u.SetFileSelected(0, true), Error);

    // Listing again appends; setting the archive empties.
    u.Directory();
    // The three members are listed a second time without being merged, which makes 3 + 3 = 6.
    EXPECT_EQ(u.FileCount(), 6);
    u.SetZipFile(Dir() + "a.zip");
    EXPECT_EQ(u.FileCount(), 0);
}

TEST_F(UnzipReaderTest, ExtractsAllOrTheSelectedMembers) {
    MakeArchive(false);
    cUnzip u;
    List(u, "a.zip");
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(Dir() + "all");
    EXPECT_FALSE(u.Unzip());
    EXPECT_EQ(Tree(Dir() + "all"), Tree(Dir() + "work"));

    // Selecting is per member, so the loop has to switch the others off as well as c.txt on.
    for (long i = 1; i <= u.FileCount(); ++i)
        u.SetFileSelected(i, u.Filename(i) == "c.txt");
    u.SetUnzipFolder(Dir() + "one");
    EXPECT_FALSE(u.Unzip());
    auto tree = Tree(Dir() + "one");
    ASSERT_EQ(tree.size(), 1u);
    // A selected member keeps its folders, A and B, even though nothing else in them is extracted.
    EXPECT_EQ(tree[0].first, "A/B/c.txt");

    // Without folder names every member lands at the top.
    u.SetUseFolderNames(false);
    // The selection is left as it was set for the run above, so this one looks for c.txt alone,
    // now without A/B in front.
    u.SetUnzipFolder(Dir() + "flat");
    EXPECT_FALSE(u.Unzip());
    EXPECT_EQ(ReadFile(Dir() + "flat/c.txt"), std::string(3000, 'c'));

    // Nothing selected extracts nothing.
    for (long i = 1; i <= u.FileCount(); ++i)
        u.SetFileSelected(i, false);
    u.SetUnzipFolder(Dir() + "none");
    EXPECT_FALSE(u.Unzip());
    // With nothing to write, even the target folder is not created.
    EXPECT_FALSE(fs::exists(Dir() + "none"));
}

TEST_F(UnzipReaderTest, OverwritesOnlyWhenAsked) {
    MakeArchive(false);
    WriteFile("dest/IdList.lst", "mine");
    // An answer of -1 leaves the old file in place. In the last case it is never asked for,
    // because the overwrite option settles the matter before any prompt.
    struct Case {
        bool overwrite;
        long answer;
        std::string expect;
        size_t prompts;
    } cases[] = {
        {false, -1, "mine", 1},
        {false, kOverwriteYes, "list", 1},
        {true, -1, "list", 0},
    };
    for (const auto& c : cases) {
        // Starting from an empty folder keeps the prompt count at one. Files such as A/d.txt from
        // the case before would otherwise be in the way too and raise prompts of their own.
        fs::remove_all(Dir() + "dest");
        WriteFile("dest/IdList.lst", "mine");
        UnzipRecorder rec;
        rec.overwriteAnswer = c.answer;
        cUnzip u;
        List(u, "a.zip", &rec);
        u.SetOverwriteExisting(c.overwrite);
        u.SetUseFolderNames(true);
        u.SetUnzipFolder(Dir() + "dest");
        u.Unzip();
        EXPECT_EQ(ReadFile(Dir() + "dest/IdList.lst"), c.expect);
        EXPECT_EQ(rec.overwrites.size(), c.prompts);
    }
}

#ifndef _WIN32
TEST_F(UnzipReaderTest, ALinkInTheWayIsReplacedNotFollowed) {
    MakeArchive(false);
    // Two places outside the target folder hold files that must survive: one is reached through a
    // file link, the other through a folder link.
    const std::string outside = WriteFile("outside/keep.txt", "keep me");
    WriteFile("elsewhere/c.txt", "other tree");
    fs::create_directories(Dir() + "dest/A");
    fs::create_symlink(outside, Dir() + "dest/IdList.lst");
    // A link where a folder would go is never gone through.
    fs::create_directory_symlink(Dir() + "elsewhere", Dir() + "dest/A/B");
    UnzipRecorder rec;
    cUnzip u;
    List(u, "a.zip", &rec);
    u.SetOverwriteExisting(true);
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(Dir() + "dest");
    u.Unzip();
    // is_symlink looks at the entry itself and not at its target, so this shows that the link is
    // gone and a plain file has taken its place.
    EXPECT_FALSE(fs::is_symlink(Dir() + "dest/IdList.lst"));
    EXPECT_EQ(ReadFile(Dir() + "dest/IdList.lst"), "list");
    EXPECT_EQ(ReadFile(outside), "keep me");
    // The blocked folder costs just the member beneath it; its neighbour in A is still extracted.
    EXPECT_EQ(ReadFile(Dir() + "dest/A/d.txt"), "hello");
    EXPECT_TRUE(rec.Said("B is not a folder"));
    EXPECT_EQ(ReadFile(Dir() + "elsewhere/c.txt"), "other tree");
    EXPECT_TRUE(Leftovers(Dir() + "dest").empty());
}
#endif

TEST_F(UnzipReaderTest, PasswordFlows) {
    // Traditional encryption checks a password against one byte of a random header,
    // so about one wrong password in 256 passes the check and fails only at the CRC.
    // The cases count prompts, so every wrong answer must be refused at the check:
    // write the archive again until Python's reader refuses each of them there.
    std::string check = WriteFile("check.py", "import sys, zipfile\n"
                                              "z = zipfile.ZipFile(sys.argv[1] + 'a.zip')\n"
                                              "for pw in (b'bad', b'worse', b'worst'):\n"
                                              "    for info in z.infolist():\n"
                                              "        try:\n"
                                              "            z.open(info, pwd=pw).close()\n"
                                              "        except RuntimeError:\n"
                                              "            continue\n"
                                              "        sys.exit(1)\n");
    // Three passwords on three members make nine checks, so about 9 in 256 archives, some 3.5
    // percent, need another try. A new archive gets new random headers, and the loop gives up
    // after 19 rebuilds.
    MakeArchive(true);
    for (int tries = 1;
         RunCommand("python3 " + Quote(check) + " " + Quote(Dir())) != 0 && tries < 20; ++tries)
        MakeArchive(true);
    // Spaces around an answer are trimmed. An answer that is empty after that counts as a refusal,
    // so the "good" behind it is not fetched. Wrong answers end after the third, which leaves the
    // fourth in that row unused.
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        size_t asked;
        bool extracted;
        const char* message;
    } cases[] = {
        {"right", {"good"}, 1, true, nullptr},
        {"spaces", {"  good "}, 1, true, nullptr},
        {"second try", {"bad", "good"}, 2, true, nullptr},
        {"three wrong", {"bad", "worse", "worst", "good"}, 3, false, "incorrect password"},
        {"cancel", {}, 1, false, "unable to get password"},
        {"empty answer", {"   ", "good"}, 1, false, "unable to get password"},
    };
    for (const auto& c : cases) {
        UnzipRecorder rec;
        rec.passwords = c.answers;
        cUnzip u;
        List(u, "a.zip", &rec);
        // With a single member selected, the number of prompts belongs to that member alone.
        for (long i = 1; i <= u.FileCount(); ++i)
            u.SetFileSelected(i, u.Filename(i) == "IdList.lst");
        // The distance from the start of the array is the case's index, which needs c to be a
        // reference. A folder for each case keeps an earlier extraction from passing for this one.
        std::string out = Dir() + "pw-" + std::to_string(&c - cases);
        u.SetUnzipFolder(out);
        bool failed = u.Unzip();
        EXPECT_EQ(rec.asked, c.asked) << c.name;
        EXPECT_EQ(fs::exists(out + "/IdList.lst"), c.extracted) << c.name;
        EXPECT_EQ(failed, !c.extracted) << c.name;
        if (c.message) {
            EXPECT_TRUE(rec.Said(c.message)) << c.name;
        }
    }

    // One good answer serves the whole run; a refusal refuses the rest silently.
    UnzipRecorder all;
    all.passwords = {"good"};
    cUnzip u;
    List(u, "a.zip", &all);
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(Dir() + "all");
    EXPECT_FALSE(u.Unzip());
    // Three encrypted members, one prompt.
    EXPECT_EQ(all.asked, 1u);
    EXPECT_EQ(Tree(Dir() + "all"), Tree(Dir() + "work"));

    UnzipRecorder none;
    // The same reader lists the archive again with a recorder that has no answers. The password
    // accepted in the run before is not carried over, or the count of prompts would be 0.
    List(u, "a.zip", &none);
    u.SetUnzipFolder(Dir() + "none");
    // The refusal at the first member covers the other two without a further prompt, yet the run
    // as a whole counts as failed.
    EXPECT_TRUE(u.Unzip());
    EXPECT_EQ(none.asked, 1u);
    EXPECT_TRUE(Tree(Dir() + "none").empty());
}

// Without SetZipFile there is no archive to open. That counts as success with no work: no message,
// no folder and a false result, in contrast to an archive that cannot be read.
TEST_F(UnzipReaderTest, EmptyZipFileDoesNothing) {
    UnzipRecorder rec;
    cUnzip u;
    u.SetReceiver(&rec);
    u.SetUnzipFolder(Dir() + "out");
    EXPECT_FALSE(u.Unzip());
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_FALSE(fs::exists(Dir() + "out"));
}

TEST_F(UnzipReaderTest, NotAZipAndTruncatedArchivesListNothing) {
    MakeArchive(false);
    std::string whole = ReadFile(Dir() + "a.zip");
    // A zip file keeps its central directory at the end, so the first half alone has local members
    // but no list of them.
    WriteFile("cut.zip", whole.substr(0, whole.size() / 2));
    WriteFile("text.zip", "this is not an archive");
    for (std::string name : {"cut.zip", "text.zip", "missing.zip"}) {
        UnzipRecorder rec;
        cUnzip u;
        List(u, name, &rec);
        EXPECT_EQ(u.FileCount(), 0) << name;
        EXPECT_NE(u.Status(), 0) << name;
        EXPECT_FALSE(rec.messages.empty()) << name;
        u.SetUnzipFolder(Dir() + "out");
        // The failed listing leaves no members, but extracting still reports failure because the
        // archive itself cannot be opened.
        EXPECT_TRUE(u.Unzip()) << name;
    }
}

TEST_F(UnzipReaderTest, DamagedMemberIsReportedAndNotLeftBehind) {
    WriteFile("work/good.txt", "fine");
    WriteFile("work/bad.txt", std::string(5000, 'z') + "tail");
    ZipRecorder zr;
    ASSERT_TRUE(Pack("work", "a.zip", zr, false));
    // Flip a byte inside bad.txt's compressed data.
    std::string bytes = ReadFile(Dir() + "a.zip");
    // Local headers come before the central directory, so the first hit is the name in the
    // member's own header. The name has 7 letters, and 10 bytes past it is the place to damage.
    size_t at = bytes.find("bad.txt");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 7 + 10] ^= 0x55;
    WriteFile("a.zip", bytes);

    UnzipRecorder rec;
    cUnzip u;
    List(u, "a.zip", &rec);
    u.SetUnzipFolder(Dir() + "out");
    // One bad member makes the whole run report failure, although the other is extracted and kept,
    // as the checks below show.
    EXPECT_TRUE(u.Unzip());
    EXPECT_FALSE(fs::exists(Dir() + "out/bad.txt"));
    EXPECT_EQ(ReadFile(Dir() + "out/good.txt"), "fine");
    EXPECT_TRUE(rec.Said("bad.txt")) << ::testing::PrintToString(rec.messages);
    EXPECT_TRUE(Leftovers(Dir() + "out").empty());
}

TEST_F(UnzipReaderTest, FailedExtractionLeavesTheOldFile) {
    WriteFile("work/IdList.lst", std::string(5000, 'n') + "new list");
    ZipRecorder zr;
    zr.password = "good";
    ASSERT_TRUE(Pack("work", "enc.zip", zr, true));
    ASSERT_TRUE(Pack("work", "plain.zip", zr, false));
    // A byte flipped inside the member's compressed data fails its CRC.
    std::string bytes = ReadFile(Dir() + "plain.zip");
    // As in the test above: the first hit is the local header, the name takes 10 letters, and the
    // damaged byte lies 12 further on.
    size_t at = bytes.find("IdList.lst");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10 + 12] ^= 0x55;
    WriteFile("crc.zip", bytes);
    // Three ways to fail: damage found at the end of the data, three wrong passwords, and no
    // password at all. No prompts are counted, so a wrong password that slips through the one-byte
    // check does no harm here; it fails at the CRC instead.
    struct Case {
        const char* archive;
        std::vector<std::string> passwords;
    } cases[] = {
        {"crc.zip", {}},
        {"enc.zip", {"bad", "worse", "worst"}},
        {"enc.zip", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + std::to_string(c.passwords.size()));
        fs::remove_all(Dir() + "dest");
        WriteFile("dest/IdList.lst", "old list");
        UnzipRecorder rec;
        rec.passwords = c.passwords;
        cUnzip u;
        List(u, c.archive, &rec);
        // Overwriting is allowed, so nothing but the failure keeps the old list. The new content
        // must not touch the old file until it is known to be whole.
        u.SetOverwriteExisting(true);
        u.SetUnzipFolder(Dir() + "dest");
        EXPECT_TRUE(u.Unzip());
        EXPECT_EQ(ReadFile(Dir() + "dest/IdList.lst"), "old list");
        EXPECT_TRUE(Leftovers(Dir() + "dest").empty());
    }
}

TEST_F(UnzipReaderTest, FirstOfMembersSharingANameWins) {
    // Python warns when a name is added twice, and the filter silences that. The member between
    // the two shows that the run goes on past the first and still reaches its neighbours.
    Python(R"(import sys, zipfile, warnings
warnings.simplefilter("ignore")
d = sys.argv[1]
with zipfile.ZipFile(d + "dup.zip", "w") as z:
    z.writestr("IdList.lst", b"first")
    z.writestr("{ID}/Rules.bkr", b"rules")
    z.writestr("IdList.lst", b"second, longer")
)");
    // Selected as opening a backup selects it: the first entry of that name.
    {
        UnzipRecorder rec;
        cUnzip u;
        List(u, "dup.zip", &rec);
        ASSERT_EQ(u.FileCount(), 3);
        for (long n = 1; n <= u.FileCount(); ++n)
            u.SetFileSelected(n, n == 1);
        // Allowing overwrites means that the first member's content cannot be explained by a
        // refusal to replace files.
        u.SetOverwriteExisting(true);
        u.SetUnzipFolder(Dir() + "one");
        u.Unzip();
        EXPECT_EQ(ReadFile(Dir() + "one/IdList.lst"), "first");
    }
    // The whole archive, over an older copy: still the first.
    WriteFile("all/IdList.lst", "older");
    UnzipRecorder rec;
    cUnzip u;
    List(u, "dup.zip", &rec);
    u.SetUseFolderNames(true);
    u.SetOverwriteExisting(true);
    u.SetUnzipFolder(Dir() + "all");
    // The skipped duplicate counts as a failure even though each distinct name was extracted. The
    // old copy is replaced once, by "first", and the later member does not replace it again.
    EXPECT_TRUE(u.Unzip());
    EXPECT_EQ(ReadFile(Dir() + "all/IdList.lst"), "first");
    EXPECT_EQ(ReadFile(Dir() + "all/{ID}/Rules.bkr"), "rules");
    EXPECT_TRUE(rec.Said("an earlier member has that name"))
        << ::testing::PrintToString(rec.messages);
}

TEST_F(UnzipReaderTest, ExtractedFilesTakeTheMembersTimes) {
    // Python writes the DOS times; even seconds survive their 2-second steps.
    Python(R"(import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + "t.zip", "w") as z:
    z.writestr(zipfile.ZipInfo("a/old.txt", (2003, 4, 5, 6, 7, 8)), b"old")
    z.writestr(zipfile.ZipInfo("new.txt", (2019, 12, 31, 23, 58, 58)), b"new")
)");
    // One target exists already and the other does not, so the time is checked for a replaced file
    // and for a new one.
    WriteFile("dest/new.txt", "stale");
    cUnzip u;
    List(u, "t.zip");
    u.SetUseFolderNames(true);
    u.SetOverwriteExisting(true);
    u.SetUnzipFolder(Dir() + "dest");
    EXPECT_FALSE(u.Unzip());
    struct Case {
        const char* file;
        int year, month, day, hour, minute, second;
    } cases[] = {{"dest/a/old.txt", 2003, 4, 5, 6, 7, 8},
                 {"dest/new.txt", 2019, 12, 31, 23, 58, 58}};
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat((Dir() + c.file).c_str(), &st), 0) << c.file;
        std::tm tm{};
        // DOS times carry no time zone and are read as local time, so the file's time is broken
        // down the same way. tm counts years from 1900 and months from 0, hence the two additions
        // below.
        localtime_r(&st.st_mtime, &tm);
        EXPECT_EQ(std::vector<int>({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                    tm.tm_min, tm.tm_sec}),
                  std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << c.file;
    }
}

TEST_F(UnzipReaderTest, RefusesNamesThatLeaveTheFolderAndLinks) {
    // Five names lead outside: a step up, a leading slash, two drive letters, and sub/../../x5,
    // which goes down one folder and up two. The link is marked by system 3, Unix, and by the Unix
    // mode in the upper 16 bits, where 0o120000 stands for a symbolic link.
    Python(R"(import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + "evil.zip", "w") as z:
    for name in ["../x1", "/x2", "C:\\x3", "c:/x4", "sub/../../x5", "ok/fine.txt"]:
        i = zipfile.ZipInfo(name)
        z.writestr(i, b"data")
    link = zipfile.ZipInfo("ok/link")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, "/etc/passwd")
)");
    UnzipRecorder rec;
    cUnzip u;
    List(u, "evil.zip", &rec);
    EXPECT_EQ(u.FileCount(), 7);
    u.SetUseFolderNames(true);
    u.SetOverwriteExisting(true);
    // The target lies two levels down so that a member climbing one or two steps would still land
    // inside the scratch folder, where the listing below would reveal it.
    u.SetUnzipFolder(Dir() + "in/box");
    EXPECT_TRUE(u.Unzip());
    std::vector<std::string> all;
    for (auto& e : fs::recursive_directory_iterator(Dir()))
        all.push_back(fs::relative(e.path(), Dir()).generic_string());
    std::sort(all.begin(), all.end());
    // The complete content of the scratch folder, sorted because directory order is not fixed. No
    // "sub" appears, so a refused name leaves no folder behind either. A file added to this test's
    // setup has to be added here too.
    EXPECT_EQ(all, (std::vector<std::string>{"evil.zip", "in", "in/box", "in/box/ok",
                                             "in/box/ok/fine.txt", "make.py", "tmp"}));
    int refused = 0;
    for (const auto& m : rec.messages)
        refused += m.find("refused") != std::string::npos;
    // One refusal for each of the five names; the link is looked for by its own words.
    EXPECT_EQ(refused, 5);
    EXPECT_TRUE(rec.Said("symbolic link"));
}

TEST_F(UnzipReaderTest, CommentsReadBackWhole) {
    std::string longest(255, 'k');
    MakeArchive(false, longest);
    cUnzip u;
    List(u, "a.zip");
    EXPECT_EQ(u.Comment(), longest);
}

// Members are read and checked but not written, and the target folder is not created. Messages
// show the path with backslashes although the archive stores forward slashes.
TEST_F(UnzipReaderTest, TestModeWritesNothing) {
    MakeArchive(false);
    UnzipRecorder rec;
    cUnzip u;
    List(u, "a.zip", &rec);
    u.SetTestZip(true);
    u.SetUnzipFolder(Dir() + "out");
    EXPECT_FALSE(u.Unzip());
    EXPECT_FALSE(fs::exists(Dir() + "out"));
    EXPECT_TRUE(rec.Said("testing: A\\B\\c.txt   OK"));
}

TEST_F(UnzipReaderTest, CancelStopsTheRun) {
    MakeArchive(false);
    UnzipRecorder rec;
    // The cancel is tied to the second of three members, named with forward slashes. What came
    // before it stays on disk; the member itself and the one after it are not written.
    rec.cancelAt = "A/d.txt";
    cUnzip u;
    List(u, "a.zip", &rec);
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(Dir() + "out");
    EXPECT_TRUE(u.Unzip());
    EXPECT_EQ(u.Status(), 80);
    EXPECT_TRUE(fs::exists(Dir() + "out/A/B/c.txt"));
    EXPECT_FALSE(fs::exists(Dir() + "out/A/d.txt"));
    EXPECT_FALSE(fs::exists(Dir() + "out/IdList.lst"));
}

TEST_F(UnzipReaderTest, PropertiesSetTheirOptions) {
    cUnzip u;
    using Get = bool (cUnzip::*)() const;
    using Set = void (cUnzip::*)(bool);
    // Ties a property's getter and setter to the option field behind it, so that one loop can
    // check that all three agree.
    struct Flag {
        Get get;
        Set set;
        int UnzipOptions::*field;
    } flags[] = {
        {&cUnzip::ExtractOnlyNewer, &cUnzip::SetExtractOnlyNewer, &UnzipOptions::ExtractOnlyNewer},
        {&cUnzip::SpaceToUnderScore, &cUnzip::SetSpaceToUnderScore,
         &UnzipOptions::SpaceToUnderscore},
        {&cUnzip::PromptToOverwrite, &cUnzip::SetPromptToOverwrite,
         &UnzipOptions::PromptToOverwrite},
        {&cUnzip::TestZip, &cUnzip::SetTestZip, &UnzipOptions::ntflag},
        {&cUnzip::UseFolderNames, &cUnzip::SetUseFolderNames, &UnzipOptions::ndflag},
        {&cUnzip::OverwriteExisting, &cUnzip::SetOverwriteExisting, &UnzipOptions::noflag},
        {&cUnzip::ConvertCRToCRLF, &cUnzip::SetConvertCRToCRLF, &UnzipOptions::naflag},
        {&cUnzip::CaseSensitiveFileNames, &cUnzip::SetCaseSensitiveFileNames,
         &UnzipOptions::C_flag},
    };
    for (const auto& f : flags) {
        // Flags set in earlier rounds stay on. A setter that also touched the field of a later
        // flag would therefore be caught here, before that flag's own turn.
        EXPECT_FALSE((u.*f.get)());
        (u.*f.set)(true);
        EXPECT_TRUE((u.*f.get)());
        EXPECT_EQ(u.Options().*f.field, 1);
    }
    u.SetMessageLevel(3);
    EXPECT_EQ(u.Options().fQuiet, 3);
    long major = 0, minor = 0, rev = 0;
    double date = 1;
    std::string extra;
    u.GetDllVersion(major, minor, rev, date, extra);
    EXPECT_GE(major, 1);
    EXPECT_FALSE(extra.empty());
}

// Members are extracted on several threads at once; what the caller sees must not
// depend on how many.
class ParallelReaderTest : public UnzipReaderTest {
  protected:
    void SetUp() override {
        UnzipReaderTest::SetUp();
        if (!HaveTool("zip"))
            GTEST_SKIP() << "Info-ZIP zip is not installed";
        // Big random members (stored), big and small text (deflated), empty files,
        // in folders, so that the biggest-first order differs from the archive's.
        std::mt19937 random(17);
        // The number i decides everything about a file. 4, 13, 22 and 31 get 2 MiB of random
        // bytes; 0 and those that leave 5 when divided by 6 stay empty; the rest get text, such as
        // 7 with 7 * 7919 % 20000 = 15433 lines. Later tests pick files by these numbers, so
        // changing a rule changes what they test.
        for (int i = 0; i < 36; ++i) {
            std::string bytes;
            if (i % 9 == 4) {
                bytes.resize(static_cast<size_t>(1 + i % 3) << 20);
                for (char& c : bytes)
                    c = static_cast<char>(random());
            } else if (i % 6 != 5) {
                for (int k = 0; k < (i * 7919) % 20000; ++k)
                    bytes += "line " + std::to_string(k * i) + "\n";
            }
            // Every fourth file goes to the top, the others into d0 to d2: f8.bin, but d1/f13.bin.
            // The number in the name keeps file names distinct even without their folders.
            std::string rel = i % 4 == 0
                                  ? "f" + std::to_string(i) + ".bin"
                                  : "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
            WriteFile("work/" + rel, bytes);
            names.push_back(rel);
        }
    }
    // The work folder archived by Info-ZIP, as it names the members.
    std::string Zip(const std::string& archive, const std::string& password) {
        // Folders are archived as members too, since -D is not given. The tests know them by their
        // empty Filename.
        EXPECT_EQ(RunCommand("cd " + Quote(Dir() + "work") + " && zip -q -r " +
                             (password.empty() ? "" : "-P " + Quote(password) + " ") +
                             Quote(Dir() + archive) + " ."),
                  0);
        return archive;
    }
    // Every file of the work folder in dest, with old content.
    void OldFiles(const std::string& dest) {
        // The old content carries the file's name, so a file that was kept can be told from one
        // that was replaced or mixed up with another.
        for (const auto& n : names)
            WriteFile(dest + "/" + n, "old " + n);
    }
    struct Result {
        bool failed = false;
        long status = 0;
        std::vector<std::string> messages;
        size_t asked = 0;
    };
    // Runs one extraction with a fresh reader and recorder, so that runs share nothing but the
    // archive. The recorder ends with this call, which is why its findings are copied into the
    // result.
    Result Extract(const std::string& archive, const std::string& dest, long workers,
                   const std::string& password = "", const std::string& cancelAt = "") {
        UnzipRecorder rec;
        // For a plain archive this is a list with one empty answer, not an empty list; the prompt
        // count then shows that no answer was fetched.
        rec.passwords = {password};
        rec.cancelAt = cancelAt;
        cUnzip u;
        List(u, archive, &rec);
        u.SetWorkers(workers);
        u.SetUseFolderNames(true);
        u.SetOverwriteExisting(true);
        u.SetUnzipFolder(Dir() + dest);
        Result r;
        r.failed = u.Unzip();
        r.status = u.Status();
        r.messages = rec.messages;
        r.asked = rec.asked;
        return r;
    }
    std::vector<std::string> names;
};

TEST_F(ParallelReaderTest, MembersOfMixedSizesComeOutWholeInArchiveOrder) {
    struct Case {
        const char* archive;
        const char* password;
    } cases[] = {{"plain.zip", ""}, {"enc.zip", "s3cret"}};
    for (const auto& c : cases) {
        Zip(c.archive, c.password);
        // The member lines in the order of the archive's listing.
        cUnzip listing;
        List(listing, c.archive);
        // The reader shows each "/" as a backslash, the archive's own path included.
        std::string archiveLine = "Archive:  " + Dir() + c.archive;
        std::replace(archiveLine.begin(), archiveLine.end(), '/', '\\');
        std::vector<std::string> expected = {archiveLine};
        // Builds the expected lines from the listing. The three labels are padded to the same 13
        // characters, and the method decides between the last two; a folder has no name and ends
        // in a backslash.
        for (long n = 1; n <= listing.FileCount(); ++n) {
            const std::string dir = listing.FileDirectory(n);
            const std::string name = listing.Filename(n);
            if (name.empty())
                expected.push_back("   creating: " + dir + "\\");
            else
                expected.push_back((listing.FileCompressionMethod(n) == "Stored"
                                        ? " extracting: "
                                        : "  inflating: ") +
                                   (dir.empty() ? name : dir + "\\" + name));
        }
        for (long workers : {-1, 1, 2, 5}) {
            SCOPED_TRACE(std::string(c.archive) + " on " + std::to_string(workers));
            // The worker value becomes part of the folder name, and the minus sign keeps -1 and 1
            // apart: out-plain.zip-1 and out-plain.zip1. Each run thus starts with no files in its
            // way.
            const std::string dest = std::string("out-") + c.archive + std::to_string(workers);
            Result r = Extract(c.archive, dest, workers, c.password);
            EXPECT_FALSE(r.failed);
            EXPECT_EQ(r.messages, expected);
            // An encrypted archive costs one prompt however many workers share the password.
            EXPECT_EQ(r.asked, *c.password ? 1u : 0u);
            EXPECT_EQ(Tree(Dir() + dest), Tree(Dir() + "work"));
        }
    }
}

TEST_F(ParallelReaderTest, ADamagedMemberAmongManyFailsAloneAndLeavesNoTemporaryFile) {
    // Damaged inside its data: a big stored member, a deflated one.
    const std::string big = names[13], text = names[7];
    struct Case {
        const char* archive;
        const char* password;
        std::string damaged;
    } cases[] = {{"a.zip", "", big}, {"b.zip", "", text}, {"c.zip", "s3cret", big}};
    for (const auto& c : cases) {
        Zip(c.archive, c.password);
        // A local header has 30 fixed bytes, with the lengths of name and extra field at offsets
        // 26 and 28; the data starts after all of these. The byte in the middle of the data is
        // flipped, so the fault shows up after part of the member has been read.
        Python("import sys, zipfile\n"
               "d = sys.argv[1]\n"
               "info = zipfile.ZipFile(d + '" +
               std::string(c.archive) + "').getinfo('" + c.damaged +
               "')\n"
               "data = bytearray(open(d + '" +
               c.archive +
               "', 'rb').read())\n"
               "o = info.header_offset\n"
               "start = o + 30 + int.from_bytes(data[o+26:o+28], 'little') + "
               "int.from_bytes(data[o+28:o+30], 'little')\n"
               "data[start + info.compress_size // 2] ^= 0x55\n"
               "open(d + '" +
               c.archive + "', 'wb').write(data)\n");
        std::vector<std::string> seen;
        for (long workers : {-1, 1, 2}) {
            SCOPED_TRACE(std::string(c.archive) + " on " + std::to_string(workers));
            const std::string dest = std::string("out-") + c.archive + std::to_string(workers);
            // Old files everywhere let the checks below see both outcomes: the damaged member
            // keeps its old content, and each of the others must have been replaced.
            OldFiles(dest);
            Result r = Extract(c.archive, dest, workers, c.password);
            EXPECT_TRUE(r.failed);
            std::vector<std::string> failures;
            for (const auto& m : r.messages)
                if (m.rfind("error:", 0) == 0 || m.rfind("skipping:", 0) == 0)
                    failures.push_back(m);
            // This has to stop the test on a mismatch, because the code below reads failures[0]
            // and skips the first message, which both need to exist.
            ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(r.messages);
            std::string shown = c.damaged;
            std::replace(shown.begin(), shown.end(), '/', '\\');
            EXPECT_NE(failures[0].find(shown), std::string::npos) << failures[0];
            for (const auto& n : names)
                if (n == c.damaged)
                    EXPECT_EQ(ReadFile(Dir() + dest + "/" + n), "old " + n);
                else
                    EXPECT_EQ(ReadFile(Dir() + dest + "/" + n), ReadFile(Dir() + "work/" + n)) << n;
            EXPECT_TRUE(Leftovers(Dir() + dest).empty());
            // One worker or two, the same lines.
            std::vector<std::string> lines(r.messages.begin() + 1, r.messages.end());
            // The first run sets the pattern and the later ones are held against it. The opening
            // archive line was left out above.
            if (seen.empty())
                seen = lines;
            else
                EXPECT_EQ(lines, seen);
        }
    }
}

TEST_F(ParallelReaderTest, CancelMidwayKeepsTheOldFilesOfTheRest) {
    Zip("a.zip", "");
    cUnzip listing;
    List(listing, "a.zip");
    // The members in archive order, files only, with "/".
    std::vector<std::string> order;
    for (long n = 1; n <= listing.FileCount(); ++n) {
        std::string dir = listing.FileDirectory(n);
        std::replace(dir.begin(), dir.end(), '\\', '/');
        if (!listing.Filename(n).empty())
            order.push_back(dir.empty() ? listing.Filename(n) : dir + "/" + listing.Filename(n));
    }
    // Guards the positions used below: the folder members are gone from order and no file is
    // missing, so it holds 36 names.
    ASSERT_EQ(order.size(), names.size());
    // Cancels at positions 1, 18 and 35: near the start, in the middle and at the last file.
    for (size_t at : {size_t(1), order.size() / 2, order.size() - 1}) {
        SCOPED_TRACE(order[at]);
        const std::string dest = "out" + std::to_string(at);
        OldFiles(dest);
        // With two workers, members behind the cancelled one may already be in progress. Their
        // results must be dropped, which the old content checked below confirms.
        Result r = Extract("a.zip", dest, 2, "", order[at]);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.status, 80);
        ASSERT_FALSE(r.messages.empty());
        EXPECT_EQ(r.messages.back(), "aborted by the user");
        // The line is drawn exactly at the cancelled member: those before it are replaced, while
        // it and all later ones keep their old content.
        for (size_t k = 0; k < order.size(); ++k) {
            const std::string got = ReadFile(Dir() + dest + "/" + order[k]);
            if (k < at)
                EXPECT_EQ(got, ReadFile(Dir() + "work/" + order[k])) << order[k];
            else
                EXPECT_EQ(got, "old " + order[k]) << order[k];
        }
        EXPECT_TRUE(Leftovers(Dir() + dest).empty());
    }
}

TEST_F(ParallelReaderTest, PlacedMembersAreHandedOverInArchiveOrder) {
    Zip("a.zip", "");
    WriteFile("blocked", "a plain file where a folder should be");
    cUnzip u;
    UnzipRecorder rec;
    List(u, "a.zip", &rec);
    // Every file placed in its own folder; one beneath a plain file cannot be made.
    std::vector<std::string> order;
    long blocked = 0;
    for (long n = 1; n <= u.FileCount(); ++n) {
        if (u.Filename(n).empty())
            continue;
        // The first file that is not empty is sent beneath the plain file "blocked", where no
        // folder can exist. It is left out of order, since it must not be among the files handed
        // over.
        if (blocked == 0 && u.FileSize(n) > 0) {
            blocked = n;
            u.SetPlacement(n, Dir() + "blocked/" + u.Filename(n));
            continue;
        }
        // Folders are dropped from the targets. That causes no clash, because SetUp gives each
        // file its own number.
        const std::string target = Dir() + "placed/" + u.Filename(n);
        u.SetPlacement(n, target);
        order.push_back(target);
    }
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(Dir() + "rest");
    fs::create_directories(Dir() + "placed");
    // The failure comes from the blocked member; the others are still prepared and can be taken.
    EXPECT_TRUE(u.Unzip());
    EXPECT_TRUE(rec.Said("cannot create")) << ::testing::PrintToString(rec.messages);
    // Ownership of the prepared files passes to the test, which decides when each is put in place.
    std::vector<std::unique_ptr<AtomicFile>> placed = u.TakePlaced();
    std::vector<std::string> targets;
    for (const auto& p : placed)
        targets.push_back(p->Target());
    // Sizes differ widely and several threads may finish in another order, yet the files come in
    // the order of the archive, with the blocked one missing.
    EXPECT_EQ(targets, order);
    // Nothing is in place until committed; then everything is, whole.
    for (const auto& target : order)
        EXPECT_FALSE(fs::exists(target)) << target;
    for (auto& p : placed)
        EXPECT_TRUE(p->Commit());
    for (long n = 1; n <= u.FileCount(); ++n) {
        if (u.Filename(n).empty() || n == blocked)
            continue;
        std::string dir = u.FileDirectory(n);
        std::replace(dir.begin(), dir.end(), '\\', '/');
        EXPECT_EQ(ReadFile(Dir() + "placed/" + u.Filename(n)),
                  ReadFile(Dir() + "work/" + (dir.empty() ? "" : dir + "/") + u.Filename(n)));
    }
    // Searches the whole scratch folder, so it also covers a temporary file of the blocked member.
    // It comes after the commits, since files still waiting for theirs may exist under temporary
    // names.
    EXPECT_TRUE(Leftovers(Dir()).empty());
}

} // namespace
} // namespace mailstow::test

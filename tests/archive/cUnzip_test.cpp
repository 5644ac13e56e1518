#include "ArchiveFixture.h"
#include "archive/cUnzip.h"
#include "archive/cZip.h"
#include "util/Error.h"
#include "util/oledate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

class UnzipReaderTest : public ArchiveFixture {
  protected:
    // A packed folder: IdList.lst, A/B/c.txt, A/d.txt.
    void MakeArchive(bool encrypt, const std::string& comment = "") {
        WriteFile("work/IdList.lst", "list");
        WriteFile("work/A/B/c.txt", std::string(3000, 'c'));
        WriteFile("work/A/d.txt", "hello");
        ZipRecorder rec;
        rec.password = "good";
        rec.comment = comment;
        ASSERT_TRUE(Pack("work", "a.zip", rec, encrypt));
    }
    // Runs a Python script with the scratch folder as its argument.
    void Python(const std::string& script) {
        std::string file = WriteFile("make.py", script);
        ASSERT_EQ(RunCommand("python3 " + Quote(file) + " " + Quote(Dir())), 0);
    }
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
    EXPECT_NEAR(date, oledate::Now(), 1.0 / 24);
    EXPECT_NEAR(date * 1440, std::round(date * 1440), 1e-6);
    EXPECT_EQ(u.Comment(), "hi there");
    EXPECT_THROW(u.Filename(4), Error);
    EXPECT_THROW(u.SetFileSelected(0, true), Error);

    // Listing again appends; setting the archive empties.
    u.Directory();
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

    for (long i = 1; i <= u.FileCount(); ++i)
        u.SetFileSelected(i, u.Filename(i) == "c.txt");
    u.SetUnzipFolder(Dir() + "one");
    EXPECT_FALSE(u.Unzip());
    auto tree = Tree(Dir() + "one");
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].first, "A/B/c.txt");

    // Without folder names every member lands at the top.
    u.SetUseFolderNames(false);
    u.SetUnzipFolder(Dir() + "flat");
    EXPECT_FALSE(u.Unzip());
    EXPECT_EQ(ReadFile(Dir() + "flat/c.txt"), std::string(3000, 'c'));

    // Nothing selected extracts nothing.
    for (long i = 1; i <= u.FileCount(); ++i)
        u.SetFileSelected(i, false);
    u.SetUnzipFolder(Dir() + "none");
    EXPECT_FALSE(u.Unzip());
    EXPECT_FALSE(fs::exists(Dir() + "none"));
}

TEST_F(UnzipReaderTest, OverwritesOnlyWhenAsked) {
    MakeArchive(false);
    WriteFile("dest/IdList.lst", "mine");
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
    EXPECT_FALSE(fs::is_symlink(Dir() + "dest/IdList.lst"));
    EXPECT_EQ(ReadFile(Dir() + "dest/IdList.lst"), "list");
    EXPECT_EQ(ReadFile(outside), "keep me");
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
    MakeArchive(true);
    for (int tries = 1;
         RunCommand("python3 " + Quote(check) + " " + Quote(Dir())) != 0 && tries < 20; ++tries)
        MakeArchive(true);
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
        for (long i = 1; i <= u.FileCount(); ++i)
            u.SetFileSelected(i, u.Filename(i) == "IdList.lst");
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
    EXPECT_EQ(all.asked, 1u);
    EXPECT_EQ(Tree(Dir() + "all"), Tree(Dir() + "work"));

    UnzipRecorder none;
    List(u, "a.zip", &none);
    u.SetUnzipFolder(Dir() + "none");
    EXPECT_TRUE(u.Unzip());
    EXPECT_EQ(none.asked, 1u);
    EXPECT_TRUE(Tree(Dir() + "none").empty());
}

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
    size_t at = bytes.find("bad.txt");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 7 + 10] ^= 0x55;
    WriteFile("a.zip", bytes);

    UnzipRecorder rec;
    cUnzip u;
    List(u, "a.zip", &rec);
    u.SetUnzipFolder(Dir() + "out");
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
    size_t at = bytes.find("IdList.lst");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10 + 12] ^= 0x55;
    WriteFile("crc.zip", bytes);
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
        u.SetOverwriteExisting(true);
        u.SetUnzipFolder(Dir() + "dest");
        EXPECT_TRUE(u.Unzip());
        EXPECT_EQ(ReadFile(Dir() + "dest/IdList.lst"), "old list");
        EXPECT_TRUE(Leftovers(Dir() + "dest").empty());
    }
}

TEST_F(UnzipReaderTest, FirstOfMembersSharingANameWins) {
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
        localtime_r(&st.st_mtime, &tm);
        EXPECT_EQ(std::vector<int>({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                    tm.tm_min, tm.tm_sec}),
                  std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << c.file;
    }
}

TEST_F(UnzipReaderTest, RefusesNamesThatLeaveTheFolderAndLinks) {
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
    u.SetUnzipFolder(Dir() + "in/box");
    EXPECT_TRUE(u.Unzip());
    std::vector<std::string> all;
    for (auto& e : fs::recursive_directory_iterator(Dir()))
        all.push_back(fs::relative(e.path(), Dir()).generic_string());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"evil.zip", "in", "in/box", "in/box/ok",
                                             "in/box/ok/fine.txt", "make.py", "tmp"}));
    int refused = 0;
    for (const auto& m : rec.messages)
        refused += m.find("refused") != std::string::npos;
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

} // namespace
} // namespace mailstow::test

/*
 * Packs a small message-store folder with the project's writer and has unzip and Python's zipfile
 * read it, then lets the project's reader open archives made by zip and by Python. Each direction
 * checks comments or listed fields and then compares the whole extracted tree with the work folder
 * that SetUp filled. Paths are joined straight onto Dir(), which therefore has to end in a
 * separator.
 */
#include "archive/cunzip.h"
#include "archive/czip.h"
#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// Our archives against Info-ZIP and Python's zipfile, and theirs against us.
class InteropTest : public ArchiveTest {
  protected:
    // A skip raised here also keeps the test body from running, so a machine that lacks one of the
    // tools reports a skip and not a failure.
    void SetUp() override {
        ArchiveTest::SetUp();
        if (!HaveTool("zip") || !HaveTool("unzip") || !HaveTool("python3"))
            GTEST_SKIP() << "Info-ZIP zip/unzip or python3 missing";
        // The fixed seed gives the same 40000 bytes on each run. Random bytes hardly compress
        // while the repeated subject lines do, so the archives hold both kinds of data, next to an
        // empty file three folders down.
        std::mt19937 gen(7);
        std::string noise(40000, '\0');
        for (auto& c : noise)
            c = static_cast<char>(gen() & 0xff);
        std::string text;
        for (int i = 0; i < 2000; ++i)
            text += "Subject: line " + std::to_string(i) + " of a message store\r\n";
        WriteFile("work/IdList.lst", "{ID}|Main Identity|1,1,1,1,1,1\r\n");
        WriteFile("work/{ID}/Inbox.dbx", text);
        WriteFile("work/{ID}/Sent Items.dbx", noise);
        WriteFile("work/{ID}/sub/deep/empty.txt", "");
        WriteFile("work/{ID}/Accounts.reg", "Mailstow Registry File\r\n");
    }
};

TEST_F(InteropTest, InfoZipAndPythonReadWhatWeWrite) {
    for (bool encrypt : {false, true}) {
        std::string name = encrypt ? "enc.msw" : "plain.msw";
        ZipRecorder rec;
        rec.password = "s3cret";
        rec.comment = "Backup of 2 identities";
        ASSERT_TRUE(Pack("work", name, rec, encrypt));
        std::string archive = Dir() + name;
        std::string pw = encrypt ? "-P s3cret " : "";

        std::string out;
        EXPECT_EQ(RunCommand("unzip -t " + pw + Quote(archive) + " 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

        out.clear();
        EXPECT_EQ(RunCommand("unzip -z " + Quote(archive) + " 2>&1", &out), 0);
        EXPECT_NE(out.find("Backup of 2 identities"), std::string::npos) << out;

        std::string byUnzip = Dir() + (encrypt ? "u-enc" : "u-plain");
        out.clear();
        EXPECT_EQ(
            RunCommand("unzip -q " + pw + Quote(archive) + " -d " + Quote(byUnzip) + " 2>&1", &out),
            0)
            << out;
        EXPECT_EQ(Tree(byUnzip), Tree(Dir() + "work"));

        std::string byPython = Dir() + (encrypt ? "p-enc" : "p-plain");
        // An empty third argument, as in the plain round, skips setpassword. testzip() returns
        // None when each CRC holds, and the endswith check demands that the writer store no folder
        // entries. A failed assert makes Python exit with a nonzero code.
        std::string script = WriteFile("x.py", R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if sys.argv[3]:
    z.setpassword(sys.argv[3].encode())
assert z.comment == b"Backup of 2 identities", z.comment
assert z.testzip() is None
assert not any(i.filename.endswith("/") for i in z.infolist())
z.extractall(sys.argv[2])
)");
        out.clear();
        EXPECT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(archive) + " " +
                                 Quote(byPython) + " " + Quote(encrypt ? "s3cret" : "") + " 2>&1",
                             &out),
                  0)
            << out;
        EXPECT_EQ(Tree(byPython), Tree(Dir() + "work"));
    }
}

TEST_F(InteropTest, WeReadWhatInfoZipWrites) {
    std::string archive = Dir() + "iz.zip";
    std::string out;
    // With -z zip reads the archive comment from standard input, which is why echo feeds it; -D
    // leaves out folder entries.
    ASSERT_EQ(RunCommand("cd " + Quote(Dir() + "work") +
                             " && echo 'from info-zip' | zip -r -q -P " + "pa55 -z -D " +
                             Quote(archive) + " . 2>&1",
                         &out),
              0)
        << out;

    // Python tells us what the fields should be.
    std::string script = WriteFile("fields.py", R"(import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print("%s|%d|%08x|%d" % (i.filename, i.file_size, i.CRC, i.flag_bits & 1))
)");
    std::string expect;
    // Standard error is not merged here, because the output is compared letter for letter.
    ASSERT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(archive), &expect), 0);

    UnzipRecorder rec;
    rec.passwords = {"pa55"};
    cUnzip u;
    List(u, "iz.zip", &rec);
    EXPECT_EQ(u.Comment(), "from info-zip");
    std::string got;
    // Member numbers start at 1. The line built here has to match the Python format sign for sign:
    // name with forward slashes, size, CRC as eight hex digits, then 1 or 0 for encrypted.
    for (long i = 1; i <= u.FileCount(); ++i) {
        std::string dir = u.FileDirectory(i);
        std::replace(dir.begin(), dir.end(), '\\', '/');
        char line[600];
        std::snprintf(line, sizeof line, "%s|%ld|%08lx|%d\n",
                      (dir.empty() ? u.Filename(i) : dir + "/" + u.Filename(i)).c_str(),
                      u.FileSize(i), static_cast<unsigned long>(u.FileCRC(i)),
                      u.FileEncrypted(i) ? 1 : 0);
        got += line;
    }
    EXPECT_EQ(got, expect);

    u.SetUseFolderNames(true);
    u.SetUnzipFolder(Dir() + "back");
    EXPECT_FALSE(u.Unzip()) << ::testing::PrintToString(rec.messages);
    EXPECT_EQ(rec.asked, 1u);
    EXPECT_EQ(Tree(Dir() + "back"), Tree(Dir() + "work"));
}

TEST_F(InteropTest, WeReadWhatPythonWrites) {
    // Folders that os.walk passes through are not written, so the listing must hold exactly the
    // five files of SetUp.
    std::string script = WriteFile("w.py", R"(import sys, zipfile, os
d = sys.argv[1]
with zipfile.ZipFile(d + "py.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.comment = b"from python"
    for root, _, files in os.walk(d + "work"):
        for f in files:
            p = os.path.join(root, f)
            z.write(p, os.path.relpath(p, d + "work"))
)");
    ASSERT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(Dir())), 0);
    cUnzip u;
    List(u, "py.zip");
    EXPECT_EQ(u.Comment(), "from python");
    EXPECT_EQ(u.FileCount(), 5);
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(Dir() + "back");
    EXPECT_FALSE(u.Unzip());
    EXPECT_EQ(Tree(Dir() + "back"), Tree(Dir() + "work"));
}

} // namespace
} // namespace mailstow::test

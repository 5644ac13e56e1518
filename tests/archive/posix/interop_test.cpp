/*
 * Checks that archives pass both ways between our writer and reader and two outside
 * implementations, Info-ZIP's command-line tools and Python's zipfile. A fixture fills a work
 * folder, Pack or an outside tool turns it into an archive, and the other side lists or extracts
 * it. The extracted folder's Tree is then compared with that of work, so a lost, renamed or
 * altered file shows up as a difference. Python scripts are written out on the spot and report
 * through their exit status or printed lines. The comment, encryption flag, name encoding and
 * member count are checked separately, since a tree comparison can't see them.
 */
#include "archive/ArchiveFixture.h"
#include "archive/reader/cUnzip.h"
#include "archive/writer/DeflatePool.h"
#include "archive/writer/cZip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// Our archives against Info-ZIP and Python's zipfile, and theirs against us.
class InteropTest : public ArchiveFixture {
  protected:
    void SetUp() override {
        ArchiveFixture::SetUp();
        // Skipping in SetUp keeps the test body from running, so the tests below can call all
        // three tools without checking for them again.
        if (!HaveTool("zip") || !HaveTool("unzip") || !HaveTool("python3"))
            GTEST_SKIP() << "Info-ZIP zip/unzip or python3 missing";
        // The fixed seed gives the same bytes on each run, so a failure can be repeated. Random
        // bytes barely compress, while the text below compresses well, which gives the writer both
        // kinds of input.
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
        // A zero-length file three folders down covers two edges at once: a member without data,
        // and parent folders that an extractor must create from the member's path alone.
        WriteFile("work/{ID}/sub/deep/empty.txt", "");
        WriteFile("work/{ID}/Accounts.reg", "Mailstow Registry File\r\n");
    }
};

// Members around the deflate pool's chunk size, text and noise, from either of
// its compressors; Info-ZIP, Python and our own reader give back every byte.
TEST_F(InteropTest, InfoZipAndPythonReadWhatWeWrite) {
    using zipengine::DeflatePool;
    const std::size_t mib = 1024 * 1024;
    std::mt19937 gen(11);
    std::string noise(3 * mib + 5, '\0');
    for (auto& c : noise)
        c = static_cast<char>(gen() & 0xff);
    std::string text;
    // Text grows a whole line at a time and stops at or just past the noise length, so the substr
    // calls below get their full size even for the largest case.
    while (text.size() < noise.size())
        text += "From: someone" + std::to_string(gen() % 300) + "@example.com, about " +
                std::to_string(gen() % 1000) + "\r\n";
    // The sizes are empty, a single byte, one byte either side of a 1 MiB boundary and the
    // boundary itself, then 3145733 bytes, which is three full chunks and a 5-byte tail.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, mib - 1, mib, mib + 1, 3 * mib + 5}) {
        WriteFile("work/{ID}/sizes/text" + std::to_string(size) + ".dbx", text.substr(0, size));
        WriteFile("work/{ID}/sizes/noise" + std::to_string(size) + ".dbx", noise.substr(0, size));
    }
    // The default compressor is set through a static call and outlives each Pack, so the earlier
    // choice is read before the loop starts changing it.
    const DeflatePool::Compressor saved = DeflatePool::DefaultCompressor();
    for (auto compressor : DeflatePool::Compressors()) {
        DeflatePool::SetDefaultCompressor(compressor);
        SCOPED_TRACE(compressor == DeflatePool::Compressor::Zlib ? "zlib" : "libdeflate");
        for (bool encrypt : {false, true}) {
            // Each compressor and encryption mode gets its own archive name. Packing to an
            // existing name would be an update run, as in the update test further down, and not a
            // fresh archive.
            std::string name = std::string(encrypt ? "enc" : "plain") +
                               std::to_string(static_cast<int>(compressor)) + ".msw";
            ZipRecorder rec;
            // The password is set in both modes; the encrypt argument to Pack is what selects
            // encryption. The plain pass therefore gives unzip and Python no password.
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
            // Folder names depend on the encryption mode but not on the compressor, so the second
            // compressor meets the first one's output. Left there, old files would make unzip ask
            // about overwriting and could hide a missing member.
            fs::remove_all(byUnzip);
            out.clear();
            EXPECT_EQ(
                RunCommand("unzip -q " + pw + Quote(archive) + " -d " + Quote(byUnzip) + " 2>&1",
                           &out),
                0)
                << out;
            EXPECT_EQ(Tree(byUnzip), Tree(Dir() + "work"));

            std::string byPython = Dir() + (encrypt ? "p-enc" : "p-plain");
            fs::remove_all(byPython);
            // A failed assert or an exception makes Python exit non-zero, which the caller sees.
            // testzip returns None when each member's CRC matches, and the check on trailing
            // slashes confirms that no folder entries were written.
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
            // The password is quoted even when empty, because the script reads sys.argv[3] in both
            // modes and needs that argument to exist.
            EXPECT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(archive) + " " +
                                     Quote(byPython) + " " + Quote(encrypt ? "s3cret" : "") +
                                     " 2>&1",
                                 &out),
                      0)
                << out;
            EXPECT_EQ(Tree(byPython), Tree(Dir() + "work"));

            std::string byUs = Dir() + (encrypt ? "o-enc" : "o-plain");
            fs::remove_all(byUs);
            UnzipRecorder urec;
            urec.passwords = {"s3cret"};
            cUnzip u;
            List(u, name, &urec);
            u.SetUseFolderNames(true);
            u.SetUnzipFolder(byUs);
            // Unzip returns false on success, so the expectation is inverted here and in the tests
            // below.
            EXPECT_FALSE(u.Unzip());
            EXPECT_EQ(Tree(byUs), Tree(Dir() + "work"));
        }
    }
    DeflatePool::SetDefaultCompressor(saved);
}

TEST_F(InteropTest, WeReadWhatInfoZipWrites) {
    std::string archive = Dir() + "iz.zip";
    std::string out;
    // With -z, zip reads the archive comment from standard input, which echo supplies. -D leaves
    // out folder entries, so the listing holds files only, and running inside work with "." keeps
    // the stored names relative to it.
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
    ASSERT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(archive), &expect), 0);

    UnzipRecorder rec;
    rec.passwords = {"pa55"};
    cUnzip u;
    List(u, "iz.zip", &rec);
    EXPECT_EQ(u.Comment(), "from info-zip");
    std::string got;
    // Member indexes start at 1, so the loop includes FileCount itself.
    for (long i = 1; i <= u.FileCount(); ++i) {
        // Backslashes in the directory become forward slashes to match the names Python prints.
        std::string dir = u.FileDirectory(i);
        std::replace(dir.begin(), dir.end(), '\\', '/');
        char line[600];
        // Builds the same line as the script. A file at the root has an empty directory and gets
        // no leading slash, so the 32-byte identity list starts "IdList.lst|32|", while a nested
        // one reads "{ID}/sub/deep/empty.txt|0|". The strings are compared whole, so member order
        // has to agree too.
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
    // One password request has to serve the whole archive; asking again for each member would
    // raise this count.
    EXPECT_EQ(rec.asked, 1u);
    EXPECT_EQ(Tree(Dir() + "back"), Tree(Dir() + "work"));
}

TEST_F(InteropTest, WeReadWhatPythonWrites) {
    // os.walk's file lists are the only source of members, so no folder entries are added and the
    // count below is the five files from SetUp. Leaving the with block closes the archive, which
    // writes its central directory.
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

// A second run over an encrypted archive replaces every member and adds new ones
// before, between and after them: the deflated ones, replaced and new, come out
// of the pool in the order they are written, all under the one password.
TEST_F(InteropTest, UpdateRunReplacesAndAddsDeflatedMembersUnderThePassword) {
    ZipRecorder rec;
    rec.password = "s3cret";
    ASSERT_TRUE(Pack("work", "u.msw", rec, true));
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "Subject: reply " + std::to_string(i) + " in the second run\r\n";
    // Each text starts at a different offset, so no two of these files are equal. If the pool
    // handed back results in the wrong order, the tree comparison would show contents under the
    // wrong names.
    WriteFile("work/{ID}/Inbox.dbx", text);
    WriteFile("work/A new.dbx", text.substr(100));
    WriteFile("work/{ID}/Drafts.dbx", text.substr(200));
    WriteFile("work/{ID}/zz.dbx", text.substr(300));
    ASSERT_TRUE(Pack("work", "u.msw", rec, true));
    std::string archive = Dir() + "u.msw";

    std::string out;
    EXPECT_EQ(RunCommand("unzip -t -P s3cret " + Quote(archive) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

    // Comparing the list of names with its set catches a replaced member whose old entry was kept.
    // The flag test requires encryption on old and new members alike.
    std::string script = WriteFile("u.py", R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.setpassword(b"s3cret")
names = [i.filename for i in z.infolist()]
assert len(names) == len(set(names)), names
assert all(i.flag_bits & 1 for i in z.infolist() if not i.filename.endswith("/"))
assert z.getinfo("{ID}/Inbox.dbx").compress_type == zipfile.ZIP_DEFLATED
assert z.getinfo("A new.dbx").compress_type == zipfile.ZIP_DEFLATED
z.extractall(sys.argv[2])
)");
    out.clear();
    EXPECT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(archive) + " " +
                             Quote(Dir() + "py") + " 2>&1",
                         &out),
              0)
        << out;
    EXPECT_EQ(Tree(Dir() + "py"), Tree(Dir() + "work"));
}

// Names Windows-1252 holds stay Windows-1252 bytes without the UTF-8 flag, as
// Windows writes them; others go in UTF-8 with the flag, so they neither turn
// into "?" nor collide. Python, Info-ZIP and we read them all back.
TEST_F(InteropTest, NamesOutsideWindows1252GoInUtf8WithTheFlag) {
    fs::remove_all(Dir() + "work");
    // In the last case the Windows-1252 bytes would be C3 A9, which are also valid UTF-8 for "é".
    // A reader that guesses the encoding would pick the wrong name, so this one needs the flag
    // although Windows-1252 can hold it.
    struct Case {
        std::string name;
        bool flagged;
    } cases[] = {
        {"Inbox.dbx", false},
        {"Caf\xc3\xa9 \xe2\x82\xac.dbx", false},                  // "Café €"
        {"\xce\xa9mega.dbx", true},                               // "Ωmega": two names that
        {"\xce\x94mega.dbx", true},                               // "Δmega": were both "?mega"
        {"\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/x.txt", true}, // "Папка/x.txt"
        {"\xc3\x83\xc2\xa9.txt", true}, // "Ã©": its Windows-1252 bytes read as UTF-8
    };
    std::string expect;
    for (const auto& c : cases) {
        // Each file contains its own name, so a member stored under another's name is caught by
        // its content.
        WriteFile("work/" + c.name, c.name);
        expect += c.name + "|" + (c.flagged ? "1" : "0") + "\n";
    }
    ZipRecorder rec;
    ASSERT_TRUE(Pack("work", "n.zip", rec, false));
    std::string archive = Dir() + "n.zip";

    // Python decodes flagged names as UTF-8 and the others as CP437; back to the
    // stored bytes, those must be the Windows-1252 form.
    std::string script = WriteFile("names.py", R"(import sys, zipfile
for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename):
    flagged = bool(i.flag_bits & 0x800)
    name = i.filename if flagged else i.filename.encode("cp437").decode("cp1252")
    sys.stdout.buffer.write(("%s|%d\n" % (name, flagged)).encode())
)");
    std::string out;
    // For "Café €" the stored bytes E9 and 80 first reach Python as CP437 "Θ" and "Ç"; encoding
    // them back and decoding as Windows-1252 restores "é" and "€". The script writes UTF-8
    // straight to the byte stream, so the locale's output encoding plays no part.
    ASSERT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(archive), &out), 0);
    std::vector<std::string> want, got;
    // Splits both texts at newlines and sorts the pieces, since the script orders names by
    // Python's decoding and the cases have their own order. The target vector is picked by
    // address, not by content.
    for (std::string* text : {&expect, &out}) {
        auto& v = text == &expect ? want : got;
        for (size_t a = 0, b; (b = text->find('\n', a)) != std::string::npos; a = b + 1)
            v.push_back(text->substr(a, b - a));
        std::sort(v.begin(), v.end());
    }
    EXPECT_EQ(got, want);

    out.clear();
    // The UTF-8 locale lets unzip create the flagged names as they are. Only those are read back
    // below, as an unflagged name doesn't say which encoding it uses.
    EXPECT_EQ(
        RunCommand("cd " + Quote(Dir()) + " && LC_ALL=C.UTF-8 unzip -q n.zip -d iz 2>&1", &out), 0)
        << out;
    for (const auto& c : cases) {
        if (c.flagged) {
            EXPECT_EQ(ReadFile(Dir() + "iz/" + c.name), c.name);
        }
    }

    cUnzip u;
    List(u, "n.zip");
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(Dir() + "back");
    EXPECT_FALSE(u.Unzip());
    EXPECT_EQ(Tree(Dir() + "back"), Tree(Dir() + "work"));
}

// Info-ZIP zip on Linux stores the UTF-8 names unflagged; Python flags them; an
// Info-ZIP Unicode path field (0x7075) overrides the plain name.
TEST_F(InteropTest, WeReadNonAsciiNamesOfOtherTools) {
    fs::remove_all(Dir() + "work");
    const std::string cafe = "Caf\xc3\xa9.dbx", omega = "\xce\xa9mega.dbx";
    WriteFile("work/" + cafe, "c");
    WriteFile("work/sub/" + omega, "o");
    std::string out;
    ASSERT_EQ(RunCommand("cd " + Quote(Dir() + "work") + " && zip -q -r -D ../iz.zip . 2>&1", &out),
              0)
        << out;
    // The extra field is a 2-byte id, a 2-byte size, a version byte, the CRC of the plain name and
    // then the UTF-8 name. For "Café.dbx", 9 bytes in UTF-8, the size is 5 + 9 = 14. The CRC ties
    // the field to the plain name it replaces.
    std::string script = WriteFile("w.py", R"(import sys, zipfile, struct, zlib
d = sys.argv[1]
with zipfile.ZipFile(d + "py.zip", "w") as z:
    z.writestr("Caf\u00e9.dbx", b"c")
    z.writestr("sub/\u03a9mega.dbx", b"o")
with zipfile.ZipFile(d + "up.zip", "w") as z:
    for plain, real, data in ((b"Caf?.dbx", "Caf\u00e9.dbx", b"c"),
                              (b"sub/?mega.dbx", "sub/\u03a9mega.dbx", b"o")):
        i = zipfile.ZipInfo(plain.decode())
        u = real.encode()
        i.extra = struct.pack("<HHBI", 0x7075, 5 + len(u), 1, zlib.crc32(plain)) + u
        z.writestr(i, data)
)");
    ASSERT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(Dir())), 0);
    for (std::string archive : {"iz.zip", "py.zip", "up.zip"}) {
        SCOPED_TRACE(archive);
        cUnzip u;
        List(u, archive);
        std::vector<std::string> names;
        for (const auto& m : u.Members())
            names.push_back(m.FileDirectory + "|" + m.Filename);
        // Sorting removes each tool's member order. "sub|" comes before "|" because "s" has the
        // lower byte value.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"sub|" + omega, "|" + cafe}));
        u.SetUseFolderNames(true);
        // A folder for each archive keeps one tool's extracted files from standing in for
        // another's.
        std::string back = Dir() + "back-" + archive;
        u.SetUnzipFolder(back);
        EXPECT_FALSE(u.Unzip());
        EXPECT_EQ(Tree(back), Tree(Dir() + "work"));
    }
}

} // namespace
} // namespace mailstow::test

/*
 * Packs small trees of real files through cZip and judges the outcome from outside: by listing or
 * extracting with cUnzip, by the raw bytes of the archive, or with the unzip command. A
 * ZipRecorder set as receiver supplies password, comment and cancel point, and keeps the events
 * and messages of the run in order. Failures take two routes: those of the engine reach the
 * receiver as a "zip error: " message and set a result code, while errors around the engine show a
 * box through the prompter. Several tests also compare an existing archive before and after a
 * failed run, since it must survive unchanged.
 */
#include "ArchiveFixture.h"
#include "archive/writer/cZip.h"
#include "archive/writer/mZip.h"
#include "support/ScriptedPrompter.h"
#include "util/Error.h"
#include "util/codec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// The fixed seed gives the same bytes on every run, because the standard defines the output of
// mt19937 exactly. Such bytes do not compress, which is why tests using them can expect a stored
// member or a known minimum size.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Names of the files in a folder, for "nothing left behind" checks.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    // Not recursive, and subfolders are listed too, so a leftover of either kind shows up. A
    // missing folder throws.
    for (auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // directory_iterator promises no order; sorting lets callers compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

using ZipWriterTest = ArchiveFixture;

TEST_F(ZipWriterTest, ThreeMemberExampleRaisesEventsInEngineOrder) {
    // The three contents cover the compression outcomes: 2000 equal bytes shrink by 99%, while an
    // empty file and 500 random bytes have nothing to gain and are stored at 0%.
    WriteFile("work/IdList.lst", std::string(2000, 'x'));
    WriteFile("work/sub/a.txt", "");
    WriteFile("work/sub/b.bin", RandomBytes(500, 1));
    ZipRecorder rec;
    rec.password = "pw";
    rec.comment = "note";
    ASSERT_TRUE(Pack("work", "out.msw", rec, true));

    // The password is asked for twice before the first member, and the comment once after the
    // last. Each member gives its name, then its method, then a cancel query. The progress text
    // spells the path with a backslash and the cancel query with a forward slash, so a receiver
    // can't compare the two directly.
    std::vector<std::string> want = {"password:0",
                                     "password:1",
                                     "progress:  adding: IdList.lst",
                                     "progress: (deflated 99%)",
                                     "cancel:IdList.lst",
                                     "progress:  adding: sub\\a.txt",
                                     "progress: (stored 0%)",
                                     "cancel:sub/a.txt",
                                     "progress:  adding: sub\\b.bin",
                                     "progress: (stored 0%)",
                                     "cancel:sub/b.bin",
                                     "comment"};
    EXPECT_EQ(rec.events, want);
    EXPECT_EQ(rec.maxPasswordLength, 81);

    cUnzip u;
    List(u, "out.msw");
    ASSERT_EQ(u.FileCount(), 3);
    // cUnzip counts members from 1, so the last valid index equals FileCount().
    EXPECT_EQ(u.Filename(1), "IdList.lst");
    EXPECT_EQ(u.FileDirectory(2), "sub");
    EXPECT_EQ(u.Filename(3), "b.bin");
    for (long i = 1; i <= 3; ++i)
        EXPECT_TRUE(u.FileEncrypted(i));
    EXPECT_EQ(u.Comment(), "note");
}

TEST_F(ZipWriterTest, OneCharacterEngineMessagesRaiseNoEvent) {
    WriteFile("work/a.txt", "abc");
    ZipRecorder rec;
    ASSERT_TRUE(Pack("work", "out.zip", rec, false));
    // The engine ends each member with a lone line feed; it never reaches the owner.
    for (const auto& m : rec.messages)
        EXPECT_GE(m.size(), 2u) << m;
    // Calls the callback directly, after the run has ended: a text of length 1 has to return 0
    // here too.
    EXPECT_EQ(mZip::PrintCallback("x", 1), 0);
}

TEST_F(ZipWriterTest, ArchivesNestedFilesButNotHiddenOnesNorFolders) {
    WriteFile("work/top.txt", "t");
    WriteFile("work/a/b/c/deep.txt", "d");
    WriteFile("work/.hidden", "h");
    WriteFile("work/a/.secret/x.txt", "s");
    // An empty folder and a symbolic link join the hidden names as things that must leave no
    // entry.
    fs::create_directories(Dir() + "work/empty");
    fs::create_symlink(Dir() + "work/top.txt", Dir() + "work/link.txt");
    ZipRecorder rec;
    ASSERT_TRUE(Pack("work", "out.zip", rec, false));
    cUnzip u;
    List(u, "out.zip");
    std::vector<std::string> names;
    for (const auto& m : u.Members())
        names.push_back(m.FileDirectory + "|" + m.Filename);
    // The list is compared unsorted, so member order counts as well: the nested file comes before
    // top.txt. Folders read back with backslashes, and a file at the base has an empty folder.
    EXPECT_EQ(names, (std::vector<std::string>{"a\\b\\c|deep.txt", "|top.txt"}));
    EXPECT_FALSE(u.FileEncrypted(1));
    EXPECT_EQ(u.Comment(), "");
}

TEST_F(ZipWriterTest, PasswordIsTrimmedAndSpacesOnlyRefuseTheRun) {
    WriteFile("work/a.txt", "secret data");
    ZipRecorder rec;
    rec.password = "  pw  ";
    ASSERT_TRUE(Pack("work", "out.zip", rec, true));
    UnzipRecorder ur;
    // The reader offers the password without blanks, so extraction works only if the writer
    // stripped them before encrypting.
    ur.passwords = {"pw"};
    cUnzip u;
    List(u, "out.zip", &ur);
    u.SetUnzipFolder(Dir() + "x");
    // Unzip() returns false here although the file comes out intact, so don't read the result as a
    // success flag; the extracted content is the proof.
    EXPECT_FALSE(u.Unzip());
    EXPECT_EQ(ReadFile(Dir() + "x/a.txt"), "secret data");

    ZipRecorder blank;
    blank.password = "   ";
    EXPECT_FALSE(Pack("work", "blank.zip", blank, true));
    EXPECT_FALSE(fs::exists(Dir() + "blank.zip"));
    // Refused once: the confirmation is never asked.
    EXPECT_EQ(blank.events,
              (std::vector<std::string>{"password:0", "progress:zip error: Interrupted (aborting): "
                                                      "no password"}));
}

TEST_F(ZipWriterTest, CommentIsTrimmedAndCutTo255Bytes) {
    WriteFile("work/a.txt", "a");
    // The lengths 255 and 300 sit on and beyond the limit: the first is kept whole, the second
    // loses its last 45 characters.
    struct Case {
        std::string given, kept;
    } cases[] = {
        {std::string(255, 'c'), std::string(255, 'c')},
        {std::string(300, 'd'), std::string(255, 'd')},
        {"  spaced  ", "spaced"},
        {"", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9"}, // one ANSI byte for the accent
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "c" + std::to_string(n++) + ".zip";
        ZipRecorder rec;
        rec.comment = c.given;
        ASSERT_TRUE(Pack("work", name, rec, false)) << c.given;
        cUnzip u;
        List(u, name);
        EXPECT_EQ(u.Comment(), c.kept);
        EXPECT_EQ(u.FileCount(), 1);
        // The file ends with the end record and the comment in Windows-1252.
        std::string bytes = ReadFile(Dir() + name);
        std::string ansi = codec::ToAnsi(c.kept);
        // An end record takes 22 bytes before its comment. For "spaced" the tail checked is 22 + 6
        // = 28 bytes: signature at offset 0, comment length 06 00 at offset 20, text from offset
        // 22. The accented case has a length of 4, not the 5 bytes of its UTF-8 form.
        ASSERT_GE(bytes.size(), 22 + ansi.size());
        std::string end = bytes.substr(bytes.size() - 22 - ansi.size());
        EXPECT_EQ(end.substr(0, 4), std::string("PK\x05\x06"));
        // The length is two bytes, low byte first; with at most 255 the high byte is zero. The
        // initializer list keeps that zero, where a string literal would end at it.
        EXPECT_EQ(end.substr(20, 2), std::string({static_cast<char>(ansi.size()), '\0'}));
        EXPECT_EQ(end.substr(22), ansi);
    }
}

TEST_F(ZipWriterTest, CancelledRunLeavesExistingArchiveAndNoPartialFile) {
    WriteFile("work/a.txt", std::string(100000, 'a'));
    WriteFile("work/b.txt", std::string(100000, 'b'));
    WriteFile("old/x.txt", "previous");
    ZipRecorder first;
    // The folder must exist before packing, as a missing one is an engine failure. Keeping the
    // archive alone in it makes any leftover easy to spot.
    fs::create_directories(Dir() + "out");
    ASSERT_TRUE(Pack("old", "out/old.zip", first, false));
    std::string before = ReadFile(Dir() + "out/old.zip");
    // Cancels once at the first member and once at the second, when one member has already been
    // processed. Both rounds use the same old archive, so the first must leave it intact for the
    // second.
    for (std::string at : {"a.txt", "b.txt"}) {
        ZipRecorder rec;
        rec.cancelAt = at;
        cZip z;
        z.SetReceiver(&rec);
        z.SetZipFile(Dir() + "out/old.zip");
        z.SetBasePath(Dir() + "work");
        z.AddFileSpec("*.*");
        z.SetRecurseSubDirs(true);
        z.Zip();
        EXPECT_FALSE(z.Success());
        EXPECT_EQ(z.ResultCode(), 9);
        EXPECT_EQ(ReadFile(Dir() + "out/old.zip"), before);
        EXPECT_EQ(Entries(Dir() + "out"), std::vector<std::string>{"old.zip"});
    }
}

TEST_F(ZipWriterTest, EngineFailuresGiveResultCodesWithoutBoxes) {
    WriteFile("work/a.txt", "a");
    WriteFile("plain", "x");
    struct Case {
        std::string target;
        long code;
    } cases[] = {
        {"plain/beneath.zip", 15},   // a path beneath a plain file
        {"missing/dir/out.zip", 15}, // a folder that is not there
        {"plain", 3},                // an existing file that is not an archive
    };
    for (const auto& c : cases) {
        // No box is scripted, and the check below requires that none was shown.
        ScriptedPrompter prompter;
        ZipRecorder rec;
        cZip z(&prompter);
        z.SetReceiver(&rec);
        z.SetZipFile(Dir() + c.target);
        z.SetBasePath(Dir() + "work");
        z.AddFileSpec("*.*");
        z.Zip();
        EXPECT_FALSE(z.Success()) << c.target;
        EXPECT_EQ(z.ResultCode(), c.code) << c.target;
        EXPECT_TRUE(prompter.boxes.empty());
        ASSERT_FALSE(rec.messages.empty());
        // rfind with position 0 can only match at the start, so this is a prefix test on the last
        // message.
        EXPECT_EQ(rec.messages.back().rfind("zip error: ", 0), 0u) << rec.messages.back();
    }
    // The file that is no archive was refused, not overwritten.
    EXPECT_EQ(ReadFile(Dir() + "plain"), "x");
}

TEST_F(ZipWriterTest, ErrorsAroundTheEngineShowTheirDescription) {
    WriteFile("work/a.txt", "a");
    struct Case {
        std::string base;
        long specs;
        std::string text;
    } cases[] = {
        {"no-such-folder", 1, "Path not found"},
        {"work", 1023, "Too many file specifications"},
    };
    for (const auto& c : cases) {
        ScriptedPrompter prompter;
        // The answer has to be queued before the run, since the box is shown while the calls below
        // are still executing.
        prompter.ExpectBox(Answer::OK);
        cZip z(&prompter);
        z.SetZipFile(Dir() + "out.zip");
        z.SetBasePath(Dir() + c.base);
        for (long i = 0; i < c.specs; ++i)
            z.AddFileSpec("*.*");
        z.Zip();
        EXPECT_FALSE(z.Success());
        // One box in total, even with 1023 specifications added one by one.
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_NE(prompter.boxes[0].text.find(c.text), std::string::npos) << prompter.boxes[0].text;
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_FALSE(fs::exists(Dir() + "out.zip"));
    }
}

TEST_F(ZipWriterTest, PropertiesReadBackTheirOptions) {
    cZip z;
    using Get = bool (cZip::*)() const;
    using Set = void (cZip::*)(bool);
    // Pairs each property with the option field behind it. The value for true differs:
    // StoreDirectories and StoreFolderNames map to negated fields and so give 0, and
    // RecurseSubDirs gives 2.
    struct Flag {
        Get get;
        Set set;
        int ZipOptions::*field;
        int whenTrue;
    } flags[] = {
        {&cZip::Encrypt, &cZip::SetEncrypt, &ZipOptions::fEncrypt, 1},
        {&cZip::AddComment, &cZip::SetAddComment, &ZipOptions::fComment, 1},
        {&cZip::IncludeSystemAndHiddenFiles, &cZip::SetIncludeSystemAndHiddenFiles,
         &ZipOptions::fSystem, 1},
        {&cZip::StoreVolumeLabel, &cZip::SetStoreVolumeLabel, &ZipOptions::fVolume, 1},
        {&cZip::StoreDirectories, &cZip::SetStoreDirectories, &ZipOptions::fNoDirEntries, 0},
        {&cZip::StoreFolderNames, &cZip::SetStoreFolderNames, &ZipOptions::fJunkDir, 0},
        {&cZip::RecurseSubDirs, &cZip::SetRecurseSubDirs, &ZipOptions::fRecurse, 2},
        {&cZip::UpdateOnlyIfNewer, &cZip::SetUpdateOnlyIfNewer, &ZipOptions::fUpdate, 1},
        {&cZip::FreshenFiles, &cZip::SetFreshenFiles, &ZipOptions::fFreshen, 1},
        {&cZip::ConvertCRLFToLF, &cZip::SetConvertCRLFToLF, &ZipOptions::fCRLF_LF, 1},
        {&cZip::ConvertLFToCRLF, &cZip::SetConvertLFToCRLF, &ZipOptions::fLF_CRLF, 1},
        {&cZip::AllowAppend, &cZip::SetAllowAppend, &ZipOptions::fGrow, 1},
    };
    for (const auto& f : flags) {
        (z.*f.set)(true);
        EXPECT_TRUE((z.*f.get)());
        EXPECT_EQ(z.Options().*f.field, f.whenTrue);
        (z.*f.set)(false);
        EXPECT_FALSE((z.*f.get)());
    }
    // Fresh objects are needed for the defaults, because the loop has already changed the flags of
    // z.
    EXPECT_FALSE(cZip().StoreDirectories());
    EXPECT_FALSE(cZip().StoreFolderNames());
    // The getter does not accept just any nonzero value: 1 reads as true, 2 as false.
    z.Options().fGrow = 2;
    EXPECT_FALSE(z.AllowAppend());

    EXPECT_EQ(z.MessageLevel(), 2);
    z.SetMessageLevel(0);
    EXPECT_EQ(z.Options().fVerbose, 1);
    EXPECT_EQ(z.MessageLevel(), 0);
    z.SetMessageLevel(1);
    EXPECT_EQ(z.Options().fQuiet, 1);
    // 7 is not taken over as a level: the property still reads 1, the value set just before.
    z.SetMessageLevel(7);
    EXPECT_EQ(z.MessageLevel(), 1);

    z.SetBasePath("/b");
    EXPECT_EQ(z.Options().szRootDir, "/b");
    z.AddFileSpec("one");
    z.AddFileSpec("two");
    EXPECT_EQ(z.FileSpecCount(), 2);
    // Specifications count from 1 as well, and an index past the count throws.
    EXPECT_EQ(z.FileSpec(2), "two");
    EXPECT_THROW(z.FileSpec(3), Error);
    z.ClearFileSpecs();
    EXPECT_EQ(z.FileSpecCount(), 0);
}

TEST_F(ZipWriterTest, OptionsShapeTheArchive) {
    WriteFile("work/a/one.txt", "line1\nline2\n");
    WriteFile("work/b/two.txt", "x\r\ny\r\n");
    // Each case changes one thing from a common start. An empty member list also means that the
    // run must fail: without recursion "flat" finds no file, as both lie in subfolders.
    struct Case {
        const char* name;
        void (*set)(cZip&);
        std::vector<std::string> members;
    } cases[] = {
        {"junk", [](cZip& z) { z.SetStoreFolderNames(false); }, {"one.txt", "two.txt"}},
        {"dirs",
         [](cZip& z) { z.SetStoreDirectories(true); },
         {"a/", "a/one.txt", "b/", "b/two.txt"}},
        {"flat", [](cZip& z) { z.SetRecurseSubDirs(false); }, {}},
        {"pattern",
         [](cZip& z) {
             // Without clearing, the "*.*" added earlier would still select both files.
             z.ClearFileSpecs();
             z.AddFileSpec("a/*.txt");
         },
         {"a/one.txt"}},
    };
    for (const auto& c : cases) {
        ZipRecorder rec;
        cZip z;
        z.SetReceiver(&rec);
        z.SetZipFile(Dir() + c.name + ".zip");
        z.SetBasePath(Dir() + "work");
        z.AddFileSpec("*.*");
        z.SetStoreFolderNames(true);
        z.SetRecurseSubDirs(true);
        // Has to follow the common settings, or they would undo what the case changes.
        c.set(z);
        z.Zip();
        EXPECT_EQ(z.Success(), !c.members.empty()) << c.name;
        std::vector<std::string> got;
        if (z.Success()) {
            cUnzip u;
            List(u, std::string(c.name) + ".zip");
            for (const auto& m : u.Members()) {
                std::string d = m.FileDirectory;
                std::replace(d.begin(), d.end(), '\\', '/');
                // A folder entry reads back with an empty file name, so folder "a" becomes "a/",
                // matching the expected list.
                got.push_back(d.empty() ? m.Filename : d + "/" + m.Filename);
            }
        }
        EXPECT_EQ(got, c.members) << c.name;
    }
}

TEST_F(ZipWriterTest, LineEndConversionsAndUpdates) {
    WriteFile("work/unix.txt", "a\nb\n");
    WriteFile("work/dos.txt", "c\r\nd\r\n");
    for (bool toCrlf : {true, false}) {
        cZip z;
        z.SetZipFile(Dir() + "conv.zip");
        z.SetBasePath(Dir() + "work");
        z.AddFileSpec("*.*");
        if (toCrlf)
            z.SetConvertLFToCRLF(true);
        else
            z.SetConvertCRLFToLF(true);
        // An existing archive would be updated, mixing both conversions. On the first pass there
        // is nothing to remove, which is no error.
        fs::remove(Dir() + "conv.zip");
        z.Zip();
        ASSERT_TRUE(z.Success());
        cUnzip u;
        List(u, "conv.zip");
        u.SetUnzipFolder(Dir() + (toCrlf ? "crlf" : "lf"));
        u.Unzip();
    }
    EXPECT_EQ(ReadFile(Dir() + "crlf/unix.txt"), "a\r\nb\r\n");
    // Line ends that are already CRLF are not doubled.
    EXPECT_EQ(ReadFile(Dir() + "crlf/dos.txt"), "c\r\nd\r\n");
    EXPECT_EQ(ReadFile(Dir() + "lf/dos.txt"), "c\nd\n");

    // A second run updates the archive in place of the first.
    WriteFile("work/dos.txt", "changed");
    cZip z;
    z.SetZipFile(Dir() + "conv.zip");
    z.SetBasePath(Dir() + "work");
    z.AddFileSpec("dos.txt");
    z.Zip();
    ASSERT_TRUE(z.Success());
    cUnzip u;
    List(u, "conv.zip");
    // Only dos.txt was named, so unix.txt must have been carried over from the existing archive.
    EXPECT_EQ(u.FileCount(), 2);
    u.SetUnzipFolder(Dir() + "upd");
    u.Unzip();
    EXPECT_EQ(ReadFile(Dir() + "upd/dos.txt"), "changed");

    // The same object goes on to delete: the specifications now choose members to remove. The
    // archive is listed again afterwards because the earlier listing predates the change.
    z.ClearFileSpecs();
    z.AddFileSpec("unix.*");
    z.Delete();
    ASSERT_TRUE(z.Success());
    List(u, "conv.zip");
    ASSERT_EQ(u.FileCount(), 1);
    EXPECT_EQ(u.Filename(1), "dos.txt");
}

#ifndef _WIN32
TEST_F(ZipWriterTest, ALinkAtTheArchiveIsReplacedNotFollowed) {
    WriteFile("old/x.txt", "previous");
    WriteFile("work/a.txt", "new member");
    ZipRecorder first;
    ASSERT_TRUE(Pack("old", "outside.zip", first, false));
    const std::string outside = ReadFile(Dir() + "outside.zip");
    fs::create_directories(Dir() + "out");
    // The link sits where the archive will go and points outside that folder. Writing through it
    // would change outside.zip, so its bytes are compared afterwards.
    fs::create_symlink(Dir() + "outside.zip", Dir() + "out/backup.zip");
    ZipRecorder rec;
    ASSERT_TRUE(Pack("work", "out/backup.zip", rec, false));
    EXPECT_EQ(ReadFile(Dir() + "outside.zip"), outside);
    EXPECT_FALSE(fs::is_symlink(Dir() + "out/backup.zip"));
    EXPECT_EQ(Entries(Dir() + "out"), std::vector<std::string>{"backup.zip"});
    std::string out;
    // Reads the result with the external tool, so the check does not depend on cUnzip.
    ASSERT_EQ(RunCommand("unzip -p " + Quote(Dir() + "out/backup.zip") + " a.txt", &out), 0);
    EXPECT_EQ(out, "new member");
}

TEST_F(ZipWriterTest, AFullDiskLeavesTheOldArchive) {
    const std::string small = Dir() + "small";
    fs::create_directories(small);
    // Mounting usually needs privileges, so a failure skips the test instead of failing it.
    if (RunCommand("mount -t tmpfs -o size=256k tmpfs " + Quote(small) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Unmounts when the test function is left, including the early return of a failed ASSERT. It
    // is created only after the mount succeeded, so a skipped test unmounts nothing.
    struct Unmount {
        std::string at;
        ~Unmount() { RunCommand("umount " + Quote(at)); }
    } unmount{small};
    WriteFile("old/x.txt", "previous");
    ZipRecorder first;
    ASSERT_TRUE(Pack("old", "small/backup.zip", first, false));
    const std::string before = ReadFile(small + "/backup.zip");
    // Random bytes are stored as they are: far more than the file system holds.
    WriteFile("work/big.bin", RandomBytes(1 << 20, 3));
    ZipRecorder rec;
    // The source lies outside the small file system, so only the output runs out of room: 1048576
    // bytes against 262144.
    EXPECT_FALSE(Pack("work", "small/backup.zip", rec, false));
    ASSERT_FALSE(rec.messages.empty());
    EXPECT_EQ(rec.messages.back().rfind("zip error: Output file write failure", 0), 0u)
        << rec.messages.back();
    EXPECT_EQ(ReadFile(small + "/backup.zip"), before);
    EXPECT_EQ(Entries(small), std::vector<std::string>{"backup.zip"});
}
#endif

} // namespace
} // namespace mailstow::test

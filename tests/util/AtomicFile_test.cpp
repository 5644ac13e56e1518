#include "support/ScratchTest.h"
#include "util/AtomicFile.h"
#include "util/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

namespace mailstow {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public test::ScratchTest {
  protected:
    // The names in folder, sorted: a temporary file left behind shows up here.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
#ifndef _WIN32
    static unsigned Mode(const std::string& file) {
        struct stat st {};
        EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    }
#endif
};

TEST_F(AtomicFileTest, WritesANewFileOrReplacesAnOldOneWhole) {
    const std::string old = WriteFile("out/old.txt", "old content that is longer than the new");
    const std::string fresh = Dir() + "out/fresh.txt";
    for (const std::string& target : {fresh, old}) {
        AtomicFile f(target);
        ASSERT_TRUE(f.Open()) << target;
        ASSERT_TRUE(f.Write("new "));
        ASSERT_TRUE(f.Write(std::string("content\0with a NUL", 18)));
        EXPECT_EQ(f.Size(), 22u);
        // Until the rename, the target is what it was.
        EXPECT_EQ(fs::exists(target), target == old);
        ASSERT_TRUE(f.Commit()) << f.Error();
        EXPECT_EQ(ReadFile(target), std::string("new content\0with a NUL", 22)) << target;
    }
    EXPECT_EQ(Names(Dir() + "out"), (std::vector<std::string>{"fresh.txt", "old.txt"}));
}

TEST_F(AtomicFileTest, SeekingBackRewritesInPlace) {
    // As an archive writer does with a header whose sizes it learns afterwards.
    const std::string target = Dir() + "seek.bin";
    AtomicFile f(target);
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.Write("hello world"));
    ASSERT_TRUE(f.Seek(0));
    ASSERT_TRUE(f.Write("J"));
    EXPECT_EQ(f.Position(), 1u);
    ASSERT_TRUE(f.Seek(f.Size()));
    ASSERT_TRUE(f.Write("!"));
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(ReadFile(target), "Jello world!");
}

TEST_F(AtomicFileTest, TheTargetStaysWhenTheWriteFailsOrIsAbandoned) {
    const std::string old = WriteFile("out/old.txt", "old content");
    WriteFile("plain", "a file where a folder should be");
    fs::create_directories(Dir() + "out/a folder");
    const auto expectNothingChanged = [&] {
        EXPECT_EQ(ReadFile(old), "old content");
        EXPECT_TRUE(fs::is_directory(Dir() + "out/a folder"));
        EXPECT_TRUE(fs::is_empty(Dir() + "out/a folder"));
        EXPECT_EQ(Names(Dir() + "out"), (std::vector<std::string>{"a folder", "old.txt"}));
        EXPECT_EQ(ReadFile(Dir() + "plain"), "a file where a folder should be");
    };
    {
        AtomicFile f(old);
        ASSERT_TRUE(f.Open() && f.Write("new content"));
    }
    expectNothingChanged();

    struct Case {
        const char* what;
        std::string target;
        std::function<bool(AtomicFile&)> steps;
    };
    const auto writeAndCommit = [](AtomicFile& f) {
        return f.Open() && f.Write("new content") && f.Commit();
    };
    const Case cases[] = {
        {"given up", old,
         [](AtomicFile& f) {
             f.Open();
             f.Write("new content");
             f.Abandon();
             return f.Commit();
         }},
        {"sought beyond the end", old,
         [](AtomicFile& f) { return f.Open() && f.Write("new") && f.Seek(4) && f.Commit(); }},
        {"a folder where the file would go", Dir() + "out/a folder", writeAndCommit},
        {"a path beneath a plain file", Dir() + "plain/beneath.txt", writeAndCommit},
        {"a folder that is not there", Dir() + "no/such/file.txt", writeAndCommit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtomicFile f(c.target);
        EXPECT_FALSE(c.steps(f));
        EXPECT_NE(f.Error(), 0);
        // Once failed, it stays failed.
        EXPECT_FALSE(f.Write("more"));
        EXPECT_FALSE(f.Commit());
        expectNothingChanged();
    }
}

TEST_F(AtomicFileTest, TheFailureCarriesTheSystemsReason) {
    WriteFile("plain", "x");
    AtomicFile f(Dir() + "plain/beneath.txt");
    ASSERT_FALSE(f.Open());
    EXPECT_NE(f.Error(), 0);
    EXPECT_FALSE(fileio::ErrorText(f.Error()).empty());
}

TEST_F(AtomicFileTest, FilesFlushedTogetherEachGetTheirNameAndAFailedOneFailsAlone) {
    // Written, flushed as one batch, then renamed: the way many small files are
    // put in place. One abandoned before the flush must not hold back the rest.
    const std::string old = WriteFile("out/f1.txt", "old one");
    std::vector<std::unique_ptr<AtomicFile>> files;
    std::vector<AtomicFile*> batch;
    for (int i = 0; i < 4; ++i) {
        files.push_back(std::make_unique<AtomicFile>(Dir() + "out/f" + std::to_string(i) + ".txt"));
        ASSERT_TRUE(files.back()->Open());
        ASSERT_TRUE(files.back()->Write("content " + std::to_string(i)));
        files.back()->SetModified(1000000000 + i);
        batch.push_back(files.back().get());
    }
    files[1]->Abandon();
    EXPECT_FALSE(AtomicFile::FlushTogether(batch));
    // Until the renames, nothing has its name.
    EXPECT_EQ(Names(Dir() + "out").size(), 4u);
    EXPECT_EQ(ReadFile(old), "old one");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(files[static_cast<size_t>(i)]->Commit(), i != 1) << i;
    EXPECT_EQ(Names(Dir() + "out"),
              (std::vector<std::string>{"f0.txt", "f1.txt", "f2.txt", "f3.txt"}));
    EXPECT_EQ(ReadFile(old), "old one");
    for (int i : {0, 2, 3}) {
        const std::string name = Dir() + "out/f" + std::to_string(i) + ".txt";
        EXPECT_EQ(ReadFile(name), "content " + std::to_string(i));
        EXPECT_EQ(fileio::LinkStatus(name).modified, 1000000000 + i);
    }
    // Nothing to flush is no failure.
    EXPECT_TRUE(AtomicFile::FlushTogether({}));
}

TEST_F(AtomicFileTest, ModificationTimeIsTheOneGiven) {
    const std::string target = Dir() + "dated.txt";
    AtomicFile f(target);
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.Write("x"));
    f.SetModified(1000000000, 500000000); // 2001-09-09, half a second in
    ASSERT_TRUE(f.Commit());
    const fileio::Status st = fileio::LinkStatus(target);
    EXPECT_EQ(st.modified, 1000000000);
}

#ifndef _WIN32
TEST_F(AtomicFileTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    const std::string outside = WriteFile("outside/keep.txt", "keep me");
    fs::permissions(outside, static_cast<fs::perms>(0604));
    fs::create_directories(Dir() + "to");
    fs::create_symlink(outside, Dir() + "to/link.txt");
    fs::create_symlink(Dir() + "nowhere", Dir() + "to/dangling.txt");
    for (const std::string name : {"link.txt", "dangling.txt"}) {
        const std::string target = Dir() + "to/" + name;
        AtomicFile f(target);
        ASSERT_TRUE(f.Open() && f.Write("new content") && f.Commit()) << name;
        EXPECT_FALSE(fs::is_symlink(target)) << name;
        EXPECT_EQ(ReadFile(target), "new content") << name;
        // Nothing is taken from what the link pointed to, its mode neither.
        EXPECT_EQ(Mode(target), fileio::NewFileMode()) << name;
    }
    EXPECT_EQ(ReadFile(outside), "keep me");
    EXPECT_EQ(Mode(outside), 0604u);
    EXPECT_FALSE(fs::exists(Dir() + "nowhere"));
}

TEST_F(AtomicFileTest, ModeIsKeptGivenOrTheUsualOne) {
    const std::string kept = WriteFile("kept.txt", "old");
    fs::permissions(kept, static_cast<fs::perms>(0640));
    const std::string given = WriteFile("given.txt", "old");
    fs::permissions(given, static_cast<fs::perms>(0644));
    struct Case {
        std::string target;
        std::optional<unsigned> mode;
        unsigned expected;
    } cases[] = {
        {kept, std::nullopt, 0640u},
        {given, 0600u, 0600u},
        {Dir() + "new.txt", std::nullopt, fileio::NewFileMode()},
    };
    for (const Case& c : cases) {
        AtomicFile f(c.target);
        if (c.mode)
            f.SetMode(*c.mode);
        ASSERT_TRUE(f.Open() && f.Write("new") && f.Commit()) << c.target;
        EXPECT_EQ(Mode(c.target), c.expected) << c.target;
    }
}

TEST_F(AtomicFileTest, AFullFileSystemLeavesTheOldFile) {
    const std::string small = Dir() + "small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{small};
    const std::string target = WriteFile("small/old.txt", "old content");
    AtomicFile f(target);
    ASSERT_TRUE(f.Open());
    const std::string block(64 * 1024, 'x');
    bool written = true;
    for (int i = 0; i < 4 && written; ++i)
        written = f.Write(block);
    EXPECT_FALSE(written && f.Commit());
    EXPECT_FALSE(fileio::ErrorText(f.Error()).empty());
    EXPECT_EQ(ReadFile(target), "old content");
    EXPECT_EQ(Names(small), std::vector<std::string>{"old.txt"});
}
#endif

} // namespace
} // namespace mailstow

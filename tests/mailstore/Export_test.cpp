#include "mailstore/ArchiveStore.h"
#include "mailstore/Export.h"
#include "support/DbxWriter.h"
#include "support/ScratchTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace mailstow::mailstore {
namespace {

namespace fs = std::filesystem;
using test::DbxTestMessage;

// A store of two nested folders whose messages test the writers: a "From " line
// in a body (and one already quoted), a message not ending in a line break, an
// attachment-sized one, one deleted.
class Peers : public test::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        inbox_ = {
            {"From: a@example.org\r\nSubject: one\r\n\r\nFrom here\r\n>From there\r\n", true},
            {"From: b@example.org\r\nSubject: two\r\n\r\nno line end", false},
            {"From: c@example.org\r\nSubject: three\r\n\r\n" + std::string(5000, 'A') + "\r\n",
             true},
            {"From: d@example.org\r\nSubject: gone\r\n\r\nbye\r\n", false, true}};
        work_ = {{"From: e@example.org\r\nSubject: work\r\n\r\nFrom the boss\r\n", false}};
        store_ = Dir() + "store/";
        WriteFile("store/Inbox.dbx", test::MakeMessageDbx(inbox_));
        WriteFile("store/Work Stuff.dbx", test::MakeMessageDbx(work_));
        WriteFile("store/Folders.dbx",
                  test::MakeFoldersDbx({{0, 0xffffffffu, "Outlook Express", ""},
                                        {1, 0, "Local Folders", ""},
                                        {2, 1, "Inbox", "Inbox.dbx"},
                                        {3, 2, "Work/Stuff", "Work Stuff.dbx"}}));
        auto ann = test::Contact("Ann Smith", "Ann", "Smith", "ann@example.org");
        ann.emails = {"ann@example.org", "ann@work.example"};
        ann.company = "Acme, Inc.";
        ann.phone = "+1 555";
        ann.notes = "a; b\nc";
        auto friends = test::Contact("Friends");
        friends.group = true;
        WriteFile("book.wab",
                  test::MakeWab({ann, friends,
                                 test::Contact("J\xc3\xbcrgen M\xc3\xbcller-L\xc3\xbc"
                                               "denscheidt with a long name indeed",
                                               "J\xc3\xbcrgen", "M\xc3\xbcller", "j@example.de")}));
    }

    ExportSummary Export(ExportFormat format, bool recover = false, const std::string& to = "out") {
        std::string error;
        auto target = OpenTargetDir(Dir() + to, error);
        EXPECT_TRUE(target) << error;
        Exporter e(*target, format, recover, nullptr);
        auto store = FolderStore(store_);
        e.ExportIdentity("Main Identity", *store);
        std::string err;
        auto wab = OpenFileSource(Dir() + "book.wab", err);
        e.ExportContacts(*wab);
        return e.Summary();
    }

    static std::string Quoted(const std::string& m) {
        std::string out, line;
        std::size_t at = 0;
        while (at < m.size()) {
            std::size_t end = m.find('\n', at);
            end = end == std::string::npos ? m.size() : end + 1;
            line = m.substr(at, end - at);
            const std::size_t q = line.find_first_not_of('>');
            if (q != std::string::npos && line.compare(q, 5, "From ") == 0)
                out += '>';
            out += line;
            at = end;
        }
        return out;
    }

    std::vector<DbxTestMessage> inbox_, work_;
    std::string store_;
};

TEST_F(Peers, EmlIsByteEqualToUndbx) {
    if (test::RunCommand("command -v undbx >/dev/null") != 0)
        GTEST_SKIP() << "undbx is not installed";
    const ExportSummary s = Export(ExportFormat::Eml);
    EXPECT_EQ(s.messages, 4u);
    EXPECT_TRUE(s.problems.empty());
    ASSERT_EQ(
        test::RunCommand("cd '" + Dir() + "' && mkdir u && undbx -v 0 store u >/dev/null 2>&1"), 0);
    for (const auto& [folder, dbx] :
         {std::pair<std::string, std::string>{"out/Main Identity/Local Folders/Inbox", "Inbox"},
          {"out/Main Identity/Local Folders/Inbox/Work_Stuff", "Work Stuff"}}) {
        std::multiset<std::string> ours, theirs;
        for (const auto& e : fs::directory_iterator(Dir() + folder))
            if (e.is_regular_file())
                ours.insert(ReadFile(e.path().string()));
        for (const auto& e : fs::directory_iterator(Dir() + "u/" + dbx))
            if (e.is_regular_file())
                theirs.insert(ReadFile(e.path().string()));
        EXPECT_EQ(ours, theirs) << folder;
        EXPECT_FALSE(ours.empty());
    }
}

TEST_F(Peers, PythonMailboxReadsMboxAndMaildirBack) {
    Export(ExportFormat::Mbox, false, "mbox");
    Export(ExportFormat::Maildir, false, "maildir");
    // What Python reads, one line per message: folder, flags, bytes in hex.
    const std::string script =
        "import mailbox,sys\n"
        "def show(tag, box, flags):\n"
        "    for k in sorted(box.keys(), key=lambda k: box.get_bytes(k)):\n"
        "        print(tag, flags(box[k]), box.get_bytes(k).hex())\n"
        "d=sys.argv[1]\n"
        "show('mbox-inbox', mailbox.mbox(d+'/mbox/Main Identity/Local Folders/Inbox.mbox'), lambda "
        "m: '-')\n"
        "show('mbox-work', mailbox.mbox(d+'/mbox/Main Identity/Local "
        "Folders/Inbox/Work_Stuff.mbox'), lambda m: '-')\n"
        "show('md-inbox', mailbox.Maildir(d+'/maildir/Main Identity/Local Folders/Inbox', "
        "factory=None, create=False), lambda m: m.get_subdir()+':'+m.get_flags())\n";
    WriteFile("check.py", script);
    std::string out;
    ASSERT_EQ(test::RunCommand("python3 '" + Dir() + "check.py' '" + Dir() + "'", &out), 0) << out;
    auto hex = [](const std::string& s) {
        static const char* d = "0123456789abcdef";
        std::string h;
        for (unsigned char c : s) {
            h += d[c >> 4];
            h += d[c & 15];
        }
        return h;
    };
    std::vector<std::string> want;
    std::vector<DbxTestMessage> live(inbox_.begin(), inbox_.begin() + 3);
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::string> mboxBytes, mdLines;
    for (const auto& m : live) {
        std::string q = Quoted(m.bytes);
        if (q.back() != '\n')
            q += '\n';
        mboxBytes.push_back(hex(q));
    }
    for (const std::string& h : sorted(mboxBytes))
        want.push_back("mbox-inbox - " + h);
    want.push_back("mbox-work - " + hex(Quoted(work_[0].bytes)));
    std::vector<std::pair<std::string, std::string>> md;
    for (const auto& m : live)
        md.push_back({hex(m.bytes), m.read ? "cur:S" : "new:"});
    std::sort(md.begin(), md.end());
    for (const auto& [h, f] : md)
        want.push_back("md-inbox " + f + " " + h);
    std::string expected;
    for (const std::string& w : want)
        expected += w + "\n";
    EXPECT_EQ(out, expected);
}

TEST_F(Peers, MuttOpensTheMbox) {
    if (test::RunCommand("command -v mutt >/dev/null && command -v script >/dev/null") != 0)
        GTEST_SKIP() << "mutt (or script, which gives it a terminal) is not installed";
    Export(ExportFormat::Mbox);
    // mutt wants a terminal; it names a file it cannot read "not a mailbox".
    std::string out;
    const std::string mutt = "mutt -n -F /dev/null -e 'set folder=" + Dir() +
                             "' -e 'set quit=yes' -R -f '" + Dir() +
                             "out/Main Identity/Local Folders/Inbox.mbox' -e 'push <quit>'";
    const int status =
        test::RunCommand("cd '" + Dir() + "' && TERM=dumb HOME='" + Dir() +
                             "' timeout 20 script -qec \"" + mutt + "\" /dev/null 2>&1",
                         &out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.find("not a mailbox"), std::string::npos);
}

TEST_F(Peers, VobjectReadsEveryCard) {
    // The Debian package serves the system's interpreter, which may not be first.
    std::string python;
    for (const char* p : {"python3", "/usr/bin/python3"})
        if (python.empty() &&
            test::RunCommand(std::string(p) + " -c 'import vobject' 2>/dev/null") == 0)
            python = p;
    if (python.empty())
        GTEST_SKIP() << "python3-vobject is not installed";
    const ExportSummary s = Export(ExportFormat::Eml);
    EXPECT_EQ(s.contacts, 3u);
    const std::string script =
        "import vobject,sys\n"
        "for c in vobject.readComponents(open(sys.argv[1],encoding='utf-8').read()):\n"
        "    emails=[e.value for e in c.contents.get('email',[])]\n"
        "    kind=[k.value for k in c.contents.get('x-addressbookserver-kind',[])]\n"
        "    org=[o.value for o in c.contents.get('org',[])]\n"
        "    note=[o.value for o in c.contents.get('note',[])]\n"
        "    print(repr((c.fn.value, c.n.value.family, c.n.value.given, emails, kind, org, "
        "note)))\n";
    WriteFile("cards.py", script);
    std::string out;
    ASSERT_EQ(
        test::RunCommand(python + " '" + Dir() + "cards.py' '" + Dir() + "out/contacts.vcf'", &out),
        0)
        << out;
    EXPECT_EQ(out, "('Ann Smith', 'Smith', 'Ann', ['ann@example.org', 'ann@work.example'], [], "
                   "[['Acme, Inc.']], ['a; b\\nc'])\n"
                   "('Friends', 'Friends', '', [], ['group'], [], [])\n"
                   "('J\xc3\xbcrgen M\xc3\xbcller-L\xc3\xbc"
                   "denscheidt with a long name indeed', 'M\xc3\xbcller', "
                   "'J\xc3\xbcrgen', ['j@example.de'], [], [], [])\n");
    // Folded: no line longer than 75 octets.
    std::ifstream in(Dir() + "out/contacts.vcf", std::ios::binary);
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 76u) << line;
}

TEST_F(Peers, RecoveredMessagesGoToTheirOwnFolderOnce) {
    const ExportSummary s = Export(ExportFormat::Eml, true);
    EXPECT_EQ(s.recovered, 1u);
    const std::string dir = Dir() + "out/Main Identity/Recovered/";
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.push_back(ReadFile(e.path().string()));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], inbox_[3].bytes);
}

TEST_F(Peers, NothingIsOverwrittenAndNoLinkIsFollowed) {
    Export(ExportFormat::Mbox);
    // A second export into the same folder keeps the first files and adds new ones.
    const std::string first = ReadFile(Dir() + "out/Main Identity/Local Folders/Inbox.mbox");
    Export(ExportFormat::Mbox);
    EXPECT_EQ(ReadFile(Dir() + "out/Main Identity/Local Folders/Inbox.mbox"), first);
    EXPECT_EQ(ReadFile(Dir() + "out/Main Identity/Local Folders/Inbox (2).mbox"), first);
    EXPECT_TRUE(fs::exists(Dir() + "out/contacts (2).vcf"));
    // A link where a folder goes is not followed: nothing lands outside.
    fs::create_directories(Dir() + "elsewhere");
    fs::create_directories(Dir() + "out2/Main Identity");
    fs::create_directory_symlink(Dir() + "elsewhere", Dir() + "out2/Main Identity/Local Folders");
    const ExportSummary s = Export(ExportFormat::Eml, false, "out2");
    EXPECT_FALSE(s.problems.empty());
    EXPECT_TRUE(fs::is_empty(Dir() + "elsewhere"));
}

// What a backup holds is exported as the store on disk would be, member by member
// through the scratch file; a member spoilt inside the archive is named, not
// written half.
TEST_F(Peers, FromAnEncryptedBackupTheMessagesAreTheStoresAndADamagedMemberIsSaid) {
    if (test::RunCommand("command -v zip >/dev/null") != 0)
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    // A message of several of the reader's buffers, not compressible, so that the
    // archive's middle lies inside it.
    std::string big = "From: f@example.org\r\nSubject: big\r\n\r\n";
    std::uint32_t x = 12345;
    while (big.size() < 700000) {
        x = x * 1103515245u + 12345u;
        big += static_cast<char>(' ' + (x >> 16) % 94);
        if (big.size() % 76 == 0)
            big += "\r\n";
    }
    inbox_.push_back({big, true});
    WriteFile("store/Inbox.dbx", test::MakeMessageDbx(inbox_));
    const std::string key = "{11111111-2222-3333-4444-555555555555}";
    WriteFile("staged/IdList.lst", backup::EncodeIdList({{"Main Identity", key, "1,1,1,1,1,1"}}));
    for (const char* f : {"Inbox.dbx", "Work Stuff.dbx", "Folders.dbx"})
        WriteFile("staged/" + key + "/" + f, ReadFile(store_ + f));
    ASSERT_EQ(test::RunCommand("cd '" + Dir() + "staged' && zip -q -r -P 'pw 1' ../b.msw ."), 0);

    auto exportFrom = [&](const std::string& to, std::vector<std::string>& problems) {
        std::string error;
        bool needsPassword = false;
        auto archive = BackupArchive::Open(Dir() + "b.msw", "pw 1", error, needsPassword);
        EXPECT_TRUE(archive) << error;
        if (!archive)
            return std::map<std::string, std::string>{};
        auto target = OpenTargetDir(Dir() + to, error);
        Exporter e(*target, ExportFormat::Eml, false, nullptr);
        auto store = archive->Store(key);
        e.ExportIdentity("Main Identity", *store);
        problems = e.Summary().problems;
        std::map<std::string, std::string> files;
        for (const auto& f : fs::recursive_directory_iterator(Dir() + to))
            if (f.is_regular_file())
                files[fs::relative(f.path(), Dir() + to).string()] = ReadFile(f.path().string());
        return files;
    };
    std::vector<std::string> problems;
    Export(ExportFormat::Eml);
    std::map<std::string, std::string> fromDisk;
    for (const auto& f : fs::recursive_directory_iterator(Dir() + "out/Main Identity"))
        if (f.is_regular_file())
            fromDisk[fs::relative(f.path(), Dir() + "out").string()] = ReadFile(f.path().string());
    const auto fromBackup = exportFrom("zipped", problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(fromBackup, fromDisk);
    ASSERT_EQ(fromDisk.size(), 5u);

    // A wrong password passes the cipher's one-byte check once in 256 tries; with
    // this many, some of them do, and still read as a wrong password.
    for (int i = 0; i < 3000; ++i) {
        std::string error;
        bool needsPassword = false;
        const std::string wrong = "wrong " + std::to_string(i);
        EXPECT_FALSE(BackupArchive::Open(Dir() + "b.msw", wrong, error, needsPassword)) << wrong;
        EXPECT_TRUE(needsPassword) << wrong << ": " << error;
        if (!needsPassword)
            break;
    }

    // One byte of the big member's data turned over.
    ASSERT_EQ(test::RunCommand(
                  "cd '" + Dir() +
                  "' && python3 -c \"import zipfile\n"
                  "z = zipfile.ZipFile('b.msw'); i = [m for m in z.infolist() if "
                  "m.filename.endswith('Inbox.dbx')][0]\n"
                  "f = open('b.msw', 'r+b'); f.seek(i.header_offset + 30 + len(i.orig_filename) + "
                  "len(i.extra) + i.compress_size // 2); b = f.read(1); "
                  "f.seek(-1, 1); f.write(bytes([b[0] ^ 0x55]))\""),
              0);
    const auto damaged = exportFrom("damaged", problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("Inbox.dbx: ", 0), 0u) << problems[0];
    for (const auto& [name, bytes] : damaged)
        EXPECT_EQ(name.find("Inbox/0"), std::string::npos) << name << " written from a bad member";
    EXPECT_EQ(damaged.size(), 1u) << "the other folder's message is still exported";
}

TEST(SafeNameTest, NamesBecomeSafe) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Inbox", "Inbox"},
        {"a/b\\c", "a_b_c"},
        {"..", "_"},
        {"", "_"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"x:y*?\"<>|", "x_y______"},
        {"trail. ", "trail"},
        {".hidden", "hidden"},
        {"tab\there", "tab_here"},
        {std::string(150, 'a'), std::string(100, 'a')},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SafeName(in), out) << in;
}

TEST(MboxQuoterTest, FromLinesAreQuotedAcrossPieces) {
    const std::string in = "From a\r\n>From b\r\nxFrom c\r\nFro\r\nFrom";
    const std::string want = ">From a\r\n>>From b\r\nxFrom c\r\nFro\r\nFrom";
    for (std::size_t piece = 1; piece <= in.size(); ++piece) {
        MboxQuoter q;
        std::string out;
        for (std::size_t at = 0; at < in.size(); at += piece)
            q.Feed(in.data() + at, std::min(piece, in.size() - at), out);
        q.Finish(out);
        EXPECT_EQ(out, want) << piece;
    }
}

} // namespace
} // namespace mailstow::mailstore

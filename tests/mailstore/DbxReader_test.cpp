#include "mailstore/DbxReader.h"
#include "mailstore/WabReader.h"
#include "support/DbxWriter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mailstow::mailstore {
namespace {

using test::DbxTestMessage;

std::string Body(int i, std::size_t size) {
    std::string s = "From: a@example.org\r\nSubject: m" + std::to_string(i) + "\r\n\r\n";
    while (s.size() < size)
        s += "line " + std::to_string(s.size()) + "\r\n";
    return s;
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::vector<std::string> ReadAll(DbxReader& r, std::vector<DbxMessage>& messages) {
    messages = r.Messages();
    std::vector<std::string> out;
    for (const DbxMessage& m : messages) {
        std::string text;
        r.ReadMessage(m.firstBlock, [&](const char* d, std::size_t n) {
            text.append(d, n);
            return true;
        });
        out.push_back(text);
    }
    return out;
}

// Many messages make a tree of several levels; every message comes back whole,
// in order, with its read flag.
TEST(DbxReaderTest, EveryMessageOfADeepTreeComesBackWhole) {
    std::vector<DbxTestMessage> in;
    for (int i = 0; i < 3000; ++i)
        in.push_back({Body(i, static_cast<std::size_t>(i % 7) * 300 + 10), i % 3 == 0});
    test::DbxLayout layout;
    MemorySource src(test::MakeMessageDbx(in, &layout));
    ASSERT_GT(layout.nodes.size(), 52u);
    DbxReader r(src);
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Kind(), DbxKind::Messages);
    std::vector<DbxMessage> messages;
    const auto texts = ReadAll(r, messages);
    ASSERT_EQ(texts.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(texts[i], in[i].bytes) << i;
        EXPECT_EQ(messages[i].Read(), in[i].read) << i;
    }
    EXPECT_TRUE(r.Problems().empty());
}

TEST(DbxReaderTest, FolderListGivesNamesAndParents) {
    MemorySource src(test::MakeFoldersDbx({{0, 0xffffffffu, "Outlook Express", ""},
                                           {1, 0, "Local Folders", ""},
                                           {2, 1, "Inbox", "Inbox.dbx"},
                                           {3, 2, "Caf\xe9", "Cafe.dbx"}}));
    DbxReader r(src);
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Kind(), DbxKind::Folders);
    const auto folders = r.Folders();
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[3].name, "Caf\xc3\xa9");
    EXPECT_EQ(folders[3].parent, 2u);
    EXPECT_EQ(folders[3].file, "Cafe.dbx");
}

// Damage of each kind: the reader ends, says what it met, and gives the rest.
TEST(DbxReaderTest, DamagedStoresGiveWhatTheyHoldAndSaySo) {
    std::vector<DbxTestMessage> in;
    for (int i = 0; i < 200; ++i)
        in.push_back({Body(i, 1500), true});
    test::DbxLayout layout;
    const std::string good = test::MakeMessageDbx(in, &layout);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::size_t atLeast; // messages that still come back whole
    };
    const std::vector<Case> cases = {
        {"child node points at the root",
         [&](std::string& f) { Put32(f, layout.nodes[1] + 8, layout.nodes[0]); }, 0},
        {"root outside the file", [&](std::string& f) { Put32(f, 0xe4, 0xfffffff0u); }, 0},
        {"block chain loops",
         [&](std::string& f) { Put32(f, layout.firstBlocks[5] + 12, layout.firstBlocks[5]); }, 199},
        {"block beyond the end",
         [&](std::string& f) { Put32(f, layout.firstBlocks[6] + 12, 0x7ffffff0u); }, 199},
        {"info record length huge",
         [&](std::string& f) { Put32(f, layout.records[7] + 4, 0xfffffff0u); }, 199},
        {"node entry count too big", [&](std::string& f) { f[layout.nodes[0] + 0x11] = '\xff'; },
         0},
        {"truncated", [&](std::string& f) { f.resize(f.size() / 2); }, 0},
        {"header only", [&](std::string& f) { f.resize(0x100); }, 0},
    };
    for (const Case& c : cases) {
        std::string file = good;
        c.damage(file);
        MemorySource src(file);
        DbxReader r(src);
        ASSERT_TRUE(r.Open()) << c.what;
        std::vector<DbxMessage> messages;
        const auto texts = ReadAll(r, messages);
        std::size_t whole = 0;
        for (std::size_t i = 0; i < texts.size(); ++i)
            whole += texts[i] == in[messages[i].index - 1].bytes;
        EXPECT_GE(whole, c.atLeast) << c.what;
        EXPECT_FALSE(r.Problems().empty()) << c.what;
    }
}

TEST(DbxReaderTest, RecoveryFindsDeletedAndUnindexedMessagesOnce) {
    std::vector<DbxTestMessage> in;
    for (int i = 0; i < 20; ++i)
        in.push_back({Body(i, 1200), false, i == 4 || i == 11});
    test::DbxLayout layout;
    MemorySource src(test::MakeMessageDbx(in, &layout));
    DbxReader r(src);
    ASSERT_TRUE(r.Open());
    std::vector<std::uint32_t> reached;
    for (const DbxMessage& m : r.Messages())
        r.ReadMessage(
            m.firstBlock, [](const char*, std::size_t) { return true; }, &reached);
    std::sort(reached.begin(), reached.end());
    const auto heads = r.FindUnreachedChains(reached);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0], layout.firstBlocks[4]);
    EXPECT_EQ(heads[1], layout.firstBlocks[11]);
    std::string text;
    r.ReadMessage(heads[1], [&](const char* d, std::size_t n) {
        text.append(d, n);
        return true;
    });
    EXPECT_EQ(text, in[11].bytes);
}

TEST(DbxReaderTest, NotAStoreIsRefused) {
    for (const std::string& bytes : {std::string(), std::string(0x3000, 'x'), test::MakeWab({})}) {
        MemorySource src(bytes);
        DbxReader r(src);
        EXPECT_FALSE(r.Open());
    }
}

TEST(WabReaderTest, ContactsAndGroupsComeBackAndDeletedOnesStayOut) {
    auto ann = test::Contact("Ann Smith", "Ann", "Smith", "ann@example.org");
    ann.emails = {"ann@example.org", "a.smith@example.com"};
    ann.company = "Acme";
    ann.phone = "+1 555";
    ann.notes = "likes; tea";
    auto old = test::Contact("Old", "", "", "old@example.org");
    old.deleted = true;
    auto friends = test::Contact("Friends");
    friends.group = true;
    MemorySource src(test::MakeWab(
        {ann, old, friends,
         test::Contact("J\xc3\xbcrgen \xf0\x9f\x98\x80", "J\xc3\xbcrgen", "", "j@example.de")}));
    WabReader r(src);
    ASSERT_TRUE(r.Open());
    const auto contacts = r.Contacts();
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0].displayName, "Ann Smith");
    EXPECT_EQ(contacts[0].surname, "Smith");
    EXPECT_EQ(contacts[0].emails.size(), 2u);
    EXPECT_EQ(contacts[0].company, "Acme");
    EXPECT_EQ(contacts[0].businessPhone, "+1 555");
    EXPECT_TRUE(contacts[1].group);
    EXPECT_EQ(contacts[2].displayName, "J\xc3\xbcrgen \xf0\x9f\x98\x80");
}

TEST(WabReaderTest, DamagedRecordsAreNamedFromTheNameTable) {
    std::string file =
        test::MakeWab({test::Contact("Ann", "", "", "a@x"), test::Contact("Bob", "", "", "b@x")});
    // Table 0's first entry: its record offset now points past the end.
    const std::uint32_t index =
        static_cast<unsigned char>(file[0x20]) | static_cast<unsigned char>(file[0x21]) << 8;
    Put32(file, index + 4, 0x7fffffff);
    MemorySource src(file);
    WabReader r(src);
    ASSERT_TRUE(r.Open());
    const auto contacts = r.Contacts();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].displayName, "Bob");
    ASSERT_EQ(r.Problems().size(), 1u);
    EXPECT_NE(r.Problems()[0].find("\"Ann\""), std::string::npos);
}

} // namespace
} // namespace mailstow::mailstore

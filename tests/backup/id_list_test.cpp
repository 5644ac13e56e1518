/*
 * Checks the identity list format, first as bytes in memory and then as a file. A record is a
 * four-byte header followed by three fields parted by 0x01 and closed by 0x00. Encoding is strict
 * and throws on text that would break this framing, while decoding is lenient and passes over
 * pieces that do not split into three fields. The file tests add the limits on bytes and records,
 * and the difference between no list and an empty one.
 */
#include "backup/id_list.h"
#include "support/ScratchTest.h"
#include "util/Error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mailstow::backup {
namespace {

using namespace std::string_literals;

TEST(IdList, RecordLengthCountsTheWholeText) {
    // The text is 60 + 1 + 38 + 1 + 11 + 1 = 112 bytes, counting both separators and the final
    // zero; the four header bytes make 116.
    IdRecord r{std::string(60, 'N'), "{" + std::string(36, 'A') + "}", "1,0,1,0,1,0"};
    ASSERT_EQ(r.keyName.size(), 38u);
    const std::string bytes = EncodeIdRecord(r);
    ASSERT_EQ(bytes.size(), 116u);
    EXPECT_EQ(bytes.substr(0, 4), "\x08\x00\x70\x00"s); // tag 8, L = 112
    EXPECT_EQ(bytes.substr(4), r.displayName + "\x01" + r.keyName + "\x01" + "1,0,1,0,1,0" + "\0"s);
}

TEST(IdList, RoundTrips) {
    const std::vector<std::vector<IdRecord>> cases = {
        {},
        {{"Main Identity", "{1}", "1,1,1,1,1,1"}},
        {{"A", "{a}", "0,0,1,0,0,0"}, {"A", "{b}", "1,1,1,1,1,1"}, {"  ", "{c}", "0,1,0,1,0,1"}},
        {{"Ren\xC3\xA9\xE2\x82\xAC", "{e}", "1,1,1,1,1,1"}}, // é and € in cp1252
        {{std::string(300, 'x'), "{long}", "1,1,1,1,1,1"}, {"after", "{n}", "1,0,0,0,0,0"}},
        {{std::string(0x0108, 'y'), "{low byte 8}", "1,1,1,1,1,1"}}, // length bytes 0x1A 0x01
        {{std::string(0xFFFF - 20, 'z'), "{max}", "1,1,1,1,1,1"}},   // text of 65,535 bytes
    };
    for (const auto& records : cases) {
        EXPECT_EQ(DecodeIdList(EncodeIdList(records)), records);
    }
}

TEST(IdList, NonAsciiIsWrittenInTheAnsiCodePage) {
    const std::string bytes = EncodeIdRecord({"Ren\xC3\xA9", "{k}", "1,1,1,1,1,1"});
    // The five bytes after the header are R, e, n, a single 0xE9 for the two UTF-8 bytes, and the
    // separator.
    EXPECT_EQ(bytes.substr(4, 5), "Ren\xE9\x01");
}

TEST(IdList, RefusesWhatTheFormatCannotHold) {
    // The length field has 16 bits. Besides the name, the text takes 1 + 3 + 1 + 11 + 1 = 17
    // bytes, so this name fills it to exactly 65,535 and the next, one byte longer, is refused.
    EXPECT_NO_THROW(EncodeIdRecord({std::string(0xFFFF - 17, 'z'), "{k}", "1,1,1,1,1,1"}));
    EXPECT_THROW(EncodeIdRecord({std::string(0xFFFF - 16, 'z'), "{k}", "1,1,1,1,1,1"}), Error);
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one.
    EXPECT_THROW(EncodeIdRecord({"a\x01"
                                 "b",
                                 "{k}", "1,1,1,1,1,1"}),
                 Error);
    EXPECT_THROW(EncodeIdRecord({"a"s + '\0' + "b", "{k}", "1,1,1,1,1,1"}), Error);
    EXPECT_THROW(EncodeIdRecord({"a", "{k\x01}", "1,1,1,1,1,1"}), Error);
}

TEST(IdList, SkipsStrayBytesAndPiecesThatAreNoRecords) {
    const IdRecord one{"One", "{1}", "1,1,1,1,1,1"}, two{"Two", "{2}", "0,1,0,0,0,0"};
    // Each input must yield the same two records. Pieces with one, two or four fields are dropped,
    // and so is an unfinished tail. The lengths 0 and 0x63 both disagree with the real 20 bytes of
    // text, and in the last input the second record lacks even its closing zero.
    const std::string cases[] = {
        EncodeIdRecord(one) + "junk\0more\0"s + EncodeIdRecord(two),
        "\x08\0"s + EncodeIdRecord(one) + "\xFF\xFE\0"s + EncodeIdRecord(two) + "tail"s,
        EncodeIdRecord(one) +
            "two\x01"
            "fields\0"s +
            "f\x01o\x01u\x01r\0"s + EncodeIdRecord(two),
        // A length that disagrees with the text: read by splitting at 0x00 and 0x01.
        "\x08\0\0\0One\x01{1}\x01"
        "1,1,1,1,1,1\0"s +
            "\x08\0\x63\0Two\x01{2}\x01"
            "0,1,0,0,0,0\0"s,
        // No tags at all.
        "One\x01{1}\x01"
        "1,1,1,1,1,1\0Two\x01{2}\x01"
        "0,1,0,0,0,0"s,
    };
    for (const auto& bytes : cases) {
        EXPECT_EQ(DecodeIdList(bytes), (std::vector<IdRecord>{one, two}))
            << testing::PrintToString(bytes);
    }
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need a scratch folder
// get a suite name of their own.
class IdListFile : public test::ScratchTest {};

TEST_F(IdListFile, WritesAndReadsBack) {
    const std::vector<IdRecord> records = {{"Main", "{1}", "1,1,1,1,1,1"},
                                           {"Work", "{2}", "0,0,0,1,0,0"}};
    const std::string file = Dir() + "IdList.lst";
    WriteIdListFile(file, records);
    EXPECT_EQ(ReadFile(file), EncodeIdList(records));
    EXPECT_EQ(ReadIdListFile(file), records);
}

TEST_F(IdListFile, MissingEmptyOrRecordlessFiles) {
    // No value means there was nothing to read: no file, an empty one, or a folder. A file with
    // bytes but no record gives a list that is present and empty.
    EXPECT_EQ(ReadIdListFile(Dir() + "none.lst"), std::nullopt);
    EXPECT_EQ(ReadIdListFile(WriteFile("empty.lst", "")), std::nullopt);
    EXPECT_EQ(ReadIdListFile(Dir()), std::nullopt);
    auto stray = ReadIdListFile(WriteFile("stray.lst", "abc\0def"s));
    ASSERT_TRUE(stray.has_value());
    EXPECT_TRUE(stray->empty());
}

// A list is bounded in bytes and in different records; the same record again
// and again is read once, not refused.
TEST_F(IdListFile, HostileListsAreBoundedOrRefused) {
    const IdRecord main{"Main", "{1}", "1,1,1,1,1,1"};
    std::string identical;
    // Each record takes 25 bytes, so 40,000 of them make 1,000,000 and stay under the byte limit;
    // only the record limit could refuse them.
    for (int i = 0; i < 40000; ++i)
        identical += EncodeIdRecord(main);
    ASSERT_LE(identical.size(), kMaxIdListBytes);
    std::vector<IdRecord> many;
    // The loop runs up to and including the limit, so many holds one record too many and allowed
    // drops the last.
    for (size_t i = 0; i <= kMaxIdRecords; ++i)
        many.push_back({"N" + std::to_string(i), "{" + std::to_string(i) + "}", "1,0,0,0,0,0"});
    const std::vector<IdRecord> allowed(many.begin(), many.end() - 1);

    struct Case {
        const char* what;
        std::string bytes;
        std::optional<size_t> records; // nothing: refused, the message saying so
        const char* message;
    };
    const Case cases[] = {
        {"the same record 40,000 times", identical, 1, ""},
        {"as many different records as allowed", EncodeIdList(allowed), kMaxIdRecords, ""},
        {"one more", EncodeIdList(many), std::nullopt, "more than 1000 identities"},
        {"zero bytes up to the limit", std::string(kMaxIdListBytes, '\0'), 0, ""},
        {"one zero byte more", std::string(kMaxIdListBytes + 1, '\0'), std::nullopt,
         "1048577 bytes long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = WriteFile("IdList.lst", c.bytes);
        // Both outcomes are checked against records: a list read although it should be refused
        // fails at the first assertion, and an unexpected refusal fails in the handler.
        try {
            auto read = ReadIdListFile(file);
            ASSERT_TRUE(c.records.has_value()) << "read";
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->size(), *c.records);
            if (*c.records == 1) {
                EXPECT_EQ(read->front(), main);
            }
        } catch (const Error& e) {
            EXPECT_FALSE(c.records.has_value()) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(IdListFile, UnwritablePlaceThrows) {
    WriteFile("plain", "x");
    // A plain file stands where a folder is needed, and below the target is itself a folder.
    // Neither case relies on permissions, which would not stop a test run as root.
    EXPECT_THROW(WriteIdListFile(Dir() + "plain/IdList.lst", {}), Error);
    EXPECT_THROW(WriteIdListFile(Dir(), {}), Error);
}

} // namespace
} // namespace mailstow::backup

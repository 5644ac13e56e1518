#include "mailstore/ByteSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mailstow::mailstore {
namespace {

// Counts what reaches the source beneath, to show the window is used and that a
// failed read is not served from stale bytes.
class CountingSource : public ByteSource {
  public:
    explicit CountingSource(std::string data) : inner_(std::move(data)) {}
    std::uint64_t Size() const override { return inner_.Size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        ++reads;
        return !fail && inner_.ReadAt(offset, out, size);
    }
    int reads = 0;
    bool fail = false;

  private:
    MemorySource inner_;
};

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

TEST(ReadAhead, EveryReadGivesTheSourcesBytesWhereverTheWindowFalls) {
    const std::string data = Pattern(300000);
    auto owned = std::make_unique<CountingSource>(data);
    CountingSource* counting = owned.get();
    auto src = WithReadAhead(std::move(owned));
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        bool ok;
    };
    const std::vector<Case> cases = {
        {0, 16, true},         {16, 512, true},    {65530, 12, true},   // across the edge
        {65536, 65536, true},  {299990, 10, true}, {299990, 11, false}, // past the end
        {300000, 0, true},     {300001, 0, false}, {100, 40000, true},
        {250000, 50000, true}, {0, 300000, true},  {123457, 1, true}};
    for (const Case& c : cases) {
        std::vector<char> out(c.size);
        ASSERT_EQ(src->ReadAt(c.offset, out.data(), c.size), c.ok) << c.offset << "+" << c.size;
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), data.substr(c.offset, c.size))
                << c.offset << "+" << c.size;
        }
    }
    // A chain of small blocks one after another costs one read per window.
    const int before = counting->reads;
    std::vector<char> block(0x210);
    for (std::uint64_t at = 131072; at + block.size() <= 196608; at += block.size())
        ASSERT_TRUE(src->ReadAt(at, block.data(), block.size()));
    EXPECT_LE(counting->reads - before, 2);
}

TEST(ReadAhead, AFailedReadIsNotServedFromTheWindowAfterwards) {
    const std::string data = Pattern(200000);
    auto owned = std::make_unique<CountingSource>(data);
    CountingSource* counting = owned.get();
    auto src = WithReadAhead(std::move(owned));
    char out[8];
    ASSERT_TRUE(src->ReadAt(0, out, sizeof out));
    counting->fail = true;
    EXPECT_FALSE(src->ReadAt(100000, out, sizeof out));
    EXPECT_FALSE(src->ReadAt(100004, out, sizeof out));
    // The failed refill may have spoilt the window: nothing is served from it.
    EXPECT_FALSE(src->ReadAt(8, out, sizeof out));
    counting->fail = false;
    ASSERT_TRUE(src->ReadAt(100004, out, sizeof out));
    EXPECT_EQ(std::string(out, 8), data.substr(100004, 8));
}

} // namespace
} // namespace mailstow::mailstore

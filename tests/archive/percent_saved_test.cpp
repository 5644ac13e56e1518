/*
 * Checks the percentage that compression saves against a table of sizes.
 */
#include "archive/percent_saved.h"

#include <gtest/gtest.h>

namespace mailstow {
namespace {

// 995 of 1000 saves 0.5 and gives 1, 996 saves 0.4 and gives 0; growth and an empty file also give
// 0.
TEST(PercentSaved, RoundsHalfUpAndNeverGoesBelowZero) {
    struct Case {
        std::uint64_t size, compressed;
        int percent;
    } cases[] = {
        {200, 100, 50},
        {3, 2, 33},
        {3, 1, 67},
        {8, 7, 13}, // 12.5 rounds up
        {1000, 995, 1},
        {1000, 996, 0},
        {100, 0, 100},
        {0, 0, 0},
        {10, 10, 0},
        {10, 20, 0},
        {5000000000ull, 2500000000ull, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentSaved(c.size, c.compressed), c.percent) << c.size << " " << c.compressed;
}

} // namespace
} // namespace mailstow

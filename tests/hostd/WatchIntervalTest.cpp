/*
 * Checks that watchInterval takes a text only if all of it is a decimal number from 0 to 86400,
 * and otherwise, or when unset, gives 20 seconds.
 */
#include "hostd/WatchCommand.h"

#include <gtest/gtest.h>

namespace vesk::hostd {
namespace {

TEST(WatchInterval, OnlyAWholeFiniteNumberInRangeIsTaken) {
    // No accepted row expects 20, so a fallback cannot pass for a parsed value. The upper bound is
    // inclusive: 86400 is taken, 86400.5 is not.
    const std::vector<std::pair<const char*, double>> table{
        {nullptr, 20},
        {"5", 5},
        {"2.5", 2.5},
        {"0.5", 0.5},
        {"1e1", 10},
        {"0", 0},
        {"-0", 0},
        {"+3", 3},
        {".5", 0.5},
        {"5.", 5},
        {"1E2", 100},
        {"86400", 86400},
        // Not a number, or not only a number.
        {"", 20},
        {"abc", 20},
        {" 5", 20},
        {"5 ", 20},
        {"5s", 20},
        {"5\n", 20},
        {".", 20},
        {"1e", 20},
        {"e5", 20},
        {"1.2.3", 20},
        {"0x10", 20},
        {"inf", 20},
        {"nan", 20},
        {"infinity", 20},
        // Numbers the loop cannot use.
        {"-1", 20},
        {"-0.5", 20},
        {"86400.5", 20},
        {"1e10", 20},
        {"1e400", 20},
    };
    for (const auto& [value, seconds] : table) {
        EXPECT_EQ(watchInterval(value), seconds) << (value ? value : "(unset)");
    }
}

} // namespace
} // namespace vesk::hostd

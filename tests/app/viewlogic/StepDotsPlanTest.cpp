#include "app/viewlogic/StepDotsPlan.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct DotsCase {
    NativeStep step;
    std::optional<SetupKind> kind;
    int count;
    int index;
    const char* spoken;
};

// The row for a page: how many dots, which is current (the long one, every dot up to it lit),
// and what a screen reader hears.
TEST(StepDotsPlan, CountsLightsAndSpeaksForEachPageAndKind) {
    const DotsCase cases[] = {
        {NativeStep::welcome, std::nullopt, 9, 0, "Before setup"},
        {NativeStep::welcome, SetupKind::independent, 8, 0, "Before setup"},
        {NativeStep::you, SetupKind::connected, 9, 4, "Step 4 of 9"},
        {NativeStep::email, SetupKind::connected, 9, 4, "Step 4 of 9"},
        {NativeStep::ready, SetupKind::independent, 8, 8, "Step 8 of 8"},
        {NativeStep::ready, SetupKind::connected, 9, 9, "Step 9 of 9"},
        {NativeStep::address, SetupKind::connected, 9, 8, "Step 8 of 9"},
        {NativeStep::checking, std::nullopt, 9, 1, "Step 1 of 9"},
    };
    for (const DotsCase& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.step)));
        const StepDotsPlan plan = StepDotsPlan::of(c.step, c.kind);
        EXPECT_EQ(plan.count, c.count);
        EXPECT_EQ(plan.index, c.index);
        EXPECT_EQ(plan.spoken().toStdString(), c.spoken);
        int lit = 0;
        int longOnes = 0;
        for (int dot = 1; dot <= plan.count; ++dot) {
            lit += plan.lit(dot) ? 1 : 0;
            longOnes += plan.isLong(dot) ? 1 : 0;
        }
        EXPECT_EQ(lit, c.index);
        EXPECT_EQ(longOnes, c.index == 0 ? 0 : 1);
        if (c.index > 0) {
            EXPECT_TRUE(plan.isLong(c.index));
            EXPECT_TRUE(plan.lit(c.index));
        }
    }
}

} // namespace
} // namespace vesk

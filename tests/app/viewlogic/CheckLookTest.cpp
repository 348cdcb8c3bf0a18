/*
 * Checks how one check result turns into what the two lists draw. CheckLineLook depends on the
 * level, on whether a guide exists and on whether it is open; ChecksListLook depends on the result
 * alone and gives no block for a fine check. Both are pure functions of their arguments, so each
 * table row stands on its own.
 */
#include "app/viewlogic/CheckLook.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Level = CheckResult::Level;
using Tint = CheckLineLook::Tint;

// The values go in by position, so a field added to CheckResult in the middle would shift them.
// The four empty ones are the optional extras; tests that need an action or more text set them
// afterwards.
CheckResult check(Level level) {
    return CheckResult{"power",
                       level,
                       "Starts after a power cut",
                       "Turn on starting after a power failure.",
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt};
}

TEST(CheckLineLook, LevelGuideAndOpenDecideIconFixTextAndButton) {
    struct Case {
        Level level;
        bool guide;
        bool open;
        const char* symbol;
        Tint tint;
        const char* label;
        bool fix;
        std::optional<QString> button;
    };
    // The info level keeps the good tick but is already labelled "Needs you". A button needs a
    // guide, and reads "Close" once that is open. A warning with a guide drops its fix text, since
    // the guide takes its place, while a stop keeps the text even with the guide open.
    const Case cases[] = {
        {Level::ok, false, false, "checkmark.circle.fill", Tint::good, "Fine", false, std::nullopt},
        {Level::info, false, false, "checkmark.circle.fill", Tint::good, "Needs you", false,
         std::nullopt},
        {Level::info, true, false, "checkmark.circle.fill", Tint::good, "Needs you", false,
         QStringLiteral("Fix…")},
        {Level::warn, false, false, "exclamationmark.triangle.fill", Tint::needs, "Needs you", true,
         std::nullopt},
        {Level::warn, true, false, "exclamationmark.triangle.fill", Tint::needs, "Needs you", false,
         QStringLiteral("Fix…")},
        {Level::warn, true, true, "exclamationmark.triangle.fill", Tint::needs, "Needs you", false,
         QStringLiteral("Close")},
        {Level::stop, false, false, "xmark.octagon.fill", Tint::needs, "Needs you", true,
         std::nullopt},
        {Level::stop, true, true, "xmark.octagon.fill", Tint::needs, "Needs you", true,
         QStringLiteral("Close")},
        // Open without a guide unfolds nothing.
        {Level::warn, false, true, "exclamationmark.triangle.fill", Tint::needs, "Needs you", true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const CheckLineLook look = CheckLineLook::of(check(c.level), c.guide, c.open);
        // Builds a name such as "warn guide open" from the inputs, as the rows have none of their
        // own.
        SCOPED_TRACE(std::string(CheckResult::rawValue(c.level)) + (c.guide ? " guide" : "") +
                     (c.open ? " open" : ""));
        EXPECT_EQ(look.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(look.tint, c.tint);
        EXPECT_EQ(look.accessibleLabel, QString::fromUtf8(c.label));
        // Only the presence of the fix text is compared here; its wording is checked once after
        // the loop.
        EXPECT_EQ(look.fix.has_value(), c.fix);
        EXPECT_EQ(look.button, c.button);
        // The panel needs both flags, which is why the last row, open without a guide, has none.
        EXPECT_EQ(look.panel, c.guide && c.open);
    }
    EXPECT_EQ(CheckLineLook::of(check(Level::stop), false, false).fix,
              QStringLiteral("Turn on starting after a power failure."));
}

TEST(ChecksListLook, BlocksOnlyForChecksThatNeedSomethingWithButtonAndMoreOnlyWhenComplete) {
    // A fine check gives no block at all, rather than an empty one.
    EXPECT_FALSE(ChecksListLook::block(check(Level::ok)));
    // These results carry no titles, address or more text, so each block comes without an action
    // and without a more part. Only the symbol and the tint follow the level.
    const std::pair<Level, ChecksListLook::Block> levels[] = {
        {Level::info,
         {QStringLiteral("info.circle"), ChecksListLook::Tint::primary, std::nullopt, false}},
        {Level::warn,
         {QStringLiteral("exclamationmark.triangle"), ChecksListLook::Tint::orange, std::nullopt,
          false}},
        {Level::stop,
         {QStringLiteral("xmark.circle"), ChecksListLook::Tint::red, std::nullopt, false}},
    };
    for (const auto& [level, expected] : levels) {
        EXPECT_EQ(ChecksListLook::block(check(level)), expected);
    }

    struct Case {
        std::optional<std::string> actionTitle, actionURL, moreTitle, more;
        bool action;
        bool hasMore;
    };
    // An action needs a title and an address that holds up, and more needs both its title and its
    // text. The second row has text without a title and so no more part; the third has both titles
    // but neither counterpart. The last three show that an empty address, plain words and an
    // unclosed bracket all count as no address.
    const Case cases[] = {
        {"Open Settings", "x-apple.systempreferences:com.apple.Battery-Settings.extension", "Why",
         "Because.", true, true},
        {"Read more", "https://vesk.invalid/help", std::nullopt, "Because.", true, false},
        {"Open Settings", std::nullopt, "Why", std::nullopt, false, false},
        {std::nullopt, "https://vesk.invalid/help", std::nullopt, std::nullopt, false, false},
        {"Open Settings", "", std::nullopt, std::nullopt, false, false},
        {"Open Settings", "not an address", std::nullopt, std::nullopt, false, false},
        {"Open Settings", "http://[broken", std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        // Starts from a new result for each row, so nothing is left over from the row before.
        CheckResult warn = check(Level::warn);
        warn.actionTitle = c.actionTitle;
        warn.actionURL = c.actionURL;
        warn.moreTitle = c.moreTitle;
        warn.more = c.more;
        const auto b = ChecksListLook::block(warn);
        // Has to be an ASSERT: the next lines dereference the block, which is undefined when it is
        // empty.
        ASSERT_TRUE(b);
        EXPECT_EQ(b->action.has_value(), c.action) << c.actionURL.value_or("(none)");
        EXPECT_EQ(b->more, c.hasMore);
    }

    // Unlike block(), this also has a symbol for a fine check.
    EXPECT_EQ(ChecksListLook::plainSymbol(Level::ok), QStringLiteral("checkmark"));
    EXPECT_EQ(ChecksListLook::plainSymbol(Level::stop), QStringLiteral("xmark.circle"));
}

} // namespace
} // namespace vesk

/*
 * Checks the page that looks over the Mac before an install: its title, its rows, the continue
 * button and where the ticking starts. Results arrive in any order; CheckingLook::lines puts them
 * in the page's order, and rows refer to them by index into that list. A count of ticked lines
 * then decides how much is revealed, and once all are ticked the fine ones fold into a summary.
 * The helpers build results and expected rows.
 */
#include "app/viewlogic/CheckingLook.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Level = CheckResult::Level;
using Row = CheckingLook::Row;
using Kind = Row::Kind;

// The title is made from the id, so it differs from the waiting names, and a row showing the wrong
// one would not match.
CheckResult check(std::string id, Level level = Level::ok) {
    return CheckResult{id,           level,        "Title of " + id, "",
                       std::nullopt, std::nullopt, std::nullopt,     std::nullopt};
}

// The nine checks of the page, all fine, in an order of their own.
std::vector<CheckResult> nineFine() {
    // The power check is at info level on purpose: it still counts as fine, as the summary of nine
    // below shows.
    return {check("sleep"),  check("macos"), check("user"),
            check("chip"),   check("disk"),  check("virt"),
            check("memory"), check("place"), check("power", Level::info)};
}

// Changes a copy, so calls can be nested to alter two checks. An id that is not in the list
// changes nothing.
std::vector<CheckResult> replace(std::vector<CheckResult> all, const std::string& id, Level level) {
    for (CheckResult& one : all) {
        if (one.id == id) {
            one.level = level;
        }
    }
    return all;
}

// The index stays -1 before there are results; afterwards it points at the result that is known
// but not yet ticked.
Row waiting(const char* name, int line = -1) {
    return Row{Kind::waiting, QString::fromUtf8(name), line};
}
// The index counts in the page's order, not in the order the results came in.
Row line(int index) {
    return Row{Kind::line, QString(), index};
}
Row summary(int count) {
    return Row{Kind::summary, QString::number(count) + QStringLiteral(" checks are fine"), -1};
}

TEST(CheckingLook, LinesTitleRowsAndContinue) {
    struct Case {
        const char* name;
        std::vector<CheckResult> checks;
        int ticked;
        bool showFine;
        QString title;
        std::vector<Row> rows;
        bool enabled;
    };
    const std::vector<CheckResult> oneWarn = replace(nineFine(), "sleep", Level::warn);
    const std::vector<CheckResult> twoWarn =
        replace(replace(nineFine(), "sleep", Level::warn), "power", Level::warn);
    const std::vector<CheckResult> stop = replace(nineFine(), "memory", Level::stop);
    const Case cases[] = {
        {"before results",
         {},
         0,
         false,
         "Checking your Mac",
         {waiting("macOS"), waiting("Memory"), waiting("Free disk space"),
          waiting("After a power failure"), waiting("Staying awake")},
         false},
        {"nine results, three ticked",
         nineFine(),
         3,
         false,
         "Checking your Mac",
         {line(0), line(1), line(2), waiting("Memory", 3), waiting("Free disk space", 4),
          waiting("Where the app is", 5), waiting("Your Mac account", 6),
          waiting("After a power failure", 7), waiting("Staying awake", 8)},
         false},
        {"nine fine, all ticked",
         nineFine(),
         9,
         false,
         "Your Mac is ready for Vesk",
         {summary(9)},
         true},
        {"nine fine, shown",
         nineFine(),
         9,
         true,
         "Your Mac is ready for Vesk",
         {line(0), line(1), line(2), line(3), line(4), line(5), line(6), line(7), line(8)},
         true},
        {"one warning",
         oneWarn,
         9,
         false,
         "Your Mac needs one thing from you",
         {summary(8), line(8)},
         true},
        {"two warnings",
         twoWarn,
         99,
         false,
         "Your Mac needs 2 things from you",
         {summary(7), line(7), line(8)},
         true},
        {"a stop", stop, 9, false, "This Mac cannot run Vesk yet", {summary(8), line(3)}, false},
        {"exactly one fine line",
         {check("power", Level::warn), check("memory")},
         2,
         false,
         "Your Mac needs one thing from you",
         {line(0), line(1)},
         true},
        // Only "filevault" and "power": one line; the other id only counts for the stop test.
        {"an id not in the order",
         {check("filevault", Level::warn), check("power", Level::warn)},
         1,
         false,
         "Your Mac needs one thing from you",
         {line(0)},
         true},
        {"a stop outside the order",
         {check("filevault", Level::stop), check("power")},
         1,
         false,
         "This Mac cannot run Vesk yet",
         {line(0)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckingLook::title(c.checks, c.ticked), c.title);
        EXPECT_EQ(CheckingLook::rows(c.checks, c.ticked, c.showFine), c.rows);
        // Only the enabled part is compared here; the second part depends on the two flags and is
        // checked in the next test.
        EXPECT_EQ(CheckingLook::continueButton(c.checks, c.ticked, false, false).enabled,
                  c.enabled);
    }

    // The lines keep the page's order whatever the results' order, first result of an id wins.
    std::vector<CheckResult> doubled = nineFine();
    // Adds a second macOS result, worse than the first, to show that it neither gets a line nor
    // changes the first.
    doubled.push_back(check("macos", Level::stop));
    const std::vector<CheckResult> lines = CheckingLook::lines(doubled);
    // Stops the test on a wrong size, because the loop and the check after it index into both
    // lists.
    ASSERT_EQ(lines.size(), 9u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].id, CheckingLook::order[i]);
    }
    // Still fine, so the first macOS result was kept and the later stop dropped.
    EXPECT_EQ(lines[0].level, Level::ok);
    // A line not yet shown whose id has no waiting name shows its title.
    EXPECT_EQ(CheckingLook::waitingName("filevault"), std::nullopt);
}

TEST(CheckingLook, FixContinueStyleAndTickStart) {
    EXPECT_TRUE(CheckingLook::hasFix(check("power", Level::warn)));
    EXPECT_TRUE(CheckingLook::hasFix(check("sleep", Level::warn)));
    // Having a fix depends on the level as well as the id: sleep has one at warn but not at info,
    // and memory has none even at warn.
    EXPECT_FALSE(CheckingLook::hasFix(check("sleep", Level::info)));
    EXPECT_FALSE(CheckingLook::hasFix(check("memory", Level::warn)));
    // The two values stand for power and sleep, in that order; sleep is fine here and so is no
    // target.
    EXPECT_EQ(CheckingLook::fixTargets({check("power", Level::warn), check("sleep")}),
              (CheckingLook::FixTargets{true, false}));
    EXPECT_EQ(CheckingLook::fixTargets({check("power", Level::warn), check("sleep", Level::warn)}),
              (CheckingLook::FixTargets{true, true}));

    const std::vector<CheckResult> fine = nineFine();
    using C = CheckingLook::Continue;
    // The two parts are independent. Either flag alone turns the second part off without disabling
    // the button, and with 8 of 9 ticked the button is disabled while the second part stays on.
    EXPECT_EQ(CheckingLook::continueButton(fine, 9, false, false), (C{true, true}));
    EXPECT_EQ(CheckingLook::continueButton(fine, 9, true, false), (C{true, false}));
    EXPECT_EQ(CheckingLook::continueButton(fine, 9, false, true), (C{true, false}));
    EXPECT_EQ(CheckingLook::continueButton(fine, 8, false, false), (C{false, true}));

    using T = CheckingLook::TickStart;
    // With the first argument false, the count starts over at 0, whatever was ticked before.
    EXPECT_EQ(CheckingLook::tickStart(false, 5, 9), (T{0, false}));
    // The only case that sets the second value: the first argument is true and nothing is ticked
    // yet.
    EXPECT_EQ(CheckingLook::tickStart(true, 0, 9), (T{0, true}));
    // Once some lines were ticked, the rest are not played again: 5 of 9 goes straight to 9.
    EXPECT_EQ(CheckingLook::tickStart(true, 5, 9), (T{9, false}));
    // A count already above the number of lines is kept, so 99 does not fall back to 5.
    EXPECT_EQ(CheckingLook::tickStart(true, 99, 5), (T{99, false}));
}

} // namespace
} // namespace vesk

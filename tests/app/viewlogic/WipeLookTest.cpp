#include "app/viewlogic/WipeLook.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Part = LinuxWipe::Part;
using WipeLook::Mark;

TEST(WipeLook, ConfirmedWord) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"WIPE", true}, {"wipe", true},   {"  WiPe \n", true}, {"", false},      {"   ", false},
        {"WIP", false}, {"WIPE!", false}, {"WI PE", false},    {"WIPES", false},
    };
    for (const auto& [typed, confirmed] : cases) {
        EXPECT_EQ(LinuxWipe::confirmed(typed), confirmed) << '"' << typed << '"';
    }
}

TEST(WipeLook, MarksFollowTheRunningPart) {
    // With the data kept: hold, keepData, containers, machine, folders, appFiles.
    for (bool keep : {true, false}) {
        const std::vector<Part> parts = Part::parts(keep);
        ASSERT_EQ(parts.size(), keep ? 6U : 5U);
        for (Part part : parts) {
            EXPECT_EQ(WipeLook::mark(keep, std::nullopt, part), Mark::waiting);
        }
        for (std::size_t now = 0; now < parts.size(); ++now) {
            for (std::size_t mine = 0; mine < parts.size(); ++mine) {
                const Mark expected = mine < now    ? Mark::done
                                      : mine == now ? Mark::running
                                                    : Mark::waiting;
                EXPECT_EQ(WipeLook::mark(keep, parts[now], parts[mine]), expected)
                    << "keep " << keep << " now " << now << " mine " << mine;
            }
        }
    }
    // Erasing has no keep part: reported as running it counts as not in the list.
    EXPECT_EQ(WipeLook::mark(false, Part(Part::keepData), Part(Part::hold)), Mark::waiting);
}

TEST(WipeLook, ReportButtons) {
    using Kind = WipeLook::ReportButton::Kind;
    using Outcome = LinuxWipe::Outcome;
    LinuxWipe::Report ok;
    ok.lines = {{Part::hold, Outcome::removed("held")}, {Part::machine, Outcome::alreadyGone()}};
    LinuxWipe::Report keepFailed;
    keepFailed.lines = {{Part::hold, Outcome::removed("held")},
                        {Part::keepData, Outcome::failed("disk full")}};
    LinuxWipe::Report partly;
    partly.lines = {{Part::hold, Outcome::removed("held")},
                    {Part::folders, Outcome::failed("busy")}};

    const auto start = WipeLook::reportButton(ok);
    EXPECT_EQ(start.kind, Kind::startVesk);
    EXPECT_EQ(start.title, QStringLiteral("Start Vesk"));
    EXPECT_TRUE(start.isDefault);
    EXPECT_FALSE(start.offWhileBusy);
    EXPECT_EQ(WipeLook::reportButton(keepFailed),
              (WipeLook::ReportButton{Kind::tryAgain, QStringLiteral("Try again"), false, false}));
    EXPECT_EQ(WipeLook::reportButton(partly),
              (WipeLook::ReportButton{Kind::wipeAgain, QStringLiteral("Wipe again"), true, true}));
}

TEST(WipeLook, RemoveButtonRule) {
    struct Case {
        bool busy, setupDone, anythingLeft, enabled;
    };
    const Case cases[] = {
        {false, true, false, true}, {false, false, true, true}, {false, false, false, false},
        {true, true, true, false},  {true, true, false, false}, {true, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WipeLook::removeEnabled(c.busy, c.setupDone, c.anythingLeft), c.enabled)
            << c.busy << c.setupDone << c.anythingLeft;
    }
}

TEST(WipeLook, KeptCopySentencesFollowBringingBack) {
    KeptData::Copy copy;
    copy.folder = "/Users/a/Library/Kept/20261216-201400";
    copy.manifest.savedAt = 1797452040; // 2026-12-16 20:14 UTC
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    EXPECT_TRUE(WipeLook::keptRowText(copy, locale).startsWith("A copy of a Vesk saved Dec "));
    EXPECT_TRUE(WipeLook::keptDeleteMessage(copy).startsWith("That Vesk was never brought back"));
    EXPECT_TRUE(WipeLook::bringBackSentence(copy, "~/Kept", locale)
                    .contains(", in ~/Kept). It holds Vesk's keys."));
    copy.manifest.restoredAt = 1797452100;
    EXPECT_TRUE(WipeLook::keptRowText(copy, locale)
                    .startsWith("Your Vesk is back from the copy saved Dec "));
    EXPECT_TRUE(WipeLook::keptDeleteMessage(copy).contains("no longer needed"));
}

} // namespace
} // namespace vesk

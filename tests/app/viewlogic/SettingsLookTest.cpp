#include "app/viewlogic/GeneralLook.h"
#include "app/viewlogic/SettingsTab.h"
#include "app/viewlogic/UpdatesLook.h"
#include "core/setup/Walkthrough.h"

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace settings_look_test {
namespace {

using Tab = SettingsTab;

TEST(SettingsTabChoice, StoredValueResolvesToAnOfferedTabOrGeneral) {
    struct Case {
        std::optional<std::string> stored;
        bool debugDetails;
        Tab shows;
    };
    const Case cases[] = {
        {std::nullopt, false, Tab::general},
        {"updates", false, Tab::updates},
        {"management", true, Tab::management},
        {"Backup", false, Tab::general},
        {"backup ", false, Tab::general},
        {"debug", false, Tab::general},
        {"debug", true, Tab::debug},
        {"settings", true, Tab::general},
        {"", false, Tab::general},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> before = c.stored;
        EXPECT_EQ(SettingsTabs::current(c.stored, c.debugDetails), c.shows)
            << c.stored.value_or("(none)") << " debug " << c.debugDetails;
        EXPECT_EQ(c.stored, before);
    }
}

TEST(SettingsTabChoice, TheBarListsEveryTabInOrderTheDebugTabOnlyWithDebugDetails) {
    EXPECT_EQ(SettingsTabs::shown(false),
              (std::vector<Tab>{Tab::general, Tab::updates, Tab::backup, Tab::management}));
    EXPECT_EQ(SettingsTabs::shown(true), (std::vector<Tab>{Tab::general, Tab::updates, Tab::backup,
                                                           Tab::management, Tab::debug}));
    std::vector<std::string> titles;
    for (Tab tab : SettingsTabs::all) {
        EXPECT_EQ(SettingsTabs::fromRaw(SettingsTabs::rawValue(tab)), tab);
        titles.emplace_back(SettingsTabs::title(tab));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"General", "Updates", "Data Backup", "Management",
                                                "Debug details"}));
}

CheckResult check(std::string id, CheckResult::Level level) {
    CheckResult result;
    result.id = std::move(id);
    result.level = level;
    result.title = "title";
    return result;
}

TEST(GeneralLook, ChecksThatNeedThePersonAndTheirHeading) {
    using L = CheckResult::Level;
    const std::vector<CheckResult> checks = {check("macos", L::ok),       check("sleep", L::warn),
                                             check("filevault", L::warn), check("power", L::info),
                                             check("disk", L::stop),      check("memory", L::warn)};
    std::vector<std::string> ids;
    for (const CheckResult& c : GeneralLook::needsThePerson(checks)) {
        ids.push_back(c.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"sleep", "disk", "memory"}));
    EXPECT_TRUE(GeneralLook::needsThePerson({check("filevault", L::stop)}).empty());

    EXPECT_EQ(GeneralLook::checksHeading(1), "Your Mac needs one thing from you");
    EXPECT_EQ(GeneralLook::checksHeading(3), "Your Mac needs 3 things from you");

    // One guide open at a time: pressing the open one folds it, another one moves the opening.
    EXPECT_EQ(GeneralLook::toggled(std::nullopt, "sleep"), "sleep");
    EXPECT_EQ(GeneralLook::toggled("sleep", "sleep"), std::nullopt);
    EXPECT_EQ(GeneralLook::toggled("sleep", "power"), "power");
}

TEST(GeneralLook, ApplyRowShowsOnlyForAStoredSizeThatDiffers) {
    const MachineSize planned{4, 8, 100};
    struct Case {
        std::optional<MachineSize> stored;
        bool shows;
    };
    const Case cases[] = {
        {std::nullopt, false},          {MachineSize{4, 8, 100}, false},
        {MachineSize{2, 8, 100}, true}, {MachineSize{4, 6, 100}, true},
        {MachineSize{4, 8, 120}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GeneralLook::showsApply(c.stored, planned), c.shows);
    }
    EXPECT_TRUE(GeneralLook::applyEnabled(false, false));
    EXPECT_FALSE(GeneralLook::applyEnabled(true, false));
    EXPECT_FALSE(GeneralLook::applyEnabled(false, true));
}

TEST(GeneralLook, SectionsFollowTheKindAndTheStacksSetup) {
    EXPECT_FALSE(GeneralLook::showsAddress(std::nullopt));
    EXPECT_FALSE(GeneralLook::showsPlan(std::nullopt));
    SetupState state;
    state.kind = "independent";
    state.done = true;
    EXPECT_FALSE(GeneralLook::showsAddress(state));
    EXPECT_TRUE(GeneralLook::showsPlan(state));
    state.kind = "connected";
    state.done = std::nullopt;
    EXPECT_TRUE(GeneralLook::showsAddress(state));
    EXPECT_FALSE(GeneralLook::showsPlan(state));
    state.kind = "Connected";
    EXPECT_FALSE(GeneralLook::showsAddress(state));

    EXPECT_TRUE(GeneralLook::startsWithMac(BootItem::State::on));
    for (auto other :
         {BootItem::State::off, BootItem::State::switchedOff, BootItem::State::notLoaded}) {
        EXPECT_FALSE(GeneralLook::startsWithMac(other));
    }
    EXPECT_TRUE(GeneralLook::loginItemsGuide(BootItem::State::switchedOff, true));
    EXPECT_FALSE(GeneralLook::loginItemsGuide(BootItem::State::switchedOff, false));
    EXPECT_FALSE(GeneralLook::loginItemsGuide(BootItem::State::notLoaded, true));
}

TEST(GeneralLook, LoginProblemIsTheRefusalOrTheApprovalSteps) {
    EXPECT_EQ(GeneralLook::loginProblem(true, std::nullopt, false, 14), std::nullopt);
    EXPECT_EQ(GeneralLook::loginProblem(false, "Permission denied", false, 14),
              "macOS did not change it: Permission denied");
    std::string steps;
    for (const std::string& step : Walkthrough::loginItems(15).steps) {
        steps += (steps.empty() ? "" : " ") + step;
    }
    // Waiting for approval replaces the refusal, when the facts say which steps apply.
    EXPECT_EQ(GeneralLook::loginProblem(true, "x", true, 15), steps);
    EXPECT_EQ(GeneralLook::loginProblem(true, std::nullopt, true, std::nullopt), std::nullopt);
    EXPECT_EQ(GeneralLook::loginProblem(false, std::nullopt, true, 15), std::nullopt);
}

TEST(UpdatesLook, NoteSpinnerAndButton) {
    UpdateStatus status;
    EXPECT_FALSE(UpdatesLook::showsNote(status));
    status.note = "Vesk 12 did not pass its checks.";
    EXPECT_TRUE(UpdatesLook::showsNote(status));
    EXPECT_FALSE(UpdatesLook::noteNeedsThePerson(status));
    status.failedChecks = std::vector<std::string>{"health"};
    EXPECT_TRUE(UpdatesLook::noteNeedsThePerson(status));

    EXPECT_TRUE(UpdatesLook::spins("Looking for a newer Vesk"));
    EXPECT_FALSE(UpdatesLook::spins("Looking for a newer Vesk base"));
    EXPECT_FALSE(UpdatesLook::spins("Restarting Vesk"));
    EXPECT_FALSE(UpdatesLook::spins(std::nullopt));

    EXPECT_TRUE(UpdatesLook::updateNowEnabled(false, true));
    EXPECT_FALSE(UpdatesLook::updateNowEnabled(false, false));
    EXPECT_FALSE(UpdatesLook::updateNowEnabled(true, true));
    EXPECT_EQ(UpdatesLook::versionLine("0.5.4"), "Vesk for Mac 0.5.4");
}

} // namespace
} // namespace settings_look_test
} // namespace vesk

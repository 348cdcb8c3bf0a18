/*
 * Pins down the parts of the updater that need neither docker nor a network: the rule for when a
 * check is due, the equality of outcomes, and the limits a new updater starts with. The first two
 * are tested on plain values; only the last test builds an updater, and it runs nothing on it.
 */
#include "core/releases/StackUpdater.h"

#include "tests/support/FakeRunner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Outcome = StackUpdater::Outcome;

TEST(StackUpdater, DueAfterSixHoursAndWhenTheLastCheckLiesFarInTheFuture) {
    const double now = 1'765'790'100.0;
    // Six hours are 21600 seconds, and the limit falls differently on each side: a check exactly
    // 21600 seconds old is due, one exactly 21600 seconds ahead is not, and 21600.1 ahead is. No
    // recorded check counts as due.
    const std::pair<std::optional<double>, bool> cases[] = {
        {std::nullopt, true},
        {now - 21599.9, false},
        {now - 21600, true},
        {now - 10 * 86400, true},
        {now, false},
        // A clock a little ahead when the check ran keeps it from being due for six hours...
        {now + 60, false},
        {now + 21600, false},
        // ...but one far ahead must not freeze update checks until that date.
        {now + 21600.1, true},
        {now + 365 * 86400, true},
    };
    for (const auto& [checkedAt, due] : cases) {
        EXPECT_EQ(StackUpdater::due(UpdateStatus{.checkedAt = checkedAt}, now), due)
            << (checkedAt ? *checkedAt - now : 0);
    }
}

TEST(StackUpdater, OutcomesAreEqualByCaseAndPayload) {
    const std::vector<Outcome> one = {
        Outcome::UpToDate{20250131091500},
        Outcome::UpToDate{std::nullopt},
        Outcome::Offline{20250131091500, "no network"},
        Outcome::Offline{std::nullopt, "no network"},
        Outcome::Refused{"It is for the beta channel."},
        Outcome::Waiting{20250131091500},
        Outcome::Updated{.from = 20250105230000, .to = 20250131091500},
        Outcome::Updated{.from = std::nullopt, .to = 20250131091500},
        Outcome::CheckFailed{20250131091500, {"db: slow", "api: down"}},
        Outcome::CheckFailed{20250131091500, {"db: slow"}},
        Outcome::NotChecked{20250131091500, "the throwaway database did not start"},
        Outcome::RolledBack{.failed = 20250131091500, .back = 20250105230000, .healthyAgain = true},
        Outcome::RolledBack{.failed = 20250131091500, .back = 20250105230000, .healthyAgain = false},
        Outcome::NotDownloaded{20250131091500, "denied"},
        Outcome::NotChecked{20250131091500, "denied"},
        Outcome::WentBack{.from = 20250131091500, .to = 20250105230000, .healthy = true},
        Outcome::WentBack{.from = 20250131091500, .to = 20250131091500, .healthy = false},
    };
    // Equal only to itself: another case with the same payload, or the same case with another
    // payload, differs.
    for (size_t i = 0; i < one.size(); ++i) {
        // Runs over the full square so that each pair is compared in both orders: 17 values give
        // 289 comparisons, of which the 17 on the diagonal must be equal.
        for (size_t k = 0; k < one.size(); ++k) {
            EXPECT_EQ(one[i] == one[k], i == k) << i << " and " << k;
        }
    }
    const Outcome updated = Outcome::Updated{.from = 1, .to = 2};
    ASSERT_TRUE(updated.is<Outcome::Updated>());
    EXPECT_EQ(updated.as<Outcome::Updated>()->to, 2);
    // Asking for a case the outcome does not hold gives a null pointer, so callers must test
    // before they dereference.
    EXPECT_EQ(updated.as<Outcome::WentBack>(), nullptr);
}

TEST(StackUpdater, StartsAtTheDefaultLimits) {
    test::TempHome home;
    test::FakeRunner runner;
    const ReleaseStore store{home.paths(), {}, AppInfo::version, ReleaseCheck::registries()};
    const StackUpdater updater(home.paths(), runner, store, std::make_shared<HTTPReleaseSource>(),
                               nullptr);
    EXPECT_EQ(updater.healthTimeout, 600);
    EXPECT_EQ(updater.lookEvery, 10);
    EXPECT_EQ(updater.checkTimeout, 1800);
    // The clock argument was left out above; comparing addresses shows that the shared system
    // clock itself is used, not another instance.
    EXPECT_EQ(&updater.clock, &SystemClock::shared());
    // Asking it would reach the registry; here it is only there.
    EXPECT_TRUE(static_cast<bool>(updater.imagesArePublic));
}

} // namespace
} // namespace vesk

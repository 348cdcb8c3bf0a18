#include "app/viewlogic/RoomLook.h"
#include "app/viewlogic/FileVaultLook.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(FileVaultLook, BadgeSelectionAndGuideFollowTheMacAndTheChoice) {
    using F = FileVaultChoice;
    struct Case {
        std::optional<F> chosen, now;
        bool needsChange;
        bool onBadge, offBadge, onSelected, offSelected;
        std::optional<F> guide;
    };
    const Case cases[] = {
        // On now, the person chose off.
        {F::off, F::on, true, true, false, false, true, F::off},
        // Nothing known yet.
        {std::nullopt, std::nullopt, false, false, false, false, false, std::nullopt},
        // No choice made: the Mac's state reads as chosen and no guide shows.
        {std::nullopt, F::off, false, false, true, false, true, std::nullopt},
        // The Mac's state unknown: the person's choice only.
        {F::on, std::nullopt, false, false, false, true, false, std::nullopt},
        {F::on, F::on, false, true, false, true, false, std::nullopt},
        // A change needed without a choice shows no guide.
        {std::nullopt, F::on, true, true, false, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const FileVaultLook look = FileVaultLook::of(c.chosen, c.now, c.needsChange);
        ASSERT_EQ(look.cards[0].choice, F::on);
        EXPECT_EQ(look.cards[0].title, QStringLiteral("FileVault on"));
        EXPECT_EQ(look.cards[1].detail,
                  QStringLiteral("Vesk comes back by itself after a power cut."));
        EXPECT_EQ(look.cards[0].badge.has_value(), c.onBadge);
        EXPECT_EQ(look.cards[1].badge.has_value(), c.offBadge);
        EXPECT_EQ(look.cards[0].selected, c.onSelected);
        EXPECT_EQ(look.cards[1].selected, c.offSelected);
        EXPECT_EQ(look.guideTo, c.guide);
    }
    EXPECT_EQ(FileVaultLook::of(F::off, F::on, true).cards[0].badge, QStringLiteral("Now"));
}

TEST(RoomLook, StorageStepSinglesAndRounding) {
    EXPECT_EQ(RoomLook::storageStep({30, 230}), 5);
    EXPECT_EQ(RoomLook::storageStep({30, 229}), 1);
    EXPECT_TRUE(RoomLook::single({2, 2}));
    EXPECT_FALSE(RoomLook::single({2, 3}));
    EXPECT_EQ(RoomLook::rounded(2.5), 3);
    EXPECT_EQ(RoomLook::rounded(-2.5), -3);
    EXPECT_EQ(RoomLook::rounded(2.49), 2);

    // A step of five: one position per five values, the last one at the upper bound.
    const IntRange disk{30, 230};
    EXPECT_EQ(RoomLook::lastPosition(disk, 5), 40);
    EXPECT_EQ(RoomLook::valueAt(disk, 5, 1), 35);
    EXPECT_EQ(RoomLook::position(disk, 5, 80), 10);
    EXPECT_EQ(RoomLook::position(disk, 5, 82), 10);
    EXPECT_EQ(RoomLook::position(disk, 5, 500), 40);
    const IntRange uneven{30, 232};
    EXPECT_EQ(RoomLook::lastPosition(uneven, 5), 41);
    EXPECT_EQ(RoomLook::valueAt(uneven, 5, 41), 232);
    EXPECT_EQ(RoomLook::lastPosition({2, 2}, 1), 0);
}

TEST(RoomLook, RecommendationMarkAndWordStayInsideTheStrip) {
    const double w = 400;
    const IntRange range{4, 12};
    EXPECT_DOUBLE_EQ(RoomLook::markerX(range, 4, w), 9);
    EXPECT_DOUBLE_EQ(RoomLook::wordX(RoomLook::markerX(range, 4, w), w), 30);
    EXPECT_DOUBLE_EQ(RoomLook::markerX(range, 12, w), w - 9);
    EXPECT_DOUBLE_EQ(RoomLook::wordX(RoomLook::markerX(range, 12, w), w), w - 30);
    EXPECT_DOUBLE_EQ(RoomLook::markerX(range, 8, w), 200);
    EXPECT_DOUBLE_EQ(RoomLook::wordX(200, w), 200);
    // A word wider than 60 keeps its whole width inside.
    EXPECT_DOUBLE_EQ(RoomLook::wordX(9, w, 70), 35);
    EXPECT_DOUBLE_EQ(RoomLook::wordX(w - 9, w, 70), w - 35);
    // One value: no division by zero.
    EXPECT_DOUBLE_EQ(RoomLook::markerX({2, 2}, 2, w), 9);
}

TEST(RoomLook, UseRecommendedOnlyAfterAMoveAwayFromTheRecommendation) {
    const MachineSize recommended{4, 8, 80};
    EXPECT_FALSE(RoomLook::offersRecommended(false, {4, 9, 80}, recommended));
    EXPECT_TRUE(RoomLook::offersRecommended(true, {4, 9, 80}, recommended));
    EXPECT_TRUE(RoomLook::offersRecommended(true, {4, 8, 85}, recommended));
    EXPECT_FALSE(RoomLook::offersRecommended(true, recommended, recommended));
}

} // namespace
} // namespace vesk

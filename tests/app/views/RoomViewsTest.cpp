/*
 * Drives the controls that choose how much of the Mac Vesk may use and checks them against the
 * model. The first test works a RoomSlider alone, with plain numbers and a callback. The others
 * make an app context, feed the model the facts of a pretend Mac, choose a kind and only then
 * build the editor, so that its sliders start from that Mac's recommendation. From there changes
 * run both ways: moving a slider changes the model's size, and a button or kind card sets the size
 * back to a recommendation.
 */
#include "app/model/AppModel.h"
#include "app/viewlogic/RoomLook.h"
#include "app/views/ChoiceCard.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/RoomEditor.h"
#include "app/views/RoomPage.h"
#include "app/views/RoomSlider.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace room_views_test {
namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// Takes whole GiB and stores bytes, so mac(8, 4, 100) gives 8 * 2^30 = 8589934592 bytes of memory.
// Facts not named here keep their defaults.
HostFacts mac(std::uint64_t memoryGiB, int cpus, std::uint64_t freeDiskGiB) {
    HostFacts facts;
    facts.memoryBytes = memoryGiB * gib;
    facts.cpuCount = cpus;
    facts.freeDiskBytes = freeDiskGiB * gib;
    return facts;
}

class RoomViews : public ::testing::Test {
protected:
    // Runs after world is built but before a test makes its context and views, so those views
    // start with motion already instant.
    RoomViews() { Motion::setInstant(true); }
    test::ViewWorld world;
};

TEST(RoomSlider, StepsSingleValueAndTheRecommendationStrip) {
    std::vector<std::int64_t> set;
    RoomSlider slider(QStringLiteral("internaldrive"), Night::teal, QStringLiteral("Storage"),
                      [&](std::int64_t v) { set.push_back(v); });
    slider.setSlider(80, {30, 230}, 30, 5, QStringLiteral("80 GB"));
    // The Qt slider counts steps, not gigabytes: (230 - 30) / 5 = 40 positions, with 80 at (80 -
    // 30) / 5 = 10.
    EXPECT_EQ(slider.slider()->maximum(), 40);
    EXPECT_EQ(slider.slider()->value(), 10);
    // Filling the slider from code must not call back, or showing a size would look like the
    // person choosing it.
    EXPECT_TRUE(set.empty());
    // Position 11 is turned back into a value before the callback: 30 + 11 * 5 = 85.
    slider.slider()->setValue(11);
    EXPECT_EQ(set, std::vector<std::int64_t>{85});
    EXPECT_FALSE(slider.slider()->isHidden());
    EXPECT_TRUE(slider.single()->isHidden());

    slider.strip()->resize(300, 22);
    // The third argument of setSlider is the recommendation. At the lower end of the range the
    // marker stops 9 from the edge and the word 30. At the upper end both mirror this: 300 - 9 =
    // 291 and 300 - 30 = 270.
    EXPECT_DOUBLE_EQ(slider.strip()->markerX(), 9);
    EXPECT_DOUBLE_EQ(slider.strip()->wordX(), 30);
    slider.setSlider(230, {30, 230}, 230, 5, QStringLiteral("230 GB"));
    EXPECT_DOUBLE_EQ(slider.strip()->markerX(), 291);
    EXPECT_DOUBLE_EQ(slider.strip()->wordX(), 270);

    // With equal ends there is nothing to slide, so a sentence replaces both the slider and its
    // strip.
    slider.setSlider(2, {2, 2}, 2, 1, QStringLiteral("2 processors"));
    EXPECT_TRUE(slider.slider()->isHidden());
    EXPECT_TRUE(slider.strip()->isHidden());
    EXPECT_FALSE(slider.single()->isHidden());
    EXPECT_EQ(slider.single()->text(), QStringLiteral("This Mac has room for exactly this."));
}

TEST_F(RoomViews, MovingASliderOffersTheRecommendationUntilTakenOrAKindIsChosen) {
    AppContext& context = world.make();
    AppModelAccess access(context.model);
    access.facts(mac(32, 10, 500));
    context.model.chooseKind(ComputerKind::dedicated);
    RoomEditor editor(context.model, false);
    const RoomForVesk plan = context.model.room(ComputerKind::dedicated);
    // The moves below need at least two memory sizes. Stopping here gives a clear failure if the
    // pretend Mac leaves no choice.
    ASSERT_LT(plan.memoryRange.lower, plan.memoryRange.upper);
    EXPECT_EQ(editor.heading()->font().pixelSize(), 26);
    EXPECT_TRUE(editor.kindCards()[0]->selected());
    EXPECT_TRUE(editor.useRecommended()->isHidden());
    EXPECT_EQ(editor.storage()->step(), RoomLook::storageStep(plan.diskRange));

    // Away from the recommendation: the model's size moves and the way back shows.
    const int at = editor.memory()->slider()->value();
    // Picks a neighbouring position: from 5 it goes to 4, and from 0 to 1, because a slider at its
    // minimum would clamp a lower value and not move.
    editor.memory()->slider()->setValue(at == 0 ? 1 : at - 1);
    EXPECT_NE(context.model.size().memoryGiB, plan.recommended.memoryGiB);
    EXPECT_TRUE(editor.moved());
    EXPECT_FALSE(editor.useRecommended()->isHidden());
    editor.useRecommended()->click();
    EXPECT_EQ(context.model.size(), plan.recommended);
    EXPECT_TRUE(editor.useRecommended()->isHidden());

    // Away and back onto it: moved, but nothing to go back to.
    editor.memory()->slider()->setValue(at == 0 ? 1 : at - 1);
    editor.memory()->slider()->setValue(at);
    // moved() remembers that the person touched a slider, while the button depends on the size
    // differing from the recommendation. The two can therefore disagree, as here.
    EXPECT_TRUE(editor.moved());
    EXPECT_TRUE(editor.useRecommended()->isHidden());

    // A kind card takes that kind's recommendation and forgets the move.
    editor.memory()->slider()->setValue(at == 0 ? 1 : at - 1);
    editor.kindCards()[2]->click();
    EXPECT_TRUE(editor.kindCards()[2]->selected());
    EXPECT_FALSE(editor.kindCards()[0]->selected());
    EXPECT_EQ(context.model.size(), context.model.room(ComputerKind::shared).recommended);
    EXPECT_FALSE(editor.moved());
    EXPECT_TRUE(editor.useRecommended()->isHidden());
}

TEST_F(RoomViews, CompactHeadingTightMemoryAndThePageButtons) {
    AppContext& context = world.make();
    AppModelAccess access(context.model);
    access.facts(mac(8, 4, 100));
    context.model.chooseKind(ComputerKind::shared);
    RoomEditor compact(context.model, true);
    EXPECT_EQ(compact.heading()->font().pixelSize(), 17);
    EXPECT_EQ(compact.memoryTight()->isHidden(),
              !context.model.room(ComputerKind::shared).memoryTight().has_value());
    // Fixes the outcome for this 8 GiB Mac. The comparison above would also pass if neither the
    // model nor the label reported tight memory.
    EXPECT_FALSE(compact.memoryTight()->isHidden());

    // Declared before the page because its callbacks hold references to these counters.
    int backs = 0;
    int nexts = 0;
    RoomPage page(
        context, [&] { ++backs; }, [&] { ++nexts; });
    EXPECT_EQ(page.nextButton()->text(), QStringLiteral("Set Up Vesk"));
    EXPECT_TRUE(page.nextButton()->isDefault());
    page.backButton()->click();
    page.nextButton()->click();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(nexts, 1);
}

} // namespace
} // namespace room_views_test
} // namespace vesk

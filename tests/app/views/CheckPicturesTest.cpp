/*
 * Draws the host-check views and the room editor into pictures, each in a light and a dark
 * version. Every test builds its views on a bare Page, with the model's facts and choices set
 * first where a view depends on them, and hands the window to Screens::grab with a name and a
 * width. What is checked is only that the two versions have the same size and differ; whether they
 * look right is left to people.
 */
#include "app/model/AppModel.h"
#include "app/views/Card.h"
#include "app/views/CheckLine.h"
#include "app/views/ChecksList.h"
#include "app/views/FileVaultChoiceView.h"
#include "app/views/Motion.h"
#include "app/views/RoomEditor.h"
#include "app/views/RoomPage.h"
#include "app/views/WalkthroughPanel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

// The host-check views and the room editor drawn light and dark into the build folder's
// screens/, for people to look at.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace check_pictures_test {
namespace {

// The window comes before the layout pointer because members are built in that order and the
// constructor passes &window on. The window owns the layout and the widgets added to it, so they
// need no delete.
struct Page {
    QWidget window;
    QVBoxLayout* column;
    Page() : column(new QVBoxLayout(&window)) {
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);
    }
};

// Equal sizes mean that the look does not move the layout. Different pixels mean that the colours
// do change: a view drawn with fixed colours alone would give the same picture twice.
void expectFollowsLook(const Screens::Pair& pair) {
    EXPECT_EQ(pair.light.size(), pair.dark.size());
    EXPECT_NE(pair.light, pair.dark);
}

// The values follow the order of CheckResult's members. The last four are optional and start
// empty; a test that wants a link or a disclosure fills them in afterwards.
CheckResult line(std::string id, CheckResult::Level level, std::string title, std::string fix) {
    return CheckResult{std::move(id), level,        std::move(title), std::move(fix),
                       std::nullopt,  std::nullopt, std::nullopt,     std::nullopt};
}

class CheckPictures : public ::testing::Test {
protected:
    CheckPictures() { Motion::setInstant(true); }
    test::ViewWorld world;
};

TEST_F(CheckPictures, CheckLinesAndPanels) {
    AppContext& context = world.make();
    using Level = CheckResult::Level;
    Page page;
    // The checking page shows its lines on a card.
    auto* card = new Card;
    QVBoxLayout* lines = card->content();
    lines->setContentsMargins(0, 4, 0, 4);
    lines->setSpacing(0);
    page.column->addWidget(card);
    // Four kinds of line in one picture: fine, a stop with its fix text, a warning with its guide
    // folded, and one with it open. The last also gets a fix callback, so its panel can offer the
    // button.
    lines->addWidget(new CheckLine(line("macos", Level::ok, "macOS 15.2", ""), std::nullopt, false,
                                   {}, {}, context.desktop));
    lines->addWidget(new CheckLine(
        line("disk", Level::stop, "Only 12 GB free", "Free at least 30 GB, then check again."),
        std::nullopt, false, {}, {}, context.desktop));
    lines->addWidget(
        new CheckLine(line("sleep", Level::warn, "This Mac goes to sleep", "Keep it awake."),
                      Walkthrough::desktopSleep(15), false, {}, {}, context.desktop));
    lines->addWidget(new CheckLine(
        line("power", Level::warn, "Does not start after a power cut", "Turn it on."),
        Walkthrough::powerCut(15), true, [] {}, {}, context.desktop));
    // Takes up spare height, so the card is not stretched when the window is taller than its
    // content.
    page.column->addStretch(1);
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("check-lines"), 720));

    Page panels;
    // The first panel gets a fix callback and the second none, so the picture shows both sets of
    // buttons.
    panels.column->addWidget(
        new WalkthroughPanel(Walkthrough::powerCut(15), context.desktop, nullptr, [] {}));
    panels.column->addWidget(new WalkthroughPanel(Walkthrough::loginItems(15), context.desktop));
    expectFollowsLook(Screens::grab(panels.window, QStringLiteral("walkthrough-panels"), 720));
}

TEST_F(CheckPictures, FileVaultChoiceWithItsGuide) {
    AppContext& context = world.make();
    AppModelAccess access(context.model);
    HostFacts facts;
    facts.fileVaultOn = true;
    access.facts(facts);
    // The facts say on and the choice says off. The guide is drawn only while the two differ.
    context.model.chooseFileVault(FileVaultChoice::off);
    Page page;
    page.column->addWidget(new FileVaultChoiceView(context.model, context.desktop));
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("filevault-choice"), 720));
}

TEST_F(CheckPictures, ChecksList) {
    AppContext& context = world.make();
    using Level = CheckResult::Level;
    CheckResult memory =
        line("memory", Level::stop, "8 GB of memory", "Vesk needs at least 8 GB for itself.");
    memory.actionTitle = "Read about memory";
    memory.actionURL = "https://vesk.invalid/memory";
    memory.moreTitle = "Why this matters";
    memory.more = "The Linux machine takes its memory from the Mac while it runs.";
    CheckResult sleep =
        line("sleep", Level::warn, "This Mac goes to sleep", "Keep it awake in Energy settings.");
    sleep.moreTitle = "Why this matters";
    sleep.more = "A sleeping Mac cannot answer.";
    const CheckResult place =
        line("place", Level::info, "Home folder on an external disk", "Keep the disk attached.");
    Page page;
    auto* list = new ChecksList({line("macos", Level::ok, "macOS 15.2", ""), memory, sleep, place},
                                context.desktop);
    // Both disclosures are opened before the picture is taken, since a closed one would hide its
    // text.
    list->more("memory")->setOpen(true);
    list->everything()->setOpen(true);
    page.column->addWidget(list);
    page.column->addStretch(1);
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("checks-list"), 620));
}

TEST_F(CheckPictures, RoomPageNormalAndCompact) {
    AppContext& context = world.make();
    AppModelAccess access(context.model);
    HostFacts facts;
    // Widened to 64 bits before the shift: 16 shifted left by 30 is 17,179,869,184, too much for a
    // 32-bit int.
    facts.memoryBytes = std::uint64_t{16} << 30;
    facts.cpuCount = 8;
    facts.freeDiskBytes = std::uint64_t{400} << 30;
    access.facts(facts);
    context.model.chooseKind(ComputerKind::shared);
    Page page;
    page.column->addWidget(new RoomPage(context, {}, {}));
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("room-page"), 760));

    facts.memoryBytes = std::uint64_t{8} << 30;
    facts.cpuCount = 3;
    access.facts(facts);
    // The kind is chosen once more after the new facts, in the same order as above, so the compact
    // editor is drawn from a choice made on the smaller Mac.
    context.model.chooseKind(ComputerKind::shared);
    Page compact;
    auto* editor = new RoomEditor(context.model, true);
    compact.column->addWidget(editor);
    expectFollowsLook(Screens::grab(compact.window, QStringLiteral("room-editor-compact"), 680));
}

} // namespace
} // namespace check_pictures_test
} // namespace vesk

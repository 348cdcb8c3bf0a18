/*
 * Builds sample pages from the style kit and the setup page pieces, then has Screens::grab draw
 * each page in both looks under a given name. A Page supplies the window and a column to fill, and
 * the test hands the resulting pair to expectFollowsLook, which wants equal sizes and different
 * pixels. The night scene test turns that round and compares the scene areas for equality. Widgets
 * are created with plain new because the layouts pass them to the window, which deletes them. The
 * checks are coarse on purpose: they catch a page that ignores the look, while details are left to
 * the eye.
 */
#include "app/views/AmberButton.h"
#include "app/views/Card.h"
#include "app/views/ChoiceCard.h"
#include "app/views/DebugDetailsToggle.h"
#include "app/views/Defaults.h"
#include "app/views/Field.h"
#include "app/views/IconTile.h"
#include "app/views/InstallStrip.h"
#include "app/views/NightLabel.h"
#include "app/views/NightScene.h"
#include "app/views/PageTitle.h"
#include "app/views/SetupMessage.h"
#include "app/views/StepDots.h"
#include "app/views/StepRow.h"
#include "app/views/SymbolView.h"
#include "tests/app/support/screens/Screens.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Every piece of the style kit and the page pieces drawn light and dark into the build folder's
// screens/, for people to look at. Each picture must follow the look (the night scene must not).
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace pictures_test {
namespace {

// A window whose pieces stack from the top, as on a page, with the spare room below them.
struct Page {
    // Declared first because members are built in this order and outer is constructed on window.
    // It is also the owner of whatever is later added to the column.
    QWidget window;
    QVBoxLayout* outer;
    QVBoxLayout* column;
    Page() : outer(new QVBoxLayout(&window)), column(new QVBoxLayout) {
        outer->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);
        // Until this call column has no parent. Nesting it in outer is what makes widgets added to
        // it children of window.
        outer->addLayout(column);
        // The stretch follows the nested column, not the pieces, so pieces added later still land
        // above it and spare height collects at the bottom.
        outer->addStretch(1);
    }
};

void expectFollowsLook(const Screens::Pair& pair) {
    // Images of different sizes compare as unequal, so without this check a mere change of layout
    // between the looks would satisfy the next line.
    EXPECT_EQ(pair.light.size(), pair.dark.size());
    EXPECT_NE(pair.light, pair.dark);
    // One image pixel per layout unit keeps the pictures the same size on any screen the tests run
    // on.
    EXPECT_EQ(pair.light.devicePixelRatio(), 1);
}

TEST(Pictures, IconTilesAndSymbols) {
    Page page;
    auto* tiles = new QHBoxLayout;
    const std::pair<const char*, Night::Colour> tileCases[] = {
        {"sparkles", Night::green},       {"sparkles", Night::orange},  {"powerplug.fill", Night::orange},
        {"key.fill", Night::indigo},      {"person.2.fill", Night::blue}, {"externaldrive.fill", Night::teal},
        {"trash.fill", Night::pink},      {"gearshape.fill", Night::graphite},
        {"wrench.and.screwdriver.fill", Night::graphite}, {"terminal.fill", Night::indigo}};
    for (const auto& [symbol, colour] : tileCases) {
        tiles->addWidget(new IconTile(QString::fromUtf8(symbol), colour, 32));
    }
    // The same symbol and colour as the first tile, at 28 instead of 32, so the two sizes can be
    // compared in one row.
    tiles->addWidget(new IconTile(QStringLiteral("sparkles"), Night::green, 28));
    tiles->addStretch(1);
    page.column->addLayout(tiles);
    auto* grid = new QGridLayout;
    // Counts cells to fill the grid row by row, three across: the fifth name has i = 4 and lands
    // in row 1, column 1.
    int i = 0;
    // Walking the kit's own list means a symbol added there appears in the picture without a
    // change here.
    for (const QString& name : Symbols::names()) {
        auto* cell = new QHBoxLayout;
        cell->addWidget(new SymbolView(name, Night::ink, 18));
        cell->addWidget(new NightLabel(name, Night::soft, 11));
        grid->addLayout(cell, i / 3, i % 3);
        ++i;
    }
    page.column->addLayout(grid);
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("style-icons-and-symbols"), 620));
}

TEST(Pictures, CardsChoicesButtonsAndSwitch) {
    // Declaration order matters here: locals are destroyed in reverse, so the page with its toggle
    // goes first, then the defaults it refers to, and last the folder holding their file.
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    Page page;
    auto* card = new Card;
    card->addWidget(new NightLabel(QStringLiteral("A card"), Night::ink, 14, QFont::DemiBold));
    card->addWidget(new NightLabel(QStringLiteral("Its content stacks from the top left, 12 points apart."),
                                   Night::soft, 12.5));
    page.column->addWidget(card);
    auto* choices = new QHBoxLayout;
    choices->addWidget(new ChoiceCard(QStringLiteral("Connected"),
                                      QStringLiteral("Reach your Vesk from anywhere through your own public "
                                                     "address, with a Quayside account."),
                                      QStringLiteral("Recommended"), true));
    // The three cards cover a chosen card with a badge, one with no badge at all, and one whose
    // badge is present but has no text.
    choices->addWidget(new ChoiceCard(QStringLiteral("Independent"),
                                      QStringLiteral("Vesk stays on this Mac and your network."), std::nullopt,
                                      false));
    choices->addWidget(new ChoiceCard(QStringLiteral("Empty badge"), QStringLiteral("Still draws its capsule."),
                                      QString(), false));
    page.column->addLayout(choices);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new AmberButton(QStringLiteral("Set Up Vesk")));
    auto* disabled = new AmberButton(QStringLiteral("Continue"));
    // Placed beside an enabled button of the same kind, so the picture shows both states together.
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    auto* off = new DebugDetailsToggle(defaults);
    buttons->addWidget(off);
    buttons->addStretch(1);
    page.column->addLayout(buttons);
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("style-cards-and-buttons"), 640));
}

TEST(Pictures, NightSceneIsTheSameInBothLooks) {
    Page page;
    // Removes the page's usual 20 unit margin so that the scenes reach the window's edges.
    page.outer->setContentsMargins(0, 0, 0, 0);
    // Start, a third of the way and finished. Only the last is drawn at 200 high, the others at
    // 110. The exact comparison with 1.0 is sound because the value comes straight from this list.
    for (double progress : {0.0, 3.0 / 9, 1.0}) {
        auto* scene = new NightScene;
        scene->setFixedHeight(progress == 1.0 ? 200 : 110);
        scene->setProgress(progress);
        page.column->addWidget(scene);
    }
    auto* dots = new StepDots(NativeStep::you, SetupKind::connected);
    page.column->addWidget(dots, 0, Qt::AlignHCenter);
    const Screens::Pair pair = Screens::grab(page.window, QStringLiteral("night-scene"), 720);
    // Only the scenes are compared, since the dots and the gaps between pieces are not part of the
    // promise. Layouts are not widgets, so each scene's parent is the window and its geometry can
    // be used directly as a cut-out of the picture.
    for (NightScene* scene : page.window.findChildren<NightScene*>()) {
        EXPECT_EQ(pair.light.copy(scene->geometry()), pair.dark.copy(scene->geometry()));
    }
}

TEST(Pictures, PagePieces) {
    Page page;
    auto* dotsRow = new QWidget;
    // A plain QWidget does not paint a background of its own. This flag makes it fill itself with
    // the palette's Window colour, which is set just below.
    dotsRow->setAutoFillBackground(true);
    QPalette sky = dotsRow->palette();
    // The sky colour is taken once, from the light look, so the palette given to the row does not
    // depend on which look is being drawn.
    sky.setColor(QPalette::Window, Night::skyTop.in(Night::Look::light));
    dotsRow->setPalette(sky);
    auto* dotsLayout = new QHBoxLayout(dotsRow);
    // The three rows show no step yet, a step in the middle of a connected setup, and the ready
    // step of an independent one.
    dotsLayout->addWidget(new StepDots(NativeStep::welcome, std::nullopt));
    dotsLayout->addWidget(new StepDots(NativeStep::you, SetupKind::connected));
    dotsLayout->addWidget(new StepDots(NativeStep::ready, SetupKind::independent));
    page.column->addWidget(dotsRow);
    page.column->addWidget(new PageTitle(QStringLiteral("Meet Vesk, your own AI")));
    page.column->addWidget(new Lede(QStringLiteral("Vesk lives on this Mac and works for you day and night. Ask "
                                                   "it for anything and it changes to do it.")));
    auto* strip = new InstallStrip;
    strip->setStrip(InstallProgress::strip(false, {{SetupStep::tools, StepState::done("Done")},
                                                   {SetupStep::machine, StepState::warning("Slow")}}));
    page.column->addWidget(strip);
    auto* password = new InstallStrip;
    // A step that waits for the person gives the strip a different case from the running estimate
    // above it.
    password->setStrip(InstallProgress::strip(false, {{SetupStep::boot, StepState::yourTurn("Password")}}));
    page.column->addWidget(password);
    auto* problem = new SetupMessage;
    problem->setMessage(QStringLiteral("That code is not right. Check the newest e-mail and type its six digits."),
                        std::nullopt);
    page.column->addWidget(problem);
    auto* notice = new SetupMessage;
    notice->setMessage(std::nullopt, QStringLiteral("We sent a new code."));
    page.column->addWidget(notice);
    page.column->addWidget(new Field(QStringLiteral("Your name"), QStringLiteral("Ada Lovelace"), false));
    auto* key = new Field(QStringLiteral("API key"), QStringLiteral("sk-…"), true);
    // The text takes the place of the placeholder, so the picture shows how a secure field draws
    // its content. The field above stays empty and shows its placeholder.
    key->setText(QStringLiteral("secret"));
    page.column->addWidget(key);
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("page-pieces"), 560));
}

TEST(Pictures, StepRowsInEveryState) {
    Page page;
    page.column->addWidget(new StepRow(SetupStep::check, StepState::done("This Mac can run Vesk.")));
    page.column->addWidget(new StepRow(SetupStep::tools, StepState::warning("Downloaded, but the disk is nearly full.")));
    page.column->addWidget(new StepRow(SetupStep::machine, StepState::running("Making the Linux machine")));
    page.column->addWidget(new StepRow(SetupStep::boot, StepState::yourTurn("Type your Mac's password.")));
    // The failure carries the longest words of the six rows, which tests the row's layout at a
    // width of 520.
    page.column->addWidget(new StepRow(
        SetupStep::stack, StepState::failed("Vesk's containers did not start: the image could not be pulled. "
                                            "Press Try again, or press Logs to see why.")));
    page.column->addWidget(new StepRow(SetupStep::signIn, StepState::waiting()));
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("step-rows"), 520));
}

} // namespace
} // namespace pictures_test
} // namespace vesk

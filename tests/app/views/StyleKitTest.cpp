/*
 * Renders small widgets and symbols to images and checks chosen pixels, geometry and state.
 * Expected colours come from the Night palette for the look being rendered and are compared
 * through near, so a slight rounding difference passes. Widgets built with new are handed to a
 * layout whose window then owns them, while the others are plain locals. Positions are read after
 * a render, once the widgets have been laid out.
 */
#include "app/views/AmberButton.h"
#include "app/views/ChoiceCard.h"
#include "app/views/DebugDetailsToggle.h"
#include "app/views/Defaults.h"
#include "app/views/NightLabel.h"
#include "app/views/Symbols.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/views/ViewTesting.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vesk {
namespace {

using testing::blend;
using testing::near;

constexpr auto light = Night::Look::light;
constexpr auto dark = Night::Look::dark;

// A window of a fixed size holding one widget that fills it.
struct Holder {
    QWidget window;
    // The layout reparents the child to the window, so the child must be on the heap and dies with
    // the Holder. With zero margins the child starts at the window's (0, 0), so pixel positions in
    // the tests count from the widget's own corner.
    explicit Holder(QWidget* child, QSize size) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
        window.setFixedSize(size);
    }
};

// Long enough to need at least three lines in a card 300 points wide. The wrapping checks count on
// that, so a shorter text would fail them.
QString longDetail() {
    return QStringLiteral("Vesk keeps its own copy of your data on this Mac and reaches nobody else; you can "
                          "change this later in Settings, and nothing is lost when you do.");
}

TEST(ChoiceCard, AnAbsentBadgeDrawsNothingAndAnEmptyOneStillDrawsItsCapsule) {
    // std::nullopt means no badge, while an empty QString is a value and still makes one. The two
    // cards differ in that argument alone.
    ChoiceCard without(QStringLiteral("On this Mac only"), QStringLiteral("detail"), std::nullopt, false);
    auto* empty = new ChoiceCard(QStringLiteral("On this Mac only"), QStringLiteral("detail"), QString(), false);
    EXPECT_FALSE(without.hasBadge());
    EXPECT_EQ(without.findChild<Badge*>(), nullptr);
    ASSERT_TRUE(empty->hasBadge());
    ASSERT_NE(empty->findChild<Badge*>(), nullptr);

    // The empty capsule is drawn in the separator colour beside the title.
    Holder holder(empty, QSize(360, 80));
    const QImage picture = Screens::render(*empty, light);
    const Badge* badge = empty->findChild<Badge*>();
    EXPECT_GT(badge->width(), 0);
    // The picture is of the card but the point is mapped to the window; the two agree because the
    // card fills the window from its top left corner.
    const QPoint centre = badge->mapTo(&holder.window, badge->rect().center());
    EXPECT_TRUE(near(picture.pixelColor(centre), Night::separator.in(light))) << picture.pixelColor(centre);
}

TEST(ChoiceCard, SelectedBorderIsTheAccentTwoPointsWideAndFollowsTheLook) {
    auto* card = new ChoiceCard(QStringLiteral("Connected"), QStringLiteral("detail"), std::nullopt, true);
    Holder holder(card, QSize(360, 90));
    for (auto look : {light, dark}) {
        const QImage picture = Screens::render(*card, look);
        // A border two points wide covers columns 0 and 1, so column 1 tells it from a border of
        // one point. Row 45 is half of the height of 90, far from the corners. The next check does
        // the same at the bottom, where row 88 is the inner of the last two rows, 88 and 89.
        EXPECT_TRUE(near(picture.pixelColor(1, 45), Night::accent.in(look))) << picture.pixelColor(1, 45);
        EXPECT_TRUE(near(picture.pixelColor(180, 88), Night::accent.in(look))) << picture.pixelColor(180, 88);
        EXPECT_TRUE(near(picture.pixelColor(300, 60), Night::row.in(look))) << picture.pixelColor(300, 60);
    }
    card->setSelected(false);
    const QImage plain = Screens::render(*card, light);
    // Unselected, the border is one point wide: column 0 has the separator colour and column 1 is
    // already the row fill.
    EXPECT_TRUE(near(plain.pixelColor(0, 45), Night::separator.in(light))) << plain.pixelColor(0, 45);
    EXPECT_TRUE(near(plain.pixelColor(1, 45), Night::row.in(light))) << plain.pixelColor(1, 45);
}

TEST(ChoiceCard, FillsTheOfferedHeightWithItsContentAtTheTopAndWrapsALongDetail) {
    auto* card = new ChoiceCard(QStringLiteral("Independent"), longDetail(), std::nullopt, false);
    Holder holder(card, QSize(300, 260));
    // The picture is thrown away; what counts is the layout that the sizes and positions below are
    // read from.
    Screens::render(*card, light);
    EXPECT_EQ(card->height(), 260);
    // findChildren follows the order in which the children were added, so the title has to be
    // added before the detail for these indexes to hold. The count is asserted first so that
    // neither index can run past the end.
    auto labels = card->findChildren<NightLabel*>();
    ASSERT_EQ(labels.size(), 2);
    NightLabel* title = labels[0];
    NightLabel* detail = labels[1];
    EXPECT_EQ(title->text(), QStringLiteral("Independent"));
    EXPECT_LE(title->mapTo(card, QPoint(0, 0)).y(), 14);
    EXPECT_LE(detail->mapTo(card, QPoint(0, 0)).y(), 40);
    // Wrapped: several lines tall, never wider than the card, and every word kept.
    EXPECT_TRUE(detail->wordWrap());
    EXPECT_GE(detail->height(), 3 * detail->fontMetrics().lineSpacing());
    // Maps the label's right edge into the card; beyond 300 it would stick out of the card's
    // width.
    EXPECT_LE(detail->mapTo(card, QPoint(detail->width(), 0)).x(), 300);
    EXPECT_EQ(detail->text(), longDetail());

    // Given only the height it asks for, the card still has room for every wrapped line.
    QWidget tight;
    auto* column = new QVBoxLayout(&tight);
    auto* asked = new ChoiceCard(QStringLiteral("Independent"), longDetail(), std::nullopt, false);
    column->addWidget(asked);
    // The stretch takes the spare height, which would otherwise go to the card and hide a size
    // hint that is too small.
    column->addStretch(1);
    Screens::render(tight, light, 260);
    NightLabel* askedDetail = asked->findChildren<NightLabel*>()[1];
    // heightForWidth gives the height the text needs when wrapped at the width it really got. A
    // card that asked for the height of an unwrapped line would leave the label shorter than that
    // and cut lines off.
    EXPECT_GE(askedDetail->height(), askedDetail->heightForWidth(askedDetail->width()));
    EXPECT_GE(askedDetail->height(), 3 * askedDetail->fontMetrics().lineSpacing());

    ChoiceCard small(QStringLiteral("Independent"), QStringLiteral("short"), std::nullopt, false);
    EXPECT_GE(small.sizeHint().height(), 44);
}

TEST(ChoiceCard, PressingRunsTheActionAndLeavesTheSelectionToTheCaller) {
    ChoiceCard card(QStringLiteral("Connected"), QStringLiteral("detail"), std::nullopt, true);
    int clicked = 0;
    // Each click() emits clicked once, so two clicks count 2. The card does not clear the
    // selection it was built with; setSelected is how a caller changes it.
    QObject::connect(&card, &QAbstractButton::clicked, [&clicked] { ++clicked; });
    card.click();
    card.click();
    EXPECT_EQ(clicked, 2);
    EXPECT_TRUE(card.selected());
}

TEST(AmberButton, DisabledKeepsItsColoursAtFortyFivePercentAndPressedFillsAtEighty) {
    auto* button = new AmberButton(QStringLiteral("Continue"));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(button);
    EXPECT_GE(button->sizeHint().height(), 34);
    EXPECT_EQ(button->font().pixelSize(), 15);

    for (auto look : {light, dark}) {
        SCOPED_TRACE(look == light ? "light" : "dark");
        // The previous round leaves the button pressed, so both states are put back before the
        // normal picture is taken.
        button->setEnabled(true);
        button->setDown(false);
        const QImage normal = Screens::render(window, look);
        // Six points in from the left at half height is plain fill, clear of the centred label.
        // The same point serves the three pictures of a round, so their colours can be compared
        // directly.
        const QPoint edge = button->mapTo(&window, QPoint(6, button->height() / 2));
        const QColor fill = Night::accent.in(look);
        const QColor background = Night::window.in(look);
        EXPECT_TRUE(near(normal.pixelColor(edge), fill)) << normal.pixelColor(edge);

        button->setEnabled(false);
        const QImage disabled = Screens::render(window, look);
        // The faded fill mixes with the window colour behind it. A channel of 200 over 100 gives
        // 200 * 0.45 + 100 * 0.55 = 145 here, and 180 for the pressed state at 0.8.
        EXPECT_TRUE(near(disabled.pixelColor(edge), blend(fill, background, 0.45))) << disabled.pixelColor(edge);

        button->setEnabled(true);
        button->setDown(true);
        const QImage pressed = Screens::render(window, look);
        EXPECT_TRUE(near(pressed.pixelColor(edge), blend(fill, background, 0.8))) << pressed.pixelColor(edge);
    }
}

TEST(DebugDetailsToggle, ReadsAndWritesTheDebugDetailsDefault) {
    QTemporaryDir folder;
    // Declared before the toggle that uses it, so it is destroyed after it. The file does not
    // exist yet, which is why the switch starts off.
    Defaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    DebugDetailsToggle toggle(defaults);
    EXPECT_FALSE(toggle.on());
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(toggle.text(), QStringLiteral("Debug details"));
    EXPECT_FALSE(toggle.toolTip().isEmpty());

    QStringList changed;
    QObject::connect(&defaults, &Defaults::changed, [&changed](const QString& key) { changed << key; });
    toggle.click();
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("debugDetails")));
    EXPECT_TRUE(toggle.isChecked());
    // One click leads to one announcement: the toggle updating itself after the write must not
    // write again.
    EXPECT_EQ(changed, QStringList{QStringLiteral("debugDetails")});

    // Another view turns it off: the switch follows at once.
    defaults.setBool(QStringLiteral("debugDetails"), false);
    EXPECT_FALSE(toggle.isChecked());
    // Writing the same value again announces nothing.
    defaults.setBool(QStringLiteral("debugDetails"), false);
    // The two are the click and the first switch back to false; the repeated false adds none.
    EXPECT_EQ(changed.size(), 2);

    // Kept in the file for the next start.
    Defaults again(folder.filePath(QStringLiteral("defaults.conf")));
    // The second argument is true, so a key missing from the file would show up as true. Getting
    // false proves that the value was stored, even though the first Defaults object is still
    // alive.
    EXPECT_FALSE(again.boolValue(QStringLiteral("debugDetails"), true));
}

TEST(Symbols, EveryKnownSymbolDrawsInsideItsSquareAndAnUnknownOneDrawsNothing) {
    // Without this an empty list would let the loop below pass without checking a single symbol.
    ASSERT_FALSE(Symbols::names().isEmpty());
    for (const QString& name : Symbols::names()) {
        SCOPED_TRACE(name.toStdString());
        const QPainterPath path = Symbols::path(name, Symbols::Weight::semibold);
        ASSERT_FALSE(path.isEmpty());
        const QRectF bounds = path.boundingRect();
        // Paths are laid out in a square of 100 by 100 units. One unit of slack on each side
        // allows bounds from -1 to 101.
        EXPECT_GE(bounds.left(), -1);
        EXPECT_GE(bounds.top(), -1);
        EXPECT_LE(bounds.right(), 101);
        EXPECT_LE(bounds.bottom(), 101);
    }
    // The loop above checks whatever names the table holds and would not notice one that went
    // missing, so the names that must exist are spelled out here.
    for (const char* needed : {"checkmark.circle.fill", "exclamationmark.triangle.fill", "xmark.octagon.fill",
                               "arrow.right.circle.fill", "circle", "largecircle.fill.circle", "v.circle",
                               "v.circle.fill", "sparkles", "exclamationmark.circle", "doc.on.doc"}) {
        EXPECT_TRUE(Symbols::has(QString::fromUtf8(needed))) << needed;
    }
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_FALSE(Symbols::draw(painter, QStringLiteral("no.such.symbol"), QRectF(0, 0, 20, 20), Qt::black));
    // The painter is ended before the image is read, so that drawing is finished and the image is
    // free again.
    painter.end();
    EXPECT_EQ(image.pixelColor(10, 10).alpha(), 0);
}

TEST(Symbols, AFilledSymbolCutsItsMarkOut) {
    // The middle of the check mark shows what lies beneath; the disc around it is solid.
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Symbols::draw(painter, QStringLiteral("checkmark.circle.fill"), QRectF(0, 0, 100, 100), Qt::black);
    painter.end();
    // The target rectangle is 100 by 100, so symbol units and pixels coincide. Alpha 0 at (44, 65)
    // means the mark is a hole and not a mark painted in another colour; (50, 15) lies on the disc
    // above it.
    EXPECT_EQ(image.pixelColor(44, 65).alpha(), 0);
    EXPECT_EQ(image.pixelColor(50, 15).alpha(), 255);
}

} // namespace
} // namespace vesk

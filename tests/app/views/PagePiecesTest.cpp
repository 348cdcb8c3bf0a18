/*
 * Checks the small pieces of a setup page one at a time by reading their public state: texts,
 * symbols, colours, rectangles and hidden flags. Most checks need no drawing, since a piece
 * answers right after it is built or given new content. Where a height or a pixel matters, the
 * test first calls Screens::render, which lays the widget out, and only then reads geometry.
 * Several tests feed one widget a series of states, so each later block also proves that the
 * earlier state was fully replaced.
 */
#include "app/views/Field.h"
#include "app/views/InstallStrip.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/SetupMessage.h"
#include "app/views/StepDots.h"
#include "app/views/StepRow.h"
#include "app/views/SymbolView.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/views/ViewTesting.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vesk {
namespace {

using testing::near;

TEST(StepDots, DrawsCapsulesUpToTheCurrentOneLitAndSaysWhereThePersonIs) {
    StepDots you(NativeStep::you, SetupKind::connected);
    // dotRects() is read without a layout around the widget, so the widget is given its preferred
    // size first.
    you.resize(you.sizeHint());
    const auto rects = you.dotRects();
    ASSERT_EQ(rects.size(), 9u);
    for (size_t i = 0; i < rects.size(); ++i) {
        // The current step is the wide capsule. Step 4 sits at index 3, so the row is eight dots
        // of 7, one of 18 and eight gaps of 6: 56 + 18 + 48 = 122 across.
        EXPECT_EQ(rects[i].width(), i == 3 ? 18 : 7) << i;
        EXPECT_EQ(rects[i].height(), 7);
        if (i > 0) {
            // The rectangles are QRectF, whose right() is left plus width, so this difference is
            // the true gap. With the integer QRect it would come out one larger.
            EXPECT_EQ(rects[i].left() - rects[i - 1].right(), 6) << i;
        }
    }
    EXPECT_EQ(you.accessibleName(), QStringLiteral("Step 4 of 9"));

    const QImage picture = Screens::render(you, Night::Look::light);
    const QColor lit = Night::lit.in(Night::Look::light);
    // Sampling the centre keeps clear of the rounded, blended edges. Index 4 is the first dot
    // after the current one and must not be lit.
    EXPECT_TRUE(near(picture.pixelColor(rects[3].center().toPoint()), lit));
    EXPECT_FALSE(near(picture.pixelColor(rects[4].center().toPoint()), lit));

    // Without a setup kind there is no count to give, so no dot is widened and the spoken name
    // stops mentioning a step number.
    you.setStep(NativeStep::welcome, std::nullopt);
    EXPECT_EQ(you.accessibleName(), QStringLiteral("Before setup"));
    for (const QRectF& r : you.dotRects()) {
        EXPECT_EQ(r.width(), 7);
    }
}

TEST(InstallStrip, ShowsTheLineAndShareOrNothingOnceSetUp) {
    InstallStrip strip;
    const InstallProgress::Steps steps{{SetupStep::tools, StepState::done("Done")},
                                       {SetupStep::machine, StepState::warning("Slow")}};
    strip.setStrip(InstallProgress::strip(false, steps));
    EXPECT_FALSE(strip.isHidden());
    EXPECT_EQ(strip.line(),
              QStringLiteral("Building Vesk's home on this Mac: about 5 minutes left. Carry on meanwhile."));
    EXPECT_DOUBLE_EQ(strip.fraction(), 0.5);
    // The same steps with the first argument true must hide a strip that was showing, so being set
    // up wins over whatever the steps say.
    strip.setStrip(InstallProgress::strip(true, steps));
    EXPECT_TRUE(strip.isHidden());
}

TEST(SetupMessage, ShowsTheProblemOverTheNoticeOrNothing) {
    SetupMessage message;
    // Both texts are given at once to fix the precedence: the problem is shown with its own symbol
    // and colour, and the notice is dropped.
    message.setMessage(QStringLiteral("That code is not right."), QStringLiteral("We sent a new code."));
    EXPECT_FALSE(message.isHidden());
    EXPECT_EQ(message.text(), QStringLiteral("That code is not right."));
    EXPECT_EQ(message.symbol(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(message.findChild<NightLabel*>()->colour(), Night::needs);

    message.setMessage(std::nullopt, QStringLiteral("We sent a new code."));
    EXPECT_EQ(message.text(), QStringLiteral("We sent a new code."));
    EXPECT_EQ(message.symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(message.findChild<NightLabel*>()->colour(), Night::good);

    message.setMessage(std::nullopt, std::nullopt);
    EXPECT_TRUE(message.isHidden());
}

TEST(SetupMessage, TakesTheHeightOfItsWrappedTextAtTheWidthItIsGiven) {
    // A sentence that fits on one line of a wide page takes one line, not the two it would need
    // at the label's own preferred width.
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // The layout belongs to page, so adding the message makes page its parent and owner. The raw
    // pointers stay valid until page goes out of scope.
    auto* message = new SetupMessage;
    message->setMessage(QStringLiteral("That code is not right. Check the newest e-mail and type its six digits."),
                        std::nullopt);
    column->addWidget(message);
    column->addStretch(1);
    // The picture is thrown away. The call is made for its layout at this width, which the heights
    // below depend on.
    Screens::render(page, Night::Look::light, 600);
    auto* text = message->findChild<NightLabel*>();
    EXPECT_EQ(text->height(), text->heightForWidth(text->width()));
    // Staying under two line spacings proves a single line while leaving room for a few pixels of
    // rounding. The check above ties the height to the width actually given.
    EXPECT_LT(text->height(), 2 * text->fontMetrics().lineSpacing());

    // At a narrow width the same sentence wraps and the message grows to hold every line.
    Screens::render(page, Night::Look::light, 200);
    EXPECT_GE(text->height(), 3 * text->fontMetrics().lineSpacing());
    EXPECT_EQ(text->height(), text->heightForWidth(text->width()));
}

TEST(Field, PlainOrSecureWithItsLabelAndAtLeastFortyFourHigh) {
    Field plain(QStringLiteral("Your name"), QStringLiteral("Ada"), false);
    Field secret(QStringLiteral("API key"), QString(), true);
    EXPECT_FALSE(plain.secure());
    EXPECT_TRUE(secret.secure());
    EXPECT_EQ(plain.edit()->placeholderText(), QStringLiteral("Ada"));
    EXPECT_EQ(plain.edit()->accessibleName(), QStringLiteral("Your name"));
    EXPECT_EQ(plain.edit()->font().pixelSize(), 15);
    Screens::render(plain, Night::Look::light);
    // The 44 is asked of the box around the edit, not of the edit itself, and holds only after the
    // render above has laid the field out.
    EXPECT_GE(plain.edit()->parentWidget()->height(), 44);
    plain.setText(QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(plain.text(), QStringLiteral("Ada Lovelace"));
}

TEST(StepRow, WaitingShowsTheTitleAloneAndAFailureItsWordsInRedToCopy) {
    StepRow waiting(SetupStep::boot, StepState::waiting());
    // A null label, not an empty one, is how a row says it has no words. Callers must test for it
    // before using the pointer.
    EXPECT_EQ(waiting.wordsLabel(), nullptr);
    ASSERT_NE(waiting.symbolView(), nullptr);
    EXPECT_EQ(waiting.symbolView()->symbol(), QStringLiteral("circle"));

    StepRow doneEmpty(SetupStep::tools, StepState::done(""));
    EXPECT_EQ(doneEmpty.wordsLabel(), nullptr);
    EXPECT_EQ(doneEmpty.symbolView()->symbol(), QStringLiteral("checkmark.circle.fill"));

    StepRow failed(SetupStep::machine, StepState::failed("The Linux machine did not start. Press Try again."));
    ASSERT_NE(failed.wordsLabel(), nullptr);
    EXPECT_EQ(failed.wordsLabel()->colour(), SystemColour::red);
    // textInteractionFlags() is a set of flags, so the test masks out the one it needs and leaves
    // the label free to carry others.
    EXPECT_TRUE(failed.wordsLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

    // A warning keeps the quiet secondary colour, so red stays the mark of a failure.
    StepRow warned(SetupStep::machine, StepState::warning("Little room left"));
    EXPECT_EQ(warned.wordsLabel()->colour(), SystemColour::secondary);
}

} // namespace
} // namespace vesk

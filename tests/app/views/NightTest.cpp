/*
 * Checks the colour table, the choice between the light and the dark look, and widgets painted in
 * both. The look comes from the first source that decides: one forced on the window, then the
 * VESK_APPEARANCE variable, then the brightness of the desktop palette. The palette and the
 * variable belong to the whole process, so the tests that change them share a fixture that puts
 * them back.
 */
#include "tests/app/support/screens/Screens.h"
#include "tests/app/views/ViewTesting.h"
#include "app/views/Appearance.h"
#include "app/views/Card.h"
#include "app/views/Night.h"
#include "app/views/PageTitle.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vesk {
namespace {

using testing::near;

// The expected values must be in lower case with six digits, because they are compared as text
// with what QColor::name() returns.
struct ColourCase {
    const char* name;
    Night::Colour colour;
    const char* light;
    const char* dark;
};

TEST(Night, EveryColourHasItsLightAndDarkValue) {
    const ColourCase cases[] = {
        {"window", Night::window, "#f6f7fb", "#141b36"},
        {"row", Night::row, "#ffffff", "#1b2447"},
        {"separator", Night::separator, "#dfe3ee", "#2b3561"},
        {"ink", Night::ink, "#121a33", "#eef1fb"},
        {"soft", Night::soft, "#3a4361", "#c1c8e0"},
        {"mute", Night::mute, "#5d6684", "#a3abc8"},
        {"accent", Night::accent, "#a8520a", "#ffb547"},
        {"onAccent", Night::onAccent, "#ffffff", "#1b1203"},
        {"good", Night::good, "#1d6b4f", "#7fe0b4"},
        {"needs", Night::needs, "#b3261e", "#ff8f7e"},
        {"danger", Night::danger, "#9b1c1c", "#ff8f7e"},
        {"skyTop", Night::skyTop, "#050a1f", "#050a1f"},
        {"skyBottom", Night::skyBottom, "#3a3577", "#3a3577"},
        {"ridge 0", Night::ridges[0], "#2a3474", "#2a3474"},
        {"ridge 1", Night::ridges[1], "#1b2460", "#1b2460"},
        {"ridge 2", Night::ridges[2], "#111a48", "#111a48"},
        {"lit", Night::lit, "#ffc768", "#ffc768"},
        {"unlit", Night::unlit, "#c7b8ff", "#c7b8ff"},
        {"green", Night::green, "#2fa84f", "#2fa84f"},
        {"blue", Night::blue, "#1a7cf0", "#1a7cf0"},
        {"indigo", Night::indigo, "#5856d6", "#5856d6"},
        {"orange", Night::orange, "#d97700", "#d97700"},
        {"teal", Night::teal, "#1f9bb5", "#1f9bb5"},
        {"pink", Night::pink, "#e5395f", "#e5395f"},
        {"graphite", Night::graphite, "#6e6e78", "#6e6e78"},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.colour.in(Night::Look::light).name().toStdString(), c.light);
        EXPECT_EQ(c.colour.in(Night::Look::dark).name().toStdString(), c.dark);
        // The name leaves out the alpha channel, so opacity needs its own check.
        EXPECT_EQ(c.colour.in(Night::Look::light).alpha(), 255);
        EXPECT_EQ(c.colour.in(Night::Look::dark).alpha(), 255);
    }
}

TEST(Appearance, OnlyDarkReadsDark) {
    struct NameCase {
        const char* name;
        Night::Look look;
    };
    // The match is exact and case-sensitive: "Dark", an empty name and an unknown name all read as
    // light.
    const NameCase cases[] = {{"dark", Night::Look::dark},
                              {"light", Night::Look::light},
                              {"", Night::Look::light},
                              {"Dark", Night::Look::light},
                              {"high-contrast", Night::Look::light}};
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Appearance::lookNamed(QString::fromUtf8(c.name)), c.look);
        // Accent differs between the two looks, so a wrong look would show up here as a wrong
        // colour.
        EXPECT_EQ(Night::accent.in(Appearance::lookNamed(QString::fromUtf8(c.name))),
                  Night::accent.in(c.look));
    }
}

// Restores the application palette and the environment after a test that changes them.
class AppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPalette_ = QApplication::palette();
        savedEnv_ = qgetenv("VESK_APPEARANCE");
        // qgetenv returns an empty value both for an unset variable and for one set to nothing, so
        // this flag keeps the two apart for TearDown.
        hadEnv_ = qEnvironmentVariableIsSet("VESK_APPEARANCE");
        // Cleared only after it has been saved, so that a value set on the machine running the
        // tests cannot decide the look.
        qunsetenv("VESK_APPEARANCE");
    }
    void TearDown() override {
        QApplication::setPalette(savedPalette_);
        if (hadEnv_) {
            qputenv("VESK_APPEARANCE", savedEnv_);
        } else {
            qunsetenv("VESK_APPEARANCE");
        }
    }

    // Stands in for a change of desktop theme: the current palette is copied and only its window
    // colour replaced.
    static void setSystemWindow(QColor colour) {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, colour);
        QApplication::setPalette(palette);
    }

private:
    QPalette savedPalette_;
    QByteArray savedEnv_;
    bool hadEnv_ = false;
};

TEST_F(AppearanceTest, ForcedLookBeatsEnvironmentWhichBeatsTheDesktopPalette) {
    QWidget window;
    // The look is asked of the child throughout, so a look forced on the window has to be found by
    // way of the parent.
    auto* child = new QWidget(&window);

    setSystemWindow(QColor("#202020"));
    EXPECT_EQ(Appearance::look(child), Night::Look::dark);
    setSystemWindow(QColor("#f0f0f0"));
    EXPECT_EQ(Appearance::look(child), Night::Look::light);

    // The palette is still light from the step above, so a dark answer can only come from the
    // variable.
    qputenv("VESK_APPEARANCE", "dark");
    EXPECT_EQ(Appearance::look(child), Night::Look::dark);
    qputenv("VESK_APPEARANCE", "sepia");
    EXPECT_EQ(Appearance::look(child), Night::Look::light);

    // The variable still holds "sepia", which reads as light, so dark here shows the forced look
    // winning.
    Appearance::force(&window, Night::Look::dark);
    EXPECT_EQ(Appearance::look(child), Night::Look::dark);
    EXPECT_EQ(window.palette().color(QPalette::Window), Night::window.in(Night::Look::dark));
    // Passing no look lifts the forced one. The window's palette is filled again at once, with the
    // look that now applies.
    Appearance::force(&window, std::nullopt);
    EXPECT_EQ(Appearance::look(child), Night::Look::light);
    EXPECT_EQ(window.palette().color(QPalette::Window), Night::window.in(Night::Look::light));
}

TEST_F(AppearanceTest, ATrackedWindowFollowsTheDesktopPalette) {
    setSystemWindow(QColor("#f0f0f0"));
    Appearance appearance;
    QWidget window;
    appearance.track(&window);
    EXPECT_EQ(window.palette().color(QPalette::Window), Night::window.in(Night::Look::light));
    // No call is made on the appearance or the window after this change; the tracked window has to
    // pick up the new palette by itself.
    setSystemWindow(QColor("#181818"));
    EXPECT_EQ(window.palette().color(QPalette::Window), Night::window.in(Night::Look::dark));
    EXPECT_EQ(window.palette().color(QPalette::Text), Night::ink.in(Night::Look::dark));
}

TEST_F(AppearanceTest, AWidgetDrawnLightRedrawsDarkWithoutBeingRebuilt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    // Adding the card to the layout makes it a child of the window, which deletes it. The title
    // below is handled the same way.
    auto* card = new Card;
    card->setMinimumSize(200, 80);
    layout->addWidget(card);
    auto* title = new PageTitle(QStringLiteral("Meet Vesk"));
    layout->addWidget(title);

    // The same window is rendered for each look, so a colour that a widget fixed when it was built
    // would show up in the second picture.
    const QImage light = Screens::render(window, Night::Look::light);
    const QImage dark = Screens::render(window, Night::Look::dark);
    // The card begins at the 20 pixel margin and is at least 200 by 80, so (120, 60) is inside it
    // even if the layout makes it larger.
    const QPoint inside(20 + 100, 20 + 40);
    EXPECT_TRUE(near(light.pixelColor(inside), Night::row.in(Night::Look::light))) << light.pixelColor(inside);
    EXPECT_TRUE(near(dark.pixelColor(inside), Night::row.in(Night::Look::dark))) << dark.pixelColor(inside);
    // The point (5, 5) lies in the margin, where the window's own background shows.
    EXPECT_TRUE(near(dark.pixelColor(5, 5), Night::window.in(Night::Look::dark))) << dark.pixelColor(5, 5);
    // Text takes its colour when it is drawn.
    EXPECT_EQ(title->palette().color(QPalette::WindowText), Night::ink.in(Night::Look::dark));
    // Going back to light shows that the change works in both directions.
    Screens::render(window, Night::Look::light);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), Night::ink.in(Night::Look::light));
}

} // namespace
} // namespace vesk

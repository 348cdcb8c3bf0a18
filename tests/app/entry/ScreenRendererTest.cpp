/*
 * Checks how the renderer's shots are listed, staged, framed and written as pictures. The fixture
 * prepares the sample Mac once and takes the list; a test then stages shots, which changes the
 * shared model and user defaults and returns a view built from them. Since the next staging
 * overwrites that state, a test reads the model before it stages another shot. One test walks the
 * whole list in drawing order to show that no shot inherits the state of the one before it.
 */
#include "app/entry/ScreenRenderer.h"

#include "app/entry/SamplePage.h"
#include "app/entry/ShotViews.h"
#include "app/model/AppModel.h"
#include "app/views/Night.h"
#include "app/views/NightScene.h"
#include "app/views/RoomPage.h"
#include "app/views/StepDots.h"
#include "core/host/HostCheck.h"
#include "core/setup/NativeWords.h"
#include "core/setup/PublicName.h"
#include "tests/app/entry/ToolModeDriving.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace vesk {
namespace {

using ScreenRenderer::Shot;

// Every text a widget tree shows: labels and buttons.
QString textsOf(const QWidget& root) {
    // findChildren() goes down the whole tree without asking what is visible, so text in hidden
    // widgets is included. Finding a text here shows that it was built, not that it can be seen.
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        texts << label->text();
    }
    for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        texts << button->text();
    }
    return texts.join(QLatin1Char('\n'));
}

class ScreenRendererTest : public ::testing::Test {
protected:
    ScreenRendererTest() {
        // The facts have to be filled in before make() and prepare() run. prepare() replaces some
        // of them with sample values and keeps others, such as this name.
        world.models.macFacts->facts.userName = "pat";
        world.models.macFacts->facts.appPath = "/Applications/Vesk for Mac.app";
        context = &world.make();
        QCoro::Task<ScreenRenderer::Start> preparing = ScreenRenderer::prepare(*context);
        test::runToEnd(preparing);
        start = test::valueOf(preparing);
        // Taken after prepare() has finished, so the shots are listed for the sample Mac.
        list = ScreenRenderer::shots(*context);
    }

    // Looks a shot up by name and throws if there is none, so a misspelt name fails the test with
    // that name in the message. The reference points into the list, which must not change while it
    // is used.
    const Shot& shot(const char* name) const {
        for (const Shot& s : list) {
            if (s.name == QLatin1String(name)) {
                return s;
            }
        }
        throw std::runtime_error(name);
    }
    // The caller owns the view. A test that ignores the result destroys the view at once, while
    // the model keeps the state that was staged.
    std::unique_ptr<QWidget> stage(const char* name) {
        return std::unique_ptr<QWidget>(ScreenRenderer::stage(*context, shot(name), start));
    }

    test::ViewWorld world;
    AppContext* context = nullptr;
    ScreenRenderer::Start start;
    std::vector<Shot> list;
};

TEST_F(ScreenRendererTest, TheSampleMacIsSetUpOnceFromWhatWasRead) {
    AppModel& model = context->model;
    ASSERT_TRUE(model.facts());
    // 16 × 1024³ bytes. This and the processor count come from the sample, the user name below
    // from the facts the fixture set.
    EXPECT_EQ(model.facts()->memoryBytes, 17179869184u);
    EXPECT_EQ(model.facts()->cpuCount, 8);
    EXPECT_EQ(model.facts()->macOSMajor, 15) << "no Mac version here: the sample one";
    EXPECT_EQ(model.facts()->userName, "pat") << "the rest as read";
    EXPECT_TRUE(HostCheck::canContinue(model.checks()));
    EXPECT_EQ(start.computerKind, ComputerKind::dedicated);
    EXPECT_EQ(start.size, model.room(ComputerKind::dedicated).recommended);
    EXPECT_EQ(model.relayAddress(), "https://amber-heron." + std::string(ChosenName::domain));
    EXPECT_EQ(model.localAddress(), "192.168.1.23") << "no address here";
    EXPECT_EQ(model.desired().setupKind, SetupKind::connected);
}

TEST_F(ScreenRendererTest, ThirtyShotsInTheirOrderAndSizes) {
    QStringList names;
    for (const Shot& s : list) {
        names << s.name;
    }
    // The order matters beyond this comparison: the loop below judges each shot by its position.
    EXPECT_EQ(names, (QStringList{"welcome",
                                  "checking",
                                  "checking-done",
                                  "room",
                                  "room-shared",
                                  "kind",
                                  "you",
                                  "starting",
                                  "email",
                                  "email-wrong",
                                  "born",
                                  "brain",
                                  "brain-no-credit",
                                  "plan",
                                  "plan-openai-code",
                                  "plan-skip",
                                  "address",
                                  "address-taken",
                                  "address-free",
                                  "address-pending",
                                  "address-working",
                                  "address-failed",
                                  "ready",
                                  "menu",
                                  "settings-general",
                                  "settings-updates",
                                  "settings-backup",
                                  "settings-management",
                                  "settings-debug",
                                  "remove"}));
    ASSERT_EQ(list.size(), 30u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The first eight shots, "welcome" to "starting", come before setup. The first 23, up to
        // "ready", belong to a step; the other seven are the menu, the five settings tabs and the
        // removal, which have none.
        EXPECT_EQ(list[i].beforeSetup, i < 8) << list[i].name.toStdString();
        EXPECT_EQ(list[i].step.has_value(), i < 23) << list[i].name.toStdString();
    }
    EXPECT_EQ(shot("checking-done").height, 1000);
    EXPECT_EQ(shot("plan-skip").height, 900);
    EXPECT_EQ(shot("remove").height, 640);
    EXPECT_EQ(ScreenRenderer::widthOf(shot("menu")), 320);
    EXPECT_EQ(shot("menu").height, 560);
    EXPECT_EQ(ScreenRenderer::widthOf(shot("settings-general")), 720);
    // This shot has no step of its own name and is drawn under the step before it.
    EXPECT_EQ(shot("starting").step, NativeStep::you);
}

// Each shot staged in drawing order, as the run does, without pictures: what the model and the
// user defaults hold for it, and that its view is built.
TEST_F(ScreenRendererTest, EachShotSetsItsOwnStateAndNoneLeaksIntoTheNext) {
    AppModel& model = context->model;
    for (const Shot& s : list) {
        SCOPED_TRACE(s.name.toStdString());
        // The view is destroyed at the end of each turn, so what could reach the next shot is the
        // model and the user defaults.
        std::unique_ptr<QWidget> view(ScreenRenderer::stage(*context, s, start));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(model.desired().setupDone, !s.beforeSetup);
        // Checked in both directions: on for the one debug shot, and off again for "remove", which
        // follows it.
        EXPECT_EQ(context->defaults.boolValue(QStringLiteral("debugDetails")),
                  s.name == QLatin1String("settings-debug"));
        if (s.step) {
            auto* page = qobject_cast<ScreenRenderer::Page*>(view.get());
            ASSERT_NE(page, nullptr);
            // The dots must be planned from the shot's own step, not from the step in the model,
            // which stays at "plan" for all of these shots.
            EXPECT_EQ(page->dots()->plan(), StepDotsPlan::of(*s.step, SetupKind::connected));
        }
        if (s.name == QLatin1String("starting")) {
            // The waiting answers belong to this shot alone. "email" comes right after it and must
            // find none.
            EXPECT_EQ(model.waitingYou(),
                      (std::map<std::string, std::string>{{"first_name", "Robin"}}));
        } else {
            EXPECT_EQ(model.waitingYou(), std::nullopt);
        }
        const bool problemShot =
            s.name == QLatin1String("email-wrong") || s.name == QLatin1String("brain-no-credit");
        EXPECT_EQ(model.setupProblem().has_value(), problemShot);
        // "kind" follows "room-shared" and has to find the dedicated computer again.
        EXPECT_EQ(model.desired().computerKind, s.name == QLatin1String("room-shared")
                                                    ? ComputerKind::shared
                                                    : ComputerKind::dedicated);
        if (s.name.startsWith(QLatin1String("settings-"))) {
            // mid(9) drops the nine characters of "settings-", so "settings-updates" expects the
            // tab "updates".
            EXPECT_EQ(context->defaults.string(QStringLiteral("settingsTab")), s.name.mid(9));
        }
        // Shots without a step show the app after setup, so the sample has to be finished for
        // them.
        if (!s.step) {
            ASSERT_TRUE(model.setup());
            EXPECT_TRUE(model.setup()->done.value_or(false));
            EXPECT_EQ(model.setup()->step, "done");
            EXPECT_EQ(model.firstRun().which, FirstRunState::Case::done);
        } else {
            ASSERT_TRUE(model.setup());
            EXPECT_EQ(model.setup()->step, "plan") << "the sample, fresh for each shot";
        }
    }
    // "room-shared" sets another size on the way; after the whole list the model must be back at
    // the one it started with.
    EXPECT_EQ(model.size(), start.size);
}

TEST_F(ScreenRendererTest, PreparationsShowTheirSampleStates) {
    AppModel& model = context->model;
    // The view is not kept here or below: what counts is the state that staging leaves in the
    // model.
    stage("room-shared");
    EXPECT_EQ(model.size(), model.room(ComputerKind::shared).recommended);

    stage("plan-openai-code");
    ASSERT_TRUE(model.setup() && model.setup()->plan);
    EXPECT_EQ(model.setup()->plan->state, "waiting_for_code");
    EXPECT_EQ(model.setup()->keys->at("openai"), "ok");

    stage("address-pending");
    // The two are emptied in different ways: the address is absent, while the hostname is an empty
    // text.
    EXPECT_EQ(model.setup()->address, std::nullopt);
    EXPECT_EQ(model.setup()->hostname, "");

    stage("address-working");
    ASSERT_TRUE(model.nameWait());
    EXPECT_EQ(model.nameWait()->host, "robin." + std::string(ChosenName::domain));
    // The phase depends on the time given. The same moment is used again for the failed shot, so
    // the change from working to failed comes from what was staged and not from a later clock.
    const double now = model.environment().clock->now();
    EXPECT_EQ(model.nameWait()->phase(model.setup(), now).which, NameWait::Phase::Case::working);

    stage("address-failed");
    EXPECT_EQ(model.nameWait()->phase(model.setup(), now).which, NameWait::Phase::Case::failed);

    stage("brain-no-credit");
    EXPECT_EQ(model.setup()->keys->at("anthropic"), "no_credit");
}

TEST_F(ScreenRendererTest, TheFrameShowsTheStepsProgressOverTheContent) {
    EXPECT_DOUBLE_EQ(ScreenRenderer::Page::progress(NativeStep::welcome), 0.1);
    EXPECT_DOUBLE_EQ(ScreenRenderer::Page::progress(NativeStep::ready), 1.0);
    // Two steps may share a value, so progress is not a plain count of steps.
    EXPECT_DOUBLE_EQ(ScreenRenderer::Page::progress(NativeStep::email),
                     ScreenRenderer::Page::progress(NativeStep::you));
    std::unique_ptr<QWidget> view = stage("room");
    auto* page = qobject_cast<ScreenRenderer::Page*>(view.get());
    ASSERT_NE(page, nullptr);
    EXPECT_NE(qobject_cast<RoomPage*>(page->content()), nullptr);
    // Rendered for its effect on the page: the positions below are read after it has been laid out
    // at a width of 720. The picture itself is not examined.
    QImage picture = Screens::render(*page, Night::Look::dark, 720);
    EXPECT_EQ(page->scene()->height(), 140);
    EXPECT_EQ(page->content()->x(), 28);
    // The content begins 28 below the scene, which is 140 high, so at 168.
    EXPECT_EQ(page->content()->y(), 140 + 28);
    EXPECT_EQ(page->dots()->x(), 14);
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the edge. The dots
    // end at 126, which leaves 14 below them in the scene.
    EXPECT_EQ(page->dots()->geometry().bottom() + 1, 140 - 14);
    EXPECT_DOUBLE_EQ(page->scene()->progress(), 0.3);
}

TEST_F(ScreenRendererTest, APictureIsTheViewAtItsSizeInTheWantedLook) {
    const QDir folder(world.folder.path());
    for (const char* name : {"room", "menu", "remove"}) {
        SCOPED_TRACE(name);
        const Shot& s = shot(name);
        const QString light = folder.filePath(QString::fromUtf8(name) + "-light.png");
        const QString dark = folder.filePath(QString::fromUtf8(name) + "-dark.png");
        // A fresh view is staged for each look and passed to write() directly, with the shot's own
        // width and height.
        ScreenRenderer::write(ScreenRenderer::stage(*context, s, start), ScreenRenderer::widthOf(s),
                              s.height, false, light, 0.05);
        ScreenRenderer::write(ScreenRenderer::stage(*context, s, start), ScreenRenderer::widthOf(s),
                              s.height, true, dark, 0.05);
        const QImage lightPicture(light);
        const QImage darkPicture(dark);
        EXPECT_EQ(lightPicture.size(), QSize(ScreenRenderer::widthOf(s), s.height));
        EXPECT_EQ(darkPicture.size(), lightPicture.size());
        EXPECT_NE(lightPicture, darkPicture);
        // The bottom left pixel lies outside the content, so it must have the window colour of the
        // wanted look. That shows the background reaches the full height of the picture and
        // follows the look.
        const QPoint corner(0, s.height - 1);
        EXPECT_EQ(lightPicture.pixelColor(corner).rgb(),
                  Night::window.in(Night::Look::light).rgb());
        EXPECT_EQ(darkPicture.pixelColor(corner).rgb(), Night::window.in(Night::Look::dark).rgb());
        // Kept with the other pictures for people to look at.
        QDir().mkpath(Screens::folder());
        // QFile::copy() does not overwrite, so a picture from an earlier run has to be removed
        // first or it would stay.
        QFile::remove(Screens::folder() + "/renderer-" + QString::fromUtf8(name) + "-light.png");
        QFile::remove(Screens::folder() + "/renderer-" + QString::fromUtf8(name) + "-dark.png");
        QFile::copy(light,
                    Screens::folder() + "/renderer-" + QString::fromUtf8(name) + "-light.png");
        QFile::copy(dark, Screens::folder() + "/renderer-" + QString::fromUtf8(name) + "-dark.png");
    }
}

// What the special shots must hold.
TEST_F(ScreenRendererTest, BrainNoCreditShowsTheNoticeAndCheckAgain) {
    std::unique_ptr<QWidget> view = stage("brain-no-credit");
    const QString texts = textsOf(*view);
    EXPECT_TRUE(texts.contains(QStringLiteral("has no credit yet"))) << texts.toStdString();
    // Case is ignored for this text only, so the button may be capitalised in another way; the
    // notice above must match exactly.
    EXPECT_TRUE(texts.contains(QStringLiteral("Check Again"), Qt::CaseInsensitive));
}

TEST_F(ScreenRendererTest, SettingsShowTheDebugTabOnlyForItsShot) {
    for (const char* name : {"settings-general", "settings-debug"}) {
        std::unique_ptr<QWidget> view = stage(name);
        int tabs = 0;
        for (const QWidget* child : view->findChildren<QWidget*>()) {
            // Compares the class name as text, namespace included, so renaming the class makes the
            // count 0. Each match adds 1, as true converts to 1.
            tabs += QLatin1String(child->metaObject()->className()) ==
                    QLatin1String("vesk::SettingsTabButton");
        }
        EXPECT_EQ(tabs, QLatin1String(name) == QLatin1String("settings-debug") ? 5 : 4) << name;
    }
}

TEST_F(ScreenRendererTest, PlanSkipShowsItsConfirmation) {
    // The skip question's own button shows only in the shot that opens the question.
    const auto showsSkipButton = [](const QWidget& view) {
        // The text is read with its length, so it does not have to end in a zero.
        const QString title = QString::fromUtf8(NativeWords::skipButton.data(),
                                                qsizetype(NativeWords::skipButton.size()));
        for (const QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
            // The staged view is never shown, so isVisible() would be false for each button.
            // isVisibleTo() tells whether the button would appear with the view, which leaves out
            // one that exists but is hidden.
            if (button->text() == title && button->isVisibleTo(&view)) {
                return true;
            }
        }
        return false;
    };
    // Both views exist when they are checked, so staging the second must not open the question in
    // the first.
    std::unique_ptr<QWidget> plain = stage("plan");
    std::unique_ptr<QWidget> skip = stage("plan-skip");
    EXPECT_FALSE(showsSkipButton(*plain));
    EXPECT_TRUE(showsSkipButton(*skip));
}

} // namespace
} // namespace vesk

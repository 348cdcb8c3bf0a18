/*
 * Walks the real setup window through its pages and has each drawn light and dark. Steps, checks
 * and leftovers are put into the model by hand, and the window chooses its page from them or from
 * a click, which the tests assert before they draw. The pictures follow one after another in the
 * same window, so a guide or setting opened for one is closed again before the next.
 */
#include "app/model/AppModel.h"
#include "app/views/CheckLine.h"
#include "app/views/CheckingPage.h"
#include "app/views/Motion.h"
#include "app/views/SetupAssistant.h"
#include "app/views/WelcomePage.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QPushButton>

#include "tests/support/SoundMac.h"

#include <gtest/gtest.h>

// The setup window on each page of the machine's part of setup, drawn light and dark into the
// build folder's screens/, for people to look at.
namespace vesk {
namespace {

// A sound Mac with one thing to put right, which gives the "power" line of the checking page the
// button that opens its guide.
HostFacts mac() {
    HostFacts facts = test::soundMac();
    facts.restartsAfterPowerFailure = false;
    return facts;
}

// The sizes must match and the pictures must differ: a page that ignored the look would give two
// equal pictures.
void expectFollowsLook(const Screens::Pair& pair) {
    EXPECT_EQ(pair.light.size(), pair.dark.size());
    EXPECT_EQ(pair.light.width(), 720);
    EXPECT_GE(pair.light.height(), 600);
    EXPECT_NE(pair.light, pair.dark);
}

class AssistantPictures : public ::testing::Test {
protected:
    AssistantPictures() { Motion::setInstant(true); }

    AppContext& make() {
        // The same facts go to the reader and, below, straight into the model, so checks that run
        // again when the window opens find the same Mac.
        world.models.macFacts->facts = mac();
        AppContext& c = world.make();
        AppModelAccess access(c.model);
        access.facts(mac());
        return c;
    }

    // Opens the window as the app does; the checks it starts run to their end.
    void open(SetupAssistant& assistant) {
        assistant.setAttribute(Qt::WA_DontShowOnScreen);
        assistant.show();
        // Without this the checks started by show() could end later and overwrite what a test puts
        // into the model.
        test::settle(world.context().model);
    }

    test::ViewWorld world;
};

TEST_F(AssistantPictures, WelcomeCheckingAndRoom) {
    AppContext& c = make();
    AppModelAccess access(c.model);
    SetupAssistant assistant(c);
    open(assistant);
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-welcome"), 720));

    qobject_cast<WelcomePage*>(assistant.pageWidget())->nextButton()->click();
    ASSERT_EQ(assistant.page(), AssistantPage::checking);
    // Opening the window already ran the checks to their end, so the results are emptied again to
    // draw the page as it waits for them.
    access.checks({});
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-checking-waiting"), 720));

    access.checks(HostCheck::run(mac()));
    auto* checking = qobject_cast<CheckingPage*>(assistant.pageWidget());
    // Cancelled before the grab, so the picture does not catch the lines while they are still
    // ticking in.
    checking->tickIn()->cancel();
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-checking-done"), 720));
    checking->line(QStringLiteral("power"))->button()->click();
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-checking-guide"), 720));
    // The same button closes the guide again, so the debug picture is drawn without it.
    checking->line(QStringLiteral("power"))->button()->click();
    world.defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), true);
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-checking-debug"), 720));
    // Switched back so that the room page is drawn without debug details.
    world.defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), false);

    checking->continueButton()->click();
    ASSERT_EQ(assistant.page(), AssistantPage::room);
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-room"), 720));
}

TEST_F(AssistantPictures, WelcomeBackWithAKeptCopy) {
    AppContext& c = make();
    AppModelAccess access(c.model);
    const std::filesystem::path folder = KeptData(c.model.paths()).root() / "20261216-201400";
    // The copy's folder and manifest are on disk before the window is built, so that it finds them
    // when it opens.
    std::filesystem::create_directories(folder);
    KeptData::Manifest manifest;
    manifest.savedAt = 1797452040;
    KeptData::writeManifest(manifest, folder);
    DesiredState wiped = c.model.desired();
    // The same time as the manifest's savedAt: the copy was saved at the moment of the wipe.
    wiped.wipedAt = 1797452040;
    access.desired(wiped);
    SetupAssistant assistant(c);
    open(assistant);
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-welcome-back"), 720));
}

TEST_F(AssistantPictures, SettingUpInItsStates) {
    AppContext& c = make();
    AppModelAccess access(c.model);
    access.step(SetupStep::check, StepState::done("Ready"));
    access.step(SetupStep::tools, StepState::done("Installed"));
    access.step(SetupStep::machine, StepState::running("Making the Linux machine"));
    // While the install runs without a failure the frame shows the kind page; the setting-up
    // page itself is drawn inside the frame for each state below.
    SetupAssistant assistant(c);
    open(assistant);
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-kind"), 720));

    access.bootItem(BootItem::State::switchedOff);
    access.step(SetupStep::machine, StepState::done("Made"));
    // The failed step is what brings the window from the kind page to the setting-up page, as the
    // assertion below checks.
    access.step(SetupStep::boot,
                StepState::failed("Vesk is switched off in Login Items, so it cannot start when "
                                  "this Mac starts."));
    ASSERT_EQ(assistant.page(), AssistantPage::settingUp);
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-settingup-stopped"), 720));

    world.defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), true);
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-settingup-debug"), 720));
    world.defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), false);

    // The failure is cleared and the next step runs, which alone would bring back the kind page;
    // the volumes found left over keep the window on the setting-up page.
    access.step(SetupStep::boot, StepState::done("On"));
    access.step(SetupStep::stack, StepState::running("Starting the containers"));
    access.leftover(Leftover::Found::volumes({"vesk_db"}));
    ASSERT_EQ(assistant.page(), AssistantPage::settingUp);
    expectFollowsLook(Screens::grab(assistant, QStringLiteral("setup-settingup-leftover"), 720));
}

} // namespace
} // namespace vesk

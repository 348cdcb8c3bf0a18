/*
 * Drives the setup assistant's pages against an AppModel built by a ViewWorld, whose clock, admin
 * prompt, Mac facts and defaults are under the test's control. State goes in either by
 * AppModelAccess, which writes straight into the model, or by clicks on a page's own buttons; the
 * tests then read back widgets, recorded events and calls. Work that runs as a coroutine moves on
 * when the test calls settle, and timed steps also need the clock to be advanced. The tests begin
 * with the reveal timer alone, go on to single pages, and end with the whole window leading from
 * page to page.
 */
#include "app/model/AppModel.h"
#include "app/views/AmberButton.h"
#include "app/views/CheckLine.h"
#include "app/views/CheckingPage.h"
#include "app/views/ChecksList.h"
#include "app/views/DebugDetailsToggle.h"
#include "app/views/FileVaultChoiceView.h"
#include "app/views/KeptChoices.h"
#include "app/views/LinuxRows.h"
#include "app/views/LogsView.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/NightScene.h"
#include "app/views/PageTitle.h"
#include "app/views/RoomPage.h"
#include "app/views/SettingUpPage.h"
#include "app/views/SetupAssistant.h"
#include "app/views/Spinner.h"
#include "app/views/StepDots.h"
#include "app/views/StepRow.h"
#include "app/views/WalkthroughPanel.h"
#include "app/views/WelcomePage.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/SetupInterfaceServer.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include "tests/support/SoundMac.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Level = CheckResult::Level;
// The shift is done in 64 bits because memory sizes outgrow a 32-bit int: 2 * gib is
// 2,147,483,648, one more than such an int can hold.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// A Mac that passes every check.
HostFacts goodMac() {
    // Returned by value, so a test can spoil one field of its own copy, such as
    // restartsAfterPowerFailure, and get exactly the warning it wants.
    HostFacts facts = test::soundMac();
    return facts;
}

QString debugKey() {
    // data() passes on no length, so the key constant has to end in a null character for this
    // conversion to stop at the right place.
    return QString::fromUtf8(AppWords::debugDetailsKey.data());
}

// GoogleTest builds a new fixture for each test, so no test sees another's model or defaults. The
// tests call world.make() before checksOf, which needs the context, and set up files or defaults
// ahead of make() where the model should find them from the start.
class AssistantViews : public ::testing::Test {
protected:
    // Without animations a page has its final look as soon as a call returns, so the tests can
    // read it at once. The setting is static, not part of the world; the frame test has no fixture
    // and makes the same call itself.
    AssistantViews() { Motion::setInstant(true); }

    // The model's checks judged from these facts, as the check step leaves them.
    void checksOf(const HostFacts& facts) {
        // Facts and checks come from the same HostFacts, so the model does not end up with results
        // that were judged from another Mac. Tests call this again with changed facts to have the
        // open page judge anew.
        AppModelAccess access(world.context().model);
        access.facts(facts);
        access.checks(HostCheck::run(facts));
    }

    // Declared in the fixture, so it outlives the pages, which are locals of the test body and
    // refer to its context.
    test::ViewWorld world;
};

// ---- the tick-in ----

struct FakeWaits {
    // Waits that were asked for but have not ended, oldest first: the length in milliseconds and
    // what to do at the end. No real time passes; a test ends a wait by calling fire().
    std::vector<std::pair<int, std::function<void()>>> pending;
    TickIn::Wait wait() {
        // The function holds a bare pointer to this object, so a FakeWaits has to outlive each
        // TickIn that uses it. The test declares it first, and locals are destroyed in reverse
        // order.
        return [this](int ms, std::function<void()> done) {
            pending.emplace_back(ms, std::move(done));
        };
    }
    void fire() {
        // The entry is taken out before it is called, because its callback asks for the next wait
        // and so pushes onto the same vector. Calling it in place could leave it running from
        // moved memory. There must be a pending wait: front() of an empty vector is undefined.
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        next.second();
    }
};

// Follows one TickIn through its whole life: a first reveal, more results, a clear, a restart in
// mid-reveal, and one that is created finished. With three lines the count goes 0, 1, 2, 3, with
// one wait of 280 ms before each step, 840 ms in all.
TEST(TickIn, RevealsOneLineAWaitApartAndShowsTheRestAtOnceWhenStartedAgain) {
    FakeWaits waits;
    TickIn tick(0, waits.wait());
    QSignalSpy changes(&tick, &TickIn::tickedChanged);
    tick.start(true, 3);
    EXPECT_EQ(tick.ticked(), 0);
    for (int expected = 1; expected <= 3; ++expected) {
        // One wait at a time: the next is asked for when the last has ended, so the queue holds a
        // single entry in each round.
        ASSERT_EQ(waits.pending.size(), 1u);
        EXPECT_EQ(waits.pending[0].first, 280);
        waits.fire();
        EXPECT_EQ(tick.ticked(), expected);
        // takeFirst removes the signal, so each round looks at the oldest one not yet seen. Its
        // second argument is true for the changes seen during the reveal.
        EXPECT_TRUE(changes.takeFirst().at(1).toBool());
    }
    // After the third line nothing more is asked for, which is how the reveal comes to its end.
    EXPECT_TRUE(waits.pending.empty());
    EXPECT_FALSE(tick.revealing());

    // More results later show at once; none clears the lines.
    tick.start(true, 5);
    // The count jumps from 3 to 5 without a wait, since the first reveal is already over.
    EXPECT_EQ(tick.ticked(), 5);
    EXPECT_TRUE(waits.pending.empty());
    tick.start(false, 0);
    EXPECT_EQ(tick.ticked(), 0);

    // A new start in the middle of a reveal shows the rest at once; the old wait ends in nothing.
    tick.start(true, 9);
    waits.fire();
    EXPECT_EQ(tick.ticked(), 1);
    tick.start(true, 9);
    EXPECT_EQ(tick.ticked(), 9);
    // The restart does not take back the wait that was already running. It is still in the queue,
    // so its callback has to find out for itself that the reveal is over.
    ASSERT_EQ(waits.pending.size(), 1u);
    // Emptied here so that the check below speaks for the outdated wait alone and not for the
    // restart's own signal.
    changes.clear();
    waits.fire();
    EXPECT_EQ(tick.ticked(), 9);
    EXPECT_TRUE(changes.isEmpty());

    // Drawn done: everything shows from the first moment.
    TickIn drawn(99, waits.wait());
    drawn.start(true, 5);
    // The count stays at 99 although there are only five results: a count above the number of
    // lines is allowed and means that all of them show.
    EXPECT_EQ(drawn.ticked(), 99);
}

// ---- the checking page ----

TEST_F(AssistantViews, CheckingPageWaitsThenTicksInAndSumsUp) {
    // Takes one page from no results to a finished summary. The page is built before any checks
    // exist, so the arrival of results is itself part of what is tested.
    AppContext& c = world.make();
    int backs = 0;
    int nexts = 0;
    CheckingPage page(
        c, [&] { ++backs; }, [&] { ++nexts; });
    // With no results yet the page fills its column with five WaitingLine placeholders. They are
    // replaced when results arrive, so the count later goes from 5 to 9.
    ASSERT_EQ(page.rows().size(), 5);
    QStringList names;
    for (QWidget* row : page.rows()) {
        auto* waiting = qobject_cast<WaitingLine*>(row);
        ASSERT_NE(waiting, nullptr);
        names << waiting->name();
    }
    EXPECT_EQ(names, (QStringList{"macOS", "Memory", "Free disk space", "After a power failure",
                                  "Staying awake"}));
    EXPECT_EQ(page.rows()[0]->accessibleName(), QStringLiteral("macOS: checking"));
    EXPECT_EQ(page.title()->text(), QStringLiteral("Checking your Mac"));
    EXPECT_FALSE(page.continueButton()->isEnabled());
    EXPECT_EQ(page.fileVault(), nullptr);

    // Results arrive: nothing shows before its wait, the title holds until the last line.
    HostFacts facts = goodMac();
    // The one fact that is changed: a Mac that sleeps after 10 minutes gets the "sleep" warning,
    // and the other eight checks stay fine.
    facts.sleep.acSleepMinutes = 10;
    checksOf(facts);
    // All nine rows exist from the first moment of the reveal, but title and summary wait for its
    // end. That is why the old title is still expected here.
    EXPECT_TRUE(page.tickIn()->revealing());
    EXPECT_EQ(page.title()->text(), QStringLiteral("Checking your Mac"));
    EXPECT_EQ(page.rows().size(), 9);
    // Cancelling counts as reaching the end: the page goes on to its summed-up state at once,
    // without a real wait of 280 ms for each line.
    page.tickIn()->cancel();

    // One warning among eight fine: the summary, then the warning's line.
    EXPECT_EQ(page.title()->text(), QStringLiteral("Your Mac needs one thing from you"));
    ASSERT_EQ(page.rows().size(), 2);
    ASSERT_NE(page.showButton(), nullptr);
    EXPECT_NE(page.line(QStringLiteral("sleep")), nullptr);
    // A fine line cannot be looked up now, because the summary stands for all eight of them.
    EXPECT_EQ(page.line(QStringLiteral("macos")), nullptr);
    EXPECT_NE(page.fileVault(), nullptr);
    EXPECT_TRUE(qobject_cast<AmberButton*>(page.continueButton()));
    EXPECT_TRUE(page.continueButton()->isEnabled());
    EXPECT_TRUE(page.continueButton()->isDefault());
    page.showButton()->click();
    // Showing the fine checks swaps the summary for the lines it stood for: one warning and eight
    // fine make nine rows again.
    EXPECT_EQ(page.rows().size(), 9);

    // The debug switch lists every check under the FileVault choice.
    EXPECT_EQ(page.checksList(), nullptr);
    world.defaults.setBool(debugKey(), true);
    // The list is there without a settle in between, so the page has to answer the change of the
    // default directly.
    ASSERT_NE(page.checksList(), nullptr);
    world.defaults.setBool(debugKey(), false);
    EXPECT_EQ(page.checksList(), nullptr);

    page.backButton()->click();
    page.continueButton()->click();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(nexts, 1);
}

// Continue is amber and the default button only while nothing else on the page asks for attention.
// The test takes that away in two milder ways, which leave the button enabled, and then by a stop,
// which disables it.
TEST_F(AssistantViews, AnOpenGuideOrAFileVaultMismatchTakesTheDefaultFromContinue) {
    AppContext& c = world.make();
    HostFacts facts = goodMac();
    facts.restartsAfterPowerFailure = false;
    checksOf(facts);
    QSignalSpy opened(&c.events, &AppEvents::walkthroughOpened);
    // The last argument asks for a page that is already drawn done, so its lines can be used
    // without cancelling a reveal. The callbacks are empty because neither Back nor Continue is
    // clicked here.
    CheckingPage page(c, {}, {}, true);
    CheckLine* power = page.line(QStringLiteral("power"));
    ASSERT_NE(power, nullptr);
    ASSERT_NE(power->button(), nullptr);
    EXPECT_TRUE(qobject_cast<AmberButton*>(page.continueButton()));

    power->button()->click();
    EXPECT_EQ(page.openLine(), QStringLiteral("power"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), QStringLiteral("power"));
    // Losing the amber look and the default role does not block the person: the button below is
    // still enabled and can be clicked with the guide open.
    EXPECT_FALSE(qobject_cast<AmberButton*>(page.continueButton()));
    EXPECT_FALSE(page.continueButton()->isDefault());
    EXPECT_TRUE(page.continueButton()->isEnabled());
    // Asked for again after the toggle, so the test does not depend on the page keeping the same
    // widget for the line.
    power = page.line(QStringLiteral("power"));
    power->button()->click();
    EXPECT_FALSE(page.openLine().has_value());
    // Still one event: opening a guide is reported, closing it is not.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(qobject_cast<AmberButton*>(page.continueButton()));

    // The FileVault choice differs from the Mac: bordered, still enabled.
    c.model.chooseFileVault(FileVaultChoice::on);
    // Asserted first, because the Mac's own FileVault state comes from soundMac(). If it matched
    // the choice, the lines below would show nothing about a mismatch.
    ASSERT_TRUE(c.model.fileVaultNeedsChange());
    EXPECT_FALSE(qobject_cast<AmberButton*>(page.continueButton()));
    EXPECT_TRUE(page.continueButton()->isEnabled());

    // A stop keeps Continue off whatever else.
    facts.memoryBytes = 2 * gib;
    checksOf(facts);
    EXPECT_EQ(page.title()->text(), QStringLiteral("This Mac cannot run Vesk yet"));
    EXPECT_FALSE(page.continueButton()->isEnabled());
    EXPECT_TRUE(page.backButton()->isEnabled());
}

// Follows the fix button from the guide's panel through the page to the admin prompt and back. The
// answer is set before each click, since the prompt is answered while the model settles.
TEST_F(AssistantViews, FixItForMeRunsOnceAtATimeAndClosesTheGuideWhenItWorked) {
    AppContext& c = world.make();
    HostFacts facts = goodMac();
    facts.restartsAfterPowerFailure = false;
    checksOf(facts);
    // The last argument opens the power guide from the start, so its panel and fix button exist
    // without a click on the line.
    CheckingPage page(c, {}, {}, true, QStringLiteral("power"));
    CheckLine* power = page.line(QStringLiteral("power"));
    ASSERT_NE(power, nullptr);
    ASSERT_NE(power->panel(), nullptr);
    ASSERT_NE(power->panel()->fixButton(), nullptr);

    // A refused password: the words under the card, the guide stays open.
    world.models.admin->answer = AdminOutcome::cancelled();
    power->panel()->fixButton()->click();
    // The page counts as fixing as soon as the click returns, before the work has run. This is
    // what lets it turn away the second click below, so one run is recorded and not two.
    EXPECT_TRUE(page.fixing());
    power->panel()->fixButton()->click();
    test::settle(c.model);
    EXPECT_EQ(world.models.admin->runs().size(), 1u);
    EXPECT_FALSE(page.fixing());
    // The page itself is not shown in this test, so isVisible() would be false for any child.
    // isVisibleTo asks whether the label would show if the page did.
    EXPECT_TRUE(page.fixProblemLabel()->isVisibleTo(&page));
    EXPECT_EQ(page.fixProblemLabel()->text().toStdString(), AppModel::cancelledSentence);
    EXPECT_EQ(page.openLine(), QStringLiteral("power"));

    // It works: the words go and the guide closes.
    world.models.admin->answer = AdminOutcome::ok();
    // The line, its panel and the button are all looked up again, since the refused run may have
    // changed the page's widgets.
    page.line(QStringLiteral("power"))->panel()->fixButton()->click();
    test::settle(c.model);
    // The record of runs goes on from the refused one, so two means that this click started
    // exactly one more.
    EXPECT_EQ(world.models.admin->runs().size(), 2u);
    EXPECT_FALSE(page.fixProblemLabel()->isVisibleTo(&page));
    EXPECT_FALSE(page.openLine().has_value());
}

// ---- the welcome page ----

TEST_F(AssistantViews, WelcomeGreetsOrWelcomesBackWithTheWaitingCopy) {
    // Two things decide the words and the offer: whether the desired state says the data was
    // wiped, and whether a kept copy lies on disk. The test goes through neither, the wipe alone,
    // both, and finally a setup that is done.
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    int nexts = 0;
    WelcomePage first(c, [&] { ++nexts; });
    EXPECT_EQ(first.title()->text(), QStringLiteral("Meet Vesk, your own AI"));
    EXPECT_EQ(first.title()->font().pixelSize(), 30);
    EXPECT_EQ(first.bringBack(), nullptr);
    EXPECT_EQ(first.nextButton()->text(), QStringLiteral("Set Up Vesk"));
    EXPECT_TRUE(first.nextButton()->isDefault());
    first.nextButton()->click();
    EXPECT_EQ(nexts, 1);

    // After a wipe that kept nothing.
    DesiredState wiped = c.model.desired();
    wiped.wipedAt = 1'717'200'000;
    access.desired(wiped);
    // The same page object as above, not a new one: an open page follows the model's desired
    // state.
    EXPECT_EQ(first.title()->text(), QStringLiteral("Welcome back"));
    EXPECT_EQ(first.nextButton()->text(), QStringLiteral("Start Vesk"));
    EXPECT_EQ(first.bringBack(), nullptr);

    // After a wipe that kept the data.
    const std::filesystem::path folder = KeptData(c.model.paths()).root() / "20261216-201400";
    // A folder under the kept data's root with a manifest in it is enough to be offered, even if
    // the manifest holds just its defaults. A second page is built afterwards, so the test does
    // not rely on an open page noticing a change on disk.
    std::filesystem::create_directories(folder);
    KeptData::writeManifest(KeptData::Manifest{}, folder);
    WelcomePage back(c, {});
    EXPECT_EQ(back.title()->text(), QStringLiteral("Welcome back"));
    EXPECT_NE(back.bringBack(), nullptr);
    EXPECT_EQ(back.nextButton()->text(), QStringLiteral("Start Vesk"));

    // Once setup is done the wipe no longer counts.
    wiped.setupDone = true;
    access.desired(wiped);
    // The folder is still on disk and wipedAt is still set; setupDone alone takes the offer away
    // and brings the first greeting back.
    EXPECT_EQ(back.bringBack(), nullptr);
    EXPECT_EQ(back.title()->text(), QStringLiteral("Meet Vesk, your own AI"));
}

// ---- the setting-up page ----

TEST_F(AssistantViews, SettingUpShowsWhatFailedAndWhatThePersonCanDo) {
    // Changes one piece of model state at a time and checks which parts of the page appear or go.
    // The page is not shown, so the tests ask isHidden(), which tells a widget's own state apart
    // from that of its window.
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    SettingUpPage page(c);
    EXPECT_EQ(page.title()->text(), QStringLiteral("Building Vesk's home on this Mac"));
    EXPECT_EQ(page.progress()->fraction(), 0);
    EXPECT_TRUE(page.tryAgainButton()->isHidden());
    EXPECT_TRUE(page.whatHappenedButton()->isHidden());
    EXPECT_TRUE(page.support()->isHidden());
    EXPECT_EQ(page.leftover(), nullptr);
    EXPECT_EQ(page.loginGuide(), nullptr);
    EXPECT_FALSE(page.closeNote()->isHidden());
    EXPECT_EQ(page.logs(), nullptr);

    // A leftover and nothing failed: only the choice.
    access.leftover(Leftover::Found::volumes({"vesk_db"}));
    // A leftover is a question for the person, not a failure, so neither the support row nor Try
    // Again comes with it.
    ASSERT_NE(page.leftover(), nullptr);
    EXPECT_TRUE(page.support()->isHidden());
    EXPECT_TRUE(page.tryAgainButton()->isHidden());
    access.leftover(std::nullopt);
    EXPECT_EQ(page.leftover(), nullptr);

    // The start-at-boot item was switched off: the Login Items guide, the support row, buttons.
    access.facts(goodMac());
    // The login guide needs this state as well as the failed step. The page has both once the next
    // line has run.
    access.bootItem(BootItem::State::switchedOff);
    access.step(SetupStep::boot, StepState::failed("Vesk may not start at boot."));
    EXPECT_EQ(page.title()->text(), QStringLiteral("Setup stopped"));
    EXPECT_EQ(page.line()->text(), QStringLiteral("Vesk may not start at boot."));
    EXPECT_NE(page.loginGuide(), nullptr);
    EXPECT_FALSE(page.support()->isHidden());
    EXPECT_FALSE(page.tryAgainButton()->isHidden());
    EXPECT_TRUE(page.tryAgainButton()->isDefault());
    // The boot step is still failed here. Only the item's state has changed, from switchedOff to
    // off, and that alone removes the guide.
    access.bootItem(BootItem::State::off);
    EXPECT_EQ(page.loginGuide(), nullptr);

    // Debug details: the six steps, waiting where they have no state, and the followed logs.
    world.defaults.setBool(debugKey(), true);
    ASSERT_EQ(page.stepRows().size(), 6);
    EXPECT_EQ(page.stepRows()[0]->objectName(), QStringLiteral("check"));
    EXPECT_EQ(page.stepRows()[5]->objectName(), QStringLiteral("signIn"));
    // No step but boot was given a state, so the row for the check step has to be drawn as waiting
    // and not be left out.
    EXPECT_EQ(page.stepRows()[0]->look(), StepRowLook::of(SetupStep::check, StepState::waiting()));
    ASSERT_NE(page.logs(), nullptr);
    EXPECT_TRUE(page.logs()->follow());
    EXPECT_EQ(page.logs()->height(), 220);
    EXPECT_TRUE(page.closeNote()->isHidden());
    world.defaults.setBool(debugKey(), false);
    EXPECT_EQ(page.logs(), nullptr);
    EXPECT_TRUE(page.stepRows().isEmpty());

    // "What happened?" opens the settings at the Debug tab with the details on.
    page.whatHappenedButton()->click();
    // The key was set to false above, so finding it true shows that the button itself turned the
    // details on.
    EXPECT_TRUE(world.defaults.boolValue(debugKey()));
    EXPECT_EQ(world.defaults.string(QStringLiteral("settingsTab")), QStringLiteral("debug"));
    // The list is compared as a whole: the settings open first, then the app is activated, and
    // nothing else is asked of the windows.
    EXPECT_EQ(world.windows.calls, (QStringList{"open settings", "activate"}));
}

// The page has to remember that its own repair is under way. The model's busy text can come and go
// in the meantime, and a button tied to that text alone would be enabled too early.
TEST_F(AssistantViews, TryAgainWaitsForTheRepairEvenWhenBusyClearsFirst) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    access.step(SetupStep::check, StepState::done("Ready"));
    access.step(SetupStep::tools, StepState::failed("The tools did not install."));
    // The tools take ten seconds and fail again; the other steps go through.
    access.standIn(SetupStep::tools, [this]() -> QCoro::Task<> {
        // This is the world's clock, so the ten seconds pass when the test advances it below.
        // Until then the repair stays unfinished for as long as the test needs.
        co_await world.models.clock->sleep(10);
        throw SetupError("The tools did not install.");
    });
    for (SetupStep step : {SetupStep::machine, SetupStep::boot, SetupStep::stack}) {
        access.standIn(step, [&access, step]() -> QCoro::Task<> {
            access.step(step, StepState::done("ok"));
            // Nothing is awaited here, so this statement is what makes the lambda a coroutine.
            // Without it the body would return no task.
            co_return;
        });
    }
    SettingUpPage page(c);
    ASSERT_TRUE(page.tryAgainButton()->isEnabled());
    page.tryAgainButton()->click();
    EXPECT_TRUE(page.working());
    EXPECT_FALSE(page.tryAgainButton()->isEnabled());
    // Runs the repair as far as the sleeping tools step, so that the busy text below changes in
    // the middle of it.
    test::settle(c.model);
    access.busy("Restarting Vesk");
    EXPECT_FALSE(page.tryAgainButton()->isEnabled());
    access.busy(std::nullopt);
    EXPECT_FALSE(page.tryAgainButton()->isEnabled());
    EXPECT_FALSE(page.support()->button()->isEnabled());

    world.models.clock->advance(10);
    test::settle(c.model);
    EXPECT_FALSE(page.working());
    EXPECT_EQ(page.title()->text(), QStringLiteral("Setup stopped"));
    EXPECT_TRUE(page.tryAgainButton()->isEnabled());
    EXPECT_TRUE(page.support()->button()->isEnabled());
}

// ---- the frame ----

TEST(AssistantFrame, TheFirstPagesLeadToTheInstallWhichStartsOnLeavingTheRoom) {
    // Goes through the window twice, as a first setup and after a wipe with a kept copy. It uses
    // no fixture because each round needs a ViewWorld of its own.
    Motion::setInstant(true);
    for (bool afterWipe : {false, true}) {
        SCOPED_TRACE(afterWipe);
        test::ViewWorld w;
        // Nothing is written into the model's checks here. Opening the window runs them, and they
        // read these facts.
        w.models.macFacts->facts = goodMac();
        AppContext& c = w.make();
        AppModelAccess access(c.model);
        if (afterWipe) {
            const std::filesystem::path folder =
                KeptData(c.model.paths()).root() / "20261216-201400";
            std::filesystem::create_directories(folder);
            KeptData::writeManifest(KeptData::Manifest{}, folder);
            DesiredState wiped = c.model.desired();
            wiped.wipedAt = 1'717'200'000;
            access.desired(wiped);
        }
        // The install's steps take long enough to watch.
        for (SetupStep step :
             {SetupStep::tools, SetupStep::machine, SetupStep::boot, SetupStep::stack}) {
            access.standIn(step, [&access, &w, step]() -> QCoro::Task<> {
                access.step(step, StepState::running("working"));
                co_await w.models.clock->sleep(60);
                access.step(step, StepState::done("ok"));
            });
        }

        SetupAssistant assistant(c);
        EXPECT_EQ(assistant.minimumHeight(), 600);
        EXPECT_EQ(assistant.width(), 720);
        // The window goes through showing and layout as usual, but nothing appears on the screen.
        assistant.setAttribute(Qt::WA_DontShowOnScreen);
        assistant.show();
        // Opening the window runs the checks; the checking page shows while they run.
        EXPECT_EQ(assistant.page(), AssistantPage::checking);
        // Lets the checks finish. With results in the model the window leaves the checking page
        // and shows the welcome page.
        test::settle(c.model);
        ASSERT_FALSE(c.model.checks().empty());
        EXPECT_EQ(assistant.page(), AssistantPage::welcome);
        EXPECT_EQ(assistant.scene()->height(), 200);
        EXPECT_DOUBLE_EQ(assistant.scene()->progress(), 0.1);
        EXPECT_EQ(assistant.dots()->plan().spoken(), QStringLiteral("Before setup"));

        // Return presses the welcome page's button.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Sent to the window and not to the button, so it is the window that has to pass Return on
        // to the page.
        QCoreApplication::sendEvent(&assistant, &enter);
        ASSERT_EQ(assistant.page(), AssistantPage::checking);
        EXPECT_EQ(assistant.scene()->height(), 110);
        auto* checking = qobject_cast<CheckingPage*>(assistant.pageWidget());
        ASSERT_NE(checking, nullptr);
        // The page starts afresh: the lines tick in again.
        EXPECT_TRUE(checking->tickIn()->revealing());
        checking->backButton()->click();
        ASSERT_EQ(assistant.page(), AssistantPage::welcome);
        qobject_cast<WelcomePage*>(assistant.pageWidget())->nextButton()->click();
        checking = qobject_cast<CheckingPage*>(assistant.pageWidget());
        ASSERT_NE(checking, nullptr);
        // Continue stays disabled during the reveal, so the reveal is ended first. The same is
        // needed after coming back from the room, because the page is then a new one.
        checking->tickIn()->cancel();
        ASSERT_TRUE(checking->continueButton()->isEnabled());
        checking->continueButton()->click();
        ASSERT_EQ(assistant.page(), AssistantPage::room);
        auto* room = qobject_cast<RoomPage*>(assistant.pageWidget());
        ASSERT_NE(room, nullptr);
        room->backButton()->click();
        EXPECT_EQ(assistant.page(), AssistantPage::checking);
        qobject_cast<CheckingPage*>(assistant.pageWidget())->tickIn()->cancel();
        qobject_cast<CheckingPage*>(assistant.pageWidget())->continueButton()->click();
        // Up to here the person has only looked around. The setup run must not start before the
        // room page's own button is clicked.
        EXPECT_FALSE(c.model.settingUp());
        qobject_cast<RoomPage*>(assistant.pageWidget())->nextButton()->click();

        // The kind page at once, and the setup run under way: after a wipe it brings the kept
        // copy back.
        EXPECT_EQ(assistant.page(), AssistantPage::kind);
        // chosen() is where the person has got to and page() is what the window shows. They agree
        // here, but a failed step below changes what is shown.
        EXPECT_EQ(assistant.chosen(), AssistantPage::kind);
        test::settle(c.model);
        EXPECT_TRUE(c.model.settingUp());
        EXPECT_EQ(c.model.steps().at(SetupStep::tools).which, StepState::Case::running);
        EXPECT_EQ(assistant.page(), AssistantPage::kind);
        EXPECT_EQ(c.model.restoreFrom().has_value(), afterWipe);

        // A failed step shows the setting-up page whatever was chosen.
        access.step(SetupStep::machine, StepState::failed("The Linux machine did not start."));
        EXPECT_EQ(assistant.page(), AssistantPage::settingUp);
        EXPECT_NE(qobject_cast<SettingUpPage*>(assistant.pageWidget()), nullptr);
        // The run goes to its end before the model goes: its steps wait on the model's clock.
        for (int round = 0; round < 8 && c.model.settingUp(); ++round) {
            w.models.clock->advance(60);
            test::settle(c.model);
        }
        EXPECT_FALSE(c.model.settingUp());
    }
}

// The assistant tells the stack "done" when its step changes to ready, and not merely because it
// is ready. The first window finds it ready already and sends nothing; the second sees it go from
// plan to ready and sends one request.
TEST_F(AssistantViews, TheStackTurningReadyFinishesSetupOnce) {
    test::SetupInterfaceServer stack;
    // Written before the model is made, so that it can find the test server's port. The path is
    // made relative because home.write takes one below the home folder.
    world.models.home.write(
        std::filesystem::relative(world.models.paths().stackEnv(), world.models.home.path()),
        "VESK_DB_PASSWORD=x\nVESK_PORT=" + std::to_string(stack.port()) + "\n", 0600);
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    access.setupCode(test::codeA);
    DesiredState done = c.model.desired();
    done.setupDone = true;
    done.setupKind = SetupKind::independent;
    access.desired(done);
    SetupState state;
    state.owner = true;
    state.step = "ready";
    access.setup(state);

    // Ready when the window opens is no change.
    auto opened = std::make_unique<SetupAssistant>(c);
    EXPECT_EQ(opened->page(), AssistantPage::ready);
    EXPECT_DOUBLE_EQ(opened->scene()->progress(), 1.0);
    EXPECT_EQ(opened->dots()->plan().count, 8);
    state.notice = "Almost there";
    // A new notice with the same step is a change of state but not a turn to ready, so no request
    // may follow.
    access.setup(state);
    test::settle(c.model);
    EXPECT_TRUE(stack.received("done").empty());
    // The first window goes before the second is built, so a request counted below can come from
    // just one window.
    opened.reset();

    SetupAssistant assistant(c);
    state.step = "plan";
    access.setup(state);
    EXPECT_EQ(assistant.page(), AssistantPage::plan);
    state.step = "ready";
    access.setup(state);
    // Ready a second time with other words: the request must not be sent again.
    state.notice = "Ready now";
    access.setup(state);
    test::settle(c.model);
    ASSERT_EQ(stack.received("done").size(), 1u);
    EXPECT_EQ(stack.received("done")[0].method, "POST");
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// Needs a page taller than its window, so two warnings and the full list of checks are put on it
// and the window is kept at its smallest size. The scrolling is then read from the scroll bar and
// from positions inside the viewport.
TEST_F(AssistantViews, TheFrameScrollsToAnOpenedGuideAndRefreshesWhenTheAppComesBack) {
    HostFacts facts = goodMac();
    facts.restartsAfterPowerFailure = false;
    facts.sleep.acSleepMinutes = 10;
    world.models.macFacts->facts = facts;
    // The list of every check makes the page longer than the window.
    world.defaults.setBool(debugKey(), true);
    AppContext& c = world.make();
    SetupAssistant assistant(c);
    assistant.setAttribute(Qt::WA_DontShowOnScreen);
    assistant.resize(SetupAssistant::windowWidth, SetupAssistant::windowMinimumHeight);
    assistant.show();
    test::settle(c.model);
    qobject_cast<WelcomePage*>(assistant.pageWidget())->nextButton()->click();
    auto* checking = qobject_cast<CheckingPage*>(assistant.pageWidget());
    ASSERT_NE(checking, nullptr);
    checking->tickIn()->cancel();
    // Layout changes are posted as events. They have to be handled before the scroll bar's range
    // fits the new content.
    QCoreApplication::processEvents();
    EXPECT_EQ(assistant.scrollArea()->verticalScrollBar()->value(), 0);

    // The window scrolls by a view's identity, its bottom edge at the bottom; the power line's
    // guide, unfolded while the column is scrolled down, brings the line back into sight.
    QScrollBar* bar = assistant.scrollArea()->verticalScrollBar();
    // If everything fitted in the window, nothing could scroll and the checks below would mean
    // little.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_FALSE(assistant.scrollTo(QStringLiteral("no-such-view")));
    bar->setValue(bar->maximum());
    checking->line(QStringLiteral("power"))->button()->click();
    test::settle(c.model);
    CheckLine* power = checking->line(QStringLiteral("power"));
    // In the viewport's coordinates y = 0 is the upper edge of what can be seen. The two checks on
    // this point therefore ask that the line lies wholly in sight, guide included.
    const QPoint top = power->mapTo(assistant.scrollArea()->viewport(), QPoint(0, 0));
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_GE(top.y(), 0);
    EXPECT_LE(top.y() + power->height(), assistant.scrollArea()->viewport()->height());
    // Folded again, so the FileVault part below starts without an open power guide.
    checking->line(QStringLiteral("power"))->button()->click();

    // A changed FileVault choice brings its guide into sight.
    bar->setValue(0);
    c.model.chooseFileVault(FileVaultChoice::on);
    test::settle(c.model);
    QWidget* guide = assistant.pageWidget()->findChild<QWidget*>(
        QString::fromUtf8(FileVaultChoiceView::guideIdentity));
    ASSERT_NE(guide, nullptr);
    // Scrolling puts the guide's lower edge exactly on the viewport's, so the test can ask for
    // equality and not just for the guide being visible.
    EXPECT_EQ(guide->mapTo(assistant.scrollArea()->viewport(), QPoint(0, guide->height())).y(),
              assistant.scrollArea()->viewport()->height());

    // Back in the app: the checks are read again.
    world.models.macFacts->facts.userName = "anna-again";
    // The signal is sent by hand, because the test cannot count on the system to activate it. The
    // changed user name shows that the facts were read anew.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    test::settle(c.model);
    EXPECT_EQ(c.model.facts()->userName, "anna-again");
}

} // namespace
} // namespace vesk

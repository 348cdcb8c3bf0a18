/*
 * Drives the whole app object on fakes and checks its windows, tool runs, links and ways of
 * quitting. A test stores a desired state, builds the app with make() and, where the launch
 * matters, runs start(); the delegate's hooks then write into the fixture's recorders instead of
 * ending the process. Results are read from those recorders, the open windows, the app log and the
 * stored state. The last tests hold a container restart in the runner, so that quitting is
 * confirmed while an operation is still running.
 */
#include "app/entry/VeskForMacApp.h"
#include "app/model/AppModel.h"
#include "app/views/AppEvents.h"
#include "app/views/Defaults.h"
#include "app/views/MenuView.h"
#include "app/views/Motion.h"
#include "core/setup/AppWords.h"
#include "core/supervision/DesiredState.h"
#include "tests/app/model/OperationWorld.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/screens/Screens.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vesk {
namespace {

using test::ModelWorld;

// The size is passed along because a string_view need not end in a null byte.
QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A file that cannot be opened gives an empty text, so a search in it fails the expectation
// instead of throwing.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The app object on fakes: a model in a temporary home on the scripted (or watching) runner,
// defaults in a temporary file, and the delegate's exits recorded instead of ending anything.
class AppObjectTest : public ::testing::Test {
protected:
    AppObjectTest() { Motion::setInstant(true); }
    // The app goes first, while the world and the folder it was built on still exist. Objects
    // handed to deleteLater wait for an event loop, which does not run here, so their deletion is
    // forced before the members go.
    ~AppObjectTest() override {
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Only writes the file in the temporary home, so it belongs before the make() whose app is to
    // find it.
    void desire(bool setupDone, DesiredState::Want want = DesiredState::Want::running) {
        DesiredState desired;
        desired.setupDone = setupDone;
        desired.want = want;
        desired.save(world.paths());
    }

    // Replaces the app with a new one on the same world and the same defaults file; the old one is
    // destroyed first, so the two never overlap. A reference from an earlier call is then dead.
    // The recorders keep their contents, so a test that builds twice clears them itself. The app
    // is built but not started.
    VeskForMacApp& make(QStringList arguments = {QStringLiteral("vesk-for-mac")}) {
        app.reset();
        AppDelegate::Hooks hooks;
        hooks.quit = [this] { ++quits; };
        hooks.exit = [this](int status) { exits << status; };
        hooks.measureCPU = [this](std::filesystem::path folder, AppContext&) -> QCoro::Task<> {
            tools << QStringLiteral("cpu ") + QString::fromStdString(folder.string());
            co_return;
        };
        hooks.renderScreens = [this](std::filesystem::path folder, AppContext&) -> QCoro::Task<> {
            tools << QStringLiteral("screens ") + QString::fromStdString(folder.string());
            co_return;
        };
        // Read at the moment the delegate asks, so a test can change the flag without building a
        // new app.
        hooks.relaunching = [this] { return relaunching; };
        app = std::make_unique<VeskForMacApp>(
            world.environment(), arguments, std::move(hooks),
            std::make_unique<Defaults>(folder.filePath(QStringLiteral("defaults.conf"))));
        test::settle(app->model());
        return *app;
    }

    // The events that the launch posts are delivered before the model is settled, so work they
    // begin is covered as well.
    void start() {
        app->start();
        QCoreApplication::processEvents();
        test::settle(app->model());
    }

    // Gives up after ten seconds without failing the test, so the caller must check the condition
    // again afterwards. The short sleep leaves time for other threads between two rounds of
    // events.
    void waitUntil(const std::function<bool()>& done) {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The role belongs to the box and not to the button, so the box is asked about each one. Null
    // when no button has the role.
    QPushButton* destructive(QMessageBox* box) {
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
                return qobject_cast<QPushButton*>(button);
            }
        }
        return nullptr;
    }

    ModelWorld world;
    QTemporaryDir folder;
    std::unique_ptr<VeskForMacApp> app;
    int quits = 0;
    QList<int> exits;
    QStringList tools;
    bool relaunching = false;
};

TEST_F(AppObjectTest, WindowsByIdentifier) {
    desire(false);
    VeskForMacApp& vesk = make();
    AppWindows& windows = vesk.windows();
    // Listens from before the start, so the setup window that the launch opens is counted too.
    QSignalSpy opened(&windows, &AppWindows::opened);
    start();
    // Before setup the label opens the setup window; with no tray the menu is a window too.
    EXPECT_EQ(windows.openIds(), QStringList{"setup"});
    EXPECT_EQ(windows.window("setup")->windowTitle(), "Set Up Vesk");
    EXPECT_TRUE(vesk.menuIsWindow());
    EXPECT_TRUE(vesk.menu().isVisible());
    EXPECT_EQ(vesk.menu().windowTitle(), "Vesk for Mac");

    windows.open("settings");
    QWidget* settings = windows.window("settings");
    windows.open("settings");
    // The same pointer shows that opening an open window builds no second one.
    EXPECT_EQ(windows.window("settings"), settings);
    EXPECT_EQ(settings->windowTitle(), "Vesk for Mac Settings");
    // The setup window was opened first, so this list is not in the order of opening.
    EXPECT_EQ(windows.openIds(), (QStringList{"settings", "setup"}));

    // Closing the setup window ends its view; opening it again builds a new one.
    windows.close("setup");
    EXPECT_EQ(windows.window("setup"), nullptr);
    windows.open("setup");
    // Setup at the launch, settings once, setup again: 3. The second request for the open settings
    // window adds nothing.
    EXPECT_EQ(opened.count(), 3);
    EXPECT_NE(windows.window("setup"), nullptr);

    windows.open("logs");
    QWidget* logs = windows.window("logs");
    EXPECT_EQ(logs->windowTitle(), "Vesk's logs");
    EXPECT_EQ(logs->size(), QSize(900, 560));
    // Qt holds a resize to the minimum size, so getting 700 by 400 back shows that the window can
    // be made smaller than it opens.
    logs->resize(700, 400);
    EXPECT_EQ(logs->size(), QSize(700, 400));
    EXPECT_LE(logs->minimumWidth(), 700);

    windows.open("wipe");
    QWidget* wipe = windows.window("wipe");
    EXPECT_EQ(wipe->windowTitle(), "Remove Vesk from This Mac");
    // Equal minimum and maximum fix the width at 560.
    EXPECT_EQ(wipe->minimumWidth(), 560);
    EXPECT_EQ(wipe->maximumWidth(), 560);

    windows.open("nothing");
    EXPECT_EQ(windows.window("nothing"), nullptr);

    // With every window closed the app and the model's look go on.
    world.installTools();
    for (const QString& id : windows.openIds()) {
        windows.close(id);
    }
    vesk.menu().close();
    // Closed windows still waiting for deletion go now, so the commands counted below cannot come
    // from their views.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(windows.openIds().isEmpty());
    // The count is taken before the fake clock moves; more commands after 5 seconds show that the
    // model still looks with no window open.
    const std::size_t before = world.fakeRunner->commands().size();
    world.clock->advance(5);
    test::settle(vesk.model());
    EXPECT_GT(world.fakeRunner->commands().size(), before);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(exits.isEmpty());
}

TEST_F(AppObjectTest, ToolModesOpenNoWindowAndEndWithStatusZero) {
    desire(false);
    const QString out = folder.filePath("out");
    make({"vesk-for-mac", "--render-screens", out, "--measure-cpu", out});
    start();
    EXPECT_TRUE(app->windows().openIds().isEmpty());
    EXPECT_FALSE(app->menu().isVisible());
    // Both asked for: only the CPU measure runs.
    EXPECT_EQ(tools, QStringList{"cpu " + out});
    EXPECT_EQ(exits, QList<int>{0});

    // The recorders outlive the app, so the first run's entries would otherwise show up in the
    // second run's lists.
    tools.clear();
    exits.clear();
    make({"vesk-for-mac", "--render-screens", out});
    start();
    EXPECT_EQ(tools, QStringList{"screens " + out});
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(app->windows().openIds().isEmpty());
}

TEST_F(AppObjectTest, ReopenAndLinks) {
    desire(false);
    make();
    start();
    // Attached after the start, so only the two reopen calls are counted. Each must ask for the
    // setup window again, although it is already open.
    QSignalSpy shown(&app->context().events, &AppEvents::showSetup);
    QSignalSpy raised(&app->windows(), &AppWindows::raised);
    app->delegate().reopen();
    app->delegate().reopen();
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(raised.count(), 2);

    // A foreign link between two good ones: it must be passed over without stopping the one after
    // it, and the later code must be the one that is kept.
    app->delegate().openLinks({"vesk-for-mac://install-code?code=FIRST111",
                               "https://example.invalid/",
                               "vesk-for-mac://install-code?code=LAST2222"});
    test::settle(app->model());
    EXPECT_NE(read(world.paths().stackEnv()).find("LAST2222"), std::string::npos);
    std::vector<std::string> lines;
    for (const std::string& line : world.appLog()) {
        // The install code itself must not reach the log, only the fact that one was kept.
        EXPECT_EQ(line.find("FIRST111"), std::string::npos);
        if (line.find("install code") != std::string::npos ||
            line.find("link") != std::string::npos) {
            // The first 12 characters are enough to tell a kept code from an ignored link, and
            // leave the rest of the wording free to change.
            lines.push_back(line.substr(0, 12));
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Kept an inst", "Ignored a li", "Kept an inst"}));
}

// Notes each window of the app that is raised, in order.
class RaiseOrder : public QObject {
public:
    // Installed on the application, this sees the events of every object, so the widget test must
    // come before the cast. Qt sends ZOrderChange to a widget whose place in the stack changes.
    // Returning false lets each event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ZOrderChange && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            raised << static_cast<QWidget*>(watched);
        }
        return false;
    }
    QList<QWidget*> raised;
};

TEST_F(AppObjectTest, OpenedAgainTheWindowBroughtForwardEndsOnTop) {
    desire(false);
    make();
    start();
    ASSERT_TRUE(app->menuIsWindow());
    QWidget* setup = app->windows().window("setup");
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(app->menu().isVisible());
    RaiseOrder order;
    // In place only around the reopen, so the raises of the launch are not noted; the events are
    // processed before it is removed, to catch raises that were queued.
    qApp->installEventFilter(&order);
    app->delegate().reopen();
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&order);
    ASSERT_FALSE(order.raised.isEmpty());
    EXPECT_TRUE(order.raised.contains(&app->menu())) << "the menu window shows too";
    EXPECT_EQ(order.raised.last(), setup) << "not the menu window over the setup window";
}

// The cases share one fixture, so each sets the count back to 0 and builds a new app from the
// state stored by then. None calls start(): a request to quit is answered without it.
TEST_F(AppObjectTest, QuitAsksOnlyForASetUpVesk) {
    // Before setup: at once, no question, nothing stopped.
    desire(false);
    make();
    app->delegate().requestQuit();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(app->delegate().quitQuestion(), nullptr);

    // Set up, and the desktop ends the session: at once, Vesk left running.
    quits = 0;
    desire(true);
    make();
    app->delegate().systemQuit();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(DesiredState::load(world.paths()).want, DesiredState::Want::running);

    // The self-update relaunches: at once.
    quits = 0;
    // A set-up Vesk is still stored here, so without this flag the request would bring up the
    // question.
    relaunching = true;
    make();
    app->delegate().requestQuit();
    EXPECT_EQ(quits, 1);
    relaunching = false;

    // Otherwise the person is asked; Return cancels, and the next request asks again.
    quits = 0;
    make();
    app->delegate().requestQuit();
    QMessageBox* question = app->delegate().quitQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), words(AppWords::quitQuestion));
    EXPECT_EQ(question->informativeText(), words(AppWords::quitMeans));
    EXPECT_EQ(question->icon(), QMessageBox::Warning);
    ASSERT_NE(destructive(question), nullptr);
    EXPECT_EQ(destructive(question)->text(), words(AppWords::quitButton));
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::Cancel));
    Screens::grab(*question, QStringLiteral("quit-question"));
    QTest::keyClick(question, Qt::Key_Return);
    // The answered question is deleted later, not at once, so the deletion is forced before the
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->delegate().quitQuestion(), nullptr);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(app->delegate().quitConfirmed());

    app->delegate().requestQuit();
    ASSERT_NE(app->delegate().quitQuestion(), nullptr);
    destructive(app->delegate().quitQuestion())->click();
    // The confirmation counts at once, but the quit is expected only after the model has settled,
    // because Vesk is stopped first.
    EXPECT_TRUE(app->delegate().quitConfirmed());
    test::settle(app->model());
    EXPECT_EQ(quits, 1);
    DesiredState stored = DesiredState::load(world.paths());
    EXPECT_EQ(stored.want, DesiredState::Want::stopped);
    EXPECT_TRUE(stored.stoppedByQuit);
}

// An operation that takes a while runs when the person confirms quitting.
class QuitWhileBusy : public AppObjectTest {
protected:
    // Leaves each test with a restart held half-way and quitting already confirmed. The order
    // matters: the watching runner goes into the world before make() takes its environment from
    // there, and the hold is set before the restart begins.
    void SetUp() override {
        watching = std::make_shared<test::WatchingRunner>(world.fakeRunner, world.paths());
        world.runner = watching;
        world.installTools();
        world.writeBootItem();
        desire(true);
        test::LookMac mac;
        mac.services = test::healthyServices;
        test::script(*world.fakeRunner, mac);
        make();
        // Removed after the app is built, so the log checked later begins with the restart.
        std::filesystem::remove(world.paths().appLog());
        watching->hold(" restart core");
        // A QCoro task starts without being awaited, so the setup goes on while the restart hangs
        // on its held command.
        [[maybe_unused]] QCoro::Task<> restart = app->model().restart("core");
        waitUntil([this] { return watching->holding(); });
        // The wait ends silently at its deadline; without this check the tests could confirm
        // quitting with nothing running.
        ASSERT_TRUE(watching->holding());
        app->delegate().requestQuit();
        ASSERT_NE(app->delegate().quitQuestion(), nullptr);
        destructive(app->delegate().quitQuestion())->click();
    }
    // Runs after a failed assertion too, so a command that is still held is let go before the app
    // is destroyed.
    void TearDown() override { watching->release(); }

    // The held operation ends; the app then stops Vesk and quits, once.
    void operationEndsAndTheAppQuits() {
        watching->release();
        waitUntil([this] {
            // The fake clock stands still by itself, so each round moves it on by a second for
            // whatever waits on it.
            world.clock->advance(1);
            test::settle(app->model());
            return quits > 0;
        });
        // Fails with 0 when the wait ran out, and with 2 or more when the app quit more than once.
        EXPECT_EQ(quits, 1);
    }

    std::shared_ptr<test::WatchingRunner> watching;
};

TEST_F(QuitWhileBusy, TheAppStaysUntilTheOperationEndsAndVeskIsStopped) {
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(app->delegate().stopping());
    // The wish to stop is not stored while the restart runs, although quitting is already
    // confirmed.
    EXPECT_EQ(DesiredState::load(world.paths()).want, DesiredState::Want::running);

    operationEndsAndTheAppQuits();
    std::vector<std::string> titles;
    for (const std::string& line : world.appLog()) {
        // The title is the text before the first colon, or the whole line when it has none.
        // Neighbouring lines with the same title count once, so the list shows the order of the
        // operations and not how much each one logged.
        const std::string title = line.substr(0, line.find(':'));
        if (titles.empty() || titles.back() != title) {
            titles.push_back(title);
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Restarting core", "Quit Vesk for Mac",
                                                "Stopping Vesk's containers",
                                                "Stopping the Linux machine"}));
    EXPECT_EQ(DesiredState::load(world.paths()).want, DesiredState::Want::stopped);
}

TEST_F(QuitWhileBusy, AFurtherRequestMeanwhileWaitsForTheStop) {
    EXPECT_EQ(quits, 0);
    // The Quit row or its key again while Vesk stops: no second question, no quit mid-stop.
    app->delegate().requestQuit();
    // Two more requests after the confirmed one, both before the held restart has ended.
    app->delegate().requestQuit();
    EXPECT_EQ(quits, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->delegate().quitQuestion(), nullptr);
    EXPECT_TRUE(app->delegate().stopping());

    operationEndsAndTheAppQuits();
    std::size_t stops = 0;
    for (const std::string& line : world.appLog()) {
        // Searching backwards from position 0 matches only at the start of the line, so a mention
        // further in does not count; each match adds 1.
        stops += line.rfind("Quit Vesk for Mac", 0) == 0;
    }
    EXPECT_EQ(stops, 1u);
    EXPECT_EQ(DesiredState::load(world.paths()).want, DesiredState::Want::stopped);
}

} // namespace
} // namespace vesk

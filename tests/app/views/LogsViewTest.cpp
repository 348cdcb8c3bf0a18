/*
 * Checks the log views from the inside out: the console's limits and scrolling, the follower that
 * feeds it, the view and window around them, and the address and status rows. Fake streams stand
 * in for running commands, and the follower's clock and visibility are plain values a test can
 * set, so time passes only when a test says so. Text travels from a fake's queue through the
 * follower's tick into the console. The last test draws the view and the rows as pictures.
 */
#include "app/views/LogsView.h"
#include "app/model/AppModel.h"
#include "app/views/AddressRow.h"
#include "app/views/LogConsole.h"
#include "app/views/LogFollower.h"
#include "app/views/SymbolView.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace vesk {
namespace {

// A console shown offscreen at a size where a few hundred lines need scrolling.
struct ShownConsole {
    LogConsole console;
    ShownConsole() {
        console.resize(600, 300);
        console.setAttribute(Qt::WA_DontShowOnScreen);
        // The base class is named because LogConsole has its own show, which takes text and hides
        // the one without arguments.
        console.QWidget::show();
    }
};

// Each line has its own number, so a text cut at the wrong place does not compare equal.
QString lines(int count, const QString& word = QStringLiteral("line")) {
    QString text;
    for (int i = 0; i < count; ++i) {
        text += word + QString::number(i) + QLatin1Char('\n');
    }
    return text;
}

TEST(LogConsole, KeepsTheLimitsAndThePlaceholder) {
    LogConsole console;
    EXPECT_TRUE(console.empty());
    // The placeholder is part of the plain text, so only empty() tells whether there is a log.
    // Appending nothing keeps it; the first real text takes its place instead of following it.
    EXPECT_EQ(console.toPlainText(), QStringLiteral("No log yet."));
    EXPECT_TRUE(console.isReadOnly());
    EXPECT_FALSE(console.isUndoRedoEnabled());
    EXPECT_EQ(console.accessibleName(), QStringLiteral("Log"));

    console.append(QString());
    EXPECT_TRUE(console.empty());
    console.append(QStringLiteral("first\n"));
    EXPECT_FALSE(console.empty());
    EXPECT_EQ(console.toPlainText(), QStringLiteral("first\n"));

    // show: the last 300,000 units, wherever the cut falls.
    QString big;
    for (int i = 0; big.size() < 500000; ++i) {
        // A line is 34 units long, 8 of them the number. The kept part starts at unit 200,000,
        // which is 12 units into a line, so the cut is seen to fall in the middle of one.
        big += QStringLiteral("%1 some words of a log line\n").arg(i, 8, 10, QLatin1Char('0'));
    }
    big.truncate(500000);
    console.show(big);
    EXPECT_EQ(console.toPlainText(), big.right(300000));

    // append crossing 400,000: cut just after the first line feed past the plain cut point.
    const QString base = lines(45000).left(399990);
    // Guards the sum below: 45,000 lines are more than enough to cut 399,990 units from.
    ASSERT_EQ(base.size(), 399990);
    console.show(base);
    // 17 units, which takes the text from 399,990 to 400,007, just over the limit. The plain cut
    // point is then 100,007, and the search for a line feed starts there.
    const QString added =
        QStringLiteral("bb\ncc\n") + QString(10, QLatin1Char('d')) + QLatin1Char('\n');
    console.append(added);
    const QString whole = base + added;
    const qsizetype lineFeed = whole.indexOf(QLatin1Char('\n'), whole.size() - 300000);
    EXPECT_EQ(console.toPlainText(), whole.mid(lineFeed + 1));
    // Fewer than 300,000 remain because the line feed that was found is itself dropped along with
    // what comes before it.
    EXPECT_LT(console.toPlainText().size(), 300000);

    // With no line feed in the kept part, at the plain cut point.
    console.show(QString(399990, QLatin1Char('a')));
    // 399,990 and 20 make 400,010. With no line feed to cut after, exactly 300,000 units stay, the
    // 20 new ones at their end.
    console.append(QString(20, QLatin1Char('z')));
    EXPECT_EQ(console.toPlainText().size(), 300000);

    console.show(QString());
    EXPECT_TRUE(console.empty());
    EXPECT_EQ(console.toPlainText(), QStringLiteral("No log yet."));
}

TEST(LogConsole, FollowsTheEndUnlessThePersonScrolledUpFar) {
    ShownConsole shown;
    LogConsole& console = shown.console;
    console.show(lines(400));
    QScrollBar* bar = console.verticalScrollBar();
    // Leaves room to scroll up in the cases below; without it a bar stuck at zero would pass as
    // being at the end.
    ASSERT_GT(bar->maximum(), 20);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The bar of a plain text edit counts lines, not points, so the distances below are divided by
    // this.
    const double line = console.fontMetrics().lineSpacing();

    const struct {
        double pointsUp;
        bool follows;
    } cases[] = {{100, false}, {30, true}, {0, true}};
    // Distances are in points and rounded down to whole lines. With a spacing of 15, 100 points
    // are 6 lines up and the place is kept, while 30 points are 2 lines up and still count as the
    // end. Each case starts from the maximum the last one left.
    for (const auto& c : cases) {
        bar->setValue(bar->maximum() - int(c.pointsUp / line));
        const int before = bar->value();
        console.append(lines(5, QStringLiteral("more")));
        if (c.follows) {
            EXPECT_EQ(bar->value(), bar->maximum()) << c.pointsUp;
        } else {
            EXPECT_EQ(bar->value(), before) << c.pointsUp;
            EXPECT_LT(bar->value(), bar->maximum());
        }
    }
}

// A stream the test feeds; it stays readable after the follower let go of it.
struct FakeStreams {
    // Shared by the test and the stream. The follower owns the stream and may destroy it, but this
    // stays alive through the list of made ones, so stopped can still be read.
    struct State {
        Command command;
        // What the coming takes give, one entry for each call. The flag in an entry tells of a
        // gap, after which its text replaces what is shown.
        std::deque<LogLines::Taken> takes;
        // Counts the calls, those that found nothing included, so a test can tell that nobody
        // asked.
        int taken = 0;
        bool ended = false;
        bool stopped = false;
    };
    std::vector<std::shared_ptr<State>> made;

    class Stream final : public LogFollower::Stream {
    public:
        explicit Stream(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool start() override { return true; }
        // An empty queue gives an empty result and not an error, as when a command has written
        // nothing new.
        LogLines::Taken take() override {
            ++state_->taken;
            if (state_->takes.empty()) {
                return {};
            }
            LogLines::Taken next = state_->takes.front();
            state_->takes.pop_front();
            return next;
        }
        bool ended() const override { return state_->ended; }
        void stop() override { state_->stopped = true; }

    private:
        std::shared_ptr<State> state_;
    };

    LogFollower::StreamMaker maker() {
        // The function keeps a pointer to this object, so the fakes must outlive the follower that
        // calls it.
        return [this](Command command, size_t limit) -> std::unique_ptr<LogFollower::Stream> {
            EXPECT_EQ(limit, 524288u);
            auto state = std::make_shared<State>();
            state->command = std::move(command);
            // Noted before the stream is handed over, so the list is in the order the follower
            // asked and its size is the number of streams started.
            made.push_back(state);
            return std::make_unique<Stream>(state);
        };
    }
};

struct FollowerRig {
    test::ViewWorld world;
    AppModel& model = world.make().model;
    ShownConsole shown;
    FakeStreams streams;
    qint64 now = 0;
    bool visible = true;
    // Declared last, so that it is built after all it refers to and destroyed before any of it.
    // The clock and visibility hooks read now and visible at each call, so a test just sets those
    // fields.
    LogFollower follower{model, shown.console,
                         LogFollower::Hooks{streams.maker(), [this] { return now; },
                                            [this] { return visible; }, false}};
    QString text() const { return shown.console.toPlainText(); }
};

TEST(LogFollower, TakesWhileVisibleReplacesOnAGapAndStartsAgainFromTheEnd) {
    FollowerRig rig;
    rig.follower.choose(QStringLiteral("app"), true);
    ASSERT_EQ(rig.streams.made.size(), 1u);
    auto first = rig.streams.made[0];
    // Argument 1 is how much of the existing log to begin with: 400 on the first start, and 0
    // further down when the stream is started again.
    EXPECT_EQ(first->command.arguments.at(1), "400");

    rig.follower.tick();
    EXPECT_EQ(rig.text(), QStringLiteral("No log yet."));

    // Each tick takes one entry. Two ticks give "a" and "b" one after the other; the third has the
    // gap flag and wipes them.
    first->takes = {{"a\n", false}, {"b\n", false}, {"fresh\n", true}};
    rig.follower.tick();
    rig.follower.tick();
    EXPECT_EQ(rig.text(), QStringLiteral("a\nb\n"));
    rig.follower.tick();
    EXPECT_EQ(rig.text(), QStringLiteral("fresh\n"));

    // Hidden: nothing taken.
    rig.visible = false;
    const int takenBefore = first->taken;
    first->takes = {{"while hidden\n", false}};
    rig.follower.tick();
    EXPECT_EQ(first->taken, takenBefore);

    // Ended: five seconds later the rest is appended, even hidden, and a new stream starts from
    // the end.
    first->ended = true;
    // The end is first noticed at 1000 milliseconds. At 5999 only 4999 have passed and nothing
    // happens; at 6000 the five seconds are full.
    rig.now = 1000;
    rig.follower.tick();
    rig.now = 5999;
    rig.follower.tick();
    EXPECT_EQ(rig.streams.made.size(), 1u);
    rig.now = 6000;
    rig.follower.tick();
    EXPECT_EQ(rig.text(), QStringLiteral("fresh\nwhile hidden\n"));
    EXPECT_TRUE(first->stopped);
    ASSERT_EQ(rig.streams.made.size(), 2u);
    std::vector<std::string> expected = first->command.arguments;
    // Starting from zero earlier lines keeps the text already shown from coming twice. The rest of
    // the command must stay the same.
    expected.at(1) = "0";
    EXPECT_EQ(rig.streams.made[1]->command.arguments, expected);
}

TEST(LogFollower, ChoosingAgainStopsTheOldStreamAtOnce) {
    FollowerRig rig;
    rig.follower.choose(QStringLiteral("hostd"), true);
    auto first = rig.streams.made.at(0);
    rig.follower.choose(QStringLiteral("app"), true);
    EXPECT_TRUE(first->stopped);
    auto second = rig.streams.made.at(1);
    EXPECT_FALSE(second->stopped);
    // The same source without following: the running stream is stopped and no new one is made, so
    // the count stays at two.
    rig.follower.choose(QStringLiteral("app"), false);
    EXPECT_TRUE(second->stopped);
    EXPECT_FALSE(rig.follower.following());
    EXPECT_EQ(rig.streams.made.size(), 2u);

    // A refused service name follows nothing.
    rig.follower.choose(QStringLiteral("-x"), true);
    EXPECT_FALSE(rig.follower.following());
    EXPECT_EQ(rig.text(), QStringLiteral("No log yet."));
}

TEST(LogFollower, ShowsASnapshotOnceAndDropsOneThatCameTooLate) {
    FollowerRig rig;
    const std::filesystem::path file = rig.model.paths().appLog();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "started\nlooked\n";
    rig.follower.choose(QStringLiteral("app"), false);
    // The file is read in the background, so the text is there only after settling. No stream is
    // made for a single look.
    test::settle(rig.model);
    EXPECT_EQ(rig.text(), QStringLiteral("started\nlooked\n"));
    EXPECT_TRUE(rig.streams.made.empty());

    // The containers' log is read off the main thread; a new choice meanwhile wins.
    rig.world.models.fakeRunner->when([](const Command&) { return true; },
                                      CommandResult{0, "web-1 | old\n", "", false});
    rig.follower.choose(QStringLiteral("all"), false);
    // Chosen before the first read is settled. Its result arrives for a source that is no longer
    // the current one and is dropped, which leaves the placeholder.
    rig.follower.choose(QStringLiteral("hostd"), true);
    test::settle(rig.model);
    EXPECT_EQ(rig.text(), QStringLiteral("No log yet."));
    // The same choice again, this time undisturbed, shows the text. So the earlier read was
    // dropped for being late and not because it gave nothing.
    rig.follower.choose(QStringLiteral("all"), false);
    test::settle(rig.model);
    EXPECT_EQ(rig.text(), QStringLiteral("web-1 | old\n"));
}

TEST(LogsView, OffersPlainSourcesAndRestartsOnlyAContainerWhenIdle) {
    test::ViewWorld world;
    AppContext& context = world.make();
    AppModelAccess access(context.model);
    Snapshot snapshot;
    snapshot.services.emplace_back("web", "", "running", "", "Up", 0);
    snapshot.services.emplace_back("-x", "", "running", "", "Up", 0);
    access.snapshot(snapshot);
    FakeStreams streams;
    LogsView view(context.model, context.desktop, true,
                  LogFollower::Hooks{streams.maker(), {}, {}, false});
    // Of the two services only "web" is offered, beside three entries that come from elsewhere;
    // "-x" is left out.
    EXPECT_EQ(view.picker()->count(), 4);
    EXPECT_EQ(view.picker()->itemText(1), QStringLiteral("web"));
    EXPECT_EQ(view.picker()->findData(QStringLiteral("-x")), -1);
    // The source chosen at the start is not a container, so there is nothing to restart.
    EXPECT_FALSE(view.restartButton()->isEnabled());

    // Nothing follows until the view is on screen, and it stops when it goes.
    EXPECT_TRUE(streams.made.empty());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    ASSERT_EQ(streams.made.size(), 1u);
    view.picker()->setCurrentIndex(1);
    // Qt sends activated only when a person picks an entry, not when the index is set by code, so
    // the test sends it itself.
    emit view.picker()->activated(1);
    EXPECT_EQ(view.source(), QStringLiteral("web"));
    EXPECT_TRUE(streams.made[0]->stopped);
    ASSERT_EQ(streams.made.size(), 2u);
    EXPECT_TRUE(view.restartButton()->isEnabled());
    // The work is named after another container, yet it locks the button for "web" too.
    access.busy("Restarting db");
    EXPECT_FALSE(view.restartButton()->isEnabled());
    access.busy(std::nullopt);
    EXPECT_TRUE(view.restartButton()->isEnabled());

    view.followSwitch()->setChecked(false);
    EXPECT_TRUE(streams.made[1]->stopped);
    // Turned on again so that a stream is running when the view is hidden; otherwise the next
    // check would only see the one stopped before.
    view.followSwitch()->setChecked(true);
    view.hide();
    EXPECT_TRUE(streams.made.back()->stopped);

    view.folderButton()->click();
    EXPECT_EQ(world.models.fileRevealer->revealed(),
              std::vector<std::filesystem::path>{context.model.paths().logs()});
}

TEST(LogsWindow, FollowsTheAppsLogWhileOpenAndStopsWhenClosed) {
    test::ViewWorld world;
    AppContext& context = world.make();
    LogsWindow window(context);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vesk's logs"));
    EXPECT_EQ(window.size(), QSize(900, 560));
    EXPECT_TRUE(window.view()->follow());
    EXPECT_FALSE(LogFollower::canBeSeen(*window.view()->console()));

    // Choosing a source before the window is open starts nothing; showing the window does.
    window.view()->setSource(QStringLiteral("app"));
    EXPECT_FALSE(window.view()->follower()->following());
    // Shown for real, without the offscreen attribute used elsewhere, because canBeSeen is asked
    // about a window that is exposed and then minimized.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(LogFollower::canBeSeen(*window.view()->console()));
    ASSERT_TRUE(window.view()->follower()->following());
    // No fake streams are passed to the window, so this is the command the follower uses by itself
    // for the app's log.
    EXPECT_EQ(window.view()->follower()->command()->executable, "/usr/bin/tail");

    window.showMinimized();
    EXPECT_FALSE(LogFollower::canBeSeen(*window.view()->console()));
    window.close();
    EXPECT_FALSE(window.view()->follower()->following());
}

TEST(AddressRow, CopiesTheWholeValueAndHasNoButtonWithoutOne) {
    test::ViewWorld world;
    AppContext& context = world.make();
    const QString address =
        QStringLiteral("https://pat-with-a-long-name.relay.vesk.invalid/and/a/long/path");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The address is optional. Without one the row has no copy button at all and shows the
    // fallback text given last.
    auto* row = new AddressRow(context.desktop, QStringLiteral("Public address"), address,
                               QStringLiteral("None"));
    auto* none = new AddressRow(context.desktop, QStringLiteral("Local address"), std::nullopt,
                                QStringLiteral("Not yet"));
    layout->addWidget(row);
    layout->addWidget(none);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    // Too narrow for the address, so it has to be shortened. Events are handled after showing so
    // that the layout has its final width.
    window.resize(200, 100);
    window.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(none->copyButton(), nullptr);
    EXPECT_EQ(none->shownValue(), QStringLiteral("Not yet"));
    ASSERT_NE(row->copyButton(), nullptr);
    EXPECT_EQ(row->copyButton()->toolTip(), QStringLiteral("Copy"));
    EXPECT_EQ(row->copyButton()->accessibleName(), QStringLiteral("Copy Public address"));
    // Shortened in the middle: both the scheme at the start and the last part of the path stay
    // readable.
    EXPECT_NE(row->shownValue(), address);
    EXPECT_TRUE(row->shownValue().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(row->shownValue().endsWith(QStringLiteral("path")));

    // Filled with other text first, so that a click that copied nothing could not pass. The whole
    // address must come out, not the shortened one.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    row->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
}

TEST(StatusRow, TickInGreenOrWarningInOrange) {
    StatusRow ok(QStringLiteral("web"), true, QStringLiteral("running"));
    // Symbol and colour are there as soon as the row is built; it is never shown here.
    EXPECT_EQ(ok.symbolView()->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(ok.symbolView()->colour(), SystemColour::green);
    StatusRow bad(QStringLiteral("db"), false, QStringLiteral("exited (1)"));
    EXPECT_EQ(bad.symbolView()->symbol(), QStringLiteral("exclamationmark.circle"));
    EXPECT_EQ(bad.symbolView()->colour(), SystemColour::orange);
}

TEST(Pictures, LogsWindowAndRows) {
    test::ViewWorld world;
    AppContext& context = world.make();
    AppModelAccess access(context.model);
    Snapshot snapshot;
    snapshot.services.emplace_back("web", "", "running", "", "Up", 0);
    access.snapshot(snapshot);
    FakeStreams streams;
    // Visibility is fixed to true, so the tick below takes its text whether or not the view can
    // really be seen.
    LogsView view(context.model, context.desktop, true,
                  LogFollower::Hooks{streams.maker(), {}, [] { return true; }, false});
    view.setMinimumHeight(420);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    ASSERT_EQ(streams.made.size(), 1u);
    // Filled only after showing the view, since the stream does not exist before. All three lines
    // are one take, so a single tick brings them in.
    streams.made[0]->takes = {
        {"2026-12-16T20:27:25Z web-1  | Listening on 0.0.0.0:8080\n"
         "2026-12-16T20:27:26Z db-1   | database system is ready to accept connections\n"
         "2026-12-16T20:27:30Z web-1  | GET /health 200 1ms\n",
         false}};
    view.follower()->tick();
    Screens::grab(view, QStringLiteral("logs-window"), 900);

    QWidget rows;
    auto* layout = new QVBoxLayout(&rows);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(
        new AddressRow(context.desktop, QStringLiteral("Public address"),
                       QStringLiteral("https://pat-with-a-long-name.relay.vesk.invalid/welcome"),
                       QStringLiteral("None")));
    layout->addWidget(new AddressRow(context.desktop, QStringLiteral("On this network"),
                                     std::nullopt, QStringLiteral("Not yet")));
    layout->addWidget(new StatusRow(QStringLiteral("web"), true, QStringLiteral("running")));
    layout->addWidget(new StatusRow(QStringLiteral("db"), false, QStringLiteral("exited (1)")));
    const Screens::Pair pair = Screens::grab(rows, QStringLiteral("address-and-status-rows"), 300);
    // Checked for the rows alone; the picture of the logs view is drawn and not compared.
    EXPECT_NE(pair.light, pair.dark);
}

} // namespace
} // namespace vesk

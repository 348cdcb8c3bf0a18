/*
 * Checks how AppModel's repeated look is timed and on which threads it runs: programs on a worker,
 * results on the main thread, the next look five seconds after the last one ended, and no more
 * looks once the model is dropped. The tests count looks by their info commands, because a look
 * with the tools installed starts with one. Time passes only through world.clock->advance(), and
 * make(false) hands the model over before its first look.
 */
#include "app/model/AppModel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace vesk {
namespace {

using test::FakeRunner;
using test::ModelWorld;

// Docker answers and lists the given services; every other command is left to the test.
void dockerAnswers(FakeRunner& runner, const std::string& services = "[]") {
    runner.when([](const Command& c) { return c.description().find(" info ") != std::string::npos; },
                FakeRunner::ok("27.0.1\n"));
    runner.when([](const Command& c) { return c.description().find(" ps --all") != std::string::npos; },
                FakeRunner::ok(services));
    // Memory and disk are in bytes: 8 * 1024^3 = 8589934592 and 80 * 1024^3 = 85899345920.
    runner.when([](const Command& c) { return c.description().find("colima status") != std::string::npos; },
                FakeRunner::ok(R"({"cpus":4,"memory":8589934592,"disk":85899345920})"));
}

std::size_t infoRuns(const FakeRunner& runner) {
    std::size_t count = 0;
    for (const std::string& line : runner.descriptions()) {
        // The comparison adds 1 for a matching line and 0 for another.
        count += line.find(" info ") != std::string::npos;
    }
    return count;
}

TEST(AppModelRuntimeTest, ProgramsRunOnAWorkerAndTheLookGoesOnOnTheMainThread) {
    ModelWorld world;
    world.installTools();
    // Written on the worker and read on the main thread, hence atomic.
    std::atomic<QThread*> ranOn{nullptr};
    world.fakeRunner->when(
        [&](const Command& c) {
            if (c.description().find(" info ") != std::string::npos) {
                // The matcher is called on the thread that runs the command, so this notes the
                // worker. The rule is added before dockerAnswers() because the first matching rule
                // serves a command.
                ranOn = QThread::currentThread();
                return true;
            }
            return false;
        },
        FakeRunner::ok("27.0.1\n"));
    dockerAnswers(*world.fakeRunner);
    AppModel& model = world.make(false);
    QThread* snapshotSetOn = nullptr;
    // Connected without a receiver object, the lambda runs directly on the thread that sends the
    // signal, which is the thread the test wants to know.
    QObject::connect(&model, &AppModel::snapshotChanged,
                     [&] { snapshotSetOn = QThread::currentThread(); });
    test::settle(model);

    // Without this a program that never ran would pass the next check, as null also differs from
    // the current thread.
    ASSERT_NE(ranOn.load(), nullptr);
    EXPECT_NE(ranOn.load(), QThread::currentThread());
    EXPECT_EQ(snapshotSetOn, QThread::currentThread());
    EXPECT_TRUE(model.snapshot().dockerReachable);
}

// The info runs add up like this: 1 at the start, still 1 at 4.9 seconds, 2 after the extra
// refresh, 3 at 5.0 seconds, then one for each of ten further intervals, which makes 13.
TEST(AppModelRuntimeTest, LooksComeFiveSecondsAfterThePreviousEndedAndExtraLooksDoNotMoveThem) {
    ModelWorld world;
    world.installTools();
    dockerAnswers(*world.fakeRunner);
    AppModel& model = world.make(false);
    // Nothing runs before the event loop does: whoever made the model sees its start values.
    EXPECT_EQ(infoRuns(*world.fakeRunner), 0u);
    test::settle(model);
    EXPECT_EQ(infoRuns(*world.fakeRunner), 1u);
    EXPECT_EQ(model.looks(), 1);

    world.clock->advance(4.9);
    EXPECT_EQ(infoRuns(*world.fakeRunner), 1u);
    // An operation's own look in between comes in addition.
    test::finish(model, model.refresh());
    EXPECT_EQ(infoRuns(*world.fakeRunner), 2u);
    world.clock->advance(0.1);
    EXPECT_EQ(infoRuns(*world.fakeRunner), 3u);
    world.clock->advance(5 * 10);
    EXPECT_EQ(infoRuns(*world.fakeRunner), 13u);
    EXPECT_EQ(model.looks(), 13);
}

TEST(AppModelRuntimeTest, ADroppedModelEndsItsLoopAlsoInTheMiddleOfALook) {
    ModelWorld world;
    world.installTools();
    dockerAnswers(*world.fakeRunner);
    world.make();
    ASSERT_EQ(infoRuns(*world.fakeRunner), 1u);
    world.drop();
    world.clock->advance(60);
    EXPECT_EQ(infoRuns(*world.fakeRunner), 1u);
    // A loop still going would be asleep on the clock here, waiting for its next look.
    EXPECT_EQ(world.clock->sleeping(), 0u);

    // Dropped while a program of its look still runs on a worker: the look ends without touching
    // the model when the program returns.
    std::atomic<bool> release{false};
    world.fakeRunner->when(
        [&](const Command& c) {
            if (c.description().find(" info ") == std::string::npos) {
                return false;
            }
            while (!release) {
                QThread::msleep(1);
            }
            return true;
        },
        FakeRunner::ok("27.0.1\n"));
    AppModel& model = world.make(false);
    QCoreApplication::processEvents();
    ASSERT_EQ(model.pendingOffWork(), 1);
    release = true;
    world.drop();
    world.clock->advance(60);
    EXPECT_EQ(world.clock->sleeping(), 0u);
}

TEST(AppModelRuntimeTest, ASecondIdenticalLookAnnouncesNothing) {
    ModelWorld world;
    world.installTools();
    dockerAnswers(*world.fakeRunner,
                  R"([{"Service":"core","Name":"vesk-core-1","State":"running","Health":"healthy"}])");
    AppModel& model = world.make();
    QSignalSpy anything(&model, &AppModel::snapshotChanged);
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = model.metaObject();
    // Starting at methodOffset() leaves out inherited signals, such as those of QObject.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal) {
            spies.push_back(std::make_unique<QSignalSpy>(&model, method));
        }
    }
    // Guards against a loop that finds no signals and so proves nothing. Adding a signal to
    // AppModel or removing one changes this number.
    ASSERT_EQ(spies.size(), 44u);
    world.clock->advance(5);
    // Shows that the second look did run; the silence of the spies means nothing otherwise.
    ASSERT_EQ(model.looks(), 2);
    for (const auto& spy : spies) {
        EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
    }
}

} // namespace
} // namespace vesk

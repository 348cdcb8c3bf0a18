#include "core/host/MacChip.h"
#include "core/stack/Stack.h"
#include "tests/app/model/OperationWorld.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::OperationWorld;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds the line an operation logs before a step. The command's own description is used, so the
// expected text follows the program's quoting and arguments.
std::string began(const std::string& title, const Command& command) {
    return title + ": " + command.description();
}

// What the operation meets at the lock file: nobody holding it, another holder who outlasts the
// wait, or a path that cannot be opened as a lock file. The operation is expected to run its steps
// in all three.
enum class Lock { free, heldPastTimeOut, unopenable };

TEST(OperationFrameTest, EachOperationLogsItsStepsSavesTheWishFirstAndLooksOnce) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(AppModel&)> operation;
        bool machineRunning;
        Lock lock;
        // Answers by a text of the command line; the rest answer 0.
        std::vector<std::pair<const char*, CommandResult>> answers;
        // The busy text expected while the operation runs; it has to be cleared again at the end.
        std::string busy;
        // The lines, given the home's paths.
        std::function<std::vector<std::string>(const Paths&)> lines;
        // What state.json wished for when the first step ran.
        const char* wantAtSteps;
    };
    auto start = [](AppModel& m) { return m.start(); };
    auto stop = [](AppModel& m) { return m.stop(); };
    auto up = [](const Paths& p) { return Stack(p).up(); };
    auto machine = [](const Paths& p) { return Machine(p, thisMac()); };
    // Start brings up the machine first, because the containers run inside it. Two steps with a
    // line before and a line after each make four lines.
    auto startLines = [=](const Paths& p) {
        return std::vector<std::string>{
            began("Starting the Linux machine", machine(p).start()),
            "Starting the Linux machine: done", began("Starting Vesk's containers", up(p)),
            "Starting Vesk's containers: done"};
    };
    // Stop goes the other way round: the containers are stopped while the machine they run in is
    // still up.
    auto stopLines = [=](const Paths& p) {
        return std::vector<std::string>{
            began("Stopping Vesk's containers", Stack(p).stop()),
            "Stopping Vesk's containers: done",
            began("Stopping the Linux machine", machine(p).stop()),
            "Stopping the Linux machine: done"};
    };
    // The blanks and the newline around the message are there on purpose: the log line is expected
    // to hold it trimmed, as "machine broke".
    const CommandResult boom = test::FakeRunner::fail(1, "  machine broke\n");
    const Case cases[] = {
        {"start, machine stopped", start, false, Lock::free, {}, "Starting Vesk", startLines,
         "running"},
        {"start, machine running", start, true, Lock::free, {}, "Starting Vesk",
         [=](const Paths& p) {
             // A machine already reported as running gets no start step and no line, so only the
             // two container lines remain.
             return std::vector<std::string>{began("Starting Vesk's containers", up(p)),
                                             "Starting Vesk's containers: done"};
         },
         "running"},
        {"start, colima missing", start, false, Lock::free,
         {{"colima", {127, "", "no such file", false}}}, "Starting Vesk",
         [=](const Paths& p) {
             // The answer for "colima" matches the status command too, so the status cannot be
             // read either and the machine counts as not running. The start step then logs exit
             // 127, and the containers are still tried.
             return std::vector<std::string>{
                 began("Starting the Linux machine", machine(p).start()),
                 "Starting the Linux machine: failed (exit 127) no such file",
                 began("Starting Vesk's containers", up(p)), "Starting Vesk's containers: done"};
         },
         "running"},
        {"start, the machine step fails", start, false, Lock::free, {{"colima start", boom}},
         "Starting Vesk",
         [=](const Paths& p) {
             // Here only "colima start" fails. A failed machine step does not end the operation;
             // the container step follows and logs its own result.
             return std::vector<std::string>{
                 began("Starting the Linux machine", machine(p).start()),
                 "Starting the Linux machine: failed (exit 1) machine broke",
                 began("Starting Vesk's containers", up(p)), "Starting Vesk's containers: done"};
         },
         "running"},
        {"stop, Docker silent", stop, true, Lock::free,
         {{"vesk stop", {1, "", "Cannot connect to the Docker daemon", false}}},
         "Stopping Vesk",
         [=](const Paths& p) {
             // A stop that cannot reach Docker still goes on to stop the machine, so a silent
             // Docker does not keep it running.
             return std::vector<std::string>{
                 began("Stopping Vesk's containers", Stack(p).stop()),
                 "Stopping Vesk's containers: failed (exit 1) Cannot connect to the Docker daemon",
                 began("Stopping the Linux machine", machine(p).stop()),
                 "Stopping the Linux machine: done"};
         },
         "stopped"},
        {"restart core", [](AppModel& m) { return m.restart("core"); }, true, Lock::free, {},
         "Restarting core",
         [](const Paths& p) {
             // A restart has a single step and does not touch the machine. The wish expected at
             // that step is "stopped", so a restart does not turn the wish to running.
             return std::vector<std::string>{began("Restarting core", Stack(p).restart("core")),
                                             "Restarting core: done"};
         },
         "stopped"},
        {"restart all", [](AppModel& m) { return m.restart(std::nullopt); }, true, Lock::free, {},
         "Restarting Vesk",
         [](const Paths& p) {
             return std::vector<std::string>{
                 began("Restarting Vesk's containers", Stack(p).restart(std::nullopt)),
                 "Restarting Vesk's containers: done"};
         },
         "stopped"},
        {"start, lock held past the time-out", start, false, Lock::heldPastTimeOut, {},
         "Starting Vesk", startLines, "running"},
        {"stop, lock file unopenable", stop, true, Lock::unopenable, {}, "Stopping Vesk",
         stopLines, "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationWorld o;
        test::FakeRunner& runner = o.runner();
        // The first rule that matches answers, so the order matters: the case's own answers, then
        // the machine status, then a general success. With the general rule first, neither the
        // failures nor the status would be seen.
        for (const auto& [text, answer] : c.answers) {
            std::string needle = text;
            // Holds its own copy of the text, because the runner keeps the rule beyond this pass
            // of the loop.
            runner.when([needle](const Command& command) { return test::mentions(command, needle.c_str()); },
                        answer);
        }
        runner.when([](const Command& command) { return test::mentions(command, "colima status"); },
                    c.machineRunning ? test::FakeRunner::ok(R"({"status":"Running","cpu":4})")
                                     : test::FakeRunner::fail(1, "not running"));
        runner.when([](const Command& command) {
            return test::mentions(command, "colima") || test::mentions(command, " compose ");
        },
                    test::FakeRunner::ok());
        AppModel& model = o.make();
        std::unique_ptr<FileLock> daemon;
        if (c.lock == Lock::heldPastTimeOut) {
            // Stands for another process that holds the change lock. It is kept in a variable
            // outside the branch so that the lock lasts through the operation.
            daemon = std::make_unique<FileLock>(o.world.paths().lockFile());
            ASSERT_TRUE(daemon->lock(0));
        } else if (c.lock == Lock::unopenable) {
            // A folder in place of the lock file makes opening it fail. The file has to go first,
            // since a folder cannot be made where a file exists.
            fs::remove(o.world.paths().lockFile());
            fs::create_directories(o.world.paths().lockFile());
        }
        std::vector<std::optional<std::string>> busy;
        // Records the text at each signal. The comparison below wants exactly two entries, the
        // title and then none, so a repeated or missing signal fails too.
        QObject::connect(&model, &AppModel::busyChanged, [&] { busy.push_back(model.busy()); });
        const std::int64_t looks = model.looks();
        // This local hides the function began for the rest of the loop body; the expected lines
        // were built by lambdas that still use the function.
        const double began = o.world.clock->now();

        test::finish(model, c.operation(model));

        EXPECT_EQ(o.log(), c.lines(o.world.paths()));
        EXPECT_EQ(busy, (std::vector<std::optional<std::string>>{c.busy, std::nullopt}));
        EXPECT_EQ(model.looks(), looks + 1);
        // The wish is on disk before the first step runs.
        const std::string first = c.lines(o.world.paths()).front();
        // Cuts the title off the first expected line: "Restarting core: docker ..." leaves the
        // command from "docker" on. The titles hold no colon of their own, so the first ": " is
        // the right place. The watching runner then tells what was wished for when that command
        // ran.
        std::vector<std::string> wants = o.watching->wantsAt(first.substr(first.find(": ") + 2));
        ASSERT_FALSE(wants.empty());
        EXPECT_EQ(wants.front(), c.wantAtSteps);
        if (c.lock == Lock::heldPastTimeOut) {
            // Shows that the operation waited the full time-out on the model's clock before it
            // went ahead without the lock.
            EXPECT_GE(o.world.clock->now() - began, AppModel::operationLockTimeout);
            // Must come before the check below, which would otherwise find this test's own lock
            // and blame the operation.
            daemon.reset();
        }
        // Left out for the unopenable case, where the path is a folder and no lock could be taken
        // by anyone.
        if (c.lock != Lock::unopenable) {
            FileLock after(o.world.paths().lockFile());
            EXPECT_TRUE(after.lock(0)) << "the operation kept the change lock";
        }
    }
}

TEST(OperationFrameTest, ASecondPressWhileTheFirstRunsDoesNothing) {
    OperationWorld o;
    o.runner().when([](const Command& c) { return test::mentions(c, "colima status"); },
                    test::FakeRunner::fail(1));
    o.runner().when([](const Command& c) { return test::mentions(c, "colima") || test::mentions(c, " compose "); },
                    test::FakeRunner::ok());
    AppModel& model = o.make();
    // A QCoro task starts running when it is called, not when it is awaited. The first start is
    // thus already under way and busy when the next two calls are made.
    QCoro::Task<> first = model.start();
    QCoro::Task<> second = model.start();
    QCoro::Task<> other = model.stop();
    test::finish(model, std::move(second));
    test::finish(model, std::move(other));
    test::finish(model, std::move(first));
    // Four lines are the two steps of one start. A second start or the stop would add lines, and a
    // stop that got through would also have changed the wish checked next.
    EXPECT_EQ(o.log().size(), 4u);
    EXPECT_EQ(model.desired().want, DesiredState::Want::running);
}

TEST(OperationFrameTest, ARestartOfANameThatIsNoServiceRunsNothing) {
    OperationWorld o;
    AppModel& model = o.make();
    const std::size_t before = o.runner().commands().size();
    for (const char* name : {"", "-v", "core;rm", "core worker", "../x", "--all"}) {
        SCOPED_TRACE(name);
        // Passed as a std::string, so that "" is a name to be refused. An absent name would mean a
        // restart of all the containers.
        test::finish(model, model.restart(std::string(name)));
    }
    EXPECT_EQ(o.runner().commands().size(), before);
    EXPECT_TRUE(o.log().empty());
    // Dashes, underscores, dots and digits are fine inside a name; the refused "-v" and "--all"
    // begin with a dash and could be taken for options.
    for (const char* name : {"core", "code-install", "worker_2", "a.b"}) {
        EXPECT_TRUE(AppModel::plainServiceName(name)) << name;
    }
}

// The real command lines, as the stand-in Mac's colima and docker take them.
TEST(OperationFrameTest, StartAndStopOnTheStandInMac) {
    test::ModelWorld world;
    test::StandInMac mac(world.home);
    // The machine is made but not running, so that start() has a machine step to do.
    mac.makeMachine({4, 8, 80}, false);
    world.installRelease();
    world.home.write(fs::relative(world.paths().stackEnv(), world.home.path()), "");
    // Real processes are started from here on. The runner is replaced before make() builds the
    // model.
    world.runner = std::make_shared<SystemRunner>();
    AppModel& model = world.make();
    // Removes whatever was logged while the model was made, so that the lines below come from
    // start() alone.
    fs::remove(world.paths().appLog());

    test::finish(model, model.start());
    EXPECT_TRUE(mac.machineRunning());
    std::vector<std::string> lines = world.appLog();
    // An assertion that ends the test, because the lines are then read by index.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Starting the Linux machine: colima start --activate=false --profile vesk");
    EXPECT_EQ(lines[1], "Starting the Linux machine: done");
    // The home's folders hold a blank, so their paths are quoted.
    EXPECT_EQ(lines[2], "Starting Vesk's containers: docker compose --file '" +
                            world.paths().stackFile().string() + "' --env-file '" +
                            world.paths().stackEnv().string() +
                            "' --project-name vesk up --detach --remove-orphans");
    EXPECT_EQ(lines[3], "Starting Vesk's containers: done");

    // Cleared again, so that the list below holds the lines of stop() only.
    fs::remove(world.paths().appLog());
    test::finish(model, model.stop());
    EXPECT_FALSE(mac.machineRunning());
    // The compose line is matched by its beginning only, as its quoted paths were checked in full
    // for start(). The order of the four lines is still exact.
    EXPECT_THAT(world.appLog(),
                ElementsAre(HasSubstr("Stopping Vesk's containers: docker compose --file "),
                            "Stopping Vesk's containers: done",
                            "Stopping the Linux machine: colima stop --profile vesk",
                            "Stopping the Linux machine: done"));
    // Loaded anew from disk rather than taken from the model, which shows that the wish was saved.
    EXPECT_EQ(DesiredState::load(world.paths()).want, DesiredState::Want::stopped);
}

} // namespace
} // namespace vesk

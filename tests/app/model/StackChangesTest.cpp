/*
 * Runs the AppModel operations that change an installed stack and checks their log lines, the
 * calls they pass on and the state they leave. Updater replaces the stack updater's functions with
 * ones that record the call and return a prepared answer, while OperationWorld supplies the model,
 * the log and a fake command runner. Two guards are tested: the lock file, which keeps out another
 * process's change, and the model's own busy text. The last test follows a resize command by
 * command.
 */
#include "core/host/MacChip.h"
#include "core/releases/OutcomeText.h"
#include "core/stack/Stack.h"
#include "tests/app/model/OperationWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::OperationWorld;
using O = StackUpdater::Outcome;

// v is the release gone back to and w the one gone back from in the prepared outcomes.
constexpr std::int64_t v = 20250131091500;
constexpr std::int64_t w = 20250301120000;
// The reason logged when the lock is taken. It must match the model's text exactly, as whole log
// lines are compared.
const std::string another = "another change to Vesk is under way; try again in a minute";

// Every file under a folder with its bytes.
std::map<std::string, std::string> filesUnder(const OperationWorld& o, const fs::path& folder) {
    std::map<std::string, std::string> files;
    // recursive_directory_iterator throws on a folder that is missing, so that case is answered
    // with an empty map.
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().string()] = o.bytes(entry.path());
        }
    }
    return files;
}

// The stack updater's calls, recorded.
struct Updater {
    std::vector<std::string> calls;
    O back = O::WentBack{.from = w, .to = v, .healthy = true};
    std::optional<std::string> applied = "Applied the own stack file; every service is healthy.";
    StackUpdater::BackupResult backup{fs::path("/backups/20250301-120000-by-hand.dump"), ""};

    // Hands the model functions that point back to this object, so it must outlive the operations
    // run on the model. The answers are read at call time, and a test may therefore change them
    // before or after this call.
    void into(AppModel& model) {
        AppModelAccess(model).updaterCalls(
            [this] {
                calls.push_back("goBack");
                return back;
            },
            [this](bool force) {
                // The force flag becomes part of the recorded text, so a test sees whether the
                // model asked for it.
                calls.push_back(force ? "applyOwn(force)" : "applyOwn");
                return applied;
            },
            [this](const std::string& level) {
                calls.push_back("backup " + level);
                return backup;
            });
    }
};

TEST(StackChangesTest, TheUpdaterIsCalledOnlyUnderTheChangeLock) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(AppModel&)> operation;
        std::string call;
        std::vector<std::string> locked;
        std::vector<std::string> notLocked;
    };
    const Case cases[] = {
        {"go back", [](AppModel& m) { return m.goBack(); }, "goBack",
         {"Going back: wentBack(from: 20250301120000, to: 20250131091500, healthy: true)"},
         {"Going back: " + another}},
        {"own address on a guarded release",
         [](AppModel& m) { return m.savePublicAddress("Vesk.Example.org"); }, "applyOwn(force)",
         {"Your own address is now https://vesk.example.org",
          "Applying the stack with the address: Applied the own stack file; every service is "
          "healthy."},
         {"Your own address is now https://vesk.example.org",
          "Applying the stack with the address: " + another}},
        {"own stack file", [](AppModel& m) { return m.applyOwnStack(); }, "applyOwn(force)",
         {"Applying Vesk's own stack file: Applied the own stack file; every service is healthy."},
         {"Applying Vesk's own stack file: " + another}},
        {"back up now", [](AppModel& m) { return m.backUpNow(); }, "backup by-hand",
         {"Back Up Now: /backups/20250301-120000-by-hand.dump"},
         {"Back Up Now failed: " + another}},
    };
    for (const Case& c : cases) {
        for (bool held : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (held ? ", lock held" : ", lock free"));
            OperationWorld o;
            o.world.installRelease(test::ReleasePayload::guarded());
            AppModel& model = o.make();
            ASSERT_TRUE(model.release() && model.release()->isGuarded());
            Updater updater;
            updater.into(model);
            // Plays the other holder. It is built in both rounds but locks the file only in the
            // held one.
            FileLock daemon(o.world.paths().lockFile());
            if (held) {
                ASSERT_TRUE(daemon.lock(0));
            }
            const fs::path releases = o.world.paths().support() / "releases";
            // Taken after make(), so that files written while the model is built do not count as
            // changes.
            const auto before = filesUnder(o, releases);

            test::finish(model, c.operation(model));

            EXPECT_EQ(o.log(), held ? c.notLocked : c.locked);
            EXPECT_EQ(updater.calls,
                      held ? std::vector<std::string>() : std::vector<std::string>{c.call});
            // The updater here merely records, so a difference would mean that the model itself
            // touched the release store.
            EXPECT_EQ(filesUnder(o, releases), before);
            // The busy text must be cleared after a refusal as well, or later operations would be
            // turned away.
            EXPECT_FALSE(model.busy());
        }
    }
}

TEST(StackChangesTest, GoingBackStartsTheWatchdogAfreshWhateverTheOutcome) {
    const std::vector<std::string> expected{"core", "postgres"};
    const Snapshot down;
    // One outcome changed the release but left it unhealthy, the other changed nothing; the
    // watchdog must start afresh after both.
    for (const O& outcome : {O(O::WentBack{.from = w, .to = v, .healthy = false}),
                             O(O::Refused{.why = "There is no release to go back to."})}) {
        SCOPED_TRACE(printed(outcome));
        OperationWorld o;
        AppModel& model = o.make();
        Updater updater;
        updater.back = outcome;
        updater.into(model);
        Watchdog& watchdog = AppModelAccess(model).watchdog();
        // Lets the watchdog see both services down at time 0, so that it has something to forget.
        EXPECT_TRUE(watchdog.decide(DesiredState::Want::running, down, expected, 0).empty());
        test::finish(model, model.goBack());
        EXPECT_EQ(o.log(), std::vector<std::string>{"Going back: " + printed(outcome)});
        // The watchdog is fetched again instead of using the earlier reference, so the check is on
        // the one the model holds after goBack(). The same sight at time 1 must again call for no
        // action.
        EXPECT_TRUE(AppModelAccess(model)
                        .watchdog()
                        .decide(DesiredState::Want::running, down, expected, 1)
                        .empty());
    }
}

TEST(StackChangesTest, WhileBusyTheOperationsOnlyReadTheStoreAgain) {
    OperationWorld o;
    AppModel& model = o.make();
    Updater updater;
    updater.into(model);
    // Installed after make(), so the model does not know the release until something reads the
    // store again.
    o.world.installRelease();
    AppModelAccess(model).busy("Stopping Vesk");
    // Commands run while the model was built are counted here, so the later comparison covers the
    // operations alone.
    const std::size_t commands = o.runner().commands().size();
    ASSERT_FALSE(model.release());
    // Although busy, goBack() refreshes the release from the store, but it neither calls the
    // updater nor writes to the log.
    test::finish(model, model.goBack());
    EXPECT_TRUE(model.release());
    test::finish(model, model.applyOwnStack());
    test::finish(model, model.backUpNow());
    test::finish(model, model.applySize());
    test::finish(model, model.start());
    EXPECT_TRUE(updater.calls.empty());
    EXPECT_TRUE(o.log().empty());
    EXPECT_EQ(o.runner().commands().size(), commands);
    // The refused operations must leave the busy text of the one under way.
    EXPECT_EQ(model.busy(), std::optional<std::string>("Stopping Vesk"));
    EXPECT_EQ(model.backupsChanged(), 0);
}

TEST(StackChangesTest, ResizingStopsRemakesAndStartsOnlyWhatIsWanted) {
    for (DesiredState::Want want : {DesiredState::Want::running, DesiredState::Want::stopped}) {
        const bool running = want == DesiredState::Want::running;
        SCOPED_TRACE(running ? "wanted running" : "wanted stopped");
        OperationWorld o(false, want);
        // A failed step does not stop the next one.
        o.runner().when([](const Command& c) { return test::mentions(c, "colima stop"); },
                        test::FakeRunner::fail(1, "already stopped"));
        o.runner().when([](const Command& c) {
            return test::mentions(c, "colima start") || test::mentions(c, " compose ");
        },
                        test::FakeRunner::ok());
        AppModel& model = o.make();
        AppModelAccess(model).facts(std::nullopt);
        model.setRoom(6, 12, 120);
        // The expected commands use the size the model holds after setRoom() instead of repeating
        // the three numbers.
        const MachineSize size = model.size();

        test::finish(model, model.applySize());

        const Paths p = o.world.paths();
        const Machine machine(p, thisMac());
        // A step logs its command first and its result second. The failed stop with exit 1 is
        // followed by the resize all the same.
        std::vector<std::string> lines{
            "Stopping Vesk's containers: " + Stack(p).stop().description(),
            "Stopping Vesk's containers: done",
            "Stopping the Linux machine: " + machine.stop().description(),
            "Stopping the Linux machine: failed (exit 1) already stopped",
            "Starting the Linux machine at its new size: " + machine.resize(size).description(),
            "Starting the Linux machine at its new size: done"};
        // A stack wanted stopped ends after the six lines above; one wanted running gets two more,
        // for its containers.
        if (running) {
            lines.push_back("Starting Vesk's containers: " + Stack(p).up().description());
            lines.push_back("Starting Vesk's containers: done");
        }
        EXPECT_EQ(o.log(), lines);
        EXPECT_EQ(DesiredState::load(p).size, size);
        EXPECT_EQ(DesiredState::load(p).want, want);
        // Two commands contain " stop", one for the containers and one for the machine. The stored
        // wish must be unchanged at both, so a resize never records "stopped" for a stack that
        // should run.
        EXPECT_EQ(o.watching->wantsAt(" stop"), std::vector<std::string>(2, running ? "running" : "stopped"));
    }
}

} // namespace
} // namespace vesk

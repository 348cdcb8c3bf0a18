#include "core/releases/StackUpdater.h"

#include "core/foundation/Files.h"
#include "tests/support/CrashPoint.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/core/releases/NamedReleases.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

// Updates and going back killed at every file they replace: each file is then wholly what it was
// or wholly what the flow writes, the stack's compose file names the new release only once the
// release check passed, current.json names it only after a healthy wait, and the failed list never
// loses a version. Running the flow again reaches what an uninterrupted run reaches.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_updater_crash_slow_test {
namespace {

namespace fs = std::filesystem;
using test::CrashWhen;
using test::FakeRunner;
using test::ReleasePayload;
using Outcome = StackUpdater::Outcome;

using test::named::document;
using test::named::newer;
using test::named::older;
using test::named::signer;

bool endsWith(const Command& command, const std::vector<std::string>& tail) {
    return command.arguments.size() >= tail.size() &&
           std::equal(tail.rbegin(), tail.rend(), command.arguments.rbegin());
}

const std::string everyPartHealthy =
    "{\"Service\":\"core\",\"State\":\"running\",\"Health\":\"healthy\"}\n"
    "{\"Service\":\"keyproxy\",\"State\":\"running\",\"Health\":\"healthy\"}\n"
    "{\"Service\":\"postgres\",\"State\":\"running\",\"Health\":\"healthy\"}\n"
    "{\"Service\":\"worker\",\"State\":\"running\",\"Health\":\"healthy\"}\n";

// One install: a home, its store, and an updater whose stack is healthy on the compose texts in
// `healthyWith`.
struct Install {
    test::TempHome home;
    Paths paths = home.paths();
    ReleaseStore store{paths, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
    StackRelease oldRelease = store.verify(document(older));
    StackRelease newRelease = store.verify(document(newer));

    // Vesk runs the older release; with `newerCurrent` the newer one, the older kept as previous.
    explicit Install(bool newerCurrent) {
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(paths.stackEnv(), "VESK_PORT=8420\n");
        store.makeCurrent(document(older));
        Files::writeAtomically(paths.stackFile(), oldRelease.compose);
        if (newerCurrent) {
            store.makeCurrent(document(newer));
            Files::writeAtomically(paths.stackFile(), newRelease.compose);
        }
        store.save(UpdateStatus{.checkedAt = 1'700'000'000.0, .note = "Up to date."});
    }

    Outcome run(const std::set<std::string>& healthyWith,
                const std::function<Outcome(const StackUpdater&)>& flow) const {
        FakeRunner runner;
        test::FakeClock clock;
        runner.when([](const Command& c) { return c.arguments.at(0) == "volume"; },
                    FakeRunner::fail(1));
        runner.when([](const Command& c) { return c.arguments.at(0) == "run" &&
                                                  c.arguments.at(1) == "--name"; },
                    FakeRunner::ok("VESK-CHECK {\"ok\":true,\"passed\":1}"));
        runner.when(
            [&](const Command& c) {
                return endsWith(c, {"ps", "--all", "--format", "json"}) &&
                       healthyWith.contains(Files::read(paths.stackFile()).value_or(""));
            },
            FakeRunner::ok(everyPartHealthy));
        runner.onAny(paths.tool("docker").string(), FakeRunner::ok());
        StackUpdater updater(paths, runner, store, nullptr, nullptr, clock);
        updater.healthTimeout = 30;
        return flow(updater);
    }

    // Every file the flows keep, by its place in the support folder; temporary (dot) files and
    // the stack's environment file are left out.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(paths.support())) {
            const auto name = entry.path().filename().string();
            if (entry.is_regular_file() && name[0] != '.' && name != "stack.env") {
                found[fs::relative(entry.path(), paths.support()).string()] =
                    *Files::read(entry.path());
            }
        }
        return found;
    }
};

struct Flow {
    const char* what;
    bool goingBack; // from the newer release to the older; else the update from older to newer
    std::set<std::int64_t> healthyWith; // the versions whose compose text comes up healthy
    int renames;                        // the files it replaces on the way
};

Outcome runFlow(const Flow& flow, const Install& install) {
    std::set<std::string> healthy;
    for (auto v : flow.healthyWith) {
        healthy.insert(v == older ? install.oldRelease.compose : install.newRelease.compose);
    }
    return install.run(healthy, [&](const StackUpdater& u) {
        return flow.goingBack ? u.goBack()
                              : u.apply(document(newer), install.newRelease, install.oldRelease);
    });
}

TEST(StackUpdaterCrash, AFlowKilledAtAnyFileLeavesEachWhollyOldOrNewAndConverges) {
    const Flow flows[] = {
        // compose.next.yml, compose.yml, previous.json, current.json
        {"a healthy update", false, {older, newer}, 4},
        // compose.next.yml, compose.yml, failed.json, compose.yml
        {"an update that does not come up", false, {older}, 4},
        // compose.yml, failed.json, previous.json, current.json, status.json
        {"going back", true, {older, newer}, 5},
        // compose.yml, compose.yml, status.json
        {"going back to a release that does not come up", true, {newer}, 3},
    };
    for (const auto& flow : flows) {
        const std::int64_t from = flow.goingBack ? newer : older;
        // What an uninterrupted run reaches.
        Install reference(flow.goingBack);
        const auto before = reference.files();
        const Outcome outcome = runFlow(flow, reference);
        const auto after = reference.files();
        EXPECT_NE(before, after) << flow.what;

        for (const CrashWhen when : {CrashWhen::beforeRename, CrashWhen::afterRename}) {
            for (int rename = 1;; ++rename) {
                Install install(flow.goingBack);
                if (!test::crashAtRename(rename, when, [&] { runFlow(flow, install); })) {
                    EXPECT_EQ(rename, flow.renames + 1) << flow.what;
                    break;
                }
                const std::string at = std::string(flow.what) + ", killed " +
                                       (when == CrashWhen::beforeRename ? "before" : "after") +
                                       " rename " + std::to_string(rename);
                const auto left = install.files();
                const std::string& oldCompose = install.oldRelease.compose;
                const std::string& newCompose = install.newRelease.compose;
                // Each file is as it was or as the flow leaves it; compose.next.yml, which only
                // lives during an update, holds the new release; the compose file in use names one
                // of the two releases.
                for (const auto& [name, bytes] : left) {
                    const bool old = before.contains(name) && before.at(name) == bytes;
                    const bool made = after.contains(name) && after.at(name) == bytes;
                    if (name == "stack/compose.yml") {
                        EXPECT_TRUE(bytes == oldCompose || bytes == newCompose) << at;
                    } else if (name == "stack/compose.next.yml") {
                        EXPECT_EQ(bytes, newCompose) << at;
                    } else {
                        EXPECT_TRUE(old || made) << at << ": " << name;
                    }
                }
                // current.json changes only once the stack is healthy on the release it names.
                const auto current = install.store.current();
                ASSERT_TRUE(current) << at;
                if (current->version != from) {
                    EXPECT_EQ(left.at("stack/compose.yml"), current->compose) << at;
                }
                // The failed list never loses a version.
                EXPECT_TRUE(install.store.failed().empty() ||
                            install.store.failed() == std::set<std::int64_t>{newer})
                    << at;

                const auto previous = install.store.previous();
                if (flow.goingBack && current->version == older) {
                    // The earlier release is in use: the person is back already.
                    EXPECT_EQ(left.at("stack/compose.yml"), oldCompose) << at;
                    continue;
                }
                if (flow.goingBack && previous->version == current->version) {
                    // Killed between the store's two writes: both name the release gone back
                    // from, on which the stack no longer runs. Going back again refuses rather
                    // than marking the running release failed; the next update check or a
                    // repair brings the two together again.
                    EXPECT_EQ(left.at("stack/compose.yml"), oldCompose) << at;
                    EXPECT_EQ(runFlow(flow, install),
                              Outcome(Outcome::Refused{"There is no earlier Vesk to go back to."}))
                        << at;
                    continue;
                }
                // Otherwise running the flow again reaches what an uninterrupted run reaches.
                EXPECT_EQ(runFlow(flow, install), outcome) << at;
                EXPECT_EQ(install.files(), after) << at;
            }
        }
    }
}

} // namespace
} // namespace stack_updater_crash_slow_test
} // namespace vesk

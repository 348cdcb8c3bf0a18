/*
 * Drives the updater through applying a release and going back to the one before, with a fake
 * command runner, a fake clock and a temporary home in place of Docker, waiting and the real
 * folders. An apply writes compose.next.yml, pulls with it, checks the release, switches
 * compose.yml, starts the stack, waits for health and then records the release in the store. The
 * tests break one of these steps at a time and look at the outcome, the log lines, the files and
 * the commands run. The fake runner answers by rules in the order they were added, so special
 * answers must be registered before the general ones. The health answers depend on the compose
 * file in place, which ties what the stack reports to the switch under test.
 */
#include "core/releases/StackUpdater.h"

#include "core/foundation/Files.h"
#include "core/stack/Stack.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/core/releases/NamedReleases.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vesk {

// Outcomes in failure messages.
static void PrintTo(const StackUpdater::Outcome& outcome, std::ostream* out) {
    // GoogleTest finds PrintTo through the namespace of the printed type, so it has to stand in
    // vesk itself and not in the nested helper namespace below.
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            // The branches read members that exist in their own case alone; if constexpr drops the
            // others, which would not compile for it. A case without a branch is still told apart
            // by its index.
            if constexpr (std::is_same_v<Case, StackUpdater::Outcome::Updated>) {
                *out << "updated(" << c.from.value_or(0) << " -> " << c.to << ")";
            } else if constexpr (std::is_same_v<Case, StackUpdater::Outcome::RolledBack>) {
                *out << "rolledBack(" << c.failed << ", back " << c.back.value_or(0)
                     << ", healthyAgain " << c.healthyAgain << ")";
            } else if constexpr (std::is_same_v<Case, StackUpdater::Outcome::WentBack>) {
                *out << "wentBack(" << c.from << " -> " << c.to << ", healthy " << c.healthy
                     << ")";
            } else if constexpr (std::is_same_v<Case, StackUpdater::Outcome::CheckFailed>) {
                *out << "checkFailed(" << c.version << ", " << c.failed.size() << " failed)";
            } else if constexpr (std::is_same_v<Case, StackUpdater::Outcome::NotChecked> ||
                                 std::is_same_v<Case, StackUpdater::Outcome::NotDownloaded>) {
                *out << "not checked or downloaded(" << c.version << ", " << c.why << ")";
            } else if constexpr (std::is_same_v<Case, StackUpdater::Outcome::Refused>) {
                *out << "refused(" << c.why << ")";
            } else {
                *out << "outcome case " << outcome.value.index();
            }
        },
        outcome.value);
}

// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_updater_apply_test {
namespace {

namespace fs = std::filesystem;
using test::FakeRunner;
using test::ReleasePayload;
using Outcome = StackUpdater::Outcome;

using test::named::document;
using test::named::newer;
using test::named::older;
using test::named::signer;

// The size test comes first because std::equal walks the whole head and would otherwise run past
// the end of a shorter command.
bool startsWith(const Command& command, const std::vector<std::string>& head) {
    return command.arguments.size() >= head.size() &&
           std::equal(head.begin(), head.end(), command.arguments.begin());
}

// Compose commands carry options such as the file to use ahead of the subcommand, so they are
// recognised by their last words. Comparing both lists from the back lines up the ends whatever
// the length of the command.
bool endsWith(const Command& command, const std::vector<std::string>& tail) {
    return command.arguments.size() >= tail.size() &&
           std::equal(tail.rbegin(), tail.rend(), command.arguments.rbegin());
}

const std::vector<std::string> pullWords{"pull", "--quiet"};
const std::vector<std::string> upWords{"up", "--detach", "--remove-orphans"};
const std::vector<std::string> lookWords{"ps", "--all", "--format", "json"};

// Builds one line of container listing: a JSON object and a newline. Listings for several services
// are made by joining such lines, so the newline is part of the result.
std::string service(const std::string& name, const std::string& state, const std::string& health,
                    int exitCode = 0) {
    return nlohmann::json{{"Service", name},
                          {"Name", "vesk-" + name + "-1"},
                          {"State", state},
                          {"Health", health},
                          {"Status", "Up"},
                          {"ExitCode", exitCode}}
               .dump() +
           "\n";
}

const std::string everyPartHealthy = service("core", "running", "healthy") +
                                     service("keyproxy", "running", "healthy") +
                                     service("postgres", "running", "healthy") +
                                     service("worker", "running", "healthy");
// Differs from the healthy listing in the health of core alone, so a stack that reports this is
// held back by that one service.
const std::string coreStarting = service("core", "running", "starting") +
                                 service("keyproxy", "running", "healthy") +
                                 service("postgres", "running", "healthy") +
                                 service("worker", "running", "healthy");

// Members are initialised in the order they are declared, and later ones use earlier ones: paths
// comes from home, the store from paths, the updater from the runner, store and clock, and the two
// releases from the store. Moving one up would use something not yet built.
struct UpdaterTest : ::testing::Test {
    test::TempHome home;
    Paths paths = home.paths();
    FakeRunner runner;
    test::FakeClock clock;
    std::vector<std::string> lines;
    ReleaseStore store{paths, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
    StackUpdater updater{paths,
                         runner,
                         store,
                         nullptr,
                         [this](const std::string& line) { lines.push_back(line); },
                         clock};
    // The releases go through the store's own verification, so the tests apply records that match
    // the signed documents handed over beside them.
    StackRelease oldRelease = store.verify(document(older));
    StackRelease newRelease = store.verify(document(newer));
    // The compose texts with which the stack comes up healthy.
    std::set<std::string> healthyWith{oldRelease.compose, newRelease.compose};

    fs::path next() const { return paths.stack() / "compose.next.yml"; }
    // Gives the raw bytes of a file in the store, or nullopt when there is none, so a test can
    // tell an absent file from a changed one.
    std::optional<std::string> release(const char* file) const {
        return Files::read(store.folder() / file);
    }
    // A missing compose file reads as empty text, which is not in healthyWith, so the stack then
    // counts as still starting.
    std::string composeInPlace() const { return Files::read(paths.stackFile()).value_or(""); }

    // Vesk runs the older release.
    void runOlder() {
        // The store is given a single release here, so there is a current one but no previous one
        // until makeCurrent is called again.
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(paths.stackFile(), oldRelease.compose);
        Files::writeAtomically(paths.stackEnv(), "VESK_PORT=8420\n");
        store.makeCurrent(document(older));
    }

    // Everything answers; the stack is healthy when compose.yml is one of `healthyWith`; the
    // check passes with twelve checks. Answers given before this one win.
    void answerTheRest() {
        // The failed inspect tells the updater that the code volume does not exist yet; the log
        // line about the check says so in brackets.
        runner.when([](const Command& c) { return startsWith(c, {"volume", "inspect"}); },
                    FakeRunner::fail(1, "no such volume"));
        runner.when([](const Command& c) { return startsWith(c, {"run", "--name"}); },
                    FakeRunner::ok("VESK-CHECK {\"ok\":true,\"passed\":12,\"failed\":[]}"));
        // The compose file is read when the command arrives, not when the rule is added. The same
        // rule can therefore answer differently before and after a switch. It must stand ahead of
        // the plain healthy answer, which matches the same commands.
        runner.when(
            [this](const Command& c) {
                return endsWith(c, lookWords) && !healthyWith.contains(composeInPlace());
            },
            FakeRunner::ok(coreStarting));
        runner.when([](const Command& c) { return endsWith(c, lookWords); },
                    FakeRunner::ok(everyPartHealthy));
        // This matches whatever docker command is left, so it has to be the last rule.
        runner.onAny(paths.tool("docker").string(), FakeRunner::ok());
    }

    size_t count(const std::vector<std::string>& tail) const {
        const auto commands = runner.commands();
        return std::count_if(commands.begin(), commands.end(),
                             [&](const Command& c) { return endsWith(c, tail); });
    }
};

// --- Health ---

TEST(StackUpdaterHealth, EveryExpectedServiceMustBeRunningAndHealthy) {
    const ServiceState up("core", "", "running", "healthy", "Up", 0);
    const ServiceState starting("core", "", "running", "starting", "Up", 0);
    const ServiceState noCheck("core", "", "running", "", "Up", 0);
    const ServiceState restarting("core", "", "restarting", "healthy", "Restarting", 0);
    const ServiceState worker("worker", "", "running", "healthy", "Up", 0);
    const ServiceState sick("guard", "", "exited", "unhealthy", "Exited (1)", 1);
    struct Case {
        const char* what;
        std::vector<ServiceState> listed;
        std::vector<std::string> expected;
        bool healthy;
    };
    // Health is judged from the expected names: an empty list of them is healthy at once, a name
    // that is not listed is not. An empty health text, as for a service without a check, does not
    // count as healthy. Of two entries for one service the first decides.
    const Case cases[] = {
        {"nothing expected", {}, {}, true},
        {"all up", {worker, up}, {"core", "worker"}, true},
        {"one missing", {up}, {"core", "worker"}, false},
        {"still starting", {starting, worker}, {"core", "worker"}, false},
        {"without a health check", {noCheck}, {"core"}, false},
        {"restarting", {restarting}, {"core"}, false},
        {"an unexpected service does not count", {up, sick}, {"core"}, true},
        {"listed twice, the first counts", {up, starting}, {"core"}, true},
        {"listed twice, the first is starting", {starting, up}, {"core"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StackUpdater::allHealthy(c.listed, c.expected), c.healthy) << c.what;
    }
}

TEST_F(UpdaterTest, TheHealthWaitLooksUntilHealthyAFailedOneShotOrTheDeadline) {
    struct Case {
        const char* what;
        std::string compose;
        // An entry is the full output of one listing, not of one service.
        std::vector<std::string> looks; // the answers, the last one repeated
        bool healthy;
        size_t lookCount;
    };
    // With this file an empty listing is already healthy, so a service named web is not among
    // those waited for. The text "services: {}" used below behaves differently: there a starting
    // core keeps the wait going.
    const std::string servicesNone = "{\"services\":{\"web\":{}}}";
    const std::string guardedStack = "{\"services\":{\"core\":{},\"guard\":{}}}";
    // A look ends the wait early in two ways: the expected services are healthy, or a one-shot
    // such as code-init has exited with a status other than 0. Health is tested first, so a failed
    // worker-perms beside a healthy stack still gives true. A failed core may yet be restarted and
    // is waited for until the deadline.
    const Case cases[] = {
        {"nothing expected is healthy at the first look", servicesNone, {""}, true, 1},
        {"healthy at the third look", "services: {}\n",
         {coreStarting, coreStarting, everyPartHealthy}, true, 3},
        {"a failed one-shot ends the wait", "services: {}\n",
         {coreStarting + service("code-init", "exited", "", 1)}, false, 1},
        {"a one-shot that finished does not", "services: {}\n",
         {coreStarting + service("code-init", "exited", "", 0)}, false, 61},
        {"a failed service that is no one-shot does not", "services: {}\n",
         {service("core", "exited", "", 1)}, false, 61},
        {"healthy counts before a failed one-shot", "services: {}\n",
         {everyPartHealthy + service("worker-perms", "exited", "", 2)}, true, 1},
        // The expected services are read from the compose file in place at every look.
        {"the compose file names what is expected", guardedStack,
         {service("core", "running", "healthy") + service("guard", "running", "healthy")}, true,
         1},
        {"a service the compose file names is missing", guardedStack, {everyPartHealthy}, false,
         61},
    };
    for (const auto& c : cases) {
        // Each case has its own runner and clock, because the commands and sleeps are counted from
        // zero.
        FakeRunner local;
        test::FakeClock localClock;
        StackUpdater u{paths, local, store, nullptr, nullptr, localClock};
        Files::makeFolders(paths.stack());
        Files::writeAtomically(paths.stackFile(), c.compose);
        // The answers before the last are each good for one use, the 1 at the end of the call, and
        // the last one stays. With three looks, two rules are used up in turn and the third
        // answers from then on.
        for (size_t i = 0; i + 1 < c.looks.size(); ++i) {
            local.when([](const Command& x) { return endsWith(x, lookWords); },
                       FakeRunner::ok(c.looks[i]), 1);
        }
        local.when([](const Command& x) { return endsWith(x, lookWords); },
                   FakeRunner::ok(c.looks.back()));
        const double start = localClock.now();
        EXPECT_EQ(u.waitHealthy(), c.healthy) << c.what;
        const auto commands = local.commands();
        EXPECT_EQ(commands.size(), c.lookCount) << c.what;
        // There is a sleep of 10 seconds between looks and none after the last: three looks make
        // two sleeps. The 61 looks of a full wait make 60 sleeps, which is the 600 seconds checked
        // next.
        EXPECT_EQ(localClock.sleeps(), std::vector<double>(c.lookCount - 1, 10)) << c.what;
        if (c.lookCount == 61) {
            EXPECT_EQ(localClock.now() - start, 600) << c.what;
        }
        EXPECT_EQ(commands.at(0), Stack(paths).ps()) << c.what;
    }
    // A failed look reads as nothing listed.
    FakeRunner broken;
    test::FakeClock brokenClock;
    StackUpdater u{paths, broken, store, nullptr, nullptr, brokenClock};
    u.healthTimeout = 25;
    // The command ends with status 1 but prints a complete healthy listing.
    broken.onAny(paths.tool("docker").string(), {1, everyPartHealthy, "", false});
    Files::writeAtomically(paths.stackFile(), "services: {}\n");
    EXPECT_TRUE(u.waitHealthy()); // the output is read whatever the status
    FakeRunner down;
    StackUpdater v{paths, down, store, nullptr, nullptr, brokenClock};
    // The deadline is tested after a look and the sleep is not shortened to fit it. At 20 seconds
    // the limit of 25 is not reached, so one more full sleep follows and the last look comes at
    // 30.
    v.healthTimeout = 25;
    down.onAny(paths.tool("docker").string(), FakeRunner::fail(1, "daemon down"));
    EXPECT_FALSE(v.waitHealthy());
    EXPECT_EQ(down.commands().size(), 4u); // at 0, 10, 20 and 30 seconds
}

TEST(StackUpdaterWords, FailedChecksInPlainWords) {
    // The name of a check is what stands before the first ": ", so "api: down: really" becomes
    // api, while "no colon:here" has no space after its colon and stays whole. At most two names
    // are given and the rest are counted: five failures give two names and "3 more".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"database: too slow"}, "database."},
        {{"database: too slow", "api: down: really"}, "database, and api."},
        {{"database: too slow", "api", "mail: off"}, "database, api, and 1 more."},
        {{"a: 1", "b: 2", "c: 3", "d: 4", "e: 5"}, "a, b, and 3 more."},
        {{"no colon:here"}, "no colon:here."},
    };
    for (const auto& [failed, words] : cases) {
        EXPECT_EQ(StackUpdater::plain(failed), words);
    }
}

// --- Apply ---

TEST_F(UpdaterTest, AHealthyReleaseBecomesCurrentAndLeavesNoNextFile) {
    runOlder();
    std::optional<std::string> pulledWith;
    // This rule only listens. It answers false, so the command passes on to the later rules, and
    // it has to be added before them to see the pull at all. The file is read at that moment
    // because it is gone once the apply has ended.
    runner.when(
        [&](const Command& c) {
            if (endsWith(c, pullWords)) {
                pulledWith = Files::read(next());
            }
            return false;
        },
        {});
    answerTheRest();

    EXPECT_EQ(updater.apply(document(newer), newRelease, oldRelease),
              Outcome(Outcome::Updated{.from = older, .to = newer}));
    // The whole log is compared, so a line too many or out of order fails as well. The 12 comes
    // from the passed count in the check's report.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Updating Vesk to base 2.1.3 (release 20250131091500) from base 2.1.2",
                         "Checking base 2.1.3 with this Vesk's release's code (its code volume "
                         "is not made yet)",
                         "Updating Vesk: base 2.1.3 passed this Vesk's own checks (12 checks)",
                         "Updated Vesk to base 2.1.3 (release 20250131091500): every part is "
                         "healthy"}));
    EXPECT_EQ(pulledWith, newRelease.compose);
    EXPECT_EQ(composeInPlace(), newRelease.compose);
    // The compose file must be readable and writable by its owner alone, also after it was
    // replaced.
    EXPECT_EQ(test::modeOf(paths.stackFile()), 0600u);
    EXPECT_FALSE(fs::exists(next()));
    // Recording the new release moves the one before to previous.json, which is what a later go
    // back relies on. A successful update leaves no failed list behind.
    EXPECT_EQ(release("current.json"), document(newer));
    EXPECT_EQ(release("previous.json"), document(older));
    EXPECT_EQ(release("failed.json"), std::nullopt);
    // The pull used the next file with the install's values; up and the looks the file in place.
    const auto commands = runner.commands();
    const auto pull = std::find_if(commands.begin(), commands.end(),
                                   [](auto& c) { return endsWith(c, pullWords); });
    // Comparing the whole command shows that the pull was pointed at the next file, while the
    // start below takes the default file in place.
    EXPECT_EQ(*pull, Stack(paths).compose({"pull", "--quiet"}, next(), 1800));
    EXPECT_EQ(count(upWords), 1u);
    EXPECT_EQ(*std::find_if(commands.begin(), commands.end(),
                            [](auto& c) { return endsWith(c, upWords); }),
              Stack(paths).up());
}

TEST_F(UpdaterTest, AFailureBeforeTheSwitchChangesNothingButTheFailedList) {
    // The text is 450 characters after the blank space around it is trimmed. The outcome keeps all
    // of it, but the log line shows just the last 400, which are the b's.
    const std::string longOutput = "  \n" + std::string(50, 'a') + std::string(400, 'b') + "\n";
    // Of these 350 characters the log shows the last 300, so the 50 c's drop out there and stay in
    // the outcome.
    const std::string longStart = std::string(50, 'c') + std::string(300, 'd');
    std::vector<std::string> manyFailures;
    std::string reported = "VESK-CHECK {\"ok\":false,\"passed\":3,\"failed\":[";
    // The report gives name and reason apart, and the outcome joins them as "name: reason". Forty
    // entries of 48 or 49 characters with separators come to 2067 characters, enough to pass the
    // 1500 at which the log line is cut.
    for (int i = 0; i < 40; ++i) {
        manyFailures.push_back("check" + std::to_string(i) + ": " + std::string(40, 'w'));
        reported += std::string(i ? "," : "") + "{\"name\":\"check" + std::to_string(i) +
                    "\",\"why\":\"" + std::string(40, 'w') + "\"}";
    }
    reported += "]}";
    std::string joinedFailures;
    for (const auto& f : manyFailures) {
        joinedFailures += (joinedFailures.empty() ? "" : " | ") + f;
    }

    struct Case {
        const char* what;
        std::function<void(FakeRunner&)> fault;
        Outcome outcome;
        std::string lastLine;
        // Just a check that ran and failed speaks against the release itself. A failed download or
        // a check that could not run leaves it off the failed list.
        bool markedFailed;
    };
    const Case cases[] = {
        {"the pull fails without an error text",
         [&](FakeRunner& r) {
             // The error text is empty, so the reason is taken from the normal output.
             r.when([](const Command& c) { return endsWith(c, pullWords); },
                    {1, longOutput, "", false});
         },
         Outcome::NotDownloaded{newer, std::string(50, 'a') + std::string(400, 'b')},
         "Updating Vesk: the new images could not be downloaded (" + std::string(400, 'b') +
             "); nothing changed",
         false},
        {"the pull times out",
         [&](FakeRunner& r) {
             // The status is 0 here; the timeout flag alone makes the pull a failure.
             r.when([](const Command& c) { return endsWith(c, pullWords); },
                    {0, "", "manifest unknown\n", true});
         },
         Outcome::NotDownloaded{newer, "manifest unknown"},
         "Updating Vesk: the new images could not be downloaded (manifest unknown); nothing "
         "changed",
         false},
        {"the check cannot start",
         [&](FakeRunner& r) {
             r.when([](const Command& c) { return startsWith(c, {"run", "-d"}); },
                    FakeRunner::fail(125, longStart));
         },
         Outcome::NotChecked{newer, longStart},
         "Updating Vesk: the check of base 2.1.3 could not run (" + longStart.substr(50) +
             "); nothing changed",
         false},
        {"the database never answers",
         [&](FakeRunner& r) {
             // Whatever is run inside a container fails without a text, so the reason reported is
             // the updater's own wording.
             r.when([](const Command& c) { return startsWith(c, {"exec"}); }, FakeRunner::fail(2));
         },
         Outcome::NotChecked{newer, "the throwaway database did not start"},
         "Updating Vesk: the check of base 2.1.3 could not run (the throwaway database did not "
         "start); nothing changed",
         false},
        {"the check fails",
         [&](FakeRunner& r) {
             // The check command ends with status 1 and still prints a report. The report is read
             // all the same, which makes this a failed check and not one that could not run.
             r.when([](const Command& c) { return startsWith(c, {"run", "--name"}); },
                    {1, reported, "", false});
         },
         Outcome::CheckFailed{newer, manyFailures},
         "Updating Vesk: base 2.1.3 did not pass this Vesk's own checks; staying on base 2.1.2. "
         "Failed: " +
             joinedFailures.substr(0, 1500),
         true},
    };
    for (const auto& c : cases) {
        // A home for each case keeps the failed list and the compose file of one case out of the
        // next.
        test::TempHome caseHome;
        Paths casePaths = caseHome.paths();
        FakeRunner local;
        test::FakeClock localClock;
        std::vector<std::string> said;
        const ReleaseStore caseStore{casePaths, signer().keys(), AppInfo::version,
                                     ReleaseCheck::registries()};
        StackUpdater u{casePaths, local, caseStore, nullptr,
                       [&](const std::string& line) { said.push_back(line); }, localClock};
        Files::makeFolders(casePaths.stack(), 0700);
        Files::writeAtomically(casePaths.stackFile(), oldRelease.compose);
        caseStore.makeCurrent(document(older));
        // The fault goes in before the general answer, which would otherwise match the same
        // command first and hide it.
        c.fault(local);
        local.onAny(casePaths.tool("docker").string(), FakeRunner::ok());

        EXPECT_EQ(u.apply(document(newer), newRelease, oldRelease), c.outcome) << c.what;
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), c.lastLine) << c.what;
        // These are the three places a stopped apply could leave a trace: the compose file in
        // place, the next file and the recorded release.
        EXPECT_EQ(Files::read(casePaths.stackFile()), oldRelease.compose) << c.what;
        EXPECT_FALSE(fs::exists(casePaths.stack() / "compose.next.yml")) << c.what;
        EXPECT_EQ(Files::read(caseStore.folder() / "current.json"), document(older)) << c.what;
        EXPECT_EQ(caseStore.failed(), c.markedFailed ? std::set<std::int64_t>{newer}
                                                     : std::set<std::int64_t>{})
            << c.what;
        // With no start command at all, the running containers were not touched.
        const auto commands = local.commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](auto& x) { return endsWith(x, upWords); }),
                  0)
            << c.what;
    }
}

TEST_F(UpdaterTest, AnUnhealthyReleaseIsMarkedFailedAndTheOneBeforePutBack) {
    struct Case {
        double healthTimeout;
        bool backHealthy;
        const char* minutes;
    };
    // The time in the log is in whole minutes, rounded down: 600 seconds give 10, and 90 seconds
    // give 1.
    for (const Case c : {Case{600, true, "10"}, Case{90, false, "1"}}) {
        test::TempHome caseHome;
        FakeRunner local;
        test::FakeClock localClock;
        std::vector<std::string> said;
        const Paths p = caseHome.paths();
        const ReleaseStore s{p, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
        StackUpdater u{p, local, s, nullptr,
                       [&](const std::string& line) { said.push_back(line); }, localClock};
        u.healthTimeout = c.healthTimeout;
        Files::makeFolders(p.stack(), 0700);
        Files::writeAtomically(p.stackFile(), oldRelease.compose);
        s.makeCurrent(document(older));
        local.when([](const Command& x) { return startsWith(x, {"volume", "inspect"}); },
                   FakeRunner::fail(1));
        local.when([](const Command& x) { return startsWith(x, {"run", "--name"}); },
                   FakeRunner::ok("VESK-CHECK {\"ok\":true,\"passed\":1}"));
        // In the first case the stack is healthy with the old compose file alone, so the wait on
        // the new release runs out and the one after the return succeeds. In the second no listing
        // is ever healthy, and both waits run out.
        local.when(
            [&](const Command& x) {
                return endsWith(x, lookWords) &&
                       (c.backHealthy ? Files::read(p.stackFile()) == oldRelease.compose : false);
            },
            FakeRunner::ok(everyPartHealthy));
        local.when([](const Command& x) { return endsWith(x, lookWords); },
                   FakeRunner::ok(coreStarting));
        local.onAny(p.tool("docker").string(), FakeRunner::ok());

        // The old release is back in both cases. healthyAgain tells whether it also came up, and
        // does not change which release is current.
        EXPECT_EQ(u.apply(document(newer), newRelease, oldRelease),
                  Outcome(Outcome::RolledBack{
                      .failed = newer, .back = older, .healthyAgain = c.backHealthy}));
        ASSERT_GE(said.size(), 2u);
        // The reason for the return is logged before the old stack is started again, and the
        // result after it, so they are the last two lines.
        EXPECT_EQ(said[said.size() - 2], std::string("base 2.1.3 did not come up healthy in ") +
                                             c.minutes + " minutes; going back to base 2.1.2");
        EXPECT_EQ(said.back(), c.backHealthy ? "Back on base 2.1.2: every part is healthy"
                                             : "Back on base 2.1.2: not every part is healthy");
        EXPECT_EQ(Files::read(p.stackFile()), oldRelease.compose);
        EXPECT_FALSE(fs::exists(p.stack() / "compose.next.yml"));
        EXPECT_EQ(Files::read(s.folder() / "current.json"), document(older));
        // The list is a plain JSON array of version numbers; with one failed release it is that
        // number in brackets.
        EXPECT_EQ(Files::read(s.folder() / "failed.json"), "[" + std::to_string(newer) + "]");
        // Two starts: one with the new compose file and one with the old file put back.
        const auto commands = local.commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](auto& x) { return endsWith(x, upWords); }),
                  2);
    }
}

TEST_F(UpdaterTest, AStackThatCouldNotBeStartedIsNoHealthyStackWhateverItLooksLike) {
    // Both compose texts are in healthyWith, so the listing looks healthy after the failed start
    // too. The status of the start command alone can show that the new release is not running. The
    // failure is good for one use, so the second start succeeds.
    runOlder();
    // The containers of the release before keep running, healthy, after the failed start.
    runner.when([](const Command& c) { return endsWith(c, upWords); },
                {1, "", "\nError response from daemon: network vesk_default not found\n", false}, 1);
    answerTheRest();
    EXPECT_EQ(updater.apply(document(newer), newRelease, oldRelease),
              Outcome(Outcome::RolledBack{.failed = newer, .back = older, .healthyAgain = true}));
    ASSERT_GE(lines.size(), 2u);
    // The error text begins with a newline, which is trimmed before it goes into the line.
    EXPECT_EQ(lines[lines.size() - 2],
              "Updating Vesk: base 2.1.3 could not be started (Error response from daemon: network "
              "vesk_default not found); going back to base 2.1.2");
    EXPECT_EQ(lines.back(), "Back on base 2.1.2: every part is healthy");
    EXPECT_EQ(composeInPlace(), oldRelease.compose);
    EXPECT_EQ(release("current.json"), document(older));
    EXPECT_EQ(store.failed(), std::set<std::int64_t>{newer});
    EXPECT_EQ(count(upWords), 2u);

    // Nor is the stack after the put back: it is not known to be on the release before.
    FakeRunner failing;
    // The newer release is already on the failed list at this point, and apply still takes it: the
    // list is not consulted here. No log function is given, which the updater must bear.
    StackUpdater u{paths, failing, store, nullptr, nullptr, clock};
    failing.when([](const Command& c) { return endsWith(c, upWords); }, FakeRunner::fail(1));
    failing.when([](const Command& c) { return startsWith(c, {"run", "--name"}); },
                 FakeRunner::ok("VESK-CHECK {\"ok\":true}"));
    failing.onAny(paths.tool("docker").string(), FakeRunner::ok(everyPartHealthy));
    // Both starts fail while each listing is healthy, so healthyAgain has to come from the start
    // and not from the looks.
    EXPECT_EQ(u.apply(document(newer), newRelease, oldRelease),
              Outcome(Outcome::RolledBack{.failed = newer, .back = older, .healthyAgain = false}));
}

TEST_F(UpdaterTest, FilesThatCannotBeWrittenStopTheApplyWithoutALogLine) {
    // The stack folder is a file: no next file, nothing run.
    Files::makeFolders(paths.support());
    // A plain file at the path of the folder makes it impossible to write anything beneath it,
    // whatever the rights of the user running the test.
    Files::writeAtomically(paths.stack(), "not a folder");
    answerTheRest();
    const Outcome blocked = updater.apply(document(newer), newRelease, oldRelease);
    // A next file that cannot be written is reported as NotDownloaded, like a failed pull, because
    // the apply stopped before the images were fetched. The reason depends on the system, so the
    // test asks only that there is one.
    ASSERT_TRUE(blocked.is<Outcome::NotDownloaded>());
    EXPECT_EQ(blocked.as<Outcome::NotDownloaded>()->version, newer);
    EXPECT_FALSE(blocked.as<Outcome::NotDownloaded>()->why.empty());
    // The one line is the opening announcement; the failure is told through the outcome and not
    // logged.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(runner.commands().empty());
    EXPECT_EQ(Files::read(paths.stack()), "not a folder");
}

TEST_F(UpdaterTest, AComposeFileThatCannotBeReplacedKeepsTheStackAsItRuns) {
    runOlder();
    answerTheRest();
    // A folder where the compose file belongs: the switch fails after a passed check.
    fs::remove(paths.stackFile());
    // This makes compose.yml a folder with something in it, so a file cannot be put in its place.
    fs::create_directories(paths.stackFile() / "in-the-way");
    const Outcome blocked = updater.apply(document(newer), newRelease, oldRelease);
    ASSERT_TRUE(blocked.is<Outcome::NotDownloaded>());
    // The outcome is NotDownloaded although the pull and the check went well; the reason names
    // compose.yml, which tells this failure from a download that failed.
    EXPECT_NE(blocked.as<Outcome::NotDownloaded>()->why.find("compose.yml"), std::string::npos);
    EXPECT_EQ(lines.back(), "Updating Vesk: base 2.1.3 passed this Vesk's own checks (12 checks)");
    // The stack was not started again and the release is not marked failed, as the fault lies with
    // the file and not with the release. It can be tried again later.
    EXPECT_EQ(count(upWords), 0u);
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_EQ(release("current.json"), document(older));
    EXPECT_TRUE(store.failed().empty());
}

TEST_F(UpdaterTest, AStoreThatCannotRecordTheReleaseIsLoggedAndTheUpdateStands) {
    runOlder();
    answerTheRest();
    // The store writes previous.json before current.json. Blocking the first therefore leaves
    // current.json as it was, naming the older release.
    fs::create_directories(store.folder() / "previous.json" / "in-the-way");
    EXPECT_EQ(updater.apply(document(newer), newRelease, oldRelease),
              Outcome(Outcome::Updated{.from = older, .to = newer}));
    ASSERT_EQ(lines.size(), 5u);
    // The text in the brackets comes from the failed write, so just the fixed beginning is
    // compared.
    EXPECT_TRUE(lines[3].starts_with("Updating Vesk: base 2.1.3 runs, but it could not be recorded "
                                     "as the release in use ("))
        << lines[3];
    EXPECT_EQ(lines[4],
              "Updated Vesk to base 2.1.3 (release 20250131091500): every part is healthy");
    // The two now disagree: the compose file in place is the new one, while the store still names
    // the older release. The update is kept because the stack is healthy.
    EXPECT_EQ(composeInPlace(), newRelease.compose);
    EXPECT_EQ(release("current.json"), document(older));
}

TEST_F(UpdaterTest, ANextFileLeftByAStoppedApplyIsRemovedFirst) {
    runOlder();
    // The leftover has contents of its own, so a pull that used it would be told from one with the
    // new release's text.
    Files::writeAtomically(next(), "services: {stale: {}}\n");
    std::optional<std::string> pulledWith;
    runner.when(
        [&](const Command& c) {
            if (endsWith(c, pullWords)) {
                pulledWith = Files::read(next());
            }
            return false;
        },
        {});
    answerTheRest();
    EXPECT_TRUE(updater.apply(document(newer), newRelease, oldRelease).is<Outcome::Updated>());
    // The removal is logged second, after the opening line, and before the new next file is
    // written.
    EXPECT_EQ(lines.at(1), "Updating Vesk: the compose.next.yml of an update that was stopped "
                           "part-way was removed");
    EXPECT_EQ(pulledWith, newRelease.compose);
    EXPECT_FALSE(fs::exists(next()));
}

TEST_F(UpdaterTest, AReleaseWithAProtectedCoreNeverTakesThePlainSteps) {
    runOlder();
    answerTheRest(); // the dump "succeeds" but no file arrives: the guarded path stops there
    // A payload with a guard part makes the updater take other steps, in which the data is saved
    // before anything else changes. The release is signed and verified like the plain ones.
    auto payload = ReleasePayload::guarded();
    const StackRelease guarded = store.verify(signer().document(payload));
    const Outcome outcome = updater.apply(signer().document(payload), guarded, oldRelease);
    ASSERT_TRUE(outcome.is<Outcome::NotChecked>());
    EXPECT_EQ(outcome.as<Outcome::NotChecked>()->why,
              "Vesk's data could not be saved first: the dump could not be copied to this Mac: no "
              "file arrived");
    ASSERT_FALSE(lines.empty());
    // The opening line names the protected core's version, which the plain releases above do not
    // have.
    EXPECT_EQ(lines.front(), "Updating Vesk to base 2.1.3 (release 20250131091500, protected core "
                             "1.4.0) from base 2.1.2");
    // The saving failed before the switch, so no start was made, neither next file is left, and
    // the release env file was not created. The release is not marked failed, since it was not
    // tried.
    EXPECT_EQ(count(upWords), 0u);
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_FALSE(fs::exists(paths.stack() / "release.next.env"));
    EXPECT_FALSE(fs::exists(paths.releaseEnv()));
    EXPECT_EQ(composeInPlace(), oldRelease.compose);
    EXPECT_TRUE(store.failed().empty());
}

// --- Going back ---

struct GoBackTest : UpdaterTest {
    // Vesk runs the newer release, the older one kept as previous.
    void runNewer(const std::string& compose) {
        // Recording the older release first and the newer one after it puts the older into
        // previous.json, as an update would.
        runOlder();
        store.makeCurrent(document(newer));
        Files::writeAtomically(paths.stackFile(), compose);
        // The status has a check time as well as a note, so a test can see which of the two a go
        // back changes.
        store.save(UpdateStatus{.checkedAt = 1'700'000'000.0, .note = "Up to date."});
    }
    // A file that does not exist is kept as nullopt. Comparing two snapshots thus also shows a
    // file that was created or removed in between.
    std::map<std::string, std::optional<std::string>> storeFiles() const {
        std::map<std::string, std::optional<std::string>> files;
        for (const char* name : {"current.json", "previous.json", "failed.json"}) {
            files[name] = release(name);
        }
        return files;
    }
};

TEST_F(GoBackTest, WithoutAnEarlierReleaseThereIsNothingToGoBackTo) {
    const Outcome refused = Outcome::Refused{"There is no earlier Vesk to go back to."};
    EXPECT_EQ(updater.goBack(), refused); // nothing stored

    runOlder(); // a current release only
    EXPECT_EQ(updater.goBack(), refused);

    // A store stopped between its two writes holds the running release twice.
    Files::writeAtomically(store.folder() / "previous.json", document(older));
    // Previous and current are the same release here, so going back would lead nowhere and is
    // refused like having none.
    EXPECT_EQ(updater.goBack(), refused);
    EXPECT_TRUE(store.failed().empty());

    // A previous document that no longer verifies counts as none.
    store.makeCurrent(document(newer));
    std::string changed = document(older);
    // Flipping the lowest bit of the middle byte changes the document without changing its length,
    // so the signed text no longer matches or cannot be read.
    changed[changed.size() / 2] ^= 1;
    Files::writeAtomically(store.folder() / "previous.json", changed);
    EXPECT_EQ(updater.goBack(), refused);

    // The refusals come before the first log line, command and status write, so a button pressed
    // in vain leaves no trace.
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(runner.commands().empty());
    EXPECT_FALSE(fs::exists(store.folder() / "status.json"));
    EXPECT_EQ(composeInPlace(), oldRelease.compose);
}

TEST_F(GoBackTest, AHealthyGoBackMakesTheEarlierReleaseCurrent) {
    runNewer(newRelease.compose);
    answerTheRest();
    // The outcome names both ends of the move; to is the older release when the go back succeeded.
    EXPECT_EQ(updater.goBack(),
              Outcome(Outcome::WentBack{.from = newer, .to = older, .healthy = true}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Going back from base 2.1.3 to base 2.1.2, by hand",
                                               "Back on base 2.1.2: every part is healthy"}));
    EXPECT_EQ(composeInPlace(), oldRelease.compose);
    // Current and previous have changed places. The newer release is also put on the failed list,
    // so that it is not taken again by itself, as the note says.
    EXPECT_EQ(release("current.json"), document(older));
    EXPECT_EQ(release("previous.json"), document(newer));
    EXPECT_EQ(store.failed(), std::set<std::int64_t>{newer});
    // Only the note changes.
    EXPECT_EQ(store.status(),
              (UpdateStatus{.checkedAt = 1'700'000'000.0,
                            .note = "Went back to base 2.1.2. Base 2.1.3 is not taken again by "
                                    "itself."}));
    EXPECT_EQ(count(upWords), 1u);
}

TEST_F(GoBackTest, AnUnhealthyGoBackStaysOnTheCurrentRelease) {
    // The first run returns to a healthy current release, the second to one that does not come up
    // either; the store must end the same in both.
    for (const bool currentHealthy : {true, false}) {
        test::TempHome caseHome;
        FakeRunner local;
        test::FakeClock localClock;
        std::vector<std::string> said;
        const Paths p = caseHome.paths();
        const ReleaseStore s{p, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
        StackUpdater u{p, local, s, nullptr,
                       [&](const std::string& line) { said.push_back(line); }, localClock};
        Files::makeFolders(p.stack(), 0700);
        Files::writeAtomically(p.stackFile(), newRelease.compose);
        s.makeCurrent(document(older));
        s.makeCurrent(document(newer));
        std::map<std::string, std::optional<std::string>> before;
        for (const char* name : {"current.json", "previous.json", "failed.json"}) {
            before[name] = Files::read(s.folder() / name);
        }
        // Health is tied to the newer compose file, so the older release never comes up and the go
        // back has to be undone.
        local.when(
            [&](const Command& x) {
                return endsWith(x, lookWords) && currentHealthy &&
                       Files::read(p.stackFile()) == newRelease.compose;
            },
            FakeRunner::ok(everyPartHealthy));
        local.when([](const Command& x) { return endsWith(x, lookWords); },
                   FakeRunner::ok(coreStarting));
        local.onAny(p.tool("docker").string(), FakeRunner::ok());

        // from and to are both the newer release, which marks a go back that did not hold. healthy
        // speaks of the attempt and stays false even when the current release is healthy again.
        EXPECT_EQ(u.goBack(),
                  Outcome(Outcome::WentBack{.from = newer, .to = newer, .healthy = false}));
        EXPECT_EQ(said.back(),
                  std::string("Going back did not come up healthy; on base 2.1.3 again: ") +
                      (currentHealthy ? "healthy" : "not healthy"));
        // The note has two endings, because the user has something to do only when the current
        // release is not healthy either.
        EXPECT_EQ(s.status().note,
                  std::string("Base 2.1.2 did not start healthy, so Vesk stays on base 2.1.3") +
                      (currentHealthy ? "." : ", which is not healthy either: press Repair."));
        EXPECT_EQ(Files::read(p.stackFile()), newRelease.compose);
        // The three store files must be byte for byte what they were. That includes failed.json:
        // the older release is not marked failed for having stayed unhealthy.
        for (const auto& [name, bytes] : before) {
            EXPECT_EQ(Files::read(s.folder() / name), bytes) << name;
        }
    }
}

TEST_F(GoBackTest, AStackThatCouldNotBeStartedIsNoWayBack) {
    runNewer(newRelease.compose);
    const auto before = storeFiles();
    // The start of the older release fails once and the start of the newer one after it succeeds.
    // The listing is healthy with either compose file, so the failed start alone must undo the go
    // back.
    runner.when([](const Command& c) { return endsWith(c, upWords); }, FakeRunner::fail(1), 1);
    answerTheRest();
    EXPECT_EQ(updater.goBack(),
              Outcome(Outcome::WentBack{.from = newer, .to = newer, .healthy = false}));
    EXPECT_EQ(lines.back(), "Going back did not come up healthy; on base 2.1.3 again: healthy");
    EXPECT_EQ(composeInPlace(), newRelease.compose);
    EXPECT_EQ(storeFiles(), before);
}

TEST_F(GoBackTest, AComposeFileThatCannotBeWrittenRefusesAndKeepsTheStatus) {
    runNewer(newRelease.compose);
    answerTheRest();
    const auto before = storeFiles();
    // The status is read beforehand because a refused go back must leave the note as it was,
    // unlike one that was tried and undone.
    const UpdateStatus status = store.status();
    fs::remove(paths.stackFile());
    fs::create_directories(paths.stackFile() / "in-the-way");
    const Outcome refused = updater.goBack();
    ASSERT_TRUE(refused.is<Outcome::Refused>());
    EXPECT_NE(refused.as<Outcome::Refused>()->why.find("compose.yml"), std::string::npos);
    // The opening line is written before the compose file is replaced, so it is there although the
    // go back was refused.
    EXPECT_EQ(lines, (std::vector<std::string>{"Going back from base 2.1.3 to base 2.1.2, by hand"}));
    EXPECT_EQ(store.status(), status);
    EXPECT_EQ(storeFiles(), before);
    // The file comes before the first docker command, so when it cannot be written the running
    // stack is not touched.
    EXPECT_TRUE(runner.commands().empty());
}

} // namespace
} // namespace stack_updater_apply_test
} // namespace vesk

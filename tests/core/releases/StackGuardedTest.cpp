/*
 * Runs StackUpdater's apply, goBack and its clean-up of a stopped switch against a temporary home,
 * a scripted command runner and releases signed on the spot. A test lays down a starting state on
 * disk, adds its own runner rules, then the general ones, makes one call and compares outcome,
 * stack files, store and log. The rule added first answers, so a test's special case has to be
 * registered before answerTheRest(). Health can be tied to the files on disk, so a rollback looks
 * healthy once the old files are really back. Tests that loop over cases build a fresh home for
 * each one.
 */
#include "core/releases/StackUpdater.h"

#include "core/foundation/Base64.h"
#include "core/foundation/Error.h"
#include "core/foundation/Files.h"
#include "core/stack/Stack.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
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
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_guarded_test {
namespace {

namespace fs = std::filesystem;
using test::FakeRunner;
using test::ReleasePayload;
using Outcome = StackUpdater::Outcome;

// `older` has to stay the smaller number and differ from `newer`: the tests tell the two releases
// apart by these values in outcomes, in the failed set and in the copies kept for a switch.
constexpr std::int64_t older = 20250105230000;
constexpr std::int64_t newer = 20250131091500;

// One signer is made on first use and shared by the whole test program, so documents signed here
// verify in each store built from signer().keys().
const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// Signed documents: a plain base release and releases with a protected core, each with a compose
// text that names its version.
std::string document(std::int64_t version, bool guarded) {
    // Both kinds of payload start from the shared template. Only the compose text and, for
    // `older`, the level are changed, so a release with `newer` keeps the template's level, which
    // the log lines below expect to be 2.1.3.
    auto payload = guarded ? ReleasePayload::guarded(version) : ReleasePayload::base(version);
    // The added line makes the two compose texts differ, so a test can tell from compose.yml alone
    // which release is in place.
    payload["compose"] =
        payload["compose"].get<std::string>() + "# release " + std::to_string(version) + "\n";
    if (version == older) {
        payload["level"] = "2.1.2";
    }
    // Has to come after the last change to the payload and before signing, because the edits above
    // alter content that the release was sealed with.
    ReleasePayload::reseal(payload);
    return signer().document(payload);
}

// Matches a whole argument and not a part of one: "vesk-check" does not match a command whose
// argument is "vesk-check-guard", which lets rules treat the two separately.
bool has(const Command& c, const std::string& word) {
    return std::find(c.arguments.begin(), c.arguments.end(), word) != c.arguments.end();
}
// Compares from the back, so the project, file and env options in front of a Compose subcommand do
// not matter. The size test comes first because std::equal would otherwise read past the start of
// a command shorter than the tail.
bool endsWith(const Command& c, const std::vector<std::string>& tail) {
    return c.arguments.size() >= tail.size() &&
           std::equal(tail.rbegin(), tail.rend(), c.arguments.rbegin());
}

// One service as a JSON object on its own line, the form in which the updater reads `ps --format
// json`. State stays "running" and only the health varies, so a bad look means "not healthy yet"
// and not "stopped".
std::string service(const std::string& name, const std::string& health) {
    return nlohmann::json{{"Service", name}, {"Name", "vesk-" + name + "-1"}, {"State", "running"},
                          {"Health", health}, {"Status", "Up"},          {"ExitCode", 0}}
               .dump() +
           "\n";
}
// Only the core's health varies: a single part that is still "starting" is enough for the stack
// not to count as healthy.
std::string looks(const std::string& coreHealth) {
    return service("core", coreHealth) + service("keyproxy", "healthy") +
           service("postgres", "healthy") + service("worker", "healthy");
}

// Both lists have to keep in step with the words that end the updater's own commands. Tests that
// expect no start search the recorded commands for `upWords`, and would find none if the words
// differed.
const std::vector<std::string> lookWords{"ps", "--all", "--format", "json"};
const std::vector<std::string> upWords{"up", "--detach", "--remove-orphans"};

// A home running a scripted Docker and an updater over it.
struct Guarded {
    // Members are built in the order they are declared, and later ones use earlier ones: paths
    // need the home, the store needs the paths, the updater needs runner, store and clock, and the
    // releases need a store that can verify the documents. Keep this order when adding a member.
    test::TempHome home;
    Paths paths = home.paths();
    FakeRunner runner;
    test::FakeClock clock{1738314900};
    std::vector<std::string> lines;
    ReleaseStore store{paths, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
    // The log callback captures `this`, so log lines land in the `lines` of this very object. Use
    // a Guarded where it was built; a copy's updater would still log into the first one.
    StackUpdater updater{paths,
                         runner,
                         store,
                         nullptr,
                         [this](const std::string& line) { lines.push_back(line); },
                         clock};
    std::string oldDocument = document(older, false);
    std::string newDocument = document(newer, true);
    // Releases are taken from the signed text through verify() and not built by hand, so the tests
    // pass apply() the same pair of document and release that a real update has.
    StackRelease oldRelease = store.verify(oldDocument);
    StackRelease newRelease = store.verify(newDocument);
    // What Compose resolves the release's file to.
    std::string resolved =
        R"({"name":"vesk","services":{"core":{"image":"c"},"postgres":{"image":"p"}}})";
    // Whether the stack comes up healthy on the files in place.
    std::function<bool()> healthy = [] { return true; };

    // The new release's compose text and values wait under these names until the switch. The tests
    // expect both gone after apply(), whether it succeeded, failed or rolled back.
    fs::path nextCompose() const { return paths.stack() / "compose.next.yml"; }
    fs::path nextEnv() const { return paths.stack() / "release.next.env"; }
    std::optional<std::string> stored(const char* file) const {
        return Files::read(store.folder() / file);
    }
    // A snapshot of the three files a switch replaces. A missing file is kept as nullopt, so
    // comparing two snapshots also catches a file that was created or deleted, not only one whose
    // text changed.
    std::map<std::string, std::optional<std::string>> stackFiles() const {
        return {{"compose.yml", Files::read(paths.stackFile())},
                {"release.env", Files::read(paths.releaseEnv())},
                {"applied.json", Files::read(paths.appliedFile())}};
    }

    // Vesk runs the plain older release.
    void runOlder() {
        // The folder has to exist before the files are written. No release.env or applied.json is
        // made, as a plain release has neither; tests that need them there beforehand write them
        // afterwards.
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(paths.stackFile(), oldRelease.compose);
        Files::writeAtomically(paths.stackEnv(), "VESK_PORT=8420\n");
        store.makeCurrent(oldDocument);
    }

    // Everything answers: the dump arrives, the check passes, Compose resolves, no code volume.
    void answerTheRest() {
        // The rule's matcher does the work of the copy: it writes a small dump to the command's
        // last argument, the target path. Answering with success alone would leave no backup file
        // for the updater to find.
        runner.when(
            [](const Command& c) {
                if (has(c, "cp") && !c.arguments.empty()) {
                    Files::writeAtomically(c.arguments.back(), "PGDMP");
                    return true;
                }
                return false;
            },
            FakeRunner::ok());
        runner.when([](const Command& c) { return has(c, "inspect"); },
                    FakeRunner::fail(1, "no such volume"));
        runner.when([](const Command& c) { return has(c, "--name") && has(c, "vesk-check"); },
                    FakeRunner::ok("VESK-CHECK {\"ok\":true,\"passed\":7,\"failed\":[]}"));
        // Stands before the plain "config" rule because a command that holds both words has to get
        // the variables and not the resolved stack file.
        runner.when([](const Command& c) { return has(c, "--environment"); },
                    FakeRunner::ok("COMPOSE_PROJECT_NAME=vesk\nVESK_PORT=8420\n"));
        runner.when([](const Command& c) { return has(c, "config"); }, FakeRunner::ok(resolved));
        // healthy() is asked again at each look, so the answer can change during one apply() or
        // goBack(). This rule has to precede the next one, which matches the same words without a
        // condition.
        runner.when([this](const Command& c) { return endsWith(c, lookWords) && !healthy(); },
                    FakeRunner::ok(looks("starting")));
        runner.when([](const Command& c) { return endsWith(c, lookWords); },
                    FakeRunner::ok(looks("healthy")));
        // Any other docker command, such as the pull, pg_dump or `up`, succeeds without output.
        runner.onAny(paths.tool("docker").string(), FakeRunner::ok());
    }
};

struct GuardedTest : ::testing::Test, Guarded {};

// --- release.env ---

TEST_F(GuardedTest, ReleaseValuesAreWrittenWordForWord) {
    const std::string head = "# Made by Vesk for Mac from the signed release 20250131091500 (base "
                             "2.1.3). Never edited by hand.\n";
    const std::string images = "VESK_BASE_IMAGE=" + newRelease.images.at("base") +
                               "\nVESK_GUARD_IMAGE=" + newRelease.images.at("guard") +
                               "\nVESK_POSTGRES_IMAGE=" + newRelease.images.at("postgres") +
                               "\nVESK_SETTINGS_FILE=" + paths.stackEnv().string() + "\n";
    EXPECT_EQ(StackUpdater::releaseEnv(newRelease, paths),
              head + images + "VESK_RELEASE_COMMIT=89abcdef0123456789abcdef0123456789abcdef\n");

    // Without protected code the commit line is left out, but the guard image's line stays with an
    // empty value: the expected text still holds "VESK_GUARD_IMAGE=" followed by the line end.
    StackRelease bare = newRelease;
    bare.code.reset();
    bare.images.erase("guard");
    std::string withoutGuard = images;
    withoutGuard.replace(withoutGuard.find(newRelease.images.at("guard")),
                         newRelease.images.at("guard").size(), "");
    EXPECT_EQ(StackUpdater::releaseEnv(bare, paths), head + withoutGuard);
}

TEST_F(GuardedTest, AValueThatWouldAddASettingIsRefused) {
    // A line break in a value would start a setting of its own: the first entry would turn the
    // base image's line into two, the second being VESK_X=1. The other control characters are
    // refused as well. The NUL is built by count because a "\0" literal would become an empty
    // string.
    for (const std::string& bad : std::vector<std::string>{"\nVESK_X=1", "\r", std::string(1, '\0'), "\t", "\x7f", "\x1b"}) {
        StackRelease release = newRelease;
        release.images["base"] = "ghcr.io/x/base" + bad;
        EXPECT_THROW(StackUpdater::releaseEnv(release, paths), Error);
        // Starts again from the good release so that the commit is the only bad value and has to
        // cause the refusal by itself.
        release = newRelease;
        release.code->commit = "abc" + bad;
        EXPECT_THROW(StackUpdater::releaseEnv(release, paths), Error);
    }
    // Such a release never reaches the stack folder.
    runOlder();
    answerTheRest();
    StackRelease release = newRelease;
    // The release is changed after verification, so the refusal has to come from writing the
    // values and not from the signature. runOlder() makes no release.env, so finding one
    // afterwards would mean that something had been written.
    release.images["guard"] = "g\nVESK_SETTINGS_FILE=/tmp/x";
    EXPECT_TRUE(updater.apply(newDocument, release, oldRelease).is<Outcome::NotDownloaded>());
    EXPECT_FALSE(fs::exists(nextCompose()));
    EXPECT_FALSE(fs::exists(nextEnv()));
    EXPECT_FALSE(fs::exists(paths.releaseEnv()));
}

// --- Apply ---

TEST_F(GuardedTest, AHealthyGuardedReleaseIsSwitchedAndBecomesCurrent) {
    runOlder();
    std::optional<std::string> pulledEnv;
    // Only watches: it returns false, so the general rules still answer and the empty result is
    // not used. The values have to be read during the pull because the next file is gone once
    // apply() returns, and the rule has to be added before answerTheRest() to see the command at
    // all.
    runner.when(
        [&](const Command& c) {
            if (has(c, "pull")) {
                pulledEnv = Files::read(nextEnv());
            }
            return false;
        },
        {});
    answerTheRest();

    EXPECT_EQ(updater.apply(newDocument, newRelease, oldRelease),
              Outcome(Outcome::Updated{.from = older, .to = newer}));
    // front() and back() on an empty vector are undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Updating Vesk to base 2.1.3 (release 20250131091500, protected core "
                             "1.4.0) from base 2.1.2");
    EXPECT_EQ(lines.back(),
              "Updated Vesk to base 2.1.3 (release 20250131091500): every part is healthy");
    const std::string env = StackUpdater::releaseEnv(newRelease, paths);
    // The pull and the running stack have to use the same values; otherwise the images downloaded
    // could differ from the ones started.
    EXPECT_EQ(pulledEnv, env);
    EXPECT_EQ(Files::read(paths.releaseEnv()), env);
    // For a guarded release compose.yml holds what Compose resolved, while the release's own text
    // is kept apart in the reference file.
    EXPECT_EQ(Files::read(paths.stackFile()), resolved);
    EXPECT_EQ(Files::read(paths.referenceFile()), newRelease.compose);
    EXPECT_TRUE(fs::exists(paths.appliedFile()));
    EXPECT_FALSE(fs::exists(nextCompose()));
    EXPECT_FALSE(fs::exists(nextEnv()));
    EXPECT_EQ(stored("current.json"), newDocument);
    EXPECT_EQ(stored("failed.json"), std::nullopt);
    EXPECT_EQ(updater.backups().size(), 1u);

    // The pull reads the install's values, then the new release's; the backup comes before the
    // check, and both before the switch.
    const auto commands = runner.commands();
    // Gives the index of the first match, or the number of commands when nothing matches, so a
    // step that did not run counts as coming last. A missing dump would therefore fail the second
    // comparison below.
    const auto at = [&](auto match) {
        return std::find_if(commands.begin(), commands.end(), match) - commands.begin();
    };
    const auto pull = at([](auto& c) { return has(c, "pull"); });
    EXPECT_EQ(commands[pull], Stack(paths).compose(nextCompose(), {paths.stackEnv(), nextEnv()},
                                                   {"pull", "--quiet"}, 1800));
    EXPECT_LT(pull, at([](auto& c) { return has(c, "pg_dump"); }));
    EXPECT_LT(at([](auto& c) { return has(c, "pg_dump"); }),
              at([](auto& c) { return has(c, "vesk-check-guard"); }));
    EXPECT_LT(at([](auto& c) { return has(c, "vesk-check-guard"); }),
              at([](auto& c) { return endsWith(c, upWords); }));
}

TEST_F(GuardedTest, AFailureBeforeTheSwitchLeavesTheStackFolderAsItWas) {
    struct Case {
        const char* what;
        std::function<bool(const Command&)> match;
        CommandResult answer;
        // `isNotChecked` is set where the update ended without a verdict on the release, and
        // `markedFailed` only where the checks ran and said no. A failed download sets neither, so
        // trouble on this Mac does not rule the release out.
        bool isNotChecked;
        bool markedFailed;
        const char* line; // the start of the last log line
    };
    const std::vector<Case> cases{
        {"pull fails", [](auto& c) { return has(c, "pull"); }, FakeRunner::fail(1, " denied \n"),
         false, false, "Updating Vesk: the new images could not be downloaded (denied); nothing"},
        {"dump fails", [](auto& c) { return has(c, "pg_dump"); }, FakeRunner::fail(1, "no db"),
         true, false, "Updating Vesk: Vesk's data could not be saved first (pg_dump failed: no db)"},
        {"check cannot start", [](auto& c) { return has(c, "vesk-check-guard") && has(c, "create"); },
         FakeRunner::fail(1, "no room"), true, false, "Updating Vesk: the check of base 2.1.3 "
                                                       "could not run"},
        {"check fails", [](auto& c) { return has(c, "--name") && has(c, "vesk-check"); },
         FakeRunner::ok("VESK-CHECK {\"ok\":false,\"passed\":1,\"failed\":[\"vault: broken\"]}"),
         false, true, "Updating Vesk: base 2.1.3 did not pass this Vesk's own checks"},
        {"no stack put together", [](auto& c) { return has(c, "config"); },
         FakeRunner::fail(1, "bad file"), true, false,
         "Updating Vesk: no stack could be put together for base 2.1.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Guarded h;
        h.runOlder();
        // Gives all three stack files a known text beforehand, so that overwriting or deleting any
        // of them shows up in the comparison with `before`.
        Files::writeAtomically(h.paths.releaseEnv(), "# the release before\n");
        Files::writeAtomically(h.paths.appliedFile(), "{\"before\":true}");
        const auto before = h.stackFiles();
        h.runner.when(c.match, c.answer);
        h.answerTheRest();

        const Outcome outcome = h.updater.apply(h.newDocument, h.newRelease, h.oldRelease);
        EXPECT_EQ(outcome.is<Outcome::NotChecked>(), c.isNotChecked);
        EXPECT_EQ(h.stackFiles(), before);
        EXPECT_FALSE(fs::exists(h.nextCompose()));
        EXPECT_FALSE(fs::exists(h.nextEnv()));
        EXPECT_EQ(h.stored("current.json"), h.oldDocument);
        EXPECT_EQ(h.store.failed().contains(newer), c.markedFailed);
        ASSERT_FALSE(h.lines.empty());
        // rfind with position 0 can match only at the very start, so this tests for a prefix and
        // leaves the rest of the line open.
        EXPECT_EQ(h.lines.back().rfind(c.line, 0), 0u) << h.lines.back();
        // Without an `up` the containers were not started anew, so the release before keeps
        // running as it was.
        for (const auto& command : h.runner.commands()) {
            EXPECT_FALSE(endsWith(command, upWords));
        }
    }
}

TEST(GuardedApply, AnUnhealthyReleaseIsGivenUpAndTheSavedFilesPutBack) {
    struct Case {
        bool upFails;
        bool appliedBefore;
    };
    // In the first case `up` succeeds but the core stays at "starting", so the wait runs out. In
    // the second `up` itself fails. They also differ in applied.json: where there was none before,
    // going back has to delete the one the switch wrote, and where there was one its text has to
    // return.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.upFails);
        Guarded h;
        auto& paths = h.paths;
        auto& runner = h.runner;
        auto& lines = h.lines;
        h.runOlder();
        Files::writeAtomically(paths.releaseEnv(), "# the release before\n");
        std::error_code ignored;
        fs::remove(paths.appliedFile(), ignored);
        if (c.appliedBefore) {
            Files::writeAtomically(paths.appliedFile(), "{\"before\":true}");
        }
        const auto before = h.stackFiles();
        const std::string newEnv = StackUpdater::releaseEnv(h.newRelease, paths);
        // The stack counts as unhealthy while release.env holds the new values. `healthyAgain` can
        // therefore come out true only if the old file is put back before the stack is started and
        // looked at again.
        h.healthy = [&] { return Files::read(paths.releaseEnv()) != newEnv; };
        if (c.upFails) {
            runner.when(
                [&](const Command& command) {
                    // Fails `up` only while the new values are in place. The second `up`, on the
                    // way back, falls through to the general rule and succeeds; if both failed,
                    // the rollback could not end healthy.
                    return endsWith(command, upWords) && !h.healthy();
                },
                FakeRunner::fail(1, "port in use"));
        }
        h.answerTheRest();

        EXPECT_EQ(h.updater.apply(h.newDocument, h.newRelease, h.oldRelease),
                  Outcome(Outcome::RolledBack{.failed = newer, .back = older, .healthyAgain = true}));
        EXPECT_EQ(h.stackFiles(), before);
        EXPECT_FALSE(fs::exists(h.nextCompose()));
        EXPECT_FALSE(fs::exists(h.nextEnv()));
        EXPECT_EQ(h.stored("current.json"), h.oldDocument);
        // The release was started and did not work, so it is recorded as failed, and it is the
        // only one: the release gone back to must not be in the set.
        EXPECT_EQ(h.store.failed(), std::set<std::int64_t>{newer});
        const auto saved = h.updater.backups();
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(lines.back(), "Updating Vesk: Vesk's data as it was before base 2.1.3 is saved in " +
                                    saved.front().string());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Back on base 2.1.2: every part is healthy"),
                  lines.end());
        const std::string gaveUp = c.upFails ? "Updating Vesk: base 2.1.3 could not be started "
                                               "(port in use); going back to base 2.1.2"
                                             : "base 2.1.3 did not come up healthy in 10 minutes; "
                                               "going back to base 2.1.2";
        EXPECT_NE(std::find(lines.begin(), lines.end(), gaveUp), lines.end());
    }
}

TEST_F(GuardedTest, ReleaseValuesThatCannotBeWrittenStopTheSwitchWithTheFilesAsTheyWere) {
    runOlder();
    // A folder that is not empty can be neither replaced by a file nor removed by a plain remove,
    // so writing release.env has to fail at the switch itself, after download, backup and check
    // went well.
    fs::create_directories(paths.releaseEnv() / "in-the-way");
    const auto before = stackFiles();
    answerTheRest();
    const Outcome outcome = updater.apply(newDocument, newRelease, oldRelease);
    EXPECT_TRUE(outcome.is<Outcome::NotDownloaded>());
    EXPECT_EQ(stackFiles(), before);
    EXPECT_TRUE(fs::is_directory(paths.releaseEnv() / "in-the-way"));
    EXPECT_FALSE(fs::exists(nextCompose()));
    EXPECT_FALSE(fs::exists(nextEnv()));
    EXPECT_EQ(stored("current.json"), oldDocument);
    // The fault lies with the disk and not with the release, so it is not recorded as failed and
    // can be tried again.
    EXPECT_EQ(stored("failed.json"), std::nullopt);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Updating Vesk: the release values of base 2.1.3 could not be put "
                                 "in place (",
                                 0),
              0u);
    for (const auto& command : runner.commands()) {
        EXPECT_FALSE(endsWith(command, upWords));
    }
}

TEST_F(GuardedTest, AStoreThatCannotRecordTheReleaseIsLoggedAndTheUpdateStands) {
    runOlder();
    answerTheRest();
    // current.json cannot be replaced: a folder stands in its way.
    fs::remove(store.folder() / "current.json");
    fs::create_directories(store.folder() / "current.json" / "x");
    // By the time the store is written the new stack is already up and healthy. A record that
    // cannot be written is therefore logged and does not undo a working update.
    EXPECT_EQ(updater.apply(newDocument, newRelease, oldRelease),
              Outcome(Outcome::Updated{.from = older, .to = newer}));
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](auto& l) {
                               return l.rfind("Updating Vesk: base 2.1.3 runs, but it could not be "
                                              "recorded as the release in use (",
                                              0) == 0;
                           }),
              lines.end());
}

TEST_F(GuardedTest, NextFilesLeftByAStoppedApplyAreRemovedFirst) {
    runOlder();
    Files::writeAtomically(nextCompose(), "stale");
    Files::writeAtomically(nextEnv(), "VESK_BASE_IMAGE=stale\n");
    std::optional<std::string> pulledEnv;
    runner.when(
        [&](const Command& c) {
            if (has(c, "pull")) {
                pulledEnv = Files::read(nextEnv());
            }
            return false;
        },
        {});
    answerTheRest();
    EXPECT_TRUE(updater.apply(newDocument, newRelease, oldRelease).is<Outcome::Updated>());
    // The pull has to see the new release's values and not the stale base image left in the old
    // next file.
    EXPECT_EQ(pulledEnv, StackUpdater::releaseEnv(newRelease, paths));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Updating Vesk: the release.next.env of an update that was stopped "
                        "part-way was removed"),
              lines.end());
}

TEST_F(GuardedTest, StackFilesLeftByAStoppedSwitchArePutBackWhileItsReleaseIsNotCurrent) {
    struct Case {
        const char* what;
        std::string kept;
        bool putBack;
    };
    // Builds the copies a switch keeps of the files it is about to replace. File texts are Base64,
    // and null means there was no such file, so putting it back means deleting the one there now.
    const auto copies = [](std::int64_t from) {
        return nlohmann::json{{"compose", Base64::encode("compose before\n")},
                              {"releaseEnv", nullptr},
                              {"applied", Base64::encode("{\"before\":true}")},
                              {"from", from},
                              {"to", newer}}
            .dump();
    };
    // runOlder() makes `older` the current release in each case and `to` is the same in both
    // readable copies, so `from` decides. Copies from `older` match the current release and are
    // put back; copies from `newer` do not match and the files stay. In the last case the compose
    // entry is a number, so nothing can be restored from it.
    const Case cases[] = {
        {"stopped before its release became current", copies(older), true},
        {"stopped after its release became current", copies(newer), false},
        {"copies that do not read", "{\"compose\": 7}", false},
    };
    // Also through the heal that the watch loop runs before every start of the containers, so
    // that a stack left on the files of a release that failed is not started on them again.
    for (const bool throughHeal : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (throughHeal ? ", through the heal" : ""));
        Guarded h;
        h.runOlder();
        Files::writeAtomically(h.paths.releaseEnv(), "# the new values\n");
        Files::writeAtomically(h.paths.appliedFile(), "{\"new\":true}");
        const auto left = h.stackFiles();
        const fs::path kept = h.paths.stack() / "switch-before.json";
        Files::writeAtomically(kept, c.kept);

        if (throughHeal) {
            // The result is false even in the case where files were put back, so a caller cannot
            // learn from it whether that happened.
            EXPECT_FALSE(h.updater.healStackWithoutInstallCode());
        } else {
            h.updater.putBackStoppedSwitch();
        }
        EXPECT_EQ(h.stackFiles(),
                  c.putBack ? (std::map<std::string, std::optional<std::string>>{
                                  {"compose.yml", "compose before\n"},
                                  {"release.env", std::nullopt},
                                  {"applied.json", "{\"before\":true}"}})
                            : left);
        EXPECT_EQ(h.lines.size(), c.putBack ? 1u : 0u);
        // The copies are removed in each case, also when they were not used or did not read, so
        // that a later start cannot put old files over a newer stack.
        EXPECT_FALSE(fs::exists(kept));
    }
}

TEST_F(GuardedTest, CopiesThatCannotBeKeptStopTheSwitchWithTheFilesAsTheyWere) {
    runOlder();
    // The copies have to be on disk before the first stack file is replaced, since a switch
    // stopped part-way could not be undone without them. A folder in their place makes that write
    // fail, and the switch must not begin.
    fs::create_directories(paths.stack() / "switch-before.json" / "in-the-way");
    const auto before = stackFiles();
    answerTheRest();
    EXPECT_TRUE(updater.apply(newDocument, newRelease, oldRelease).is<Outcome::NotDownloaded>());
    EXPECT_EQ(stackFiles(), before);
    EXPECT_EQ(stored("current.json"), oldDocument);
    for (const auto& command : runner.commands()) {
        EXPECT_FALSE(endsWith(command, upWords));
    }
}

// --- Going back ---

struct GuardedGoBack : Guarded {
    // Has the same version number as `oldDocument` but a protected core, so going back to it takes
    // the guarded path while the outcome still names `older`.
    std::string olderGuarded = document(older, true);
    // Vesk runs `current` with `previous` kept, the stack folder as a guarded switch left it.
    void runs(const std::string& previous, const std::string& current) {
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(paths.stackEnv(), "VESK_PORT=8420\n");
        Files::writeAtomically(paths.stackFile(), "resolved current\n");
        Files::writeAtomically(paths.releaseEnv(), "# current values\n");
        Files::writeAtomically(paths.appliedFile(), "{\"current\":true}");
        // The order matters: the second call makes `current` the release in use and leaves the
        // first one as the previous release, which is the one goBack() returns to.
        store.makeCurrent(previous);
        store.makeCurrent(current);
        // A known note beforehand lets a test see whether goBack() replaced the status or left it
        // alone.
        store.save(UpdateStatus{.checkedAt = 1'700'000'000.0, .note = "Up to date."});
    }
};
struct GuardedGoBackTest : ::testing::Test, GuardedGoBack {};

TEST_F(GuardedGoBackTest, FromAGuardedReleaseToAPlainOneWritesOnlyTheComposeFile) {
    runs(oldDocument, newDocument);
    answerTheRest();
    EXPECT_EQ(updater.goBack(), Outcome(Outcome::WentBack{.from = newer, .to = older, .healthy = true}));
    // A plain release needs just its own compose text, written as it is and not resolved.
    // release.env and applied.json keep the newer release's content.
    EXPECT_EQ(stackFiles(), (std::map<std::string, std::optional<std::string>>{
                                {"compose.yml", oldRelease.compose},
                                {"release.env", "# current values\n"},
                                {"applied.json", "{\"current\":true}"}}));
    EXPECT_EQ(stored("current.json"), oldDocument);
    // The release left by hand is marked as failed, which keeps the updater from taking it again
    // by itself, as the note tells the user.
    EXPECT_EQ(store.failed(), std::set<std::int64_t>{newer});
    EXPECT_EQ(store.status().note, "Went back to base 2.1.2. Base 2.1.3 is not taken again by itself.");
    EXPECT_EQ(lines.front(), "Going back from base 2.1.3 to base 2.1.2, by hand");
    EXPECT_EQ(lines.back(), "Back on base 2.1.2: every part is healthy");
}

TEST_F(GuardedGoBackTest, ToAGuardedReleaseItsValuesAndStackChoiceArePutInPlace) {
    runs(olderGuarded, newDocument);
    answerTheRest();
    const StackRelease previous = store.verify(olderGuarded);
    EXPECT_EQ(updater.goBack(), Outcome(Outcome::WentBack{.from = newer, .to = older, .healthy = true}));
    EXPECT_EQ(Files::read(paths.releaseEnv()), StackUpdater::releaseEnv(previous, paths));
    EXPECT_EQ(Files::read(paths.stackFile()), resolved);
    EXPECT_EQ(Files::read(paths.referenceFile()), previous.compose);
    // Only shows that the file was written anew; its exact content is left open here.
    EXPECT_NE(Files::read(paths.appliedFile()), "{\"current\":true}");
    EXPECT_EQ(stored("current.json"), olderGuarded);
}

TEST(GuardedGoBack, AnUnhealthyEndPutsTheFilesBackAndKeepsAppliedJson) {
    // With true, the current release comes back healthy once its files are restored; with false,
    // nothing is healthy at any look. Both end on the current release with `healthy` false, and
    // only the note tells them apart.
    for (const bool healthyAgain : {true, false}) {
        SCOPED_TRACE(healthyAgain);
        GuardedGoBack h;
        auto& paths = h.paths;
        h.runs(h.olderGuarded, h.newDocument);
        // Without an applied.json before, the one the stack choice wrote stays.
        fs::remove(paths.appliedFile());
        const auto currentValues = Files::read(paths.releaseEnv());
        // The older release's values in release.env make the stack unhealthy in both passes, so
        // goBack() has to turn round. Only then does `healthyAgain` decide how the second look
        // ends.
        h.healthy = [&] { return healthyAgain && Files::read(paths.releaseEnv()) == currentValues; };
        h.answerTheRest();
        const auto storeBefore = std::make_pair(h.stored("current.json"), h.stored("previous.json"));

        EXPECT_EQ(h.updater.goBack(),
                  Outcome(Outcome::WentBack{.from = newer, .to = newer, .healthy = false}));
        EXPECT_EQ(Files::read(paths.stackFile()), "resolved current\n");
        EXPECT_EQ(Files::read(paths.releaseEnv()), "# current values\n");
        EXPECT_TRUE(fs::exists(paths.appliedFile()));
        EXPECT_EQ(std::make_pair(h.stored("current.json"), h.stored("previous.json")), storeBefore);
        // An older release that did not start is not recorded as failed, and the store's current
        // and previous documents stay as they were.
        EXPECT_EQ(h.stored("failed.json"), std::nullopt);
        EXPECT_EQ(h.store.status().note,
                  std::string("Base 2.1.2 did not start healthy, so Vesk stays on base 2.1.3") +
                      (healthyAgain ? "." : ", which is not healthy either: press Repair."));
    }
}

TEST_F(GuardedGoBackTest, AStackThatCannotBePutTogetherRefusesWithTheFilesAsTheyWere) {
    runs(olderGuarded, newDocument);
    runner.when([](const Command& c) { return has(c, "config"); }, FakeRunner::fail(1, "bad"));
    answerTheRest();
    const auto before = stackFiles();
    // A refusal must leave the status untouched too, since nothing about the running release has
    // changed. The reason is carried in the outcome instead.
    const auto status = Files::read(store.folder() / "status.json");
    const Outcome outcome = updater.goBack();
    ASSERT_TRUE(outcome.is<Outcome::Refused>());
    EXPECT_EQ(outcome.as<Outcome::Refused>()->why,
              "The release's own stack file: Compose could not read it: bad");
    EXPECT_EQ(stackFiles(), before);
    EXPECT_EQ(Files::read(store.folder() / "status.json"), status);
    EXPECT_EQ(stored("current.json"), newDocument);
    for (const auto& command : runner.commands()) {
        EXPECT_FALSE(endsWith(command, upWords));
    }
}

TEST_F(GuardedGoBackTest, ReleaseValuesThatCannotBeWrittenRefuseWithTheFilesAsTheyWere) {
    runs(olderGuarded, newDocument);
    // runs() left a regular file here, which has to go before a folder of the same name can be
    // made.
    fs::remove(paths.releaseEnv());
    fs::create_directories(paths.releaseEnv() / "in-the-way");
    answerTheRest();
    const auto before = stackFiles();
    const auto status = Files::read(store.folder() / "status.json");
    EXPECT_TRUE(updater.goBack().is<Outcome::Refused>());
    EXPECT_EQ(stackFiles(), before);
    EXPECT_EQ(Files::read(store.folder() / "status.json"), status);
    EXPECT_EQ(stored("current.json"), newDocument);
    // Not one command ran, so the values are written before Compose is asked for anything, and a
    // failure there ends goBack() with the containers untouched.
    EXPECT_EQ(runner.commands().size(), 0u);
}

} // namespace
} // namespace stack_guarded_test
} // namespace vesk

#include "core/releases/StackUpdater.h"

#include "core/foundation/Files.h"
#include "core/foundation/ProcessRunner.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"
#include "tests/support/CrashHelper.h"
#include "tests/support/FakeClock.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

// Releases with a protected core on the stand-in Mac: the guarded update, going back by hand and
// the install's own stack file, each with a command failing at each of its steps and killed before
// and after each command. compose.yml, release.env and applied.json are afterwards what they were
// unless the flow ended well, current.json changes only after a healthy wait, the failed list only
// grows and only for a release that failed its check or its start, the next files never outlive
// a flow, and running the flow again after a kill ends where an uninterrupted run ends.
namespace vesk {

static void PrintTo(const StackUpdater::Outcome& outcome, std::ostream* out) {
    std::visit(
        [&](const auto& c) {
            using O = StackUpdater::Outcome;
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, O::Updated>) {
                *out << "updated(" << c.from.value_or(0) << ", " << c.to << ")";
            } else if constexpr (std::is_same_v<Case, O::RolledBack>) {
                *out << "rolledBack(" << c.failed << ", " << c.back.value_or(0) << ", "
                     << c.healthyAgain << ")";
            } else if constexpr (std::is_same_v<Case, O::WentBack>) {
                *out << "wentBack(" << c.from << ", " << c.to << ", " << c.healthy << ")";
            } else if constexpr (requires { c.why; }) {
                *out << "outcome " << outcome.value.index() << "(" << c.why << ")";
            } else {
                *out << "outcome " << outcome.value.index();
            }
        },
        outcome.value);
}

// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_guarded_stand_in_slow_test {
namespace {

namespace fs = std::filesystem;
using test::CrashWhen;
using test::Fault;
using test::ReleasePayload;
using Outcome = StackUpdater::Outcome;

constexpr std::int64_t older = 20250105230000;
constexpr std::int64_t newer = 20250131091500;
// A release whose core never reports healthy.
constexpr std::int64_t broken = 20250207120000;

const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// A compose text with the services the stack must have, each with its image from release.env and
// a health check, but for the service named `neverHealthy`, which then never reports healthy.
std::string composeText(const std::string& neverHealthy = "", const std::string& workerExtra = "") {
    std::string compose = "name: vesk\nservices:\n";
    for (const auto& [service, variable] : std::vector<std::pair<std::string, std::string>>{
             {"core", "VESK_BASE_IMAGE"},
             {"keyproxy", "VESK_BASE_IMAGE"},
             {"worker", "VESK_BASE_IMAGE"},
             {"guard", "VESK_GUARD_IMAGE"},
             {"postgres", "VESK_POSTGRES_IMAGE"}}) {
        compose += "  " + service + ":\n    image: ${" + variable +
                   "}\n    restart: unless-stopped\n";
        if (service != neverHealthy) {
            compose += "    healthcheck:\n      test: [\"CMD\", \"true\"]\n";
        }
        if (service == "worker") {
            compose += workerExtra;
        }
    }
    return compose;
}

// Signed documents: releases with a protected core, and a plain one to go back to.
const std::string& document(std::int64_t version, bool guarded = true) {
    static std::map<std::pair<std::int64_t, bool>, std::string> made;
    auto it = made.find({version, guarded});
    if (it == made.end()) {
        auto payload = guarded ? ReleasePayload::guarded(version) : ReleasePayload::base(version);
        if (guarded) {
            payload["compose"] = composeText(version == broken ? "core" : "") + "# release " +
                                 std::to_string(version) + "\n";
        } else {
            std::string compose = "services:\n";
            for (const auto& [service, image] : std::map<std::string, std::string>{
                     {"core", "base"}, {"keyproxy", "base"}, {"worker", "code"},
                     {"postgres", "postgres"}}) {
                compose += "  " + service + ":\n    image: " +
                           payload["images"][image].get<std::string>() +
                           "\n    restart: unless-stopped\n    healthcheck:\n      test: "
                           "[\"CMD\", \"true\"]\n";
            }
            payload["compose"] = compose;
        }
        payload["level"] = version == older ? "2.1.2" : version == newer ? "2.1.3" : "2.1.4";
        ReleasePayload::reseal(payload);
        it = made.emplace(std::pair{version, guarded}, signer().document(payload)).first;
    }
    return it->second;
}

// The protected core's install program writes a check program that passes.
const char* const guardInstall =
    "#!/bin/sh\nset -e\nmkdir -p \"$1/bin\"\n"
    "printf '#!/bin/sh\\necho checking\\necho \\047VESK-CHECK "
    "{\"ok\":true,\"passed\":5,\"failed\":[]}\\047\\n' > \"$1/bin/vesk-check\"\n"
    "chmod 755 \"$1/bin/vesk-check\"\n";

// The install's own stack file: the release's services with a busier worker, which reports its
// health only when `healthy`. Changed from the release, the worker drops NET_RAW, as an own
// service beside the release's does.
std::string ownCompose(const std::string& concurrency, bool healthy = true) {
    return composeText(healthy ? "" : "worker",
                       "    environment:\n      WORKER_CONCURRENCY: \"" + concurrency +
                           "\"\n    cap_drop: [NET_RAW]\n");
}

using FileMap = std::map<std::string, std::string>;

// A home with the stand-in Mac, a real database behind its postgres service, the protected
// core's images, this install's own code and own stack file in the code volume, and the older
// release with a protected core running healthy on it.
struct Stand {
    test::TempHome home;
    test::StandInMac mac{home};
    Paths paths = home.paths();
    ReleaseStore store{paths, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
    // Every flow starts at the same time, so that what it stamps is the same from run to run.
    std::unique_ptr<test::FakeClock> clock;
    std::vector<std::string> lines;

    Stand() {
        mac.makeMachine();
        mac.useDatabase(test::PostgresServer::shared());
        mac.image(release(older).images.at("guard"),
                  {{"/opt/vesk-guard/bin/vesk-guard-install", guardInstall}});
        mac.gitRepository("vesk_code", "", {{"README", "own code"}});
        ownStack(ownCompose("4"));
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(paths.stackEnv(), "VESK_PORT=8420\nVESK_INSTALL_CODE=free\n",
                               0600);
        runs(document(older));
    }

    StackRelease release(std::int64_t version, bool guarded = true) const {
        return store.verify(document(version, guarded));
    }
    StackUpdater updater(ProcessRunner& runner) {
        clock = std::make_unique<test::FakeClock>(1738314900);
        StackUpdater u(paths, runner, store, nullptr,
                       [this](const std::string& line) { lines.push_back(line); }, *clock);
        // One look per health wait: the stand-in's services take their look at once.
        u.healthTimeout = 0;
        return u;
    }

    // The release of the document is current and its stack up, as setup leaves it.
    void runs(const std::string& doc) {
        SystemRunner runner;
        const StackRelease r = store.verify(doc);
        if (r.isGuarded()) {
            Files::writeAtomically(paths.releaseEnv(), StackUpdater::releaseEnv(r, paths), 0600);
            ASSERT_TRUE(updater(runner).prepareStack(r).ok);
        } else {
            Files::writeAtomically(paths.stackFile(), r.compose, 0600);
        }
        mac.startStack();
        store.makeCurrent(doc);
        lines.clear();
        mac.clearCalls();
    }
    void ownStack(const std::string& compose) {
        mac.writeFile("vesk_code", "deploy/stack/compose.yml", compose);
    }

    Outcome apply(const std::string& doc, ProcessRunner& runner) {
        return updater(runner).apply(doc, store.verify(doc), *store.current());
    }
    Outcome apply(const std::string& doc) {
        SystemRunner runner;
        return apply(doc, runner);
    }
    Outcome goBack(ProcessRunner& runner) { return updater(runner).goBack(); }
    Outcome goBack() {
        SystemRunner runner;
        return goBack(runner);
    }
    std::optional<std::string> applyOwn(bool force, ProcessRunner& runner) {
        return updater(runner).applyOwnIfChanged(force);
    }
    std::optional<std::string> applyOwn(bool force) {
        SystemRunner runner;
        return applyOwn(force, runner);
    }

    // Every file of the support folder but the tools and (unless `workFiles`) dot-named work
    // files, by its place. A database dump differs from run to run in its time stamp: backups
    // count by name only.
    FileMap files(bool workFiles = false) const {
        FileMap found;
        for (auto it = fs::recursive_directory_iterator(paths.support());
             it != fs::recursive_directory_iterator(); ++it) {
            const auto name = it->path().filename().string();
            if (it->is_directory() && it->path() == paths.tools()) {
                it.disable_recursion_pending();
            } else if (it->is_regular_file() && (workFiles || name[0] != '.')) {
                const auto place = fs::relative(it->path(), paths.support()).string();
                found[place] = place.rfind("backups/", 0) == 0
                                   ? ""
                                   : Files::read(it->path()).value_or("(unreadable)");
            }
        }
        return found;
    }
    // The three files a switch changes.
    FileMap stackFiles() const {
        FileMap found;
        for (const auto& file : {paths.stackFile(), paths.releaseEnv(), paths.appliedFile()}) {
            found[file.filename().string()] = Files::read(file).value_or("(missing)");
        }
        return found;
    }
    std::set<std::int64_t> failed() const { return store.failed(); }
    std::optional<std::int64_t> current() const {
        const auto r = store.current();
        return r ? std::optional(r->version) : std::nullopt;
    }

    // Nothing of a check run is left on the machine.
    bool checkLeftNothing() const {
        for (const auto& container : mac.containers()) {
            if (container.name == StackUpdater::checkBox ||
                container.name == StackUpdater::checkDatabase) {
                return false;
            }
        }
        const auto networks = mac.networks();
        const auto volumes = mac.volumes();
        return std::find(networks.begin(), networks.end(), StackUpdater::checkNetwork) ==
                   networks.end() &&
               std::find(volumes.begin(), volumes.end(), "vesk-check-guard") == volumes.end();
    }
    // Every expected service of the compose file in use is running and healthy.
    bool healthy() const {
        const CommandResult look = mac.run(Stack(paths).ps());
        return StackUpdater::allHealthy(ServiceState::parseList(look.output),
                                        StackFiles::expected(paths));
    }

    // The home and the stand-in's state as they are now, to go back to before each case (the
    // stand-in keeps absolute paths, so they are copied back to the same place).
    void save(const std::string& name) const {
        const fs::path root = home.path().parent_path();
        fs::remove_all(root / ("saved-" + name));
        fs::create_directories(root / ("saved-" + name));
        for (const char* part : {"home", "standin"}) {
            fs::copy(root / part, root / ("saved-" + name) / part,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
    }
    void restore(const std::string& name) {
        const fs::path root = home.path().parent_path();
        for (const char* part : {"home", "standin"}) {
            fs::remove_all(root / part);
            fs::copy(root / ("saved-" + name) / part, root / part,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        mac.clearCalls();
        lines.clear();
    }
};

// Equal file maps; otherwise the places that differ.
::testing::AssertionResult same(const FileMap& actual, const FileMap& expected) {
    std::string differing;
    for (const auto& [place, bytes] : actual) {
        const auto found = expected.find(place);
        if (found == expected.end()) {
            differing += " +" + place;
        } else if (found->second != bytes) {
            differing += " ~" + place;
        }
    }
    for (const auto& [place, bytes] : expected) {
        if (!actual.contains(place)) {
            differing += " -" + place;
        }
    }
    if (differing.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "files differ:" << differing;
}

FileMap without(FileMap files, const std::vector<std::string>& places) {
    std::erase_if(files, [&](const auto& entry) {
        return std::any_of(places.begin(), places.end(), [&](const std::string& place) {
            return entry.first == place ||
                   (place.back() == '/' && entry.first.rfind(place, 0) == 0);
        });
    });
    return files;
}

bool said(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool ran(const test::CrashResult& crash, const std::string& pattern) {
    const std::regex expression(pattern);
    return std::any_of(crash.commands.begin(), crash.commands.end(),
                       [&](const std::string& c) { return std::regex_search(c, expression); });
}

// Kills the flow before and after each of its commands in turn, from the `from`-th command up to
// the one before `to`, each time from the saved state `start`, and hands what the kill left to
// `check`, which also runs the flow again. A kill before a command leaves what the kill after the
// command before it left unless the flow wrote a file in between: such a state is looked at once.
void killAtEachStep(Stand& s, const std::string& start, int from, int to,
                    const std::function<void(ProcessRunner&)>& flow,
                    const std::function<void(const test::CrashResult&)>& check) {
    std::optional<FileMap> leftBefore;
    if (from == 1) {
        s.restore(start);
        leftBefore = s.files(true); // the uninterrupted run was looked at already
    }
    for (int step = from; step < to; ++step) {
        for (const CrashWhen when : {CrashWhen::beforeCommand, CrashWhen::afterCommand}) {
            s.restore(start);
            const auto crash = test::runCrashing(flow, step, when);
            if (!crash.crashed) {
                EXPECT_EQ(crash.status, 0);
                EXPECT_GT(step, from); // the flow did run commands to be killed at
                return;
            }
            const FileMap left = s.files(true);
            if (when == CrashWhen::beforeCommand && leftBefore == left) {
                continue;
            }
            leftBefore = left;
            SCOPED_TRACE(std::string(when == CrashWhen::beforeCommand ? "killed before "
                                                                      : "killed after ") +
                         crash.commands.back());
            check(crash);
        }
    }
}

// The place of the first call that matches, counted from 1, among the calls since they were
// last cleared.
int firstCall(const Stand& s, const std::string& pattern) {
    const auto calls = s.mac.callLines();
    const std::regex expression(pattern);
    for (size_t i = 0; i < calls.size(); ++i) {
        if (std::regex_search(calls[i], expression)) {
            return static_cast<int>(i) + 1;
        }
    }
    ADD_FAILURE() << "no call matches " << pattern;
    return 1;
}

constexpr int toTheEnd = 1000;

const char* const referenceConfig = "reference\\.yml.* config ";
const char* const up = " up --detach";
const char* const look = " ps --all";

// --- The guarded update ---

// The older release runs ("older"); what an update that nothing got in the way of leaves, and
// what an update to the release that does not come up healthy leaves.
struct GuardedUpdateOnTheStandIn : ::testing::Test {
    Stand s;
    FileMap before;
    FileMap updated;
    FileMap rolledBack;
    std::string newEnv = StackUpdater::releaseEnv(s.release(newer), s.paths);
    int switchAt = 0; // the first command after release.env is switched

    void SetUp() override {
        s.save("older");
        before = s.files();
        EXPECT_EQ(s.apply(document(newer)), Outcome(Outcome::Updated{older, newer}));
        switchAt = firstCall(s, referenceConfig);
        EXPECT_TRUE(said(s.lines, "The stack in use is Vesk's own"));
        EXPECT_TRUE(s.checkLeftNothing());
        EXPECT_TRUE(s.healthy());
        updated = s.files();
        s.restore("older");
        EXPECT_EQ(s.apply(document(broken)), Outcome(Outcome::RolledBack{broken, older, true}));
        EXPECT_TRUE(s.healthy());
        rolledBack = s.files();
    }
};

TEST_F(GuardedUpdateOnTheStandIn, AFailedCommandAtEachStep) {
    enum class Ends { unchanged, updated, rolledBack, checkFailed };
    struct Case {
        const char* what;
        std::optional<Fault> fault;
        Ends ends;
        std::function<bool(const Outcome&)> outcome;
        std::int64_t version = newer;
        bool leavesGuardVolume = false; // removed by the next check's first clean-up
    };
    const auto is = [](auto example) {
        return [](const Outcome& o) { return o.is<decltype(example)>(); };
    };
    const Case cases[] = {
        {"the pull", Fault::fails(" pull --quiet$", 1, "pull access denied\n"), Ends::unchanged,
         [](const Outcome& o) {
             return o == Outcome(Outcome::NotDownloaded{newer, "pull access denied"});
         }},
        {"the dump", Fault::fails("exec -T postgres pg_dump", 1, "no space\n"), Ends::unchanged,
         [](const Outcome& o) {
             return o == Outcome(Outcome::NotChecked{
                             newer, "Vesk's data could not be saved first: pg_dump failed: no "
                                    "space"});
         }},
        {"the check network", Fault::fails("network create --internal", 1, "no room\n"),
         Ends::unchanged,
         [](const Outcome& o) { return o == Outcome(Outcome::NotChecked{newer, "no room"}); }},
        {"the protected core's install", Fault::fails("vesk-guard-install", 1, "bad core\n"),
         Ends::unchanged,
         [](const Outcome& o) { return o == Outcome(Outcome::NotChecked{newer, "bad core"}); }},
        {"the check program", Fault::fails(" run --name vesk-check ", 126, "cannot exec\n"),
         Ends::checkFailed, is(Outcome::CheckFailed{})},
        {"the last clean-up", Fault::fails("volume rm vesk-check-guard$", 1, "", 2), Ends::updated,
         is(Outcome::Updated{}), newer, true},
        {"the stack choice", Fault::fails(referenceConfig, 1, "yaml: bad\n"), Ends::unchanged,
         [](const Outcome& o) {
             return o == Outcome(Outcome::NotChecked{
                             newer, "The release's own stack file: Compose could not read it: "
                                    "yaml: bad"});
         }},
        {"the own stack's copy", Fault::fails("tar -cf - \\."), Ends::updated,
         is(Outcome::Updated{})},
        {"the start", Fault::fails(up, 1, "port taken\n"), Ends::rolledBack,
         [](const Outcome& o) { return o == Outcome(Outcome::RolledBack{newer, older, true}); }},
        {"every look", Fault::fails(look).every(), Ends::rolledBack,
         [](const Outcome& o) { return o == Outcome(Outcome::RolledBack{newer, older, false}); }},
        {"a release that never comes up healthy", std::nullopt, Ends::rolledBack,
         [](const Outcome& o) { return o == Outcome(Outcome::RolledBack{broken, older, true}); },
         broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.restore("older");
        if (c.fault) {
            s.mac.fault(*c.fault);
        }
        const Outcome outcome = s.apply(document(c.version));
        EXPECT_TRUE(c.outcome(outcome));
        if (c.fault) {
            EXPECT_GT(s.mac.faultsFired().at(0), 0);
        }
        EXPECT_NE(s.checkLeftNothing(), c.leavesGuardVolume);

        const auto after = s.files();
        EXPECT_FALSE(after.contains("stack/compose.next.yml"));
        EXPECT_FALSE(after.contains("stack/release.next.env"));
        const bool marked = c.ends == Ends::rolledBack || c.ends == Ends::checkFailed;
        EXPECT_EQ(s.failed(), marked ? std::set{c.version} : std::set<std::int64_t>{});
        if (c.ends == Ends::updated) {
            EXPECT_EQ(s.current(), newer);
            EXPECT_EQ(after.at("stack/compose.yml"), updated.at("stack/compose.yml"));
            EXPECT_EQ(after.at("stack/release.env"), newEnv);
        } else {
            // Whatever the step, the stack folder and the release store are as they were; only
            // the release's reference text and a backup may have been added.
            const std::vector<std::string> added{"stack/reference.yml", "backups/",
                                                 "releases/failed.json"};
            EXPECT_TRUE(same(without(after, added), without(before, added)));
        }
        if (c.ends == Ends::rolledBack) {
            // The new release may have changed the data: the log names the backup made first.
            SystemRunner runner;
            const auto saved = s.updater(runner).backups();
            ASSERT_FALSE(saved.empty());
            EXPECT_EQ(s.lines.back(), "Updating Vesk: Vesk's data as it was before " +
                                          s.release(c.version).name() + " is saved in " +
                                          saved.front().string());
        }

        // Again with nothing in the way: the same end as an update nothing got in the way of.
        s.mac.clearFaults();
        if (c.ends == Ends::updated) {
            continue;
        }
        if (c.version == newer) {
            EXPECT_EQ(s.apply(document(newer)), Outcome(Outcome::Updated{older, newer}));
            EXPECT_TRUE(same(without(s.files(), {"releases/failed.json"}), updated));
        } else {
            EXPECT_EQ(s.apply(document(broken)),
                      Outcome(Outcome::RolledBack{broken, older, true}));
            EXPECT_TRUE(same(s.files(), rolledBack));
        }
        EXPECT_TRUE(s.checkLeftNothing());
        EXPECT_TRUE(s.healthy());
    }
}

// A kill leaves the three files as they were until the switch, then release.env first and the
// stack file with applied.json together; current.json and the failed list never change. The
// next update clears what the kill left and ends where an update ends.
void killTheUpdate(GuardedUpdateOnTheStandIn& u, int from, int to) {
    auto& s = u.s;
    killAtEachStep(
        s, "older", from, to, [&](ProcessRunner& runner) { s.apply(document(newer), runner); },
        [&](const test::CrashResult& crash) {
            EXPECT_EQ(s.current(), older);
            EXPECT_TRUE(s.failed().empty());
            const auto left = s.stackFiles();
            const bool switched = ran(crash, referenceConfig);
            const bool chosen = ran(crash, up);
            EXPECT_EQ(left.at("release.env"),
                      switched ? u.newEnv : u.before.at("stack/release.env"));
            for (const char* file : {"compose.yml", "applied.json"}) {
                const std::string place = std::string("stack/") + file;
                EXPECT_EQ(left.at(file), chosen ? u.updated.at(place) : u.before.at(place));
            }
            const bool leftNext = fs::exists(s.paths.stack() / "compose.next.yml");

            s.lines.clear();
            EXPECT_EQ(s.apply(document(newer)), Outcome(Outcome::Updated{older, newer}));
            EXPECT_EQ(said(s.lines, "Updating Vesk: the compose.next.yml of an update that was "
                                    "stopped part-way was removed"),
                      leftNext);
            EXPECT_TRUE(same(s.files(), u.updated));
            EXPECT_TRUE(s.checkLeftNothing());
        });
}

TEST_F(GuardedUpdateOnTheStandIn, KilledBeforeItsSwitchItConverges) {
    killTheUpdate(*this, 1, switchAt);
}

TEST_F(GuardedUpdateOnTheStandIn, KilledFromItsSwitchOnItConverges) {
    killTheUpdate(*this, switchAt, toTheEnd);
}

// An update to a release that does not come up healthy, killed anywhere from the switch on (up
// to it, it is the update above): the next run still ends on the release before, healthy, with
// the release marked failed once.
TEST_F(GuardedUpdateOnTheStandIn, AnUnhealthyReleaseKilledFromItsSwitchOnStillEndsOnTheOneBefore) {
    killAtEachStep(
        s, "older", switchAt, toTheEnd,
        [&](ProcessRunner& runner) { s.apply(document(broken), runner); },
        [&](const test::CrashResult&) {
            EXPECT_EQ(s.current(), older);
            const auto marked = s.failed();
            EXPECT_TRUE(marked.empty() || marked == std::set{broken});

            EXPECT_EQ(s.apply(document(broken)), Outcome(Outcome::RolledBack{broken, older, true}));
            EXPECT_TRUE(same(s.files(), rolledBack));
            EXPECT_TRUE(s.healthy());
        });
}

// --- Going back by hand ---

// The newer release runs with the older one kept: both with a protected core ("newer"), or the
// kept one plain ("plain"); and what going back that nothing got in the way of leaves.
struct GuardedGoBackOnTheStandIn : ::testing::Test {
    Stand s;
    FileMap before;
    FileMap plainBefore;
    FileMap wentBack;
    FileMap wentBackToPlain;

    void SetUp() override {
        ASSERT_TRUE(s.apply(document(newer)).is<Outcome::Updated>());
        s.save("newer");
        before = s.files();
        EXPECT_EQ(s.goBack(), Outcome(Outcome::WentBack{newer, older, true}));
        EXPECT_TRUE(s.healthy());
        wentBack = s.files();

        // An install that ran the plain release before it took one with a protected core.
        s.restore("newer");
        for (const auto& file :
             {s.paths.releaseEnv(), s.paths.appliedFile(), s.paths.referenceFile()}) {
            fs::remove(file);
        }
        fs::remove_all(s.paths.stackOwn());
        fs::remove_all(s.paths.stackOwnGood());
        fs::remove(s.store.folder() / "current.json");
        s.runs(document(older, false));
        ASSERT_TRUE(s.apply(document(newer)).is<Outcome::Updated>());
        s.save("plain");
        plainBefore = s.files();
        EXPECT_EQ(s.goBack(), Outcome(Outcome::WentBack{newer, older, true}));
        EXPECT_TRUE(s.healthy());
        wentBackToPlain = s.files();
        // Back to a plain release only the stack file changes.
        EXPECT_TRUE(same(without(wentBackToPlain, {"stack/compose.yml", "releases/"}),
                         without(plainBefore, {"stack/compose.yml", "releases/"})));
        EXPECT_EQ(wentBackToPlain.at("stack/compose.yml"),
                  s.release(older, false).compose);
    }
};

TEST_F(GuardedGoBackOnTheStandIn, AFailedCommandAtEachStep) {
    struct Case {
        const char* what;
        const char* start; // "newer" or "plain"
        Fault fault;
        Outcome outcome;
        std::string note; // empty: the status as it was
    };
    const std::string stays = "Base 2.1.2 did not start healthy, so Vesk stays on base 2.1.3";
    const Case cases[] = {
        {"the stack choice", "newer", Fault::fails(referenceConfig, 1, "yaml: bad\n"),
         Outcome::Refused{"The release's own stack file: Compose could not read it: yaml: bad"},
         ""},
        {"the start", "newer", Fault::fails(up, 1, "port taken\n"),
         Outcome::WentBack{newer, newer, false}, stays + "."},
        {"every look", "newer", Fault::fails(look).every(), Outcome::WentBack{newer, newer, false},
         stays + ", which is not healthy either: press Repair."},
        {"the start of the plain release", "plain", Fault::fails(up, 1, "port taken\n"),
         Outcome::WentBack{newer, newer, false}, stays + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.restore(c.start);
        const FileMap& start = std::string(c.start) == "newer" ? before : plainBefore;
        s.mac.fault(c.fault);
        EXPECT_EQ(s.goBack(), c.outcome);
        EXPECT_GT(s.mac.faultsFired().at(0), 0);

        // The stack folder and the release store as they were; the status has its note.
        const auto after = s.files();
        EXPECT_TRUE(same(without(after, {"stack/reference.yml", "releases/status.json"}),
                         without(start, {"stack/reference.yml", "releases/status.json"})));
        EXPECT_EQ(s.store.status().note, c.note);
        s.mac.clearFaults();
        EXPECT_TRUE(s.healthy());

        EXPECT_EQ(s.goBack(), Outcome(Outcome::WentBack{newer, older, true}));
        EXPECT_TRUE(same(s.files(), c.start == std::string("newer") ? wentBack : wentBackToPlain));
    }
}

// Killed anywhere, going back leaves the release store as it was; going back again ends where
// going back ends.
TEST_F(GuardedGoBackOnTheStandIn, KilledBeforeOrAfterEachCommandItConverges) {
    for (const auto& [start, ends] : {std::pair{"newer", &wentBack}, {"plain", &wentBackToPlain}}) {
        SCOPED_TRACE(start);
        killAtEachStep(
            s, start, 1, toTheEnd, [&](ProcessRunner& runner) { s.goBack(runner); },
            [&](const test::CrashResult&) {
                EXPECT_EQ(s.current(), newer);
                EXPECT_TRUE(s.failed().empty());
                EXPECT_EQ(s.goBack(), Outcome(Outcome::WentBack{newer, older, true}));
                EXPECT_TRUE(same(s.files(), *ends));
                EXPECT_TRUE(s.healthy());
            });
    }
}

// --- The install's own stack file ---

// The newer release runs on the own stack file, which has since changed in the code volume: to
// one that comes up healthy ("changed"), or to one whose worker never reports healthy
// ("unhealthy").
struct OwnStackOnTheStandIn : ::testing::Test {
    Stand s;
    FileMap before;
    FileMap applied;
    FileMap cameBack;
    const std::string appliedOwn = "Applied Vesk's own stack file.";
    const std::string cameBackBefore =
        "Vesk's own stack file did not come up healthy, so the stack before runs again.";

    void SetUp() override {
        ASSERT_TRUE(s.apply(document(newer)).is<Outcome::Updated>());
        s.save("newer");
        before = s.files();
        s.ownStack(ownCompose("8"));
        s.save("changed");
        EXPECT_EQ(s.applyOwn(false), appliedOwn);
        EXPECT_TRUE(s.healthy());
        applied = s.files();
        EXPECT_NE(applied.at("stack/compose.yml"), before.at("stack/compose.yml"));

        s.restore("newer");
        s.ownStack(ownCompose("8", false));
        s.save("unhealthy");
        EXPECT_EQ(s.applyOwn(false), cameBackBefore);
        cameBack = s.files();
    }
};

TEST_F(OwnStackOnTheStandIn, OneThatComesUpUnhealthyIsReplacedByTheOldOneAndTheStackIsHealthyAgain) {
    s.restore("unhealthy");
    EXPECT_EQ(s.applyOwn(false), cameBackBefore);
    EXPECT_EQ(s.stackFiles().at("compose.yml"), before.at("stack/compose.yml"));
    EXPECT_TRUE(s.healthy());
    const auto record = AppliedStack::load(s.paths);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->source, AppliedStack::Source::own);
    EXPECT_EQ(record->seenHash, StackUpdater::folderHash(s.paths.stackOwn()));
    EXPECT_EQ(record->refused, std::vector<std::string>{"the stack it asked for did not come up "
                                                        "healthy, so the one before runs again"});
    EXPECT_EQ(s.store.status().note, cameBackBefore);
    EXPECT_EQ(s.current(), newer);

    // Not tried again while it stays the same; tried again, and given up again, when forced.
    EXPECT_EQ(s.applyOwn(false), std::nullopt);
    EXPECT_EQ(s.applyOwn(true), cameBackBefore);
    EXPECT_TRUE(same(s.files(), cameBack));
    EXPECT_TRUE(s.healthy());
}

TEST_F(OwnStackOnTheStandIn, AFailedCommandAtEachStep) {
    struct Case {
        const char* what;
        Fault fault;
        std::string result;
        bool restarted;
    };
    const Case cases[] = {
        {"the stack choice", Fault::fails(referenceConfig, 1, "yaml: bad\n"),
         "Vesk's own stack file could not be put together: The release's own stack file: "
         "Compose could not read it: yaml: bad",
         false},
        {"reading the own file", Fault::fails("stack-own/compose\\.yml.* config ", 1, "bad\n"),
         "Vesk's own stack file asks for things that are not allowed, so Vesk runs on the last "
         "one of its own that was allowed: Vesk's own stack file could not be read. Compose could "
         "not read it: bad.",
         false},
        {"the start", Fault::fails(up, 1, "port taken\n"), cameBackBefore, true},
        {"every look", Fault::fails(look).every(), cameBackBefore, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.restore("changed");
        s.mac.fault(c.fault);
        EXPECT_EQ(s.applyOwn(false), c.result);
        EXPECT_GT(s.mac.faultsFired().at(0), 0);
        EXPECT_EQ(s.mac.callsMatching(up).size(), c.restarted ? 2u : 0u);
        EXPECT_EQ(s.stackFiles().at("compose.yml"), before.at("stack/compose.yml"));
        EXPECT_EQ(s.stackFiles().at("release.env"), before.at("stack/release.env"));
        EXPECT_EQ(s.current(), newer);
        EXPECT_FALSE(fs::exists(s.paths.stack() / "own-apply-before.json"));
        EXPECT_FALSE(fs::exists(s.paths.support() / "stack-own-look"));

        s.mac.clearFaults();
        EXPECT_TRUE(s.healthy());
        EXPECT_EQ(s.applyOwn(true), appliedOwn);
        EXPECT_TRUE(same(s.files(), applied));
    }
}

// Killed anywhere, the next look at the own stack file ends where an uninterrupted one ends,
// the unhealthy one included: the stack before runs again, healthy.
TEST_F(OwnStackOnTheStandIn, KilledBeforeOrAfterEachCommandItConverges) {
    for (const bool healthy : {true, false}) {
        SCOPED_TRACE(healthy ? "changed" : "unhealthy");
        killAtEachStep(
            s, healthy ? "changed" : "unhealthy", 1, toTheEnd,
            [&](ProcessRunner& runner) { s.applyOwn(false, runner); },
            [&](const test::CrashResult&) {
                EXPECT_EQ(s.current(), newer);
                EXPECT_EQ(s.applyOwn(false), healthy ? appliedOwn : cameBackBefore);
                EXPECT_TRUE(same(s.files(), healthy ? applied : cameBack));
                EXPECT_TRUE(s.healthy());
            });
    }
}

} // namespace
} // namespace stack_guarded_stand_in_slow_test
} // namespace vesk

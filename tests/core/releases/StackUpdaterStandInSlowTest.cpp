#include "core/releases/StackUpdater.h"

#include "core/foundation/Files.h"
#include "core/foundation/ProcessRunner.h"
#include "tests/support/CrashHelper.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

// The plain update on the stand-in Mac, with a command failing at each of its steps and with the
// update killed before and after each command: compose.yml names the new release only after the
// release check passed, current.json changes only after a healthy wait, the failed list never
// loses a version, nothing of the check outlives it, and running the update again reaches what an
// uninterrupted update reaches.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_updater_stand_in_slow_test {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::ReleasePayload;
using Outcome = StackUpdater::Outcome;

constexpr std::int64_t older = 20250105230000;
constexpr std::int64_t newer = 20250131091500;

const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// A base release whose stack has the four services that must be healthy, each with a health
// check, and whose compose text names its version.
const std::string& document(std::int64_t version) {
    static std::map<std::int64_t, std::string> made;
    auto it = made.find(version);
    if (it == made.end()) {
        auto payload = ReleasePayload::base(version);
        const auto& images = payload["images"];
        std::string compose = "services:\n";
        for (const auto& [service, image] :
             std::map<std::string, std::string>{{"core", "base"},
                                                {"keyproxy", "base"},
                                                {"worker", "code"},
                                                {"postgres", "postgres"}}) {
            compose += "  " + service + ":\n    image: " + images[image].get<std::string>() +
                       "\n    restart: unless-stopped\n    healthcheck:\n      test: [\"CMD\", "
                       "\"true\"]\n";
        }
        payload["compose"] = compose + "# release " + std::to_string(version) + "\n";
        if (version == older) {
            payload["level"] = "2.1.2";
        }
        ReleasePayload::reseal(payload);
        it = made.emplace(version, signer().document(payload)).first;
    }
    return it->second;
}

const char* const passingCheck =
    "#!/bin/sh\necho starting\necho 'VESK-CHECK {\"ok\":true,\"passed\":3,\"failed\":[]}'\n";

// One Mac running the older release on the stand-in, with the install's own code in its code
// volume.
struct Mac {
    test::TempHome home;
    test::StandInMac mac{home};
    Paths paths = home.paths();
    ReleaseStore store{paths, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
    StackRelease oldRelease = store.verify(document(older));
    StackRelease newRelease = store.verify(document(newer));

    Mac() {
        mac.makeMachine();
        mac.image(newRelease.images.at("code"), {{"/usr/local/bin/vesk-check", passingCheck}});
        mac.gitRepository("vesk_code", "", {{"README", "own code"}});
        mac.writeStack(oldRelease.compose, "VESK_PORT=8420\nVESK_INSTALL_CODE=free\n");
        mac.startStack();
        store.makeCurrent(document(older));
        mac.clearCalls();
    }

    Outcome apply(ProcessRunner& runner, std::vector<std::string>* lines = nullptr) const {
        test::FakeClock clock;
        StackUpdater updater(
            paths, runner, store, nullptr,
            [lines](const std::string& line) {
                if (lines) {
                    lines->push_back(line);
                }
            },
            clock);
        updater.healthTimeout = 30;
        return updater.apply(document(newer), newRelease, oldRelease);
    }
    Outcome apply() const {
        SystemRunner runner;
        return apply(runner);
    }

    // Every file of the support folder but the tools, by its place; dot-named temporary files
    // are left out.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (auto it = fs::recursive_directory_iterator(paths.support());
             it != fs::recursive_directory_iterator(); ++it) {
            const auto name = it->path().filename().string();
            if (it->is_directory() && it->path() == paths.tools()) {
                it.disable_recursion_pending();
            } else if (it->is_regular_file() && name[0] != '.') {
                found[fs::relative(it->path(), paths.support()).string()] =
                    *Files::read(it->path());
            }
        }
        return found;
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
        return std::find(networks.begin(), networks.end(), StackUpdater::checkNetwork) ==
               networks.end();
    }
};

// What an update that nothing got in the way of leaves behind.
const std::map<std::string, std::string>& updatedFiles() {
    static const auto files = [] {
        Mac reference;
        std::vector<std::string> lines;
        SystemRunner runner;
        EXPECT_EQ(reference.apply(runner, &lines), Outcome(Outcome::Updated{older, newer}));
        // The check ran against the install's own code, found by the real shell test.
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "Updating Vesk to base 2.1.3 (release 20250131091500) from base 2.1.2",
                             "Checking base 2.1.3 with this Vesk's own code",
                             "Updating Vesk: base 2.1.3 passed this Vesk's own checks (3 checks)",
                             "Updated Vesk to base 2.1.3 (release 20250131091500): every part is "
                             "healthy"}));
        EXPECT_TRUE(reference.checkLeftNothing());
        EXPECT_EQ(reference.files().at("stack/compose.yml"), reference.newRelease.compose);
        return reference.files();
    }();
    return files;
}

TEST(StackUpdaterOnTheStandIn, AFailedCommandAtEachStep) {
    const auto& updated = updatedFiles();
    enum class Ends { unchanged, updated, rolledBack, checkFailed };
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        Ends ends;
        std::function<bool(const Outcome&)> outcome;
        bool leavesCheckNetwork = false; // removed by the next check's first clean-up
    };
    const auto is = [](auto example) {
        return [](const Outcome& o) { return o.is<decltype(example)>(); };
    };
    const Case cases[] = {
        {"the pull", {Fault::fails(" pull --quiet$", 1, "pull access denied\n")}, Ends::unchanged,
         [](const Outcome& o) {
             return o == Outcome(Outcome::NotDownloaded{newer, "pull access denied"});
         }},
        {"the code volume probe", {Fault::fails("volume inspect vesk_code$")}, Ends::updated,
         is(Outcome::Updated{})},
        {"the code test", {Fault::fails("run --rm --network none ")}, Ends::updated,
         is(Outcome::Updated{})},
        {"the extra volume probe", {Fault::fails("volume inspect vesk_extra$")}, Ends::updated,
         is(Outcome::Updated{})},
        {"the first clean-up", {Fault::fails(" rm -f vesk-check vesk-check-db$")}, Ends::updated,
         is(Outcome::Updated{})},
        {"the last clean-up", {Fault::fails(" network rm vesk-check-net$", 1, "", 2)},
         Ends::updated, is(Outcome::Updated{}), true},
        {"the check network", {Fault::fails("network create --internal", 1, "no room\n")},
         Ends::unchanged,
         [](const Outcome& o) { return o == Outcome(Outcome::NotChecked{newer, "no room"}); }},
        {"the check database", {Fault::fails(" run -d --name vesk-check-db ", 125, "no image\n")},
         Ends::unchanged,
         [](const Outcome& o) { return o == Outcome(Outcome::NotChecked{newer, "no image"}); }},
        {"the database's first answer", {Fault::fails("pg_isready", 2)}, Ends::updated,
         is(Outcome::Updated{})},
        {"the database never answers", {Fault::fails("pg_isready", 2).every()}, Ends::unchanged,
         [](const Outcome& o) {
             return o ==
                    Outcome(Outcome::NotChecked{newer, "the throwaway database did not start"});
         }},
        {"the check program", {Fault::fails(" run --name vesk-check ", 126, "cannot exec\n")},
         Ends::checkFailed, is(Outcome::CheckFailed{})},
        {"the start", {Fault::fails("compose .* up --detach", 1, "port taken\n")},
         Ends::rolledBack, [](const Outcome& o) {
             return o == Outcome(Outcome::RolledBack{newer, older, true});
         }},
        {"the start, after it did its work",
         {Fault::failsAfterRunning("compose .* up --detach", 1, "lost\n")}, Ends::rolledBack,
         [](const Outcome& o) { return o == Outcome(Outcome::RolledBack{newer, older, true}); }},
        {"the first look", {Fault::fails("compose .* ps --all")}, Ends::updated,
         is(Outcome::Updated{})},
        {"every look", {Fault::fails("compose .* ps --all").every()}, Ends::rolledBack,
         [](const Outcome& o) { return o == Outcome(Outcome::RolledBack{newer, older, false}); }},
    };
    for (const auto& c : cases) {
        Mac m;
        const auto before = m.files();
        for (const auto& fault : c.faults) {
            m.mac.fault(fault);
        }
        const Outcome outcome = m.apply();
        EXPECT_TRUE(c.outcome(outcome)) << c.what;
        EXPECT_GT(m.mac.faultsFired().at(0), 0) << c.what;
        EXPECT_NE(m.checkLeftNothing(), c.leavesCheckNetwork) << c.what;

        auto after = m.files();
        EXPECT_FALSE(after.contains("stack/compose.next.yml")) << c.what;
        const bool marked = c.ends == Ends::rolledBack || c.ends == Ends::checkFailed;
        EXPECT_EQ(m.store.failed(),
                  marked ? std::set<std::int64_t>{newer} : std::set<std::int64_t>{})
            << c.what;
        if (c.ends == Ends::updated) {
            EXPECT_EQ(after, updated) << c.what;
        } else {
            if (marked) {
                EXPECT_EQ(after.at("releases/failed.json"), "[" + std::to_string(newer) + "]");
                after.erase("releases/failed.json");
            }
            EXPECT_EQ(after, before) << c.what; // compose.yml and current.json included
        }

        // Again, with nothing in the way: the update reaches the same files, but for the
        // version a failed check or start marked failed.
        m.mac.clearFaults();
        EXPECT_TRUE(m.apply().is<Outcome::Updated>()) << c.what;
        auto again = m.files();
        if (marked) {
            again.erase("releases/failed.json");
        }
        EXPECT_EQ(again, updated) << c.what;
        EXPECT_TRUE(m.checkLeftNothing()) << c.what;
    }
}

TEST(StackUpdaterOnTheStandIn, AComposeFileThatCannotBeWrittenChangesNothing) {
    Mac m;
    fs::remove(m.paths.stackFile());
    fs::create_directories(m.paths.stackFile() / "in-the-way");
    const auto before = m.files();
    const Outcome outcome = m.apply();
    ASSERT_TRUE(outcome.is<Outcome::NotDownloaded>());
    EXPECT_TRUE(fs::is_directory(m.paths.stackFile() / "in-the-way"));
    EXPECT_EQ(m.files(), before);
    EXPECT_TRUE(m.store.failed().empty());
    EXPECT_TRUE(m.checkLeftNothing());
    EXPECT_TRUE(m.mac.callsMatching(" up --detach").empty());

    fs::remove_all(m.paths.stackFile());
    EXPECT_TRUE(m.apply().is<Outcome::Updated>());
    EXPECT_EQ(m.files(), updatedFiles());
}

void killAtEachStep(test::CrashWhen when) {
    const auto& updated = updatedFiles();
    {
        for (int step = 1;; ++step) {
            Mac m;
            const auto before = m.files();
            const auto crash =
                test::runCrashing([&](ProcessRunner& runner) { m.apply(runner); }, step, when);
            if (!crash.crashed) {
                EXPECT_EQ(crash.status, 0);
                EXPECT_EQ(step, 15); // fourteen commands: every one was a crash point
                break;
            }
            const std::string at =
                std::string(when == test::CrashWhen::beforeCommand ? "before " : "after ") +
                crash.commands.back();
            const auto left = m.files();
            // The release in use and the failed list are as they were: the wait never ended.
            EXPECT_EQ(left.at("releases/current.json"), before.at("releases/current.json")) << at;
            EXPECT_FALSE(left.contains("releases/failed.json")) << at;
            // compose.yml is switched only once the check passed, that is after the check's
            // clean-up, just before the start.
            const bool switched = crash.commands.back().find(" up --detach") != std::string::npos ||
                                  crash.commands.back().find(" ps --all") != std::string::npos;
            EXPECT_EQ(left.at("stack/compose.yml"),
                      switched ? m.newRelease.compose : m.oldRelease.compose)
                << at;
            if (left.contains("stack/compose.next.yml")) {
                EXPECT_EQ(left.at("stack/compose.next.yml"), m.newRelease.compose) << at;
            }

            // The next update clears what this one left and ends where an update ends.
            std::vector<std::string> lines;
            SystemRunner runner;
            EXPECT_EQ(m.apply(runner, &lines), Outcome(Outcome::Updated{older, newer})) << at;
            EXPECT_EQ(lines.at(1) == "Updating Vesk: the compose.next.yml of an update that was "
                                     "stopped part-way was removed",
                      left.contains("stack/compose.next.yml"))
                << at;
            EXPECT_EQ(m.files(), updated) << at;
            EXPECT_TRUE(m.checkLeftNothing()) << at;
        }
    }
}

TEST(StackUpdaterOnTheStandIn, AnUpdateKilledBeforeEachCommandConverges) {
    killAtEachStep(test::CrashWhen::beforeCommand);
}

TEST(StackUpdaterOnTheStandIn, AnUpdateKilledAfterEachCommandConverges) {
    killAtEachStep(test::CrashWhen::afterCommand);
}

} // namespace
} // namespace stack_updater_stand_in_slow_test
} // namespace vesk

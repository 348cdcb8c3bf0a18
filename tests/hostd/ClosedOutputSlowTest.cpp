// Every command that changes Vesk finishes its work when the reader of its output goes away after
// the first line (`vesk-hostd restore x | head -1`): the same work, files and exit status as with
// an open output, on the stand-in Mac.
#include "tests/hostd/ReleaseFixture.h"

#include "core/data/KeptData.h"
#include "core/foundation/Files.h"
#include "core/supervision/DesiredState.h"
#include "tests/support/KeptDataHome.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PostgresServer.h"

#include <gmock/gmock.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr std::int64_t older = 20250105230000, newer = 20250131091500;
const std::string password = "7eb3f98fd1025f94465ceda352577c7b";

// One home with the stand-in Mac, a release store and a release service on 127.0.0.1.
struct World {
    test::TempHome home;
    test::StandInMac mac{home};
    test::ReleaseSigner signer;
    ReleaseStore store{home.paths(), signer.keys(), AppInfo::version, ReleaseCheck::registries()};
    test::LoopbackServer service;
    std::map<std::string, std::string> served;

    World() {
        // The handler keeps a pointer to this World, so a World must not be copied or moved. It
        // reads served without a lock because the map is filled while arranging, before the
        // program runs.
        service.server().Get(".*", [this](const httplib::Request& request,
                                          httplib::Response& answer) {
            const auto found = served.find(request.path);
            if (found == served.end()) {
                answer.status = 404;
                return;
            }
            answer.set_content(found->second, "application/json");
        });
        service.start();
    }

    nlohmann::json release(std::int64_t version, const std::string& level) const {
        return test::ReleaseFixture::release(version, level);
    }
    void makeCurrent(const nlohmann::json& payload) const {
        store.makeCurrent(signer.document(payload));
    }
    // The order matters: the stack file is written and started in a machine that has to exist
    // first.
    void running(const nlohmann::json& payload) {
        mac.makeMachine();
        mac.writeStack(payload["compose"].get<std::string>());
        mac.startStack();
    }
    std::map<std::string, std::string> environment() const {
        auto environment = test::hostdEnvironment(home);
        environment["VESK_RELEASE_SERVICE"] = service.base();
        return environment;
    }
    // A call line without the test's own folders, which differ from one world to the next.
    std::string normalised(std::string line) const {
        // The state folder is replaced first. Should it lie below the home, replacing the home
        // first would change its path and it would no longer be found.
        for (const auto& [folder, name] :
             {std::pair{mac.stateFolder().string(), std::string("<state>")},
              std::pair{home.path().string(), std::string("<home>")}}) {
            // The search starts again from the beginning after each replacement. It ends because
            // the placeholder does not contain the folder's path.
            for (auto at = line.find(folder); at != std::string::npos; at = line.find(folder)) {
                line.replace(at, folder.size(), name);
            }
        }
        // The release check's throw-away database gets a new random password every run.
        static const std::regex password("(PASSWORD=)[0-9a-f]+");
        // For example, POSTGRES_PASSWORD=0a1b becomes POSTGRES_PASSWORD=<random>. The name stays,
        // so a call that lost its password argument would still differ.
        return std::regex_replace(line, password, "$1<random>");
    }
    Words calls() const {
        Words lines;
        for (const auto& line : mac.callLines()) {
            lines.push_back(normalised(line));
        }
        return lines;
    }
};

// One command with its starting point and its result. Both functions run once in each of two
// worlds, so the outcome must leave out what differs between runs, such as folders and times.
struct Case {
    // This becomes the last part of the test's name, where GoogleTest accepts only letters, digits
    // and underscores.
    const char* name;
    Words args;
    // Makes the world the command changes.
    std::function<void(World&)> arrange;
    // What the command's work left, beside the stand-in's calls.
    std::function<std::string(World&)> outcome;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it, a failing
// parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string servicesOf(World& world) {
    std::string text;
    for (const auto& container : world.mac.containers()) {
        text += container.service + ":" + container.state + "/" + container.health + " ";
    }
    return text;
}

// Joins the store's current version with the stack file's text, so a command that recorded the
// release but did not write its stack, or the reverse, is noticed.
std::string releaseOf(World& world) {
    const auto current = world.store.current();
    return (current ? std::to_string(current->version) : "none") + " | " +
           Files::read(world.home.paths().stackFile()).value_or("(no stack file)");
}

// The state a wipe leaves: stopped, not set up.
void afterAWipe(const Paths& paths) {
    DesiredState state;
    state.startedStack = false;
    state.wipedAt = 1.7e9;
    state.save(paths);
}

const char* const passingCheck =
    "#!/bin/sh\necho starting\necho 'VESK-CHECK {\"ok\":true,\"passed\":3,\"failed\":[]}'\n";

const std::vector<Case> cases{
    {"Restore", {"restore", "20250131-091500-by-hand.dump"},
     [](World& world) {
         world.running(world.release(newer, "2.1.4"));
         world.home.write(fs::relative(world.home.paths().backups() / "20250131-091500-by-hand.dump",
                                       world.home.path()),
                          "PGDMP backup bytes", 0600);
         // Every pg_restore or psql call is answered with empty output, so this case needs no real
         // database and no real dump; the file's bytes are a placeholder.
         world.mac.fault(test::Fault::answers("pg_restore|psql", "").every());
         world.mac.clearCalls();
     },
     servicesOf},
    {"Back", {"back"},
     [](World& world) {
         // The older release is made current first and the newer one after it, which gives the
         // command an earlier release to go back to.
         world.makeCurrent(world.release(older, "2.1.3"));
         const auto now = world.release(newer, "2.1.4");
         world.makeCurrent(now);
         world.running(now);
         world.mac.clearCalls();
     },
     [](World& world) {
         return releaseOf(world) + " | failed " + std::to_string(world.store.failed().size());
     }},
    {"Apply", {"apply"},
     [](World& world) {
         auto payload = test::ReleasePayload::guarded(newer);
         // Each service has a health check: the apply waits until all are healthy, and the
         // engine calls a service healthy only when it has one.
         const std::string healthy = "    healthcheck:\n      test: [\"CMD\", \"true\"]\n";
         // The whole compose text is replaced before the payload is resealed and signed, so the
         // signature covers the text that is applied.
         payload["compose"] =
             "services:\n  core:\n    image: ${VESK_BASE_IMAGE}\n    restart: unless-stopped\n" +
             healthy + "  guard:\n    image: ${VESK_GUARD_IMAGE}\n    restart: unless-stopped\n" +
             healthy + "  postgres:\n    image: ${VESK_POSTGRES_IMAGE}\n    restart: unless-stopped\n" +
             healthy;
         test::ReleasePayload::reseal(payload);
         world.makeCurrent(payload);
         world.mac.makeMachine();
         // The stack is written but not started, unlike in running(), so the healthy services in
         // the outcome are the command's own work.
         world.mac.writeStack(payload["compose"].get<std::string>(), "VESK_INSTALL_CODE=free\n");
         world.mac.clearCalls();
     },
     [](World& world) { return world.store.status().note + " | " + servicesOf(world); }},
    {"Check", {"check"},
     [](World& world) {
         const auto before = world.release(older, "2.1.2"), after = world.release(newer, "2.1.3");
         world.makeCurrent(before);
         world.running(before);
         world.mac.image(after["images"]["code"].get<std::string>(),
                         {{"/usr/local/bin/vesk-check", passingCheck}});
         world.mac.gitRepository("vesk_code", "", {{"README", "own code"}});
         // Set up and wanted running is the state in which a newer release is put in place at
         // once; otherwise it would only be noted as waiting.
         DesiredState state;
         state.setupDone = true;
         state.want = DesiredState::Want::running;
         state.save(world.home.paths());
         world.served = {{"/mac/release/2.1.json", world.signer.document(after)}};
         world.mac.clearCalls();
     },
     releaseOf},
    {"WipeLinux", {"wipe-linux", "WIPE"},
     [](World& world) {
         test::runningVesk(world.home, world.mac, test::PostgresServer::shared(), password);
         test::saveSetUp(world.home.paths(), DesiredState::Want::running);
         world.mac.clearCalls();
     },
     [](World& world) {
         auto state = DesiredState::load(world.home.paths());
         // The time of the wipe differs between the two runs, so it is removed; all other fields
         // of the state are compared as JSON.
         state.wipedAt.reset();
         return std::string(world.mac.machineExists() ? "machine" : "no machine") + " | " +
                state.toJson().dump();
     }},
    {"BringBack", {"bring-back"},
     [](World& world) {
         const auto& server = test::PostgresServer::shared();
         test::runningVesk(world.home, world.mac, server, password);
         SystemRunner runner;
         const auto [folder, reason] = KeptData(world.home.paths())
                                           .save(runner, nullptr, nullptr,
                                                 std::string("20250131091500"), 1'717'200'000);
         // A fatal failure leaves only this function. The test body asks HasFatalFailure() after
         // arranging, which is what stops the test.
         ASSERT_TRUE(folder) << reason;
         // The new machine starts without the old volumes, so the key file read in the outcome can
         // only come from the kept copy. The database is attached again once the new machine
         // exists, and the state is set to wiped because bring-back refuses while Vesk is set up.
         world.mac.deleteMachine();
         world.mac.makeMachine();
         world.mac.useDatabase(server);
         afterAWipe(world.home.paths());
         world.mac.clearCalls();
     },
     [](World& world) {
         const KeptData kept(world.home.paths());
         const auto copies = kept.copies();
         // Anything but exactly one copy counts as not marked, so an extra or a lost copy fails as
         // well.
         std::string text = copies.size() == 1 && copies[0].manifest.restoredAt
                                ? "marked"
                                : "not marked";
         for (const auto& row : test::PostgresServer::shared().rows("vesk", "people")) {
             text += " | " + row;
         }
         return text + " | " + test::readText(world.mac.volume("vesk_keys") / "identity.key");
     }},
};

class ClosedOutput : public ::testing::TestWithParam<Case> {
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all, so no world is built in a
        // build that would reject the documents signed here.
        if (!BuildSettings::testBuild) {
            GTEST_SKIP() << "only a test build trusts the tests' release key";
        }
    }
};

TEST_P(ClosedOutput, TheCommandDoesAllItsWorkAndKeepsItsExitStatus) {
    const Case& c = GetParam();

    // The first world is arranged, run and read out completely before the second is made. Some
    // cases use the same shared PostgreSQL server, so arranging the second world earlier would
    // overwrite the rows that the first outcome reads.
    World open;
    c.arrange(open);
    ASSERT_FALSE(HasFatalFailure());
    const auto whole = test::runHostd(c.args, open.environment(), 600);
    // With fewer than two lines there would be nothing left to write after the reader has gone,
    // and the case would prove nothing. It also makes sure that the first line taken below exists.
    ASSERT_GE(test::linesOf(whole.output).size(), 2u) << whole.output;
    const std::string openOutcome = c.outcome(open);
    const Words openCalls = open.calls();

    World closed;
    c.arrange(closed);
    ASSERT_FALSE(HasFatalFailure());
    const auto cut = test::runHostdReadingOneLine(c.args, closed.environment(), 600);
    EXPECT_EQ(cut.status, whole.status) << "first line: " << cut.firstLine;
    // The same line after its time, but for the folders of each world.
    const std::string first = test::linesOf(whole.output)[0];
    // The time ends at the first space. In a line without a space, find returns npos, adding 1
    // wraps it to 0, and the whole line is compared.
    EXPECT_EQ(closed.normalised(cut.firstLine.substr(cut.firstLine.find(' ') + 1)),
              open.normalised(first.substr(first.find(' ') + 1)));
    EXPECT_EQ(c.outcome(closed), openOutcome);
    // Equal call lists show that the command neither stopped early nor repeated or reordered a
    // step when its output was closed.
    EXPECT_EQ(closed.calls(), openCalls);
}

INSTANTIATE_TEST_SUITE_P(EachChangingCommand, ClosedOutput, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vesk

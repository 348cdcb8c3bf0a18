#include "core/releases/StackUpdater.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Files.h"
#include "core/foundation/ProcessRunner.h"
#include "core/foundation/Text.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The update check against a real release service on 127.0.0.1: what an attacker on the way, or a
// broken service, can send is refused or harmless; and the whole road from the service's answer
// to a running stack on the stand-in Mac.
namespace vesk {

// GoogleTest finds this by argument-dependent lookup, so it must stay in namespace vesk, where
// StackUpdater lives; inside the unnamed namespace below it would not be found and failures would
// print raw bytes. A missing version is printed as 0.
static void PrintTo(const StackUpdater::Outcome& outcome, std::ostream* out) {
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            using O = StackUpdater::Outcome;
            // The branches must be if constexpr: each reads fields that only its own case has, and
            // a plain if would have to compile them for every case. Cases without a branch print
            // their index in the variant.
            if constexpr (std::is_same_v<Case, O::UpToDate>) {
                *out << "upToDate(" << c.current.value_or(0) << ")";
            } else if constexpr (std::is_same_v<Case, O::Offline>) {
                *out << "offline(" << c.current.value_or(0) << ", " << c.why << ")";
            } else if constexpr (std::is_same_v<Case, O::Refused>) {
                *out << "refused(" << c.why << ")";
            } else if constexpr (std::is_same_v<Case, O::Updated>) {
                *out << "updated(" << c.from.value_or(0) << " -> " << c.to << ")";
            } else if constexpr (std::is_same_v<Case, O::RolledBack>) {
                *out << "rolledBack(" << c.failed << ", healthyAgain " << c.healthyAgain << ")";
            } else {
                *out << "outcome case " << outcome.value.index();
            }
        },
        outcome.value);
}

namespace {

namespace fs = std::filesystem;
using test::FakeRunner;
using test::ReleasePayload;
using Outcome = StackUpdater::Outcome;

// The numeric order of the versions is their order of age, and 14 digits do not fit in 32 bits.
constexpr std::int64_t older = 20250105230000;  // base 2.1.2
constexpr std::int64_t newer = 20250131091500;  // base 2.1.3
constexpr std::int64_t newest = 20250214080000; // base 2.1.4

// Built on first use and then kept, so the documents and the keys given to the stores come from
// the same signer. With a fresh signer per call that match would no longer be assured.
const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// A base release whose stack has the four services that must be healthy, each with a health
// check, and whose compose text names its version.
nlohmann::json payloadOf(std::int64_t version, const std::string& level) {
    auto payload = ReleasePayload::base(version);
    payload["level"] = level;
    // Cuts the level at its last dot: \"2.1.3\" belongs to line \"2.1\", and \"2.2.0\" gives
    // \"2.2\", which the row for another line relies on.
    payload["line"] = level.substr(0, level.rfind('.'));
    // A read-only lookup in JSON does not add a missing entry, so base, code and postgres must
    // already be in the payload's images.
    const auto& images = payload["images"];
    std::string compose = "services:\n";
    // The map sorts by service name, so the compose text comes out in the same order whatever the
    // order of this list, and the same version gives the same text each time.
    for (const auto& [service, image] : std::map<std::string, std::string>{
             {"core", "base"}, {"keyproxy", "base"}, {"worker", "code"}, {"postgres", "postgres"}}) {
        compose += "  " + service + ":\n    image: " + images[image].get<std::string>() +
                   "\n    restart: unless-stopped\n    healthcheck:\n      test: [\"CMD\", "
                   "\"true\"]\n";
    }
    // The closing line gives each version its own compose text, so comparing the stack's file is
    // enough to tell which release it belongs to.
    payload["compose"] = compose + "# release " + std::to_string(version) + "\n";
    // Has to come after the last change to the compose text: the payload names that text's
    // SHA-256, and a stale digest makes the store refuse the release.
    ReleasePayload::reseal(payload);
    return payload;
}

// Signs each version once and hands out a reference into the map. Adding another version does not
// move existing map entries, so references taken earlier stay valid. A version that is neither
// older nor newer gets level 2.1.4.
const std::string& document(std::int64_t version) {
    static std::map<std::int64_t, std::string> made;
    auto it = made.find(version);
    if (it == made.end()) {
        const char* level = version == older ? "2.1.2" : version == newer ? "2.1.3" : "2.1.4";
        it = made.emplace(version, signer().document(payloadOf(version, level))).first;
    }
    return it->second;
}

// A release service on 127.0.0.1: /doc gives whatever the test set, /endless never ends and
// /drip sends one byte every 50 ms.
struct Service {
    test::LoopbackServer loopback;
    // Guards body and paths, which the server's handlers and the test use from different threads.
    std::mutex lock;
    std::string body;
    std::vector<std::string> paths;
    std::atomic<bool> stopping{false};

    Service() {
        auto& server = loopback.server();
        // Any name under this folder gets the same body, so x.json and 2.1.json both work. The
        // path is recorded so that a test can check which address the updater asked for.
        server.Get("/mac/release/(.*)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       std::lock_guard<std::mutex> guard(lock);
                       paths.push_back(request.path);
                       response.set_content(body, "application/json");
                   });
        server.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/json", [this](size_t, httplib::DataSink& sink) {
                    // 64 of these 64 KiB chunks make 4 MiB, the limit named in the expected
                    // outcome, so the 65th goes past it. Returning false, on stopping or when the
                    // client has gone, ends the answer.
                    const std::string chunk(64 * 1024, '{');
                    return !stopping && sink.write(chunk.data(), chunk.size());
                });
        });
        server.Get("/drip", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/json", [this](size_t, httplib::DataSink& sink) {
                    // Each byte comes well within the row's 0.5 second limit, and only about ten
                    // arrive before it runs out. A limit on the gap between bytes would never be
                    // met; the one on the whole request is.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return !stopping && sink.write("{", 1);
                });
        });
        loopback.start();
    }
    ~Service() {
        // Raised before the server is stopped, so that the two unending answers give up at their
        // next chunk instead of keeping their handlers busy.
        stopping = true;
        loopback.stop();
    }
    void answers(std::string document) {
        std::lock_guard<std::mutex> guard(lock);
        body = std::move(document);
    }
    std::string at(const std::string& path) const { return loopback.base() + path; }
};

// The size is compared first because std::equal takes its length from head and would read past the
// end of a shorter command.
bool startsWith(const Command& command, const std::vector<std::string>& head) {
    return command.arguments.size() >= head.size() &&
           std::equal(head.begin(), head.end(), command.arguments.begin());
}

// Gives one JSON object per line, not an array, with one line for each of the four services the
// stack's compose text declares.
std::string healthyLooks() {
    std::string looks;
    for (const char* name : {"core", "keyproxy", "postgres", "worker"}) {
        looks += nlohmann::json{{"Service", name}, {"Name", std::string("vesk-") + name + "-1"},
                                {"State", "running"}, {"Health", "healthy"},
                                {"Status", "Up"},     {"ExitCode", 0}}
                     .dump() +
                 "\n";
    }
    return looks;
}

class UpdateCheckOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no request is sent in a build
        // that would not accept plain http.
        if (!BuildSettings::testBuild) {
            GTEST_SKIP() << "plain http to the loopback server needs a test build";
        }
    }
};

// Each row is something a release service, or whoever stands between it and this Mac, could
// send. Vesk runs base 2.1.3 and would take anything that got through: every command answers and
// every stack is healthy. Only the control row may change anything.
TEST_F(UpdateCheckOverHttp, WhatIsSentIsRefusedOrHarmless) {
    Service service;
    const std::string trusted = document(newest);

    auto unsigned_ = payloadOf(newest, "2.1.4");
    const std::string unsignedDocument = test::envelope(unsigned_.dump(), "");
    // Signed properly, but by a key the store was not given. The row expects the refusal for a bad
    // signature, not the one for an unknown key.
    const std::string otherKey =
        test::ReleaseSigner(std::string(32, '\x07')).document(payloadOf(newest, "2.1.4"));
    // A key id that tries to write a log line of its own, and is long.
    const std::string forgedKey =
        "evil\n2025-02-14T08:00:00Z Updated Vesk to base 9.9.9" + std::string(5000, 'k');
    // The signature need not be good here: the row expects the unknown key id to be what the
    // refusal names.
    const std::string forgedKeyDocument =
        test::envelope(unsigned_.dump(), signer().publicKeyBase64(), forgedKey);
    // The signed text with one digit of its version changed on the way.
    std::string changedPayload = trusted;
    const auto at = changedPayload.find(std::to_string(newest));
    // Offset 13 is the last of the version's 14 digits, so 20250214080000 becomes 20250214080001
    // and the text keeps its length.
    changedPayload[at + 13] = '1';
    // Signed, but its stack file is not the one its digest names.
    auto swapped = payloadOf(newest, "2.1.4");
    // Left without a reseal on purpose: the payload is signed after this change, so its signature
    // is good and only the digest gives it away.
    swapped["compose"] = swapped["compose"].get<std::string>() + "  miner:\n    image: x\n";
    auto otherChannel = payloadOf(newest, "2.1.4");
    otherChannel["channel"] = "beta";
    auto otherLine = payloadOf(newest, "2.2.0");
    ReleasePayload::reseal(otherLine);
    // The signing key is the right one, so only the kind of release can get this document refused.
    const std::string stackDocument = signer().document(ReleasePayload::stack(newest));

    const std::string notGood = "Its signature is not good.";
    struct Row {
        const char* threat;
        const char* what;
        std::string path;
        std::string body;
        bool failedBefore;
        Outcome outcome;
    };
    // For the forged key id, the expected reason has a space where the id had its line break, and
    // is cut to 300 characters, most of the 5000 k's being lost. The failed release is the same
    // document as in the control row; only failedBefore makes it come out as up to date.
    const Row rows[] = {
        {"control", "a newer signed release is taken", "/mac/release/x.json", trusted, false,
         Outcome::Updated{.from = newer, .to = newest}},
        {"arbitrary software", "unsigned", "/mac/release/x.json", unsignedDocument, false,
         Outcome::Refused{notGood}},
        {"arbitrary software", "signed with another key", "/mac/release/x.json", otherKey, false,
         Outcome::Refused{notGood}},
        {"arbitrary software", "a key id with a line of its own", "/mac/release/x.json",
         forgedKeyDocument, false,
         Outcome::Refused{("It is signed with a key this app does not know (evil "
                           "2025-02-14T08:00:00Z Updated Vesk to base 9.9.9" +
                           std::string(5000, 'k'))
                              .substr(0, 300)}},
        {"arbitrary software", "a changed payload", "/mac/release/x.json", changedPayload, false,
         Outcome::Refused{notGood}},
        {"arbitrary software", "another stack file under a signed digest", "/mac/release/x.json",
         signer().document(swapped), false,
         Outcome::Refused{"It does not hold together: the stack file is not the one its SHA-256 "
                          "names."}},
        {"rollback", "an older release", "/mac/release/x.json", document(older), false,
         Outcome::UpToDate{newer}},
        {"rollback", "the release in use again", "/mac/release/x.json", document(newer), false,
         Outcome::UpToDate{newer}},
        {"rollback", "a release that failed here", "/mac/release/x.json", trusted, true,
         Outcome::UpToDate{newer}},
        {"mix-and-match", "another line", "/mac/release/x.json", signer().document(otherLine),
         false,
         Outcome::Refused{"It is for base line 2.2, and a new line reaches this Vesk only with a "
                          "new version of Vesk for Mac."}},
        {"mix-and-match", "a stack release", "/mac/release/x.json", stackDocument, false,
         Outcome::Refused{"It is not a release of Vesk's stack (it is a stack release, and this "
                          "app follows base releases)."}},
        {"mix-and-match", "another channel", "/mac/release/x.json",
         signer().document(otherChannel), false, Outcome::Refused{"It is for the beta channel."}},
        {"endless data", "an answer that never ends", "/endless", "", false,
         Outcome::Offline{.current = newer,
                          .why = "It is not a release of Vesk's stack (Quayside sent more than 4 "
                                 "MiB)."}},
        {"slow retrieval", "one byte every 50 ms", "/drip", "", false,
         Outcome::Offline{.current = newer, .why = "The request timed out after 0.5 seconds."}},
    };
    for (const auto& row : rows) {
        const std::string what = std::string(row.threat) + ": " + row.what;
        test::TempHome home;
        const Paths paths = home.paths();
        const ReleaseStore store{paths, signer().keys(), AppInfo::version,
                                 ReleaseCheck::registries()};
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(paths.stackFile(), store.verify(document(newer)).compose);
        // The order matters: making the newer release current moves the older one to
        // previous.json, which is compared at the end of the row.
        store.makeCurrent(document(older));
        store.makeCurrent(document(newer));
        if (row.failedBefore) {
            store.markFailed(newest);
        }
        // Taken after the optional mark, so that the comparison below holds for both kinds of row:
        // a list that names the version stays as it is, and a missing file stays missing.
        const auto failedBefore = Files::read(store.folder() / "failed.json");
        FakeRunner runner;
        runner.when([](const Command& c) { return startsWith(c, {"volume", "inspect"}); },
                    FakeRunner::fail(1));
        runner.when([](const Command& c) { return startsWith(c, {"run", "--name"}); },
                    FakeRunner::ok("VESK-CHECK {\"ok\":true,\"passed\":1,\"failed\":[]}"));
        // Matches the look at the stack's parts, whose last argument is the output format. Calling
        // back() needs at least one argument, so a command without any must not reach this rule.
        runner.when([](const Command& c) { return c.arguments.back() == "json"; },
                    FakeRunner::ok(healthyLooks()));
        runner.onAny(paths.tool("docker").string(), FakeRunner::ok());
        test::FakeClock clock;
        std::vector<std::string> lines;
        auto source = std::make_shared<HTTPReleaseSource>(service.at(row.path));
        // Only the slow drip is meant to meet the time limit; the rest have time to spare.
        source->timeout = row.path == "/drip" ? 0.5 : 20;
        const StackUpdater updater(paths, runner, store, source,
                                   [&](const std::string& line) { lines.push_back(line); }, clock);
        service.answers(row.body);

        EXPECT_EQ(updater.checkAndApply(true), row.outcome) << what;

        // Text from the service can end up in the log, so each entry must stay on one line and be
        // of bounded length: 400 characters leave room for a reason of 300 and the words around
        // it.
        for (const auto& line : lines) {
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << what << ": " << line;
            EXPECT_LE(Text::characterCount(line), 400u) << what;
        }
        if (row.outcome.is<Outcome::Updated>()) {
            EXPECT_EQ(Files::read(store.folder() / "current.json"), trusted) << what;
            continue;
        }
        EXPECT_TRUE(runner.commands().empty()) << what << ": nothing pulled, checked or started";
        EXPECT_EQ(Files::read(store.folder() / "current.json"), document(newer)) << what;
        EXPECT_EQ(Files::read(store.folder() / "previous.json"), document(older)) << what;
        EXPECT_EQ(Files::read(paths.stackFile()), store.verify(document(newer)).compose) << what;
        // Being refused is not the same as having failed: a document that was turned away must not
        // add its version to the failed list, or a good copy of that release would be passed over
        // later.
        EXPECT_EQ(Files::read(store.folder() / "failed.json"), failedBefore) << what;
        EXPECT_FALSE(store.status().waiting) << what;
    }
}

// --- The whole road on the stand-in Mac ---

const char* const passingCheck =
    "#!/bin/sh\necho 'VESK-CHECK {\"ok\":true,\"passed\":3,\"failed\":[]}'\n";
// The same failure shows up in two forms: the outcome and failedChecks join name and reason as
// \"migrations: a table is missing\", while the note for the person gives only the name.
const char* const failingCheck =
    "#!/bin/sh\necho 'VESK-CHECK {\"ok\":false,\"passed\":2,\"failed\":[{\"name\":\"migrations\","
    "\"why\":\"a table is missing\"}]}'\nexit 1\n";

TEST_F(UpdateCheckOverHttp, TheServicesAnswerReachesTheStackOnTheStandIn) {
    Service service;
    // The updater asks the release address of its line: the service is the loopback server.
    ::setenv("VESK_RELEASE_SERVICE", service.loopback.base().c_str(), 1);
    service.answers(document(newer));
    struct Case {
        const char* what;
        std::function<void(test::StandInMac&, const StackRelease&)> arrange;
        Outcome outcome;
        std::string note;
        std::optional<std::vector<std::string>> failedChecks;
        bool updated;
    };
    const Case cases[] = {
        {"updated", [](test::StandInMac&, const StackRelease&) {},
         Outcome::Updated{.from = older, .to = newer}, "Updated to base 2.1.3.", std::nullopt,
         true},
        {"the check fails",
         [](test::StandInMac& mac, const StackRelease& release) {
             mac.image(release.images.at("code"), {{"/usr/local/bin/vesk-check", failingCheck}});
         },
         Outcome::CheckFailed{newer, {"migrations: a table is missing"}},
         "Vesk base 2.1.3 did not pass this Vesk's own checks, so Vesk stays on base 2.1.2. What "
         "failed: migrations.",
         std::vector<std::string>{"migrations: a table is missing"}, false},
        {"the images cannot be pulled",
         [](test::StandInMac& mac, const StackRelease& release) {
             mac.refuseImage(release.images.at("base"));
         },
         Outcome::NotDownloaded{}, "A newer Vesk (base 2.1.3) could not be downloaded yet; it is "
                                   "tried again later.",
         std::nullopt, false},
        {"the core never gets healthy",
         [](test::StandInMac& mac, const StackRelease&) {
             // The fault hits every look, including those after going back, so the older stack
             // cannot be seen as healthy either and healthyAgain is false.
             mac.fault(test::Fault::fails("compose .* ps --all").every());
         },
         Outcome::RolledBack{.failed = newer, .back = older, .healthyAgain = false},
         "Vesk base 2.1.3 did not start healthy, so Vesk went back to base 2.1.2, which is not "
         "healthy either: press Repair.",
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        test::StandInMac mac(home);
        const Paths paths = home.paths();
        const ReleaseStore store{paths, signer().keys(), AppInfo::version,
                                 ReleaseCheck::registries()};
        const StackRelease oldRelease = store.verify(document(older));
        const StackRelease newRelease = store.verify(document(newer));
        mac.makeMachine();
        // The check program goes into the new release's code image, because the update runs the
        // check from the release it is about to install.
        mac.image(newRelease.images.at("code"), {{"/usr/local/bin/vesk-check", passingCheck}});
        mac.writeStack(oldRelease.compose, "VESK_PORT=8420\nVESK_INSTALL_CODE=free\n");
        mac.startStack();
        store.makeCurrent(document(older));
        c.arrange(mac, newRelease);

        SystemRunner runner;
        test::FakeClock clock;
        StackUpdater updater(paths, runner, store, std::make_shared<HTTPReleaseSource>(),
                             nullptr, clock);
        // Each look runs a real command here. With one look every 10, the default of 600 would
        // mean about sixty of them per wait in the case where no look succeeds.
        updater.healthTimeout = 30;
        const Outcome outcome = updater.checkAndApply(true);

        // Compared by case alone: the table's entry has no payload, while the real outcome carries
        // the version and the error text of the pull.
        if (c.outcome.is<Outcome::NotDownloaded>()) {
            EXPECT_TRUE(outcome.is<Outcome::NotDownloaded>()) << c.what;
        } else {
            EXPECT_EQ(outcome, c.outcome) << c.what;
        }
        const auto status = store.status();
        EXPECT_EQ(status.note, c.note) << c.what;
        EXPECT_EQ(status.failedChecks, c.failedChecks) << c.what;
        // Only the first case may move to the newer release; after the other three, the compose
        // file and current.json must both still belong to the older one.
        const auto& inUse = c.updated ? newRelease : oldRelease;
        EXPECT_EQ(Files::read(paths.stackFile()), inUse.compose) << c.what;
        EXPECT_EQ(Files::read(store.folder() / "current.json"), document(inUse.version))
            << c.what;
    }
    {
        std::lock_guard<std::mutex> guard(service.lock);
        EXPECT_EQ(service.paths, std::vector<std::string>(std::size(cases),
                                                          "/mac/release/2.1.json"));
    }
    ::unsetenv("VESK_RELEASE_SERVICE");
}

} // namespace
} // namespace vesk

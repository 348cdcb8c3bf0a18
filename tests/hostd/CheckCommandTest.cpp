// `vesk-hostd check` against a release service on 127.0.0.1 that serves documents signed by the
// tests' key, and the stand-in Mac.
#include "tests/hostd/ReleaseFixture.h"

#include "core/supervision/DesiredState.h"
#include "tests/support/LoopbackServer.h"

#include <gmock/gmock.h>

#include <mutex>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace check_command_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Releases are compared by these numbers. The expected texts below spell out the same digits, so a
// change here has to be made there too.
constexpr std::int64_t older = 20250105230000, newer = 20250131091500;

struct CheckCommand : test::ReleaseFixture {
    test::LoopbackServer service;
    // The server's handler runs on a thread of its own, so this guards served and asked while a
    // test body reads or refills them.
    std::mutex lock;
    std::map<std::string, std::string> served; // path to document
    std::vector<std::string> asked;

    void SetUp() override {
        test::ReleaseFixture::SetUp();
        // The pattern matches every path, so a request for an unexpected document also lands here
        // and is recorded before it gets its 404. The list in asked then shows what the program
        // really wanted.
        service.server().Get(".*",
                             [this](const httplib::Request& request, httplib::Response& answer) {
                                 const std::lock_guard<std::mutex> held(lock);
                                 asked.push_back(request.path);
                                 const auto found = served.find(request.path);
                                 if (found == served.end()) {
                                     answer.status = 404;
                                     return;
                                 }
                                 answer.set_content(found->second, "application/json");
                             });
        service.start();
    }

    // Saves the state file that the program loads when it is run; fields not set here keep their
    // defaults.
    void wish(bool setupDone, DesiredState::Want want) {
        DesiredState state;
        state.setupDone = setupDone;
        state.want = want;
        state.save(home.paths());
    }

    CommandResult check(const std::string& address) {
        return test::runHostd(home, {"check"}, {{"VESK_RELEASE_SERVICE", address}});
    }
    CommandResult check() { return check(service.base()); }
};

TEST_F(CheckCommand, WhatTheServiceOffersAndWhatTheCheckMakesOfIt) {
    // This signer has a key of its own, so its documents are well formed but do not verify against
    // the fixture's key.
    const test::ReleaseSigner stranger(std::string(32, 'x'));
    struct Case {
        const char* what;
        std::optional<std::int64_t> current;
        DesiredState::Want want;
        std::string path;
        std::string document;
        std::string outcome;
        std::string note;
    };
    // The path shows which line is asked for: without a current release it is stable.json, and
    // with base 2.1.2 current it is 2.1.json, from the first two parts of the level.
    const std::vector<Case> cases{
        {"no release yet: the default line", std::nullopt, DesiredState::Want::running,
         "/mac/release/stable.json", document(release(newer, "2.1.3")), "waiting(20250131091500)",
         "A newer Vesk (base 2.1.3) is put in place when you press Finish setting up."},
        {"stopped: the newer release of its line waits", older, DesiredState::Want::stopped,
         "/mac/release/2.1.json", document(release(newer, "2.1.3")), "waiting(20250131091500)",
         "A newer Vesk (base 2.1.3) is put in place when Vesk is started."},
        {"the same release", newer, DesiredState::Want::running, "/mac/release/2.1.json",
         document(release(newer, "2.1.3")), "upToDate(current: Optional(20250131091500))",
         "Up to date."},
        {"signed with a key it does not trust", older, DesiredState::Want::running,
         "/mac/release/2.1.json", stranger.document(release(newer, "2.1.3")), "refused(\"",
         "Quayside sent a release that did not pass its checks, so Vesk runs as before."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the release and the state that the one before it left;
        // otherwise the case with no release yet would depend on its place in the list.
        std::filesystem::remove_all(home.paths().support() / "releases");
        std::filesystem::remove(home.paths().stateFile());
        if (c.current) {
            // The level is 2.1.2 in every case. In the case of the same release the service offers
            // level 2.1.3 under an equal version number, and the answer is still upToDate, so the
            // number decides and not the level.
            makeCurrent(release(*c.current, "2.1.2"));
        }
        wish(true, c.want);
        {
            // The inner block lets the mutex go before check() runs. Held any longer, it would
            // block the handler while this thread waits for the program to end.
            const std::lock_guard<std::mutex> held(lock);
            served = {{c.path, c.document}};
            asked.clear();
        }
        const auto run = check();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.error, "");
        const auto printed = test::printedLines(run.output);
        ASSERT_EQ(printed.results.size(), 2u) << run.output;
        // Only the beginning is compared, because a refusal goes on with its reason after the
        // opening quote.
        EXPECT_THAT(printed.results[0], StartsWith(c.outcome));
        EXPECT_EQ(printed.results[1], c.note);
        // The printed note must also be the one saved in the release store, where it can be read
        // after the program has ended.
        EXPECT_EQ(store.status().note, c.note);
        const std::lock_guard<std::mutex> held(lock);
        // Exactly one request is allowed: a second try or a fallback to another line would add an
        // entry and fail here.
        EXPECT_THAT(asked, ElementsAre(c.path));
    }
    // Nothing was pulled, started or checked.
    EXPECT_THAT(mac.callLines(), IsEmpty());
}

TEST_F(CheckCommand, AServiceThatCannotBeReachedIsOfflineInItsWords) {
    makeCurrent(release(older, "2.1.2"));
    wish(true, DesiredState::Want::running);
    const auto run =
        check("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
    EXPECT_EQ(run.status, 0);
    const auto printed = test::printedLines(run.output);
    ASSERT_EQ(printed.logged.size(), 1u);
    // The text after the bracket comes from the failed connection, so the comparison stops before
    // it.
    EXPECT_THAT(printed.logged[0],
                StartsWith("Looking for a newer Vesk base: Quayside could not be reached ("));
    ASSERT_EQ(printed.results.size(), 2u);
    EXPECT_THAT(printed.results[0],
                StartsWith("offline(current: Optional(20250105230000), why: \""));
    EXPECT_EQ(printed.results[1], "Quayside could not be reached; Vesk runs as before.");
}

// The script prints an ordinary line before its verdict, so the verdict has to be found among
// other output. Its passed count of 3 comes back in the log below as "(3 checks)".
const char* const passingCheck =
    "#!/bin/sh\necho starting\necho 'VESK-CHECK {\"ok\":true,\"passed\":3,\"failed\":[]}'\n";

TEST_F(CheckCommand, ANewerReleaseIsCheckedAndPutInPlaceWhenVeskIsSetUpAndRunning) {
    const auto before = release(older, "2.1.2"), after = release(newer, "2.1.3");
    makeCurrent(before);
    running(before);
    // The script is put into the new release's code image, so the check can pass only if it runs
    // from that image and not from the one in use.
    mac.image(after["images"]["code"].get<std::string>(),
              {{"/usr/local/bin/vesk-check", passingCheck}});
    mac.gitRepository("vesk_code", "", {{"README", "own code"}});
    // Calls made while arranging are dropped, so the password looked for below comes from the
    // command's own calls.
    mac.clearCalls();
    wish(true, DesiredState::Want::running);
    // No lock is needed here, as nothing sends a request until check() starts the program.
    served = {{"/mac/release/2.1.json", document(after)}};

    const auto run = check();
    EXPECT_EQ(run.status, 0);
    const auto printed = test::printedLines(run.output);
    EXPECT_THAT(printed.logged,
                ElementsAre("Updating Vesk to base 2.1.3 (release 20250131091500) from base 2.1.2",
                            "Checking base 2.1.3 with this Vesk's own code",
                            "Updating Vesk: base 2.1.3 passed this Vesk's own checks (3 checks)",
                            "Updated Vesk to base 2.1.3 (release 20250131091500): every part is "
                            "healthy"));
    ASSERT_EQ(printed.results.size(), 2u);
    EXPECT_EQ(printed.results[0], "updated(from: Optional(20250105230000), to: 20250131091500)");
    EXPECT_EQ(printed.results[1], store.status().note);
    EXPECT_EQ(store.current()->version, newer);

    // The throw-away check database's password went to the stand-in and nowhere else.
    std::string password;
    for (const auto& call : mac.calls()) {
        for (const auto& argument : call.arguments) {
            if (argument.starts_with("POSTGRES_PASSWORD=")) {
                // "POSTGRES_PASSWORD=" is 18 characters long, so what remains is the value alone.
                password = argument.substr(18);
            }
        }
    }
    // Every text contains the empty string, so without this stop a password that was not found
    // would show up as a misleading failure in the next check.
    ASSERT_FALSE(password.empty());
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr(password)));
}

} // namespace
} // namespace check_command_test
} // namespace vesk

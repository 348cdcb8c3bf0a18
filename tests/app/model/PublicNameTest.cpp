/*
 * Drives the model's calls about the public address against a fake setup server and checks the
 * requests sent, the wait kept and the lines logged. Choosing a name sends it and, once it is
 * accepted, starts a wait together with a watch that keeps reading the setup state until the
 * address is reported ready. Time comes from the world's fake clock, so a wait grows older and the
 * watch's pauses end when a test advances it. Answers must therefore be staged before the call or
 * the advance that will read them.
 */
#include "app/model/AppModel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/app/support/SetupInterfaceServer.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::SetupWorld;
using test::stateBody;

const std::string host = ChosenName::address("wren");

struct NameWorld : SetupWorld {
    NameWorld() {
        AppModelAccess(model()).setupCode(test::codeA);
        installed();
    }
    double now() const { return world.clock->now(); }
    // Each look of the watch asks the server for the state once, so this count tells how often the
    // watch ran.
    std::size_t reads() const { return stack.received("state").size(); }
    // Stages the answer for later state reads; the model learns of it at its next look, not here.
    void progress(const std::string& state) {
        stack.answer(
            "state", 200,
            stateBody({{"owner", true}, {"name_progress", {{"state", state}, {"name", host}}}}));
    }
};

TEST(PublicNameTest, CheckNameAsksTheStackOnlyAboutAWellShapedName) {
    struct CheckCase {
        const char* name;
        std::string typed;
        int status;
        std::string body;
        AppModel::NameCheck expected;
        bool asks;
    };
    // The typed name is tidied before it is judged and sent: "My Wren" becomes "my-wren". "ab" has
    // 2 characters where 3 are needed, so no request goes out. An answer of yours outweighs
    // available, and a missing available counts as not available. A why that is not text, such as
    // 7, leaves an empty sentence.
    const std::vector<CheckCase> cases{
        {"too short",
         "ab",
         200,
         "{}",
         {false, "Use 3 to 30 letters, digits or dashes.", "ab"},
         false},
        {"yours",
         "Wren",
         200,
         R"({"yours":true,"available":true,"why":"Free"})",
         {false, "That is already your Vesk's address.", "wren"},
         true},
        {"free",
         "My Wren",
         200,
         R"({"available":true,"why":"Free to take"})",
         {true, "Free to take", "my-wren"},
         true},
        {"no available", "wren", 200, R"({"why":7})", {false, "", "wren"}, true},
        {"refused with a reason",
         "wren",
         500,
         R"({"problem":"Try later."})",
         {false, "Try later.", "wren"},
         true},
        {"refused without one",
         "wren",
         503,
         "{}",
         {false, "Quayside could not be asked just now.", "wren"},
         true},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        NameWorld w;
        w.stack.answer("name", c.status, c.body);
        EXPECT_EQ(test::finish(w.model(), w.model().checkName(c.typed)), c.expected);
        std::vector<test::SetupInterfaceServer::Received> got = w.stack.received("name");
        ASSERT_EQ(got.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(got[0].method, "GET");
            EXPECT_EQ(got[0].query,
                      (std::multimap<std::string, std::string>{{"name", c.expected.name}}));
        }
        // A refusal here travels in the returned check and is not kept as the setup problem,
        // unlike a refused choice.
        EXPECT_EQ(w.model().setupProblem(), std::nullopt);
    }
}

TEST(PublicNameTest, ChoosingANameWaitsForItButNotBesideAWaitStillWorking) {
    NameWorld w;
    AppModel& model = w.model();
    AppModelAccess access(model);

    // A wait still working: nothing goes out.
    const NameWait working{ChosenName::address("other"), w.now()};
    // Started at the present moment, this wait is 0 seconds old and still counts as working, so it
    // blocks the new choice.
    access.nameWait(working);
    EXPECT_FALSE(test::finish(model, model.chooseName("wren")));
    EXPECT_TRUE(w.stack.received("name").empty());
    EXPECT_EQ(model.nameWait(), working);

    // A failed wait: the new choice goes out and its wait begins.
    access.nameWait(NameWait{ChosenName::address("other"), w.now() - 200});
    // The old wait began 200 seconds ago, beyond the 180 after which a wait reads failed, so it no
    // longer blocks. The state is staged as working so that the first look does not report the new
    // address ready.
    w.progress("working");
    EXPECT_TRUE(test::finish(model, model.chooseName("wren")));
    ASSERT_EQ(w.stack.received("name").size(), 1u);
    EXPECT_EQ(w.stack.received("name")[0].json(), (nlohmann::json{{"name", "wren"}}));
    EXPECT_EQ(model.nameWait(), (NameWait{host, w.now()}));
    EXPECT_EQ(w.log(), std::vector<std::string>{"Your Vesk's own address: " + host});

    // Refused: no wait, and the stack's reason shows.
    w.stack.answer("name", 409, R"({"problem":"That name is taken."})");
    // Clears the wait the accepted choice has just begun; left in place it would block this choice
    // before the server could refuse it.
    access.nameWait(std::nullopt);
    EXPECT_FALSE(test::finish(model, model.chooseName("wren")));
    EXPECT_EQ(model.nameWait(), std::nullopt);
    EXPECT_EQ(model.setupProblem(), "That name is taken.");
}

TEST(PublicNameTest, TheEmptyNameKeepsTheBornAddressWithoutAWatch) {
    NameWorld w;
    AppModel& model = w.model();
    // This wait is fresh and would hold back a choice such as "wren", yet the empty name goes out
    // and clears it.
    AppModelAccess(model).nameWait(NameWait{host, w.now()});
    EXPECT_TRUE(test::finish(model, model.chooseName("")));
    EXPECT_EQ(w.stack.received("name")[0].json(), (nlohmann::json{{"name", ""}}));
    EXPECT_EQ(model.nameWait(), std::nullopt);
    EXPECT_EQ(w.log(), std::vector<std::string>{"Your Vesk's own address: the born one only"});
    // Thirty seconds would hold several looks of a running watch, so zero reads show that none
    // began.
    w.world.clock->advance(30);
    EXPECT_EQ(w.reads(), 0u);
}

TEST(PublicNameTest, TryingAgainRestartsTheWaitOrShowsItFailedWhenRefused) {
    {
        SCOPED_TRACE("no wait");
        NameWorld w;
        test::finish(w.model(), w.model().tryNameAgain());
        EXPECT_TRUE(w.stack.received().empty());
    }
    struct AgainCase {
        const char* name;
        bool progress;
        int status;
        nlohmann::json body;
        std::string line;
    };
    // What is sent depends on what the setup state knows. Without name progress the name itself
    // goes out again; with progress known, the server is merely told to try again. A refusal is
    // added to the log line in brackets.
    const std::vector<AgainCase> cases{
        {"no progress known",
         false,
         200,
         {{"name", "wren"}},
         "Your Vesk's own address: trying " + host + " again"},
        {"progress known",
         true,
         200,
         {{"do", "again"}},
         "Your Vesk's own address: trying " + host + " again"},
        {"refused",
         false,
         500,
         {{"name", "wren"}},
         "Your Vesk's own address: trying " + host + " again (refused: Relay down.)"},
    };
    for (const AgainCase& c : cases) {
        SCOPED_TRACE(c.name);
        NameWorld w;
        AppModel& model = w.model();
        if (c.progress) {
            AppModelAccess(model).setup(SetupState::decode(
                stateBody({{"name_progress", {{"state", "failed"}, {"name", host}}}})));
        }
        w.progress("working");
        // At 500 seconds old this wait has already failed, so a working phase afterwards can only
        // come from a new start time.
        AppModelAccess(model).nameWait(NameWait{host, w.now() - 500});
        w.stack.answer("name", c.status, R"({"problem":"Relay down."})");
        const double before = w.now();

        test::finish(model, model.tryNameAgain());

        ASSERT_EQ(w.stack.received("name").size(), 1u);
        EXPECT_EQ(w.stack.received("name")[0].json(), c.body);
        EXPECT_EQ(w.log(), std::vector<std::string>{c.line});
        // The wait survives a refusal too, with its host, so there is still something to show as
        // failed and to try again.
        ASSERT_TRUE(model.nameWait().has_value());
        EXPECT_EQ(model.nameWait()->host, host);
        const NameWait::Phase phase = model.nameWait()->phase(model.setup(), w.now());
        if (c.status == 200) {
            EXPECT_EQ(model.nameWait()->started, before);
            EXPECT_EQ(phase.which, NameWait::Phase::Case::working);
            // Accepted: the watch has begun.
            EXPECT_EQ(w.reads(), 1u);
        } else {
            EXPECT_EQ(phase.which, NameWait::Phase::Case::failed);
            EXPECT_EQ(w.reads(), 0u);
        }
    }
}

TEST(PublicNameTest, TheWatchLooksEveryTwoSecondsThenEveryFiveUntilTheAddressWorks) {
    NameWorld w;
    AppModel& model = w.model();
    w.progress("working");
    ASSERT_TRUE(test::finish(model, model.chooseName("wren")));
    // The first look happens as soon as the choice is accepted, before the clock has moved.
    EXPECT_EQ(w.reads(), 1u);

    // A second watch replaces the first: one look per pause.
    model.watchName();
    test::settle(model);
    EXPECT_EQ(w.reads(), 2u);
    w.world.clock->advance(2);
    // Were both watches alive, this advance would add two reads and give 4.
    EXPECT_EQ(w.reads(), 3u);
    w.world.clock->advance(2);
    EXPECT_EQ(w.reads(), 4u);

    // Past 180 seconds the wait reads failed and the watch slows down, but goes on.
    w.world.clock->advance(178);
    // The clock has moved 2 + 2 + 178 = 182 seconds since the wait began, so it reads failed
    // although the server still says working.
    ASSERT_TRUE(model.nameWait().has_value());
    EXPECT_EQ(model.nameWait()->phase(model.setup(), w.now()).which, NameWait::Phase::Case::failed);
    std::size_t atFailure = w.reads();
    w.world.clock->advance(10);
    // Ten seconds hold two pauses of five; at the earlier pace of two seconds there would have
    // been five looks.
    EXPECT_EQ(w.reads(), atFailure + 2);

    // The address works at last: the wait ends with its line, and so does the watch.
    w.progress("ready");
    // One slow pause is enough for the next look to find the address ready.
    w.world.clock->advance(5);
    EXPECT_EQ(model.nameWait(), std::nullopt);
    EXPECT_EQ(w.log().back(), "Your Vesk's own address works: " + host);
    std::size_t atReady = w.reads();
    w.world.clock->advance(30);
    EXPECT_EQ(w.reads(), atReady);
}

TEST(PublicNameTest, AWatchEndsWhenTheModelGoes) {
    NameWorld w;
    w.progress("working");
    ASSERT_TRUE(test::finish(w.model(), w.model().chooseName("wren")));
    w.world.drop();
    // Dropping the model must also end the pause its watch was in. The fake server is still there
    // afterwards, so a stray look would raise the count above the one made at the start.
    EXPECT_EQ(w.world.clock->sleeping(), 0u);
    w.world.clock->advance(30);
    EXPECT_EQ(w.reads(), 1u);
}

TEST(PublicNameTest, EmailingTheAddressAndMarkingItSeen) {
    struct MailCase {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> sentTo;
    };
    // The address in sent_to counts only when the request succeeded: the refused case carries one
    // as well and still gives nothing.
    const std::vector<MailCase> cases{
        {"sent", 200, R"({"sent_to":"pat@example.org"})", "pat@example.org"},
        {"no sent_to", 200, "{}", std::nullopt},
        {"refused", 500, R"({"sent_to":"pat@example.org","problem":"No mail."})", std::nullopt},
    };
    for (const MailCase& c : cases) {
        SCOPED_TRACE(c.name);
        NameWorld w;
        w.stack.answer("address/email", c.status, c.body);
        EXPECT_EQ(test::finish(w.model(), w.model().emailAddress()), c.sentTo);
        ASSERT_EQ(w.stack.received("address/email").size(), 1u);
        EXPECT_EQ(w.stack.received("address/email")[0].method, "POST");
    }

    NameWorld w;
    // With setup already done according to the state, seeing the address is just stored on this
    // Mac. With the plain state further down, the server is told as well.
    AppModelAccess(w.model()).setup(SetupState::decode(stateBody({{"done", true}})));
    test::finish(w.model(), w.model().addressSeen());
    EXPECT_EQ(DesiredState::load(w.world.paths()).addressSeen, true);
    EXPECT_TRUE(w.stack.received().empty());

    AppModelAccess(w.model()).setup(SetupState::decode(stateBody()));
    test::finish(w.model(), w.model().addressSeen());
    EXPECT_EQ(w.stack.received("done").size(), 1u);
}

} // namespace
} // namespace vesk

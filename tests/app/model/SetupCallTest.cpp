/*
 * Follows one call to the stack's setup interface from finding the first-run code to what the
 * model keeps of the reply. The first test drives the bare call: code cache, code reads, port
 * check, one retry and the stored state. The next one adds the layer that shows a working word, a
 * problem and a notice. The others cover what follows from a state once it is known: whether to
 * ask again, the accounts, the first-run pages, the relay address and the sending of held answers.
 * They set the model's inner state directly, then let a task run to its end.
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
using Replies = std::vector<std::pair<int, std::string>>;

// The cases name their members, and C++ wants those names in the order of declaration, so a member
// moved here must move in the cases too. Unnamed ones keep their default, such as the path
// "state".
struct CallCase {
    const char* name;
    std::optional<std::string> cached;
    // What successive reads of the code yield. An empty string is a read that finds nothing yet.
    std::vector<std::string> codes;
    Replies replies;
    std::string path = "state";
    // The port line of stack.env; empty for the server's own port.
    std::string port;
    // Expected after the call.
    std::size_t reads;
    std::size_t requests;
    // The code the model still holds afterwards. It is empty when no code was found and also when
    // the stack refused the fresh one.
    std::optional<std::string> code;
    bool missing;
    bool setupKnown;
    // 0 stands for a call that ended without a usable answer, also when the stack did reply but
    // refused both codes.
    long status;
};

TEST(SetupCallTest, FindsTheCodeRetriesOnceAndKeepsWhatTheStackSaid) {
    const std::string state = stateBody();
    const std::string notAnswering = SetupAnswer::notAnswering;
    // A port four gigabytes above a real one: narrowed into an int it would land on that port.
    const auto wrapping = [](int port) { return std::to_string((std::int64_t{1} << 32) + port); };
    // A cached code costs no read. Without one, an empty first read is followed by a second and
    // then the call gives up. A 401 drops the cached code and leads to one read and one more
    // request; a second 401 ends the call, and even a full state in its body is not kept. A 404
    // marks the interface as missing only on the path "state" and only when the body holds no
    // state.
    const std::vector<CallCase> cases{
        {.name = "a cached code the stack accepts",
         .cached = test::codeA,
         .replies = {{200, state}},
         .reads = 0,
         .requests = 1,
         .code = test::codeA,
         .missing = false,
         .setupKnown = true,
         .status = 200},
        {.name = "no code and the core stopped",
         .reads = 2,
         .requests = 0,
         .code = std::nullopt,
         .missing = false,
         .setupKnown = false,
         .status = 0},
        {.name = "a code only at the second read",
         .codes = {"", test::codeA},
         .replies = {{200, state}},
         .reads = 2,
         .requests = 1,
         .code = test::codeA,
         .missing = false,
         .setupKnown = true,
         .status = 200},
        {.name = "refused twice",
         .cached = test::codeA,
         .codes = {test::codeB},
         .replies = {{401, "{}"}, {401, state}},
         .reads = 1,
         .requests = 2,
         .code = std::nullopt,
         .missing = false,
         .setupKnown = false,
         .status = 0},
        {.name = "refused, then a fresh code accepted",
         .cached = test::codeA,
         .codes = {test::codeB},
         .replies = {{401, "{}"}, {200, state}},
         .reads = 1,
         .requests = 2,
         .code = test::codeB,
         .missing = false,
         .setupKnown = true,
         .status = 200},
        {.name = "state 404 without a state",
         .cached = test::codeA,
         .replies = {{404, "{}"}},
         .reads = 0,
         .requests = 1,
         .code = test::codeA,
         .missing = true,
         .setupKnown = false,
         .status = 404},
        {.name = "state 404 with a state",
         .cached = test::codeA,
         .replies = {{404, state}},
         .reads = 0,
         .requests = 1,
         .code = test::codeA,
         .missing = false,
         .setupKnown = true,
         .status = 404},
        {.name = "name 404",
         .cached = test::codeA,
         .replies = {{404, "{}"}},
         .path = "name",
         .reads = 0,
         .requests = 1,
         .code = test::codeA,
         .missing = false,
         .setupKnown = false,
         .status = 404},
        {.name = "port 0",
         .cached = test::codeA,
         .port = "0",
         .reads = 0,
         .requests = 0,
         .code = test::codeA,
         .missing = false,
         .setupKnown = false,
         .status = 0},
        {.name = "port 70000",
         .cached = test::codeA,
         .port = "70000",
         .reads = 0,
         .requests = 0,
         .code = test::codeA,
         .missing = false,
         .setupKnown = false,
         .status = 0},
        {.name = "a port that wraps onto the stack's",
         .cached = test::codeA,
         .port = "wrap",
         .reads = 0,
         .requests = 0,
         .code = test::codeA,
         .missing = false,
         .setupKnown = false,
         .status = 0},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetupWorld w;
        AppModelAccess access(w.model());
        // An empty optional leaves the cache empty, which forces the call to read a code.
        access.setupCode(c.cached);
        w.codes(c.codes);
        // The cases without replies are the ones that must send nothing, so the server needs no
        // script for them.
        if (!c.replies.empty()) {
            w.stack.answers(c.path, c.replies);
        }
        // The value must be built from the server's real port, which is known only now. With port
        // 50000 the line reads 4294967296 + 50000 = 4295017296, whose low 32 bits are 50000 again;
        // a narrowed value would reach the server and break the expected count of 0.
        if (c.port == "wrap") {
            w.port(wrapping(w.stack.port()));
        } else if (!c.port.empty()) {
            w.port(c.port);
        }

        SetupAnswer answer = test::finish(w.model(), w.model().setupCall(c.path, "GET"));

        EXPECT_EQ(w.codeReads(), c.reads);
        EXPECT_EQ(w.stack.received().size(), c.requests);
        EXPECT_EQ(w.model().setupCode(), c.code);
        // Ties the mark to the path as well as the status: the same empty 404 sets it for "state"
        // and leaves it alone for "name".
        EXPECT_EQ(w.model().setupAPIMissing(), c.missing);
        EXPECT_EQ(w.model().setup().has_value(), c.setupKnown);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 0) {
            // A port that is out of range, a code never found and a code refused twice all end in
            // the same words for the person.
            EXPECT_EQ(answer.problem, notAnswering);
        }
        std::vector<test::SetupInterfaceServer::Received> got = w.stack.received();
        // Skips the cases that sent nothing, as there is no last request to look at.
        if (!got.empty()) {
            // The last request carries the code the model holds (or last held).
            std::string expected = "Bearer " + (c.code ? *c.code : std::string(test::codeB));
            auto header = got.back().headers.find("Authorization");
            // Going on with the end iterator would be undefined, so a missing header has to stop
            // the test here.
            ASSERT_NE(header, got.back().headers.end());
            EXPECT_EQ(header->second, expected);
        }
    }
}

// The problem and the notice are judged apart: a refusal always leaves a problem, with stock words
// if the stack gave none, and a notice may stand beside it.
TEST(SetupCallTest, SetupDoShowsTheRequestThenTheStacksProblemAndNotice) {
    struct DoCase {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> problem;
        std::optional<std::string> notice;
    };
    // For a refusal, absent, empty and blank words count the same and give the stock sentence. For
    // a notice, an empty text or a number counts as none, so a reply of the wrong type neither
    // shows nor fails the call.
    const std::vector<DoCase> cases{
        {"refused with a problem", 500, R"({"problem":"x"})", "x", std::nullopt},
        {"refused without one", 500, "{}", "Vesk did not take that. Try again.", std::nullopt},
        {"refused with a notice", 409, R"({"notice":"Already sent"})",
         "Vesk did not take that. Try again.", "Already sent"},
        // A refusal whose words are empty (or only blanks) says something all the same.
        {"refused with empty words", 409, stateBody({{"problem", ""}}),
         "Vesk did not take that. Try again.", std::nullopt},
        {"refused with blank words", 409, R"({"problem":"  "})",
         "Vesk did not take that. Try again.", std::nullopt},
        {"taken", 200, stateBody(), std::nullopt, std::nullopt},
        {"an empty notice", 200, R"({"notice":""})", std::nullopt, std::nullopt},
        {"a number for a notice", 200, R"({"notice":5})", std::nullopt, std::nullopt},
        {"a text notice", 200, R"({"notice":"Check your inbox"})", std::nullopt,
         "Check your inbox"},
    };
    for (const DoCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetupWorld w;
        AppModel& model = w.model();
        AppModelAccess(model).setupCode(test::codeA);
        w.stack.answer("born", c.status, c.body);
        std::vector<std::optional<std::string>> working;
        // Connected before setupDo is called, because the first change of the word comes as soon
        // as the task starts.
        QObject::connect(&model, &AppModel::setupWorkingChanged,
                         [&] { working.push_back(model.setupWorking()); });

        SetupAnswer answer =
            test::finish(model, model.setupDo("born", "born", "POST", nlohmann::json{{"a", "b"}}));

        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(working, (std::vector<std::optional<std::string>>{"born", std::nullopt}));
        EXPECT_EQ(model.setupProblem(), c.problem);
        EXPECT_EQ(model.setupNotice(), c.notice);
        ASSERT_EQ(w.stack.received("born").size(), 1u);
        EXPECT_EQ(w.stack.received("born")[0].method, "POST");
        // The body arrives as it was handed in; this layer adds no members of its own.
        EXPECT_EQ(w.stack.received("born")[0].json(), (nlohmann::json{{"a", "b"}}));
    }
}

TEST(SetupCallTest, ReadSetupAsksOnlyOnceSetupIsDoneOrTheCoreRuns) {
    SetupWorld w;
    AppModel& model = w.model();
    AppModelAccess access(model);
    // Set beforehand to show both halves: a read that is not allowed to ask leaves the mark
    // standing, and a later state from the stack takes it away.
    access.setupAPIMissing(true);
    w.codes({test::codeA});

    // Nothing is installed yet, so the call ends before it even reads a code, although one is
    // ready.
    EXPECT_EQ(test::finish(model, model.readSetup()), std::nullopt);
    EXPECT_EQ(w.codeReads(), 0u);
    EXPECT_TRUE(w.stack.received().empty());
    EXPECT_TRUE(model.setupAPIMissing());

    // A stack that gained the interface is used again.
    w.installed();
    // The mark for a missing interface is still set at this point and must not keep the model from
    // asking once Vesk is installed.
    w.stack.answer("state", 200, stateBody({{"done", true}}));
    std::optional<SetupState> state = test::finish(model, model.readSetup());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->done, true);
    EXPECT_FALSE(model.setupAPIMissing());
    // The first-run pages follow the state's "done" without a separate step by the caller.
    EXPECT_EQ(model.firstRun(), FirstRunState::done());

    // An answer without a state leaves the one from before.
    w.stack.answer("state", 503, "{}");
    // A 503 without a state is no news: the call hands back the state from the read before, and
    // the model still holds it.
    EXPECT_TRUE(test::finish(model, model.readSetup()) == state);
    EXPECT_TRUE(model.setup() == state);
}

TEST(SetupCallTest, AccountsFirstRunAndRelayFollowTheState) {
    SetupWorld w;
    AppModel& model = w.model();
    AppModelAccess access(model);
    // Starts with all four set, so that a sync which cleared them without a known state would be
    // noticed.
    access.accounts(AIAccounts{true, true, true, true});
    // Nothing known yet: nothing changes.
    model.syncAccounts();
    EXPECT_EQ(model.accounts(), (AIAccounts{true, true, true, true}));

    struct SyncCase {
        const char* name;
        nlohmann::json members;
        AIAccounts accounts;
        std::optional<std::string> relay;
    };
    // Signed in and in use. The third case below has a plan with on_plan false, and that one does
    // not count as an account.
    const nlohmann::json plan = {{"state", "signed_in"}, {"on_plan", true}};
    // The cases run in order on one model and build on each other. The fourth one brings the relay
    // address; the fifth has "done" false and an empty address and must still find the address
    // from before.
    const std::vector<SyncCase> cases{
        {"no plan, no skip",
         {{"keys", {{"anthropic", "bad"}}}},
         {false, false, false, false},
         std::nullopt},
        {"a working key and a plan",
         {{"keys", {{"anthropic", "ok"}}}, {"plan", plan}},
         {true, true, false, false},
         std::nullopt},
        {"a plan not in use, skipped",
         {{"plan", {{"state", "none"}, {"on_plan", false}}}, {"plan_skipped", true}},
         {false, false, false, true},
         std::nullopt},
        {"done with an address",
         {{"done", true}, {"address", "https://ab.example"}},
         {false, false, false, false},
         "https://ab.example"},
        {"done turns false, the address empty",
         {{"done", false}, {"address", ""}},
         {false, false, false, false},
         "https://ab.example"},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        access.setup(SetupState::decode(stateBody(c.members)));
        model.syncAccounts();
        // The accounts are worked out anew from each state, not added up: the key and plan of the
        // second case are gone again in the third.
        EXPECT_EQ(model.accounts(), c.accounts);
        EXPECT_EQ(model.relayAddress(), c.relay);
    }
    // Once done, the first-run pages stay done.
    EXPECT_EQ(model.firstRun(), FirstRunState::done());
}

TEST(SetupCallTest, HeldAnswersGoOnlyToAStackWithoutOwnerAndNotBesideAnotherRequest) {
    const std::map<std::string, std::string> held{
        {"first_name", "Pat"}, {"last_name", "Lee"}, {"email", "pat@example.org"}, {"zone", "UTC"}};
    SetupWorld w;
    AppModel& model = w.model();
    AppModelAccess access(model);
    // The code is in the cache, so the two rounds that send nothing are held back by the rule
    // under test and not by a missing code.
    access.setupCode(test::codeA);
    access.waitingYou(held);

    // Another request is in flight: nothing goes, nothing is dropped.
    access.setup(SetupState::decode(stateBody()));
    // The state just set has no owner, so the answers could go; the working word of another
    // request is the only thing that stops them.
    access.setupWorking("born");
    test::finish(model, model.sendWaitingYou());
    EXPECT_TRUE(w.stack.received().empty());
    EXPECT_EQ(model.waitingYou(), held);

    // The stack has its owner already: the answers are dropped unsent.
    access.setupWorking(std::nullopt);
    // The word is cleared first, so this round tests the owner alone. Unlike the busy round, it
    // also empties the held answers, as they can no longer be of use.
    access.setup(SetupState::decode(stateBody({{"owner", true}})));
    test::finish(model, model.sendWaitingYou());
    EXPECT_TRUE(w.stack.received().empty());
    EXPECT_EQ(model.waitingYou(), std::nullopt);

    // No owner yet and nothing in flight: they go, and are let go once taken.
    access.waitingYou(held);
    access.setup(SetupState::decode(stateBody()));
    // The reply now names an owner, as a stack does that has taken the answers; the held copy is
    // gone after it.
    w.stack.answer("you", 200, stateBody({{"owner", true}}));
    test::finish(model, model.sendWaitingYou());
    ASSERT_EQ(w.stack.received("you").size(), 1u);
    EXPECT_EQ(w.stack.received("you")[0].json()["first_name"], "Pat");
    EXPECT_EQ(model.waitingYou(), std::nullopt);
}

} // namespace
} // namespace vesk

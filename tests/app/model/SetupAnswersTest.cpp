#include "app/model/AppModel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/app/support/SetupInterfaceServer.h"

#include <gtest/gtest.h>

#include <functional>

namespace vesk {
namespace {

using test::SetupWorld;
using test::stateBody;
using Answers = std::map<std::string, std::string>;

// A full set that passes the check. The tests use it as the base for changed sets, as the held
// answers and as the body they expect to be sent.
const Answers pat{
    {"first_name", "Pat"}, {"last_name", "Lee"}, {"email", "pat@example.org"}, {"zone", "UTC"}};

// A world whose stack accepts every request with the first-run code already cached.
struct AnswerWorld : SetupWorld {
    // With a code in the cache no operation has to read one first, so a test that expects no
    // request cannot pass merely because a code was lacking.
    AnswerWorld() { AppModelAccess(model()).setupCode(test::codeA); }

    // The working words shown, in order, while `run` ran.
    // (The task starts as soon as it is made, so it is made here, after the watch.)
    std::vector<std::optional<std::string>>
    run(const std::function<QCoro::Task<>(AppModel&)>& operation) {
        std::vector<std::optional<std::string>> working;
        AppModel& m = model();
        // The signal carries no value here; the word is read back from the model at that moment. A
        // word set and then cleared therefore gives two entries, the word and an empty optional.
        QMetaObject::Connection connection = QObject::connect(
            &m, &AppModel::setupWorkingChanged, [&] { working.push_back(m.setupWorking()); });
        test::finish(m, operation(m));
        // The lambda refers to the local list while the model lives on. Tests call run several
        // times on one world, so a connection left in place could write into a list that is gone.
        QObject::disconnect(connection);
        return working;
    }
    // Loads from disk at each call, so a comparison covers what was really saved and not just what
    // the model holds in memory.
    DesiredState stored() const { return DesiredState::load(world.paths()); }
};

// Every case sends one POST, but the path, the working word and the "do" member vary separately: a
// resend goes to "email" and shows "resend", while a second key check goes to "key" and shows the
// same word as the first.
TEST(SetupAnswersTest, EachAnswerGoesToItsPathWithItsWordAndBody) {
    struct OperationCase {
        const char* name;
        std::function<QCoro::Task<>(AppModel&)> operation;
        std::string path;
        nlohmann::json body;
        std::string word;
        // Empty means no kind may have been saved. Choosing a kind and going independent are the
        // two operations here that save one.
        std::optional<SetupKind> storedKind;
        std::optional<bool> storedWithoutPlan;
        std::vector<std::string> log;
    };
    // The "you" body says "connected" although that case stores no kind: it is what goes out when
    // none was chosen. Going independent saves its kind without a log line, whereas choosing a
    // kind on its own page logs the choice.
    const std::vector<OperationCase> cases{
        {"kind, to a stack with an owner and no kind",
         [](AppModel& m) { return m.chooseSetupKind(SetupKind::connected); },
         "kind",
         {{"kind", "connected"}},
         "kind",
         SetupKind::connected,
         std::nullopt,
         {"Setup: Connected Vesk chosen"}},
        {"you",
         [](AppModel& m) { return m.sendYou(pat); },
         "you",
         {{"first_name", "Pat"},
          {"last_name", "Lee"},
          {"email", "pat@example.org"},
          {"zone", "UTC"},
          {"kind", "connected"}},
         "you",
         std::nullopt,
         std::nullopt,
         {}},
        {"e-mailed code",
         [](AppModel& m) { return m.emailCode("482913"); },
         "email",
         {{"do", "check"}, {"code", "482913"}},
         "email",
         std::nullopt,
         std::nullopt,
         {}},
        {"resend",
         [](AppModel& m) { return m.emailResend(); },
         "email",
         {{"do", "resend"}},
         "resend",
         std::nullopt,
         std::nullopt,
         {}},
        {"change",
         [](AppModel& m) { return m.emailChange("lee@example.org"); },
         "email",
         {{"do", "change"}, {"email", "lee@example.org"}},
         "change",
         std::nullopt,
         std::nullopt,
         {}},
        {"go independent",
         [](AppModel& m) { return m.emailGoIndependent(); },
         "email",
         {{"do", "independent"}},
         "independent",
         SetupKind::independent,
         std::nullopt,
         {}},
        {"born",
         [](AppModel& m) { return m.nameVesk("Wren"); },
         "born",
         {{"nickname", "Wren"}},
         "born",
         std::nullopt,
         std::nullopt,
         {}},
        {"key",
         [](AppModel& m) { return m.sendKey("anthropic", "sk-test-key"); },
         "key",
         {{"company", "anthropic"}, {"key", "sk-test-key"}},
         "key",
         std::nullopt,
         std::nullopt,
         {}},
        {"key again",
         [](AppModel& m) { return m.checkKeyAgain("openai"); },
         "key",
         {{"company", "openai"}, {"do", "again"}},
         "key",
         std::nullopt,
         std::nullopt,
         {}},
        {"plan sign-in",
         [](AppModel& m) { return m.startPlanSignIn(); },
         "plan",
         {{"do", "start"}},
         "plan",
         std::nullopt,
         std::nullopt,
         {}},
        {"plan code",
         [](AppModel& m) { return m.sendPlanCode("plan-code-1"); },
         "plan",
         {{"do", "code"}, {"code", "plan-code-1"}},
         "code",
         std::nullopt,
         std::nullopt,
         {}},
        {"skip the plan",
         [](AppModel& m) { return m.skipPlan(); },
         "plan",
         {{"do", "skip"}},
         "skip",
         std::nullopt,
         true,
         {"Setup: the person chose to run the agents on the API key, with no plan"}},
        {"done, without a body",
         [](AppModel& m) { return m.finishSetup(); },
         "done",
         nlohmann::json(),
         "done",
         std::nullopt,
         std::nullopt,
         {}},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWorld w;
        // An owner without a kind is the one state in which choosing a kind sends a request, so
        // the first case depends on it. The other operations run from the same state.
        AppModelAccess(w.model()).setup(SetupState::decode(stateBody({{"owner", true}})));

        std::vector<std::optional<std::string>> working = w.run(c.operation);

        // Takes the requests for all paths together, so a stray request to another path fails the
        // count as well.
        const std::vector<test::SetupInterfaceServer::Received> all = w.stack.received();
        // Stops the case here on a wrong count, because the next line indexes the first entry.
        ASSERT_EQ(all.size(), 1u);
        const test::SetupInterfaceServer::Received& got = all[0];
        EXPECT_EQ(got.method, "POST");
        EXPECT_EQ(got.path, c.path);
        // A default json value is null, which is what the "done" case expects for a request
        // without a body.
        EXPECT_EQ(got.json(), c.body);
        // The whole list is compared, so a word shown twice, or one still standing at the end,
        // fails.
        EXPECT_EQ(working, (std::vector<std::optional<std::string>>{c.word, std::nullopt}));
        EXPECT_EQ(w.stored().setupKind, c.storedKind);
        EXPECT_EQ(w.stored().agentsWithoutPlan, c.storedWithoutPlan);
        EXPECT_EQ(w.log(), c.log);
    }
}

TEST(SetupAnswersTest, YouProblemSaysTheFirstThingWrong) {
    // Lays the changes over a copy of the full set. It can blank an answer but not remove one,
    // which is why the case with no first name at all is written out whole.
    const auto with = [](Answers changes) {
        Answers answers = pat;
        for (auto& [key, value] : changes) {
            answers[key] = value;
        }
        return answers;
    };
    const std::string badEmail =
        "That doesn't look like an email address. Check it for a typing mistake.";
    // The order of the checks shows in the first case: an empty first name and a bad email
    // together give the first-name words. Three blanks pass as a first name, since only an empty
    // or absent one is refused. An email needs an @, a dot and no blanks, but the dot may stand
    // before the @: "first.last@host" passes and "pat@example" does not.
    const std::vector<std::pair<Answers, std::optional<std::string>>> cases{
        {with({{"first_name", ""}, {"email", "nope"}}), "Type your first name."},
        {Answers{{"last_name", "Lee"}, {"email", "pat@example.org"}}, "Type your first name."},
        {with({{"first_name", "   "}}), std::nullopt},
        {with({{"last_name", ""}}), "Type your last name. Only one name? Put one letter here."},
        {with({{"email", ""}}), "Type your email."},
        {with({{"email", "pat@example"}}), badEmail},
        {with({{"email", "pat.example.org"}}), badEmail},
        {with({{"email", "pat @example.org"}}), badEmail},
        {with({{"email", "pat@example.org "}}), badEmail},
        {with({{"email", "first.last@host"}}), std::nullopt},
        {pat, std::nullopt},
    };
    for (const auto& [answers, problem] : cases) {
        // The at call throws for a missing key, so the label looks with count first.
        SCOPED_TRACE(answers.count("email") ? answers.at("email") : "no email");
        EXPECT_EQ(AppModel::youProblem(answers), problem);
    }
}

TEST(SetupAnswersTest, TheKindGoesOnlyToAStackWithAnOwnerThatLacksOne) {
    struct KindCase {
        const char* name;
        // Empty means the model was never given a state. That differs from an empty object, which
        // is a known state without an owner; both must lead to no request.
        std::optional<nlohmann::json> state;
        std::size_t requests;
    };
    // An empty kind counts as no kind, so the last case sends its one request, while "connected"
    // is left as the stack has it.
    const std::vector<KindCase> cases{
        {"nothing known", std::nullopt, 0},
        {"no owner", nlohmann::json::object(), 0},
        {"an owner with a kind", nlohmann::json{{"owner", true}, {"kind", "connected"}}, 0},
        {"an owner with an empty kind", nlohmann::json{{"owner", true}, {"kind", ""}}, 1},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWorld w;
        if (c.state) {
            AppModelAccess(w.model()).setup(SetupState::decode(stateBody(*c.state)));
        }
        w.run([](AppModel& m) { return m.chooseSetupKind(SetupKind::independent); });
        EXPECT_EQ(w.stack.received("kind").size(), c.requests);
        // The choice is saved and logged in all four cases, also where nothing was sent. The
        // stack's state decides about the request alone, not about remembering the choice.
        EXPECT_EQ(w.stored().setupKind, SetupKind::independent);
        EXPECT_EQ(w.log(), std::vector<std::string>{"Setup: Independent Vesk chosen"});
    }
}

TEST(SetupAnswersTest, SubmitYouChecksThenHoldsUntilSetupIsDoneAndTheCoreRuns) {
    AnswerWorld w;
    AppModel& model = w.model();

    // An empty last name stops the answers before they are held or sent; the words of the check
    // become the problem shown.
    w.run([](AppModel& m) { return m.submitYou("Pat", "", "pat@example.org"); });
    EXPECT_EQ(model.setupProblem(), "Type your last name. Only one name? Put one letter here.");
    EXPECT_EQ(model.waitingYou(), std::nullopt);

    // Good answers clear the problem from the try before. Nothing is installed yet, so they are
    // held and no request goes out.
    w.run([](AppModel& m) { return m.submitYou("Pat", "Lee", "pat@example.org"); });
    EXPECT_TRUE(w.stack.received().empty());
    EXPECT_EQ(model.setupProblem(), std::nullopt);
    // Must stop the test when nothing is held, as the lines below look inside the optional.
    ASSERT_TRUE(model.waitingYou().has_value());
    // Three answers were given and four are held, because submitYou adds the zone itself. Its
    // value depends on the machine, so the next line only asks that it is not empty.
    EXPECT_EQ(model.waitingYou()->size(), 4u);
    EXPECT_FALSE(model.waitingYou()->at("zone").empty());
    EXPECT_EQ(model.waitingYou()->at("email"), "pat@example.org");

    // Once installed, they go at once; a stack that does not answer gets them once and they are
    // not held by this path.
    AppModelAccess(model).waitingYou(std::nullopt);
    // The held answers were cleared by hand just before, so anything held after this call would
    // come from the call itself.
    w.installed();
    // Nothing listens on this port, so the request is tried and fails. The word "you" in the list
    // below proves the try, as the server cannot record it.
    w.port(std::to_string(test::LoopbackServer::closedPort()));
    std::vector<std::optional<std::string>> working =
        w.run([](AppModel& m) { return m.submitYou("Pat", "Lee", "pat@example.org"); });
    EXPECT_EQ(working, (std::vector<std::optional<std::string>>{"you", std::nullopt}));
    EXPECT_EQ(model.waitingYou(), std::nullopt);
    EXPECT_EQ(model.setupProblem(), std::string(SetupAnswer::notAnswering));
}

// The answers are let go on 200, 409 and 400, where the stack has given its verdict. On 503 or no
// answer at all they stay held and can be sent again.
TEST(SetupAnswersTest, SendYouLetsHeldAnswersGoOnlyWhenTheStackIsDoneWithThem) {
    struct YouCase {
        const char* name;
        int status;
        bool reachable;
        bool stillHeld;
    };
    const std::vector<YouCase> cases{
        {"taken", 200, true, false},   {"already there", 409, true, false},
        {"refused", 400, true, false}, {"unavailable", 503, true, true},
        {"no answer", 0, false, true},
    };
    for (const YouCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWorld w;
        AppModelAccess(w.model()).waitingYou(pat);
        // Status 0 marks the case without an answer and is no HTTP status. The server is given 200
        // in its place, which is never seen because the port is moved away just below.
        w.stack.answer("you", c.status == 0 ? 200 : c.status, "{}");
        if (!c.reachable) {
            w.port(std::to_string(test::LoopbackServer::closedPort()));
        }
        w.run([](AppModel& m) { return m.sendYou(pat); });
        EXPECT_EQ(w.model().waitingYou().has_value(), c.stillHeld);
    }

    // The kind chosen goes along.
    AnswerWorld w;
    // Going independent saves that kind, and the next call must pick it up: the body then says
    // "independent" where it would say "connected" with no choice made.
    w.run([](AppModel& m) { return m.emailGoIndependent(); });
    w.run([](AppModel& m) { return m.sendYou(pat); });
    // Counts the "you" path alone, since going independent has already sent a request to "email".
    ASSERT_EQ(w.stack.received("you").size(), 1u);
    EXPECT_EQ(w.stack.received("you")[0].json()["kind"], "independent");
}

TEST(SetupAnswersTest, AToolModeDrawingTheReadyPageFinishesNothing) {
    // AnswerWorld would have fetched its model in its constructor. Tool mode has to be set before
    // the model is made, so this test uses the plain world and makes the model itself.
    SetupWorld w;
    w.world.toolMode = true;
    AppModel& model = w.world.make();
    AppModelAccess(model).setupCode(test::codeA);
    test::finish(model, model.finishSetup());
    EXPECT_TRUE(w.stack.received().empty());
}

TEST(SetupAnswersTest, FinishingADoneSetupAndARefusedSkip) {
    AnswerWorld w;
    AppModel& model = w.model();
    // With the setup already done, finishing shows no working word and sends nothing; the empty
    // list and the empty record check the two apart.
    AppModelAccess(model).setup(SetupState::decode(stateBody({{"done", true}})));
    EXPECT_TRUE(w.run([](AppModel& m) { return m.finishSetup(); }).empty());
    EXPECT_TRUE(w.stack.received().empty());

    w.stack.answer("plan", 500, R"({"problem":"The stack could not save that."})");
    w.run([](AppModel& m) { return m.skipPlan(); });
    EXPECT_EQ(model.setupProblem(), "The stack could not save that.");
    // The stack refused with 500, yet the choice to go without a plan is kept on disk and logged.
    // The refusal reaches the person only as the problem shown.
    EXPECT_EQ(w.stored().agentsWithoutPlan, true);
    EXPECT_EQ(w.log(),
              std::vector<std::string>{
                  "Setup: the person chose to run the agents on the API key, with no plan"});
}

TEST(SetupAnswersTest, ThePlansSignInPageOpensOnlyWhenItIsAWebPage) {
    const std::string notOpened = "Did not open the plan's sign-in page: it is not a web address";
    struct PlanCase {
        const char* name;
        int status;
        std::string address;
        // Opened and logged are never both true. Both are false when the stack refused or gave an
        // empty address, since then there is no address to turn down.
        bool opened;
        bool logged;
    };
    const std::vector<PlanCase> cases{
        {"https", 200, "https://claude.example/oauth?state=s1", true, false},
        {"the stack's own page", 200, "http://127.0.0.1:PORT/setup/claude", true, false},
        {"refused", 500, "https://claude.example/oauth", false, false},
        {"empty", 200, "", false, false},
        {"a file", 200, "file:///etc/passwd", false, true},
        {"script", 200, "javascript:alert(1)", false, true},
        {"the app's own scheme", 200, "vesk-for-mac://install-code?code=abcdefghijklmnop", false,
         true},
        {"plain http elsewhere", 200, "http://claude.example/oauth", false, true},
        {"another local port", 200, "http://127.0.0.1:1/setup/claude", false, true},
        {"not an address", 200, "not an address at all", false, true},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWorld w;
        std::string address = c.address;
        if (auto at = address.find("PORT"); at != std::string::npos) {
            address.replace(at, 4, std::to_string(w.stack.port()));
        }
        nlohmann::json plan = {{"state", "waiting"}, {"on_plan", false}, {"address", address}};
        // The refused case gets a body with a plan and an address too, so it is the status 500
        // alone that keeps the page shut.
        w.stack.answer("plan", c.status, stateBody({{"plan", plan}}));

        w.run([](AppModel& m) { return m.startPlanSignIn(); });

        std::vector<std::string> opened = w.world.urlOpener->opened();
        EXPECT_EQ(opened,
                  c.opened ? std::vector<std::string>{address} : std::vector<std::string>{});
        EXPECT_EQ(w.log(),
                  c.logged ? std::vector<std::string>{notOpened} : std::vector<std::string>{});
    }
}

} // namespace
} // namespace vesk

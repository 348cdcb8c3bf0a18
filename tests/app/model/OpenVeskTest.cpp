#include "app/model/AppModel.h"
#include "core/setup/FirstRun.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/app/support/SetupInterfaceServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace vesk {
namespace {

using test::SetupWorld;
using test::stateBody;

// The relay's health look as the test scripts it; records what it was asked.
struct FakeHealth {
    std::mutex lock;
    HttpResponse answer;
    std::vector<HttpRequest> asked;
};

struct OpenWorld : SetupWorld {
    std::shared_ptr<FakeHealth> health = std::make_shared<FakeHealth>();

    OpenWorld() {
        world.healthGet = [health = health](const HttpRequest& request) {
            std::lock_guard<std::mutex> guard(health->lock);
            health->asked.push_back(request);
            return health->answer;
        };
        world.make();
        AppModelAccess(model()).setupCode(test::codeA);
    }
    std::string local(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(stack.port()) + path;
    }
};

HttpResponse healthAnswer(long status, bool timedOut = false) {
    HttpResponse response;
    response.status = status;
    response.timedOut = timedOut;
    if (status == 0) {
        response.error = timedOut ? "Operation timed out after 4000 milliseconds" : "refused";
    }
    return response;
}

TEST(OpenVeskTest, OpensTheRelayOnlyWhenItAnswersElseThisMacsOwnPage) {
    const std::string mine = "this Mac's own address";
    const std::string relay = "https://wren.tide.example/welcome";
    struct OpenCase {
        const char* name;
        int status;
        nlohmann::json answer;
        HttpResponse health;
        // The address opened: a path for the local page, or the full relay address.
        std::string opened;
        bool asksHealth;
        std::string reason;
    };
    const std::vector<OpenCase> cases{
        {"local, path without a leading slash",
         200,
         {{"where", "here"}, {"local", "chat/new"}},
         healthAnswer(200),
         "/chat/new",
         false,
         mine},
        {"local with a leading slash",
         200,
         {{"where", "here"}, {"local", "/chat"}},
         healthAnswer(200),
         "/chat",
         false,
         mine},
        {"no local path", 200, {{"where", "here"}}, healthAnswer(200), "/", false, mine},
        {"relay answering",
         200,
         {{"where", "relay"}, {"url", relay}, {"local", "/"}},
         healthAnswer(200),
         relay,
         true,
         "its Tidewater address"},
        {"relay answering 404",
         200,
         {{"where", "relay"}, {"url", relay}},
         healthAnswer(404),
         relay,
         true,
         "its Tidewater address"},
        {"relay failing",
         200,
         {{"where", "relay"}, {"url", relay}},
         healthAnswer(502),
         "/",
         true,
         mine},
        {"relay too slow",
         200,
         {{"where", "relay"}, {"url", relay}},
         healthAnswer(0, true),
         "/",
         true,
         mine},
        {"relay address that does not parse",
         200,
         {{"where", "relay"}, {"url", "::not a url"}},
         healthAnswer(200),
         "/",
         false,
         mine},
        {"a file",
         200,
         {{"where", "relay"}, {"url", "file:///etc/passwd"}},
         healthAnswer(200),
         "/",
         false,
         mine},
        {"a script",
         200,
         {{"where", "relay"}, {"url", "javascript:alert(1)"}},
         healthAnswer(200),
         "/",
         false,
         mine},
        {"the app's own scheme",
         200,
         {{"where", "relay"}, {"url", "vesk-for-mac://install-code?code=abcdefghijklmnop"}},
         healthAnswer(200),
         "/",
         false,
         mine},
        {"plain http elsewhere",
         200,
         {{"where", "relay"}, {"url", "http://wren.example/"}},
         healthAnswer(200),
         "/",
         false,
         mine},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWorld w;
        w.health->answer = c.health;
        w.stack.answer("open", c.status, c.answer.dump());

        test::finish(w.model(), w.model().openVeskAddress());

        const std::string expected = c.opened.front() == '/' ? w.local(c.opened) : c.opened;
        EXPECT_EQ(w.world.urlOpener->opened(), std::vector<std::string>{expected});
        ASSERT_EQ(w.health->asked.size(), c.asksHealth ? 1u : 0u);
        if (c.asksHealth) {
            const HttpRequest& asked = w.health->asked[0];
            EXPECT_EQ(asked.url, "https://wren.tide.example/healthz");
            EXPECT_EQ(asked.method, "GET");
            EXPECT_EQ(asked.timeout, 4);
            EXPECT_FALSE(asked.followRedirects);
        }
        const std::string host = c.opened.front() == '/' ? "127.0.0.1" : "wren.tide.example";
        EXPECT_EQ(w.log(), std::vector<std::string>{"Open Vesk: " + host + " (" + c.reason + ")"});
        ASSERT_EQ(w.stack.received("open").size(), 1u);
        EXPECT_EQ(w.stack.received("open")[0].method, "POST");
    }
}

TEST(OpenVeskTest, AStackThatDoesNotSayWhereGetsItsFirstRunPage) {
    {
        SCOPED_TRACE("no setup interface");
        OpenWorld w;
        w.stack.answer("open", 404, "{}");
        w.codes({test::codeB});
        test::finish(w.model(), w.model().openVeskAddress());
        EXPECT_EQ(w.world.urlOpener->opened(),
                  std::vector<std::string>{*FirstRun::setupPage(w.stack.port(), test::codeB)});
        EXPECT_TRUE(w.log().empty());
    }
    {
        SCOPED_TRACE("no code either");
        OpenWorld w;
        w.stack.answer("open", 404, "{}");
        test::finish(w.model(), w.model().openVeskAddress());
        EXPECT_EQ(w.world.urlOpener->opened(), std::vector<std::string>{w.local("/")});
        EXPECT_TRUE(w.log().empty());
    }
    for (const char* port : {"0", "70000"}) {
        SCOPED_TRACE(port);
        OpenWorld w;
        w.codes({test::codeB});
        w.port(port);
        test::finish(w.model(), w.model().openVeskAddress());
        EXPECT_TRUE(w.stack.received().empty());
        EXPECT_TRUE(w.world.urlOpener->opened().empty());
        EXPECT_TRUE(w.log().empty());
    }
}

TEST(OpenVeskTest, NoSecretReachesTheAppsLog) {
    const std::string apiKey = "sk-ant-secret-key-0123456789";
    const std::string mailed = "731904";
    const std::string planToken = "plan-token-secret";
    OpenWorld w;
    AppModel& model = w.model();
    AppModelAccess(model).setupCode(std::nullopt);
    w.codes({test::codeA, test::codeA, test::codeA});
    // The stack repeats what it was sent, and refuses the first code once.
    w.stack.answers("key", {{401, "{}"}, {500, R"({"problem":"Key )" + apiKey + R"( refused"})"}});
    w.stack.answer("email", 200, R"({"notice":"Code )" + mailed + R"( checked"})");
    nlohmann::json plan = {{"state", "waiting"},
                           {"on_plan", false},
                           {"address", "vesk-for-mac://sign-in?token=" + planToken}};
    w.stack.answer("plan", 200, stateBody({{"plan", plan}}));
    w.stack.answer("open", 404, "{}");

    test::finish(model, model.sendKey("anthropic", apiKey));
    test::finish(model, model.emailCode(mailed));
    test::finish(model, model.startPlanSignIn());
    test::finish(model, model.openVeskAddress());
    w.health->answer = healthAnswer(200);
    w.stack.answer(
        "open", 200,
        nlohmann::json{{"where", "relay"}, {"url", "https://wren.tide.example/?t=" + planToken}}
            .dump());
    test::finish(model, model.openVeskAddress());

    // Everything went out: the code as the bearer token, the key and the mailed code in bodies.
    ASSERT_FALSE(w.stack.received("key").empty());
    EXPECT_EQ(w.stack.received("key").back().json()["key"], apiKey);
    EXPECT_EQ(w.stack.received("email").back().json()["code"], mailed);
    ASSERT_EQ(w.world.urlOpener->opened().size(), 2u);
    EXPECT_NE(w.world.urlOpener->opened()[0].find(test::codeA), std::string::npos);

    std::ifstream in(w.world.paths().appLog());
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_NE(log.find("Did not open the plan's sign-in page"), std::string::npos);
    EXPECT_NE(log.find("Open Vesk: wren.tide.example (its Tidewater address)"), std::string::npos);
    for (const std::string& secret : {std::string(test::codeA), apiKey, mailed, planToken}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

} // namespace
} // namespace vesk

#include "core/setup/FirstRun.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(FirstRun, CodeFromTheCommandOutput) {
    const std::string sixteen = "Ab3_-xYz09QwErTy";
    struct Case {
        std::string output;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {sixteen + "\n", sixteen},
        {"  \t" + sixteen + "\r\n\n", sixteen},
        {sixteen.substr(1), std::nullopt},
        {std::string(128, 'a'), std::string(128, 'a')},
        {std::string(129, 'a'), std::nullopt},
        {"abcdefghij.klmnopqrs", std::nullopt},
        {"abcdefghij klmnopqrs", std::nullopt},
        {"abcdefghijklmnopqrsé", std::nullopt},
        {"abcdefghij+klmnopqrs", std::nullopt},
        {sixteen + "\n" + sixteen, std::nullopt},
        {"", std::nullopt},
        {"cat: /data/first-run-code: No such file or directory\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(FirstRun::code(c.output), c.code);
    }
}

TEST(FirstRun, LocalAddresses) {
    const std::string code = "Ab3_-xYz09QwErTy";
    EXPECT_EQ(FirstRun::home(8420), "http://127.0.0.1:8420/");
    EXPECT_EQ(FirstRun::claudePage(8420), "http://127.0.0.1:8420/setup/claude");
    EXPECT_EQ(FirstRun::setupPage(8420, code), "http://127.0.0.1:8420/setup?code=" + code);
    EXPECT_EQ(FirstRun::setupPage(8420, code, "plan"),
              "http://127.0.0.1:8420/setup?code=" + code + "&next=plan");
    EXPECT_EQ(FirstRun::setupPage(1, "a b&c=d", "x/y?"),
              "http://127.0.0.1:1/setup?code=a%20b%26c%3dd&next=x%2fy%3f");
    for (int port : {0, -5, 65536}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(FirstRun::home(port), std::nullopt);
        EXPECT_EQ(FirstRun::setupPage(port, code), std::nullopt);
        EXPECT_EQ(FirstRun::claudePage(port), std::nullopt);
    }
}

TEST(InstallCodeLink, CodeFromAnOpenedLink) {
    struct Case {
        std::string link;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"vesk-for-mac://install-code?code=ABCD1234", "ABCD1234"},
        {"VESK-FOR-MAC://Install-Code?code=ab_cd-12", "ab_cd-12"},
        {"vesk-for-mac://install?code=ABCD1234", std::nullopt},
        {"vesk-for-mac://install-code.example?code=ABCD1234", std::nullopt},
        {"https://install-code?code=ABCD1234", std::nullopt},
        {"vesk-for-mac://install-code?code=FIRST123&code=SECOND12", "FIRST123"},
        {"vesk-for-mac://install-code?code=bad!&code=SECOND12", std::nullopt},
        {"vesk-for-mac://install-code?Code=ABCD1234", std::nullopt},
        {"vesk-for-mac://install-code?x=1&code=ABCD1234&y", "ABCD1234"},
        {"vesk-for-mac://install-code?code&code=ABCD1234", std::nullopt},
        {"vesk-for-mac://install-code?code=", std::nullopt},
        {"vesk-for-mac://install-code?code=%20ABCD1234%0A", "ABCD1234"},
        {"vesk-for-mac://install-code?c%6Fde=ABCD1234", "ABCD1234"},
        {"vesk-for-mac://install-code?code=ABCD%2B1234", std::nullopt},
        {"vesk-for-mac://install-code?code=ABCD+1234", std::nullopt},
        {"vesk-for-mac://install-code?code=ABC1234", std::nullopt},
        {"vesk-for-mac://install-code?code=" + std::string(200, 'z'), std::string(200, 'z')},
        {"vesk-for-mac://install-code?code=" + std::string(201, 'z'), std::nullopt},
        {"vesk-for-mac://install-code", std::nullopt},
        {"vesk-for-mac:/install-code?code=ABCD1234", std::nullopt},
        {"vesk-for-mac:///install-code?code=ABCD1234", std::nullopt},
        {"vesk-for-mac://install-code/?code=ABCD1234#x", "ABCD1234"},
        {"install-code?code=ABCD1234", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(InstallCodeLink::code(c.link), c.code);
    }
}

CommandResult ran(std::string output, int status = 0, bool timedOut = false) {
    return CommandResult{status, std::move(output), "", timedOut};
}

TEST(FirstRunState, ParsesTheProbesLastJsonLine) {
    struct Case {
        const char* what;
        CommandResult result;
        FirstRunState state;
    };
    const Case cases[] = {
        {"done", ran("{\"done\": true}\n"), FirstRunState::done()},
        {"failed command", ran("{\"done\": true}\n", 1), FirstRunState::unknown()},
        {"timed out", ran("{\"done\": true}\n", 0, true), FirstRunState::unknown()},
        {"log lines around", ran("Loading settings\n{\"done\": false, \"next\": \"born\"}\nBye\n"),
         FirstRunState::onScreen("born")},
        {"neither member", ran("{\"owner\": true}"), FirstRunState::onScreen("you")},
        {"done not boolean", ran("{\"done\": \"true\", \"next\": 3}"),
         FirstRunState::onScreen("you")},
        {"last line wins", ran("{\"next\": \"born\"}\n{\"next\": \"brain\"}"),
         FirstRunState::onScreen("brain")},
        {"last line broken", ran("{\"done\": true}\n{not json\n"), FirstRunState::unknown()},
        {"last line an array", ran("{\"done\": true}\n[1]\n{}x"), FirstRunState::unknown()},
        {"indented line does not count", ran("{\"next\": \"kind\"}\n  {\"done\": true}"),
         FirstRunState::onScreen("kind")},
        {"CR line breaks", ran("x\r{\"next\": \"words\"}\rtail"), FirstRunState::onScreen("words")},
        {"form feed and vertical tab", ran("{\"next\": \"a\"}\f{\"next\": \"b\"}\vz"),
         FirstRunState::onScreen("b")},
        {"NEL", ran("{\"next\": \"a\"}\xC2\x85{\"next\": \"c\"}"), FirstRunState::onScreen("c")},
        {"line separator", ran("{\"next\": \"a\"}\xE2\x80\xA8{\"next\": \"d\"}"),
         FirstRunState::onScreen("d")},
        {"paragraph separator", ran("{\"next\": \"a\"}\xE2\x80\xA9{\"next\": \"e\"}"),
         FirstRunState::onScreen("e")},
        {"nothing", ran(""), FirstRunState::unknown()},
        {"no JSON line", ran("Traceback (most recent call last):\n"), FirstRunState::unknown()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FirstRunState::parse(c.result), c.state);
    }
}

TEST(FirstRunState, Sentences) {
    const std::string install = "Vesk is installed. Press Start Vesk: your browser opens, and you "
                                "choose Independent Vesk or Connected Vesk there.";
    const std::string browser = "Your Vesk is being set up in your browser: follow its screens. "
                                "Start Vesk opens it again.";
    const std::string key = "Paste an Anthropic or OpenAI key in your browser, so Vesk can answer. "
                            "Start Vesk opens it again.";
    struct Case {
        FirstRunState state;
        std::string sentence;
    };
    const Case cases[] = {
        {FirstRunState::done(), "Vesk is ready. Open Vesk from the menu bar whenever you want it."},
        {FirstRunState::unknown(), install},
        {FirstRunState::onScreen("you"), install},
        {FirstRunState::onScreen("connect"), install},
        {FirstRunState::onScreen("born"), browser},
        {FirstRunState::onScreen("words"), browser},
        {FirstRunState::onScreen("brain"), key},
        {FirstRunState::onScreen("Born"), key},
        {FirstRunState::onScreen(""), key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.page);
        EXPECT_EQ(c.state.sentence(), c.sentence);
    }
}

TEST(ClaudeSignIn, ReadsHowClaudeCodeIsSignedIn) {
    using State = ClaudeSignIn::State;
    struct Case {
        CommandResult result;
        State state;
    };
    const Case cases[] = {
        {ran(R"({"loggedIn": true, "authMethod": "api_key"})"),
         State::signedIn("with your Anthropic API key")},
        {ran(R"({"loggedIn": true, "authMethod": "claude.ai", "email": "ada@example.com"})"),
         State::signedIn("as ada@example.com")},
        {ran(R"({"loggedIn": true, "authMethod": "claude.ai", "email": ""})"),
         State::signedIn("with your Claude account")},
        {ran(R"({"loggedIn": true})"), State::signedIn("with your Claude account")},
        {ran(R"({"loggedIn": true, "authMethod": "API_KEY", "email": "a@b.c"})"),
         State::signedIn("as a@b.c")},
        {ran(R"({"loggedIn": true, "authMethod": 5, "email": 7})"),
         State::signedIn("with your Claude account")},
        {ran(R"({"loggedIn": false, "authMethod": "api_key"})"), State::signedOut()},
        // The status command's exit code does not matter: only its output does.
        {ran(R"({"loggedIn": false})", 1), State::signedOut()},
        {ran(R"({"loggedIn": "true"})"), State::unknown()},
        {ran(R"({"authMethod": "api_key"})"), State::unknown()},
        {ran("[true]"), State::unknown()},
        {ran("Error: not found", 127), State::unknown()},
        {ran(""), State::unknown()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.output);
        EXPECT_EQ(ClaudeSignIn::parse(c.result), c.state);
    }
}

} // namespace
} // namespace vesk

#include "core/setup/PublicName.h"

#include "core/foundation/Text.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesk {
namespace {

const std::string domain = ChosenName::domain;

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string dotless(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    return text;
}

TEST(ChosenName, PlainKeepsOnlyWhatAHostNameMayHold) {
    struct Case {
        std::string typed;
        std::string plain;
    };
    const Case cases[] = {
        {"  My_Vesk Name \n", "my-vesk-name"},
        {"ada." + domain, "ada"},
        {"Ada_Lab." + upper(domain) + "  ", "ada-lab"},
        // The domain counts only at the very end; elsewhere its dots just go.
        {"ada." + domain + ".com", dotless("ada" + Text::lower(domain) + "com")},
        {"café", "caf"},
        {"naïve bücher", "nave-bcher"},
        // The accent as a mark of its own after the letter: the letter goes with it.
        {"cafe\u0301 nai\u0308ve", "caf-nave"},
        {"a.b", "ab"},
        {"a\tb", "ab"},
        {"", ""},
        {"   ", ""},
        {std::string(60, 'q'), std::string(40, 'q')},
        {"-" + std::string(45, '7'), "-" + std::string(39, '7')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ChosenName::plain(c.typed), c.plain);
    }
    EXPECT_EQ(ChosenName::shapeProblem(ChosenName::plain(std::string(60, 'q'))),
              "Use 3 to 30 letters, digits or dashes.");
    EXPECT_EQ(ChosenName::address("ada"), "ada." + domain);
}

TEST(ChosenName, ShapeProblems) {
    struct Case {
        std::string name;
        bool fine;
    };
    const Case cases[] = {
        {"ada", true},
        {std::string(30, 'a'), true},
        {"r2-d2", true},
        {"4u", false},
        {"42x", true},
        {"ab", false},
        {"", false},
        {std::string(31, 'a'), false},
        {"-ada", false},
        {"ada-", false},
        {"a--da", false},
        {"12345", false},
        // A name that was not made plain first is refused, not passed on.
        {"ada lab", false},
        {"Ada", true},
        {"a.da", false},
        {"adé", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> problem = ChosenName::shapeProblem(c.name);
        if (c.fine) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            EXPECT_EQ(problem, "Use 3 to 30 letters, digits or dashes.");
        }
    }
}

SetupState withProgress(std::string state, std::optional<std::string> name,
                        std::optional<std::string> address = std::nullopt,
                        std::optional<std::string> said = std::nullopt) {
    SetupState s;
    s.owner = true;
    s.step = "address";
    s.name_progress = SetupState::NameProgress{std::move(state), std::move(name),
                                               std::move(address), std::move(said), std::nullopt};
    return s;
}

SetupState withAddress(std::string address) {
    SetupState s;
    s.owner = true;
    s.step = "address";
    s.address = std::move(address);
    return s;
}

TEST(NameWait, PhasesOnAFakeClock) {
    using Phase = NameWait::Phase;
    const std::string host = ChosenName::address("ada");
    const std::string other = ChosenName::address("wren");
    const std::string working = "Setting up your address… this can take a minute.";
    const std::string failed =
        "Your new address isn't working yet. Vesk keeps trying; press Try Again to start over.";
    struct Case {
        const char* what;
        std::optional<SetupState> state;
        double elapsed;
        Phase phase;
    };
    const Case cases[] = {
        {"no state, 179 s", std::nullopt, 179, Phase::working(working)},
        {"no state, exactly 180 s", std::nullopt, 180, Phase::working(working)},
        {"no state, 181 s", std::nullopt, 181, Phase::failed(failed)},
        {"ready without address", withProgress("ready", host), 5, Phase::ready("https://" + host)},
        {"ready with address", withProgress("ready", host, "https://" + host + "/"), 500,
         Phase::ready("https://" + host + "/")},
        {"failed, empty said", withProgress("failed", host, std::nullopt, ""), 10,
         Phase::failed(failed)},
        {"failed with said", withProgress("failed", host, std::nullopt, "Taken."), 10,
         Phase::failed("Taken.")},
        {"working with said", withProgress("working", host, std::nullopt, "Asking…"), 60,
         Phase::working("Asking…")},
        {"working, empty said", withProgress("working", host, std::nullopt, ""), 60,
         Phase::working(working)},
        {"working too long", withProgress("working", host, std::nullopt, "Asking…"), 181,
         Phase::failed(failed)},
        {"other word is working", withProgress("Ready", host), 1, Phase::working(working)},
        {"address on this host", withAddress("https://" + host + "/app"), 10,
         Phase::ready("https://" + host + "/app")},
        {"address on another host", withAddress("https://" + other), 10, Phase::working(working)},
        {"address in capitals", withAddress("https://" + upper(host)), 10, Phase::working(working)},
        {"address that is no address", withAddress(host), 10, Phase::working(working)},
        {"progress for another name, address here",
         [&] {
             SetupState s = withProgress("ready", other);
             s.address = "https://" + host;
             return s;
         }(),
         10, Phase::working(working)},
        {"progress without a name, address here",
         [&] {
             SetupState s = withProgress("ready", std::nullopt);
             s.address = "https://" + host;
             return s;
         }(),
         200, Phase::failed(failed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeClock clock;
        const NameWait wait{host, clock.now()};
        clock.advance(c.elapsed);
        EXPECT_EQ(wait.phase(c.state, clock.now()), c.phase);
    }
}

TEST(NameWait, LinesAndDetail) {
    EXPECT_EQ(NameWait::Phase::ready("https://ada.example").line(),
              "Setting up your address… this can take a minute.");
    EXPECT_EQ(NameWait::Phase::failed("Taken.").line(), "Taken.");
    EXPECT_EQ(NameWait::Phase::working("Asking…").line(), "Asking…");
    EXPECT_EQ(NameWait::patience, 180);

    EXPECT_EQ(NameWait::detail(std::nullopt), "Relay: unknown.");
    SetupState s = withAddress("https://x");
    EXPECT_EQ(NameWait::detail(s), "Relay: unknown.");
    s.relay_state = "connected";
    EXPECT_EQ(NameWait::detail(s), "Relay: connected.");
    s.name_progress = SetupState::NameProgress{"working", "ada", std::nullopt, std::nullopt, ""};
    EXPECT_EQ(NameWait::detail(s), "Relay: connected.");
    s.name_progress->detail = "Certificate: pending.";
    EXPECT_EQ(NameWait::detail(s), "Certificate: pending.");
}

TEST(OpenTarget, PicksOnlyWebAddressesOfTheRelayOrTheStack) {
    const json relay = {
        {"where", "relay"}, {"url", "https://ada.relay.vesk.invalid/"}, {"local", "/"}};
    auto relayWith = [](json url) {
        return json{{"where", "relay"}, {"url", std::move(url)}, {"local", "/setup"}};
    };
    struct Case {
        const char* what;
        json answer;
        int port;
        bool relayAnswers;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"relay silent", relay, 8420, false, "http://127.0.0.1:8420/"},
        {"relay answers", relay, 8420, true, "https://ada.relay.vesk.invalid/"},
        {"relay without path", relayWith("https://ada.relay.vesk.invalid"), 8420, true,
         "https://ada.relay.vesk.invalid/"},
        {"relay with port and query", relayWith("https://ada.relay.vesk.invalid:8443/a?b=c"), 8420,
         true, "https://ada.relay.vesk.invalid:8443/a?b=c"},
        {"relay url not https", relayWith("http://ada.relay.vesk.invalid/"), 8420, true,
         "http://127.0.0.1:8420/setup"},
        {"script url", relayWith("javascript:alert(1)"), 8420, true, "http://127.0.0.1:8420/setup"},
        {"file url", relayWith("file:///etc/passwd"), 8420, true, "http://127.0.0.1:8420/setup"},
        {"another local port", relayWith("http://127.0.0.1:9999/"), 8420, true,
         "http://127.0.0.1:8420/setup"},
        {"the stack's own port", relayWith("http://127.0.0.1:8420/inbox"), 8420, true,
         "http://127.0.0.1:8420/inbox"},
        {"url that is no address", relayWith("not an address"), 8420, true,
         "http://127.0.0.1:8420/setup"},
        {"url not a string", relayWith(5), 8420, true, "http://127.0.0.1:8420/setup"},
        {"where is local",
         {{"where", "local"}, {"url", "https://a.example/"}},
         8420,
         true,
         "http://127.0.0.1:8420/"},
        {"local without slash",
         {{"where", "local"}, {"local", "setup"}},
         8420,
         false,
         "http://127.0.0.1:8420/setup"},
        {"local with query",
         {{"local", "/setup?next=plan"}},
         8420,
         false,
         "http://127.0.0.1:8420/setup?next=plan"},
        {"local not a string", {{"local", 3}}, 8420, false, "http://127.0.0.1:8420/"},
        {"local naming another host",
         {{"local", "@evil.example/x"}},
         8420,
         false,
         "http://127.0.0.1:8420/@evil.example/x"},
        {"local with a blank", {{"local", "/a b"}}, 8420, false, "http://127.0.0.1:8420/"},
        {"answer not an object", json::array({"relay"}), 8420, true, "http://127.0.0.1:8420/"},
        {"no port", {{"local", "/setup"}}, 0, false, std::nullopt},
        {"port too large", {{"local", "/setup"}}, 65536, false, std::nullopt},
        {"no port, relay answers", relay, 0, true, "https://ada.relay.vesk.invalid/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpenTarget::pick(c.answer, c.port, c.relayAnswers), c.target);
    }
}

TEST(OpenTarget, HealthAddress) {
    struct Case {
        const char* address;
        std::optional<std::string> health;
    };
    const Case cases[] = {
        {"https://ada.relay.vesk.invalid:8443/some/path?x=1",
         "https://ada.relay.vesk.invalid:8443/healthz"},
        {"https://ada.relay.vesk.invalid", "https://ada.relay.vesk.invalid/healthz"},
        {"http://127.0.0.1:8420/a?b#top", "http://127.0.0.1:8420/healthz#top"},
        {"https://ada:pw@ada.relay.vesk.invalid/a?b",
         "https://ada:pw@ada.relay.vesk.invalid/healthz"},
        {"http://127.0.0.1:0/a", std::nullopt},
        {"not an address", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(OpenTarget::healthURL(c.address), c.health);
    }
}

} // namespace
} // namespace vesk

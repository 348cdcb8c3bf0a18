/*
 * Checks the rules that turn setup answers into what the identity pages show: card borders, a
 * split account name, prefilled fields, ledes and the lines about a born Vesk. Plain values go
 * straight into each rule and the returned value is compared. Texts held in NativeWords are
 * compared through that header, while the others are spelled out here and must be changed along
 * with the rule. The e-mail and born tests build up one SetupState as they go, so their later
 * expectations rest on fields set earlier.
 */
#include "app/viewlogic/IdentityLook.h"
#include "core/setup/NativeWords.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using IdentityLook::BornLineLook;
using IdentityLook::CardBorder;
using IdentityLook::FullName;
using IdentityLook::YouFields;

// The first flag decides alone: when it is true the result is true with 2, whatever the second
// says. The second counts only when the first is false, where it turns the border's flag on but
// leaves the number at 1.
TEST(IdentityLook, KindCardBorders) {
    EXPECT_EQ(IdentityLook::cardBorder(false, false), (CardBorder{false, 1}));
    EXPECT_EQ(IdentityLook::cardBorder(false, true), (CardBorder{true, 1}));
    EXPECT_EQ(IdentityLook::cardBorder(true, false), (CardBorder{true, 2}));
    EXPECT_EQ(IdentityLook::cardBorder(true, true), (CardBorder{true, 2}));
}

// The first word becomes the first name and the remaining words the last name, joined by single
// spaces. "Ada  King   Lovelace" gives "Ada" and "King Lovelace", and a name made of spaces alone
// gives two empty strings.
TEST(IdentityLook, SplitsTheAccountNameAtSpaces) {
    const std::vector<std::pair<std::string, FullName>> cases{
        {"Ada Lovelace", {"Ada", "Lovelace"}},
        {"Ada King Lovelace", {"Ada", "King Lovelace"}},
        {"Ada  King   Lovelace", {"Ada", "King Lovelace"}},
        {"  Ada  ", {"Ada", ""}},
        {"Ada", {"Ada", ""}},
        {"", {"", ""}},
        {"   ", {"", ""}},
    };
    for (const auto& [full, name] : cases) {
        EXPECT_EQ(IdentityLook::splitFullName(full), name) << '"' << full << '"';
    }
}

// Three sources are tried in order. A typed first name returns the fields untouched; otherwise
// waiting answers replace all three fields; otherwise the account name is split and the e-mail
// kept. Only the first name marks the form as typed in, so in the second case the typed last name
// and e-mail give way to the waiting ones.
TEST(IdentityLook, YouPagePrefillOrder) {
    const std::map<std::string, std::string> waiting{
        {"first_name", "Grace"}, {"last_name", "Hopper"}, {"email", "grace@example.org"}, {"zone", "UTC"}};
    struct Case {
        const char* name;
        YouFields fields;
        std::optional<std::map<std::string, std::string>> waiting;
        std::string account;
        YouFields filled;
    };
    const std::vector<Case> cases{
        {"a typed first name stays with the rest",
         {"Ada", "", "a@b.c"}, waiting, "Pat Doe", {"Ada", "", "a@b.c"}},
        {"waiting answers win over the account",
         {"", "typed", "typed@x.y"}, waiting, "Pat Doe", {"Grace", "Hopper", "grace@example.org"}},
        {"a missing waiting entry is empty",
         {"", "", ""}, std::map<std::string, std::string>{{"first_name", "Grace"}}, "Pat Doe", {"Grace", "", ""}},
        {"else the account's name, the e-mail left alone",
         {"", "", "kept@x.y"}, std::nullopt, "Pat  van Doe", {"Pat", "van Doe", "kept@x.y"}},
        {"no account name", {"", "", ""}, std::nullopt, "", {"", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdentityLook::prefill(c.fields, c.waiting, c.account), c.filled) << c.name;
    }
}

TEST(IdentityLook, StartingPageWords) {
    EXPECT_EQ(IdentityLook::startingPageTitle(true), "Almost there");
    EXPECT_EQ(IdentityLook::startingPageTitle(false), "Starting Vesk");
    EXPECT_NE(IdentityLook::startingPageLede(true), IdentityLook::startingPageLede(false));
}

TEST(IdentityLook, EmailLedeAndProblem) {
    EXPECT_EQ(IdentityLook::emailLede(std::nullopt), NativeWords::emailLede("your email", 15));
    SetupState state;
    EXPECT_EQ(IdentityLook::emailLede(state), NativeWords::emailLede("your email", 15));
    state.email = "owner@example.org";
    state.email_minutes = 30;
    EXPECT_EQ(IdentityLook::emailLede(state), NativeWords::emailLede("owner@example.org", 30));
    // Once email_to is set it takes over the lede, but the change row still shows email, so the
    // two addresses can differ on purpose.
    state.email_to = "other@example.org";
    EXPECT_EQ(IdentityLook::emailLede(state), NativeWords::emailLede("other@example.org", 30));
    EXPECT_EQ(IdentityLook::changeRowAddress(state), "owner@example.org");
    EXPECT_EQ(IdentityLook::changeRowAddress(std::nullopt), "");

    EXPECT_EQ(IdentityLook::emailProblem(state, false), std::nullopt);
    // An empty problem text counts as no problem. Passing true hides even a real one, as the last
    // expectation shows.
    state.email_problem = "";
    EXPECT_EQ(IdentityLook::emailProblem(state, false), std::nullopt);
    state.email_problem = "The mail bounced.";
    EXPECT_EQ(IdentityLook::emailProblem(state, false), "The mail bounced.");
    EXPECT_EQ(IdentityLook::emailProblem(state, true), std::nullopt);
}

TEST(IdentityLook, BornLines) {
    SetupState::Born born;
    born.born = true;
    born.name = "Juniper";
    born.day = "Tuesday 16 December 2026";
    born.time = "20:14";
    born.place = "Lisbon";
    born.nickname = "Juno";
    const BornLineLook name{"Name", "Juniper", true};
    const BornLineLook birthday{"Birthday", "Tuesday 16 December 2026, 20:14 (Lisbon)", false};

    struct Case {
        const char* name;
        std::optional<std::string> kind;
        std::optional<std::string> hostname;
        std::vector<BornLineLook> lines;
    };
    // The kind decides first whether there is an address line, and the host name only fills it.
    // The independent case has a host name too and still gets no such line, while a connected one
    // with a missing or empty name reads "on its way…".
    const std::vector<Case> cases{
        {"connected with its host name", "connected", "juniper.example.net",
         {name, birthday, {"Address", "juniper.example.net", false}}},
        {"connected, no host name yet", "connected", std::nullopt, {name, birthday, {"Address", "on its way…", false}}},
        {"connected, an empty host name", "connected", "", {name, birthday, {"Address", "on its way…", false}}},
        {"independent", "independent", "juniper.example.net", {name, birthday}},
        {"no kind", std::nullopt, std::nullopt, {name, birthday}},
    };
    for (const Case& c : cases) {
        SetupState state;
        state.born = born;
        state.kind = c.kind;
        state.hostname = c.hostname;
        EXPECT_EQ(IdentityLook::bornLines(state), c.lines) << c.name;
        EXPECT_EQ(IdentityLook::bornTitle(state), NativeWords::bornTitle) << c.name;
    }

    SetupState notBorn;
    notBorn.kind = "connected";
    EXPECT_TRUE(IdentityLook::bornLines(notBorn).empty());
    EXPECT_EQ(IdentityLook::bornTitle(notBorn), NativeWords::readyIndependentTitle);
    notBorn.born = born;
    // The record keeps its name and day but its born flag is off, and that flag alone must empty
    // the lines and bring back the other title.
    notBorn.born->born = false;
    EXPECT_TRUE(IdentityLook::bornLines(notBorn).empty());
    EXPECT_EQ(IdentityLook::bornTitle(notBorn), NativeWords::readyIndependentTitle);
    EXPECT_EQ(IdentityLook::bornTitle(std::nullopt), NativeWords::readyIndependentTitle);

    // The nickname is read from the record even though its born flag is now false, unlike the
    // lines and the title. Typed text still wins.
    EXPECT_EQ(IdentityLook::nicknamePrefill("", notBorn), "Juno");
    EXPECT_EQ(IdentityLook::nicknamePrefill("Typed", notBorn), "Typed");
    EXPECT_EQ(IdentityLook::nicknamePrefill("", std::nullopt), "");
}

} // namespace
} // namespace vesk

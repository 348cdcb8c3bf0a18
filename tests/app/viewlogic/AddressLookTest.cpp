/*
 * Checks the gates and texts AddressLook derives from the typed name, the last verdict on a name,
 * the setup state and a wait for a chosen name. Input goes in as arguments, the current time
 * included, so the tests share nothing and can run in any order. The first two tests follow a name
 * being typed, the third the card that shows the address, and the last the wait after a name was
 * taken.
 */
#include "app/viewlogic/AddressLook.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Check = AppModel::NameCheck;

// Absent and empty are different inputs here: std::nullopt leaves a field unset, while "" sets it
// to an empty text. The cases below use both, since both have to read as having no value.
SetupState state(std::optional<std::string> address, std::optional<std::string> hostname,
                 std::optional<std::string> chosen = std::nullopt,
                 std::optional<std::string> pending = std::nullopt) {
    SetupState s;
    s.address = std::move(address);
    s.hostname = std::move(hostname);
    s.chosen = std::move(chosen);
    s.pending = std::move(pending);
    return s;
}

TEST(AddressLook, TakingNeedsTheVerdictToBeAboutTheTextInTheField) {
    // Both verdicts are about "wren", the name in their last field. That field is what the typed
    // text gets compared with, so a verdict on an older text cannot enable the button.
    const Check free{true, "", "wren"};
    const Check taken{false, "That name is taken.", "wren"};
    struct Case {
        const char* name;
        std::string typed;
        std::optional<Check> verdict;
        bool checking;
        bool setupWorking;
        bool nameWait;
        bool enabled;
    };
    // The first two rows are the only enabled ones; each later row spoils one condition of the
    // first. "  Wren " passes because it cleans to "wren", while "wrenfly" fails because the free
    // verdict still speaks of "wren".
    const std::vector<Case> cases{
        {"free and shown", "wren", free, false, false, false, true},
        {"typed the way the name is cleaned", "  Wren ", free, false, false, false, true},
        {"no verdict", "wren", std::nullopt, false, false, false, false},
        {"refused", "wren", taken, false, false, false, false},
        {"typed on before the pause", "wrenfly", free, false, false, false, false},
        {"a check runs", "wren", free, true, false, false, false},
        {"a setup call runs", "wren", free, false, true, false, false},
        {"a name is being made ready", "wren", free, false, false, true, false},
        {"field emptied", "", free, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddressLook::canTake(c.typed, c.verdict, c.checking, c.setupWorking, c.nameWait),
                  c.enabled)
            << c.name;
    }
}

TEST(AddressLook, VerdictLineAndWhatIsWorthAChecking) {
    using Kind = AddressLook::VerdictLine::Kind;
    const Check free{true, "", "wren"};
    // A running check hides even a fitting free verdict, so an old answer never shows beside a new
    // question.
    EXPECT_EQ(AddressLook::verdictLine("wren", free, true),
              (AddressLook::VerdictLine{Kind::checking, "Checking…"}));
    EXPECT_EQ(AddressLook::verdictLine("wren", free, false),
              (AddressLook::VerdictLine{Kind::free, ChosenName::address("wren") + " is free."}));
    EXPECT_EQ(AddressLook::verdictLine(
                  "a", Check{false, "Use 3 to 30 letters, digits or dashes.", "a"}, false),
              (AddressLook::VerdictLine{Kind::refused, "Use 3 to 30 letters, digits or dashes."}));
    // An emptied field shows no line, although the verdict on "wren" is still held.
    EXPECT_EQ(AddressLook::verdictLine("", free, false), std::nullopt);
    EXPECT_EQ(AddressLook::verdictLine("wren", std::nullopt, false), std::nullopt);

    // Only blanks are ruled out before asking: " a " is worth a check although a one-letter name
    // gets refused, as above.
    EXPECT_TRUE(AddressLook::worthChecking(" a "));
    EXPECT_FALSE(AddressLook::worthChecking(" \t "));
    EXPECT_FALSE(AddressLook::worthChecking(""));
}

TEST(AddressLook, CardAddressLinesAndOffers) {
    const std::string born = ChosenName::address("calm-otter-42");
    const std::string own = ChosenName::address("wren");
    using Shows = AddressLook::CardShows;

    EXPECT_EQ(AddressLook::cardShows(std::nullopt, std::nullopt), Shows::waiting);
    // A known hostname is not enough to show an address; the address itself has to be non-empty.
    EXPECT_EQ(AddressLook::cardShows(state("", born), std::nullopt), Shows::waiting);
    EXPECT_EQ(AddressLook::cardShows(state("https://" + born, born), std::nullopt), Shows::address);
    // The wait wins over an address that could be shown, and its start at 0 does not matter to
    // this choice.
    EXPECT_EQ(AddressLook::cardShows(state("https://" + born, born), NameWait{own, 0}),
              Shows::nameWait);

    EXPECT_EQ(AddressLook::shown("https://" + born), born);
    EXPECT_EQ(AddressLook::shown("https://https://x.example/https://"), "x.example/");
    EXPECT_EQ(AddressLook::shown("http://x.example"), "http://x.example");

    EXPECT_EQ(AddressLook::keepsWorkingLine(state("https://" + own, born)),
              born + " keeps working too.");
    EXPECT_EQ(AddressLook::keepsWorkingLine(state("https://" + born, born)), std::nullopt);
    EXPECT_EQ(AddressLook::keepsWorkingLine(state("https://" + own, "")), std::nullopt);

    EXPECT_EQ(AddressLook::waitingLine(std::nullopt), AddressLook::onItsWay);
    EXPECT_EQ(AddressLook::waitingLine(state(std::nullopt, std::nullopt, std::nullopt, "")),
              AddressLook::onItsWay);
    EXPECT_EQ(AddressLook::waitingLine(state(std::nullopt, std::nullopt, std::nullopt, "Asking.")),
              "Asking.");

    EXPECT_FALSE(AddressLook::offersOwnName(std::nullopt));
    EXPECT_FALSE(AddressLook::offersOwnName(state("https://" + born, "")));
    EXPECT_TRUE(AddressLook::offersOwnName(state("https://" + born, born)));
    // An empty chosen name counts as none, so there is nothing to go back from; "wren" with its
    // own address gives the offer.
    EXPECT_FALSE(AddressLook::offersBornOnly(state("https://" + born, born, "")));
    EXPECT_TRUE(AddressLook::offersBornOnly(state("https://" + own, born, "wren")));
}

TEST(AddressLook, ContinueWaitsOnlyWhileANameIsStillWorking) {
    const std::string own = ChosenName::address("wren");
    const double now = 1'000'000;
    SetupState ready = state("https://" + own, ChosenName::address("calm-otter-42"));
    EXPECT_FALSE(AddressLook::settingUp(std::nullopt, std::nullopt, now));
    EXPECT_TRUE(AddressLook::settingUp(NameWait{own, now - 10}, std::nullopt, now));
    // One second past the patience ends the wait, so a name that never comes up cannot hold the
    // person here forever.
    EXPECT_FALSE(
        AddressLook::settingUp(NameWait{own, now - NameWait::patience - 1}, std::nullopt, now));
    // The wait is as young as in the true case above, but the setup state already has the awaited
    // address, which ends it at once.
    EXPECT_FALSE(AddressLook::settingUp(NameWait{own, now - 10}, ready, now));
}

} // namespace
} // namespace vesk

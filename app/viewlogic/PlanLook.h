#pragma once

#include "core/setup/NativeSetup.h"

#include <QString>

#include <optional>
#include <string>

// What the plan sign-in shows, on the setup assistant's plan page and on the settings' agents
// card: both follow the stack's plan record through the same states.
namespace vesk::PlanLook {

// The fewest characters, counted before stripping, that "Finish Sign-In" sends.
inline constexpr qsizetype shortestCode = 6;

enum class SignIn { notStarted, starting, waitingForCode };

struct Plan {
    bool present = false;
    bool onPlan = false;
    SignIn state = SignIn::notStarted;
    // The plan record's words on how the agents are paid for.
    std::optional<std::string> how;
};
// The plan record of the setup state: any state but "starting" and "waiting_for_code", and no
// record at all, count as not started.
Plan plan(const std::optional<SetupState>& setup);

// Only the OpenAI key works: Anthropic's is not "ok" (or unknown) and OpenAI's is "ok".
bool openAIKeyOnly(const std::optional<SetupState>& setup);

// The plan page.
struct Page {
    // "Signed in" in the card's header; nothing else of the sign-in then shows.
    bool signedIn = false;
    bool steps = false;
    // The code field with "Finish Sign-In" and "Open Claude's page again".
    bool codeRow = false;
    bool finishEnabled = false;
    // "Sign In with Claude", with the progress line beside it while the agents start.
    bool startRow = false;
    bool startingLine = false;
    bool signInEnabled = false;
    // The note on ChatGPT plans, long when the OpenAI key is the only one that works.
    bool note = false;
    bool longNote = false;
    bool skipRow = false;
    bool skipCard = false;

    friend bool operator==(const Page&, const Page&) = default;
};
Page page(const std::optional<SetupState>& setup, const std::optional<std::string>& working,
          const QString& code, bool confirmingSkip);

// The settings' agents card.
struct Card {
    QString line;
    bool signInButton = false;
    bool signInEnabled = false;
    bool codeRow = false;
    bool finishEnabled = false;

    friend bool operator==(const Card&, const Card&) = default;
};
Card card(const std::optional<SetupState>& setup, const std::optional<std::string>& working,
          const QString& code);

// The code as it is sent: without blanks and line breaks at either end.
std::string codeToSend(const QString& code);

// clang-format off
inline constexpr const char* planName = "Claude Pro or Max";
inline constexpr const char* recommended = "Recommended: the agents' long jobs at a fixed monthly price.";
inline constexpr const char* signedIn = "Signed in";
inline constexpr const char* signIn = "Sign In with Claude";
inline constexpr const char* startingWords = "Vesk's agents are still starting. This takes a minute the first time.";
inline constexpr const char* codeLabel = "The code Claude shows";
inline constexpr const char* codePrompt = "Paste it here";
inline constexpr const char* finish = "Finish Sign-In";
inline constexpr const char* openAgain = "Open Claude's page again";
inline constexpr const char* agentsTitle = "Vesk's agents";
inline constexpr const char* onPlanLine = "On your Claude plan.";
inline constexpr const char* onKeyLine = "On your API key, billed by use. A Claude Pro or Max plan costs much less.";
// clang-format on

} // namespace vesk::PlanLook

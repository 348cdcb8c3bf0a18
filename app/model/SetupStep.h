#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The steps of setting Vesk up, in the order the setup window lists them and the setup run takes
// them (the run itself covers tools to stack; signIn follows the stack's own first-run pages).
enum class SetupStep { check, tools, machine, boot, stack, signIn };

inline constexpr std::array<SetupStep, 6> allSetupSteps{SetupStep::check,   SetupStep::tools,
                                                        SetupStep::machine, SetupStep::boot,
                                                        SetupStep::stack,   SetupStep::signIn};

// The case name: "check", "tools", "machine", "boot", "stack", "signIn".
std::string_view rawValue(SetupStep step);
// Exactly one of the case names; any other text is no step.
std::optional<SetupStep> setupStepFromRaw(std::string_view raw);
// The step's title, the same in the step row and in the model's log lines.
std::string_view title(SetupStep step);

// The state of one setup step with the words shown beside it; `waiting` (not started) has none.
struct StepState {
    enum class Case { running, done, warning, failed, yourTurn, waiting };
    Case which = Case::waiting;
    std::string words;

    static StepState running(std::string words) { return {Case::running, std::move(words)}; }
    static StepState done(std::string words) { return {Case::done, std::move(words)}; }
    static StepState warning(std::string words) { return {Case::warning, std::move(words)}; }
    static StepState failed(std::string words) { return {Case::failed, std::move(words)}; }
    static StepState yourTurn(std::string words) { return {Case::yourTurn, std::move(words)}; }
    static StepState waiting() { return {Case::waiting, {}}; }

    // The words a state carries; absent for waiting.
    std::optional<std::string> shownWords() const;
    // A finished step the setup run does not take again: done, or done with a warning.
    bool settled() const { return which == Case::done || which == Case::warning; }

    bool operator==(const StepState&) const = default;
};

// The state as the support report writes it: "running: ", "done: ", "done, with a warning: ",
// "FAILED: " or "waiting for you: " before the words, and "waiting" for a step not started.
std::string reportWords(const StepState& state);

} // namespace vesk

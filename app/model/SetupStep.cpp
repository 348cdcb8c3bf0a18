/*
 * Turns setup steps and their states into text: fixed names, titles and report lines. The names
 * can be read back into steps, so rawValue and setupStepFromRaw must stay in agreement.
 */
#include "app/model/SetupStep.h"

#include "core/setup/SetupWords.h"

namespace vesk {

std::string_view rawValue(SetupStep step) {
    switch (step) {
    case SetupStep::check: return "check";
    case SetupStep::tools: return "tools";
    case SetupStep::machine: return "machine";
    case SetupStep::boot: return "boot";
    case SetupStep::stack: return "stack";
    case SetupStep::signIn: return "signIn";
    }
    // Reached only by a value outside the enum, which is treated as the first step.
    return "check";
}

std::optional<SetupStep> setupStepFromRaw(std::string_view raw) {
    // Compares against rawValue itself, so there is no second table of names. A new step must also
    // be in allSetupSteps to be found here.
    for (SetupStep step : allSetupSteps) {
        if (rawValue(step) == raw) {
            return step;
        }
    }
    return std::nullopt;
}

std::string_view title(SetupStep step) {
    switch (step) {
    case SetupStep::check: return "Check this Mac";
    case SetupStep::tools: return SetupWords::toolsTitle;
    case SetupStep::machine: return "Make the Linux machine";
    case SetupStep::boot: return "Start Vesk when the Mac starts, before sign-in";
    case SetupStep::stack: return "Run Vesk on this Mac";
    case SetupStep::signIn: return "Make your Vesk in the browser";
    }
    return "Check this Mac";
}

std::optional<std::string> StepState::shownWords() const {
    if (which == Case::waiting) {
        return std::nullopt;
    }
    // Empty words are still returned as present; only waiting gives none.
    return words;
}

// The prefix comes from the state and the words follow unchanged: done("Ready") gives "done:
// Ready".
std::string reportWords(const StepState& state) {
    switch (state.which) {
    case StepState::Case::running: return "running: " + state.words;
    case StepState::Case::done: return "done: " + state.words;
    case StepState::Case::warning: return "done, with a warning: " + state.words;
    case StepState::Case::failed: return "FAILED: " + state.words;
    case StepState::Case::yourTurn: return "waiting for you: " + state.words;
    case StepState::Case::waiting: return "waiting";
    }
    return "waiting";
}

} // namespace vesk

#pragma once

#include "app/model/SetupStep.h"

#include <QString>

#include <optional>

namespace vesk {

// What a setup step's row shows for its state: a spinner or a symbol in a status colour, the
// step's title, and the state's words (when it has some) in red for a failure.
struct StepRowLook {
    enum class Tint { standard, green, orange, red, blue, tertiary };

    bool spinner = false;
    // The symbol's name; empty with the spinner.
    QString symbol;
    Tint tint = Tint::standard;
    QString title;
    // Absent for waiting and for empty words.
    std::optional<QString> words;
    bool wordsRed = false;

    static StepRowLook of(SetupStep step, const StepState& state);

    friend bool operator==(const StepRowLook&, const StepRowLook&) = default;
};

} // namespace vesk

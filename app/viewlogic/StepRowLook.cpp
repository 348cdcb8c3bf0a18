/*
 * Maps a setup step's state to plain values for its row to draw. The switch picks the spinner or a
 * symbol with its tint; the title and the words are filled in apart from it.
 */
#include "app/viewlogic/StepRowLook.h"

namespace vesk {

namespace {

QString text(std::string_view value) {
    // The size is passed along because a string view need not end in a null character.
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

} // namespace

StepRowLook StepRowLook::of(SetupStep step, const StepState& state) {
    StepRowLook look;
    look.title = text(vesk::title(step));
    switch (state.which) {
    case StepState::Case::running:
        // Symbol and tint keep their defaults here.
        look.spinner = true;
        break;
    case StepState::Case::done:
        look.symbol = QStringLiteral("checkmark.circle.fill");
        look.tint = Tint::green;
        break;
    case StepState::Case::warning:
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        look.tint = Tint::orange;
        break;
    case StepState::Case::failed:
        look.symbol = QStringLiteral("xmark.octagon.fill");
        look.tint = Tint::red;
        break;
    case StepState::Case::yourTurn:
        look.symbol = QStringLiteral("arrow.right.circle.fill");
        look.tint = Tint::blue;
        break;
    case StepState::Case::waiting:
        look.symbol = QStringLiteral("circle");
        look.tint = Tint::tertiary;
        break;
    }
    // Absent and empty words both leave `look.words` unset, and `wordsRed` is set only together
    // with words.
    if (auto words = state.shownWords(); words && !words->empty()) {
        look.words = QString::fromStdString(*words);
        look.wordsRed = state.which == StepState::Case::failed;
    }
    return look;
}

} // namespace vesk

/*
 * Derives the setting-up page's title, progress, sentence and visible parts from the setup steps'
 * states. A failed step takes precedence in both title and sentence, and the progress figures come
 * from InstallProgress, so the page and the install strip count alike.
 */
#include "app/viewlogic/SettingUpLook.h"

#include "app/viewlogic/InstallProgress.h"

namespace vesk::SettingUpLook {

std::optional<SetupStep> failedStep(const Steps& steps) {
    // Walks allSetupSteps rather than the map, so that list's order decides which failure is
    // reported. A step with no state is skipped.
    for (SetupStep step : allSetupSteps) {
        auto found = steps.find(step);
        if (found != steps.end() && found->second.which == StepState::Case::failed) {
            return step;
        }
    }
    return std::nullopt;
}

QString title(const Steps& steps) {
    return failedStep(steps) ? QStringLiteral("Setup stopped")
                             : QStringLiteral("Building Vesk's home on this Mac");
}

double fraction(const Steps& steps) {
    return InstallProgress::fraction(steps);
}

QString line(const Steps& steps) {
    if (std::optional<SetupStep> failed = failedStep(steps)) {
        // at() cannot throw here, because failedStep returns only steps it found in the map.
        return QString::fromStdString(steps.at(*failed).words);
    }
    auto boot = steps.find(SetupStep::boot);
    if (boot != steps.end() && boot->second.which == StepState::Case::yourTurn) {
        return InstallProgress::passwordLine;
    }
    // With only the tools step finished, 6 + 1 + 4 leaves 11 minutes. At 0 the starting line is
    // shown instead.
    const int minutes = InstallProgress::minutesLeft(steps);
    if (minutes > 0) {
        return QStringLiteral(
                   "About %1 minutes left. Vesk is getting its own space on this Mac ready.")
            .arg(minutes);
    }
    return InstallProgress::startingLine;
}

Parts parts(const Steps& steps, BootItem::State bootItem, bool factsKnown, bool leftoverWaits) {
    auto boot = steps.find(SetupStep::boot);
    // Looks at the boot step itself, because failedStep may return an earlier failure and hide
    // this one.
    const bool bootFailed = boot != steps.end() && boot->second.which == StepState::Case::failed;
    return Parts{bootFailed && bootItem == BootItem::State::switchedOff && factsKnown,
                 leftoverWaits, failedStep(steps).has_value()};
}

bool tryAgainEnabled(bool working, bool busy) {
    return !working && !busy;
}

} // namespace vesk::SettingUpLook

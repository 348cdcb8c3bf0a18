/*
 * Derives the progress of an installation from a map of step states: a fraction, the minutes left,
 * a line of text and whether something needs attention. The sums walk installMinutes, so steps
 * outside that table don't count towards them. strip() joins line and fraction, and gives nothing
 * once setup is done.
 */
#include "app/viewlogic/InstallProgress.h"

namespace vesk::InstallProgress {

namespace {

std::optional<StepState::Case> stateOf(const Steps& steps, SetupStep step) {
    auto found = steps.find(step);
    if (found == steps.end()) {
        return std::nullopt;
    }
    return found->second.which;
}

} // namespace

bool finished(const Steps& steps, SetupStep step) {
    auto found = steps.find(step);
    // A step missing from the map counts as unfinished, so its minutes stay in the estimate.
    return found != steps.end() && found->second.settled();
}

double fraction(const Steps& steps) {
    int count = 0;
    for (const Minutes& entry : installMinutes) {
        if (finished(steps, entry.step)) {
            ++count;
        }
    }
    // Each finished entry adds a quarter whatever its minutes, so three give 0.75; the factor has
    // to match the length of installMinutes.
    return count * 0.25;
}

int minutesLeft(const Steps& steps) {
    int sum = 0;
    for (const Minutes& entry : installMinutes) {
        if (!finished(steps, entry.step)) {
            sum += entry.minutes;
        }
    }
    return sum;
}

QString line(const Steps& steps) {
    const auto boot = stateOf(steps, SetupStep::boot);
    // Checked before the minutes, so the password line shows however much time is left.
    if (boot == StepState::Case::yourTurn || boot == StepState::Case::running) {
        return passwordLine;
    }
    const int minutes = minutesLeft(steps);
    if (minutes < 1) {
        return startingLine;
    }
    return QStringLiteral("Building Vesk's home on this Mac: about %1 minutes left. Carry on meanwhile.").arg(minutes);
}

bool failedOrWaiting(const Steps& steps, bool leftoverWaits) {
    // A waiting leftover is enough by itself, even with no failed step.
    if (leftoverWaits) {
        return true;
    }
    for (const Minutes& entry : installMinutes) {
        if (stateOf(steps, entry.step) == StepState::Case::failed) {
            return true;
        }
    }
    return false;
}

std::optional<Strip> strip(bool setupDone, const Steps& steps) {
    if (setupDone) {
        return std::nullopt;
    }
    return Strip{.line = line(steps), .fraction = fraction(steps)};
}

} // namespace vesk::InstallProgress

#pragma once

#include "app/model/SetupStep.h"

#include <QString>

#include <array>
#include <map>
#include <optional>

namespace vesk {

// How far the install on the Mac has come, read from the setup steps' states. The install steps
// are tools, machine, boot and stack; the check and sign-in steps never count. A step is finished
// when it is done or done with a warning; any other state, and no state at all, is not.
namespace InstallProgress {

using Steps = std::map<SetupStep, StepState>;

struct Minutes {
    SetupStep step;
    int minutes;
};
inline constexpr std::array<Minutes, 4> installMinutes{
    {{SetupStep::tools, 3}, {SetupStep::machine, 6}, {SetupStep::boot, 1}, {SetupStep::stack, 4}}};

bool finished(const Steps& steps, SetupStep step);
// 0, 0.25, 0.5, 0.75 or 1: a quarter for each finished install step.
double fraction(const Steps& steps);
// The minutes of the install steps not yet finished (a failed step still counts its minutes).
int minutesLeft(const Steps& steps);
// The install strip's sentence: the password sentence while the start-at-boot step waits for the
// person or runs; else how long is left, or "Starting Vesk…" with nothing left.
QString line(const Steps& steps);
// The setting-up page must show: an earlier install's data waits for a choice, or an install step
// failed.
bool failedOrWaiting(const Steps& steps, bool leftoverWaits);

// What the install strip shows; nothing once setup on the Mac is done.
struct Strip {
    QString line;
    double fraction = 0;
    friend bool operator==(const Strip&, const Strip&) = default;
};
std::optional<Strip> strip(bool setupDone, const Steps& steps);

inline const QString passwordLine =
    QStringLiteral("Your Mac asks for its password once, so Vesk can start when the Mac starts.");
inline const QString startingLine = QStringLiteral("Starting Vesk…");

} // namespace InstallProgress

} // namespace vesk

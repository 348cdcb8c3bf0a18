#pragma once

#include "app/model/SetupStep.h"
#include "core/host/BootItem.h"

#include <QString>

#include <map>
#include <optional>

namespace vesk {

// What the setting-up page shows for the setup steps' states: its title, the progress bar, the
// sentence under it and which of its parts are there.
namespace SettingUpLook {

using Steps = std::map<SetupStep, StepState>;

// The first step, in the order of all setup steps (check and sign-in included), that failed.
std::optional<SetupStep> failedStep(const Steps& steps);
// "Setup stopped" once a step failed, else "Building Vesk's home on this Mac".
QString title(const Steps& steps);
// A quarter for each install step that is done or done with a warning.
double fraction(const Steps& steps);
// The failed step's words; else the password sentence while the start-at-boot step waits for
// the person; else the minutes left; else "Starting Vesk…".
QString line(const Steps& steps);

struct Parts {
    // The Login Items guide: the start-at-boot step failed because its item is switched off,
    // and the computer's facts are known.
    bool loginGuide = false;
    bool leftover = false;
    // The support row and the "What happened?" and "Try Again" buttons: a step failed.
    bool failure = false;
    friend bool operator==(const Parts&, const Parts&) = default;
};
Parts parts(const Steps& steps, BootItem::State bootItem, bool factsKnown, bool leftoverWaits);

// Try Again waits for the page's own operation and for any other one of the model.
bool tryAgainEnabled(bool working, bool busy);

inline const QString closeNote = QStringLiteral(
    "You can close this window: Vesk carries on setting up, and the menu bar shows how far it is.");

} // namespace SettingUpLook

} // namespace vesk

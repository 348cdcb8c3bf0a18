#pragma once

#include "core/releases/UpdateStatus.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// What the settings' Updates tab shows, from the model's values.
namespace UpdatesLook {

inline constexpr const char* title = "Vesk and Vesk for Mac update themselves";
inline constexpr const char* promise =
    "A newer Vesk is checked, backed up and switched to only if its checks pass; if it does not "
    "come up, the one before comes back by itself.";

// "Vesk for Mac " and the version.
std::string versionLine(std::string_view version);
// The updater's note shows while it says something.
bool showsNote(const UpdateStatus& status);
// The note is drawn as a problem while the status lists failed checks.
bool noteNeedsThePerson(const UpdateStatus& status);
// The spinner turns only while the model looks for a newer Vesk, no other operation.
bool spins(const std::optional<std::string>& busy);
// Update Now needs an idle model and a finished setup on the Mac.
bool updateNowEnabled(bool busy, bool setupDone);

} // namespace UpdatesLook

} // namespace vesk

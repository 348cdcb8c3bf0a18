/*
 * Small stateless rules that turn the updater's status and the model's busy state into what the
 * Updates tab shows.
 */
#include "app/viewlogic/UpdatesLook.h"

#include "app/model/AppModel.h"

namespace vesk::UpdatesLook {

std::string versionLine(std::string_view version) {
    return "Vesk for Mac " + std::string(version);
}

bool showsNote(const UpdateStatus& status) {
    return !status.note.empty();
}

bool noteNeedsThePerson(const UpdateStatus& status) {
    return status.failedChecks.has_value();
}

bool spins(const std::optional<std::string>& busy) {
    // An absent `busy` equals no string, so an idle model never spins.
    return busy == std::string(AppModel::updateBusy);
}

bool updateNowEnabled(bool busy, bool setupDone) {
    return !busy && setupDone;
}

} // namespace vesk::UpdatesLook

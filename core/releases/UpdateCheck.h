#pragma once

#include "core/releases/AppliedStack.h"
#include "core/releases/StackRelease.h"
#include "core/releases/StackUpdater.h"
#include "core/releases/UpdateStatus.h"

#include <optional>
#include <string>

// How the update check words what apply did: the update status written after an apply. Pure, so
// that every outcome can be tried without putting a release in place.
namespace vesk::UpdateCheck {

// The status after apply gave `outcome` for the `fetched` release over `current`.
// `kept`: the status as it was before the check. `checkedAt`: the time of the check.
// `updatedName`: the name of the release in use after an update. `applied`: the applied-stack
// record as read after apply (none when it could not be read).
UpdateStatus afterApply(const UpdateStatus& kept, const StackUpdater::Outcome& outcome,
                        const StackRelease& fetched, const StackRelease& current,
                        const std::string& updatedName,
                        const std::optional<AppliedStack>& applied, double checkedAt);

} // namespace vesk::UpdateCheck

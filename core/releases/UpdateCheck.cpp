#include "core/releases/UpdateCheck.h"

namespace vesk::UpdateCheck {

namespace {

using Outcome = StackUpdater::Outcome;

// The refused items of the stack file chosen for the release just put in place. Only a release
// with a protected core has a stack choice; a record left from another release says nothing
// about this one (its write may have failed), so it changes nothing either.
void takeStackChoice(UpdateStatus& status, const StackRelease& fetched,
                     const std::optional<AppliedStack>& applied) {
    if (!applied || fetched.kind != StackRelease::releaseKind ||
        applied->release != fetched.version) {
        return;
    }
    if (applied->refused.empty()) {
        status.refusedStack.reset();
        return;
    }
    status.refusedStack = applied->refused;
    const std::string said = applied->said();
    if (!said.empty()) {
        status.note += " " + said;
    }
}

} // namespace

UpdateStatus afterApply(const UpdateStatus& kept, const Outcome& outcome,
                        const StackRelease& fetched, const StackRelease& current,
                        const std::string& updatedName,
                        const std::optional<AppliedStack>& applied, double checkedAt) {
    UpdateStatus status = kept;
    status.checkedAt = checkedAt;
    const std::string name = fetched.name();
    if (outcome.is<Outcome::Updated>()) {
        status.note = "Updated to " + updatedName + ".";
        status.waiting.reset();
        status.failedChecks.reset();
        takeStackChoice(status, fetched, applied);
    } else if (const auto* failed = outcome.as<Outcome::CheckFailed>()) {
        status.note = "Vesk " + name + " did not pass this Vesk's own checks, so Vesk stays on " +
                      current.name() + ". What failed: " + StackUpdater::plain(failed->failed);
        status.waiting.reset();
        status.failedChecks = failed->failed;
    } else if (outcome.is<Outcome::NotChecked>()) {
        status.note = "A newer Vesk (" + name + ") could not be checked yet; it is tried again "
                      "later.";
        status.waiting = fetched.version;
    } else if (const auto* back = outcome.as<Outcome::RolledBack>()) {
        status.note = "Vesk " + name + " did not start healthy, so Vesk went back to " +
                      current.name() +
                      (back->healthyAgain ? "." : ", which is not healthy either: press Repair.");
        status.waiting.reset();
    } else if (const auto* missing = outcome.as<Outcome::NotDownloaded>()) {
        status.note = "A newer Vesk (" + name + ") could not be downloaded yet; it is tried "
                      "again later.";
        status.waiting = missing->version;
    }
    return status;
}

} // namespace vesk::UpdateCheck

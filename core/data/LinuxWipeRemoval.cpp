// Removing the wipe's folders and files from the Mac.

#include "core/data/LinuxWipe.h"
#include "core/data/Removal.h"
#include "core/foundation/Text.h"

namespace vesk {

namespace {

std::string joined(const std::vector<std::string>& items) {
    return Text::joined(items, ", ");
}

} // namespace

LinuxWipe::Outcome LinuxWipe::remove(const std::vector<path>& entries, const Log& log) const {
    std::vector<std::string> removed;
    std::vector<std::string> failures;
    for (const auto& given : entries) {
        if (!mayRemove(given)) {
            failures.push_back(tilde(given) + " (not Vesk's Linux alone)");
            continue;
        }
        const path entry = Removal::standardised(given);
        std::error_code reason;
        const auto presence = Removal::at(entry, reason);
        if (presence == Removal::Presence::absent) {
            continue;
        }
        // A path that cannot be looked at is not known to be gone: it is a failure, not a success.
        if (presence == Removal::Presence::present) {
            reason = Removal::removeAll(entry);
        }
        if (reason) {
            failures.push_back(tilde(entry) + " (" + reason.message() + ")");
            continue;
        }
        removed.push_back(tilde(entry));
        if (log) {
            log("Wipe: removed " + entry.string());
        }
    }
    if (!failures.empty()) {
        return Outcome::failed(joined(failures));
    }
    if (!removed.empty()) {
        return Outcome::removed("Removed " + joined(removed) + ".");
    }
    return Outcome::alreadyGone();
}

} // namespace vesk

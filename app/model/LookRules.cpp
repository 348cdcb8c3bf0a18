/*
 * Answers, from passed-in values alone, whether each read or check is due on the current look;
 * nothing is remembered here, so the caller keeps the count and the time of the last update check.
 */
#include "app/model/LookRules.h"

namespace vesk::LookRules {

bool readsMachineStatus(bool machineRunning, std::int64_t looks) {
    return !machineRunning || looks % 12 == 0;
}

bool runsWatchdog(BootItem::State bootItem, bool setupDone, bool busy) {
    return bootItem != BootItem::State::on && setupDone && !busy;
}

bool readsSetup(bool setupDone, bool busy, bool dockerReachable,
                const std::optional<SetupState>& setup, bool addressSeen, std::int64_t looks) {
    if (!setupDone || busy || !dockerReachable) {
        return false;
    }
    // A missing state, or one without a `done` value, counts as unsettled and is read on every
    // look.
    return !setup || !setup->done.value_or(false) ||
           (setup->kind == std::string(rawValue(SetupKind::connected)) && !addressSeen) ||
           looks % 120 == 1;
}

bool sixthLook(bool setupDone, bool busy, bool dockerReachable, std::int64_t looks) {
    return setupDone && !busy && looks % 6 == 1 && dockerReachable;
}

bool checksFirstRun(bool setupAPIMissing, const FirstRunState& firstRun) {
    return setupAPIMissing && firstRun.which != FirstRunState::Case::done;
}

bool readsAccounts(bool setupAPIMissing, const AIAccounts& accounts, std::int64_t looks) {
    if (!setupAPIMissing) {
        return false;
    }
    bool settled = accounts.api && accounts.subscription();
    // Remainder 1 also fits sixthLook: look 121 leaves 1 for both 120 and 6. With remainder 0 the
    // two would never fall on the same look.
    return !settled || looks % 120 == 1;
}

bool readsAddresses(const std::optional<std::string>& relayAddress, std::int64_t looks) {
    return !relayAddress || looks % 60 == 1;
}

bool checksForUpdates(bool setupDone, bool busy, const Repair& repair,
                      std::optional<double> lastLook, double now) {
    // No earlier check means one is due now; exactly 21600 seconds since the last is enough.
    return setupDone && !busy && repair.which == Repair::Case::none &&
           (!lastLook || now - *lastLook >= updateEvery);
}

} // namespace vesk::LookRules

#pragma once

#include "core/supervision/DesiredState.h"
#include "core/supervision/Snapshot.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vesk {

// One thing the watchdog asks its owner to do.
struct WatchdogAction {
    enum class Case {
        // Restart `service`, which keeps failing its health check.
        restart,
        // `service` was restarted too often; it is left alone until it is healthy.
        gaveUp,
        startMachine,
        startStack,
    };
    Case which = Case::startStack;
    // The service of restart and gaveUp; empty otherwise.
    std::string service;

    static WatchdogAction restart(std::string service) {
        return {Case::restart, std::move(service)};
    }
    static WatchdogAction gaveUp(std::string service) { return {Case::gaveUp, std::move(service)}; }
    static WatchdogAction startMachine() { return {Case::startMachine, {}}; }
    static WatchdogAction startStack() { return {Case::startStack, {}}; }

    bool operator==(const WatchdogAction&) const = default;
};

// Turns each look, with the person's wish, into the few actions that keep Vesk up. It runs nothing
// and reads no clock: a pure decision over a small memory that its owner keeps from one look to the
// next (never saved; every program start begins empty).
class Watchdog {
public:
    // Unhealthy looks in a row at a running service before it is restarted.
    int unhealthyLooks = 3;
    // Restarts of one service allowed within `window`.
    int maxRestarts = 5;
    // Seconds over which restarts are counted.
    double window = 3600;
    // Looks in a row with the machine or Docker down before the machine is started.
    int downLooks = 2;

    // The actions for this look, in order: a start of the stack first, then restarts and
    // give-ups in the order of the snapshot's services. `now` is in seconds on a clock that never goes back
    // (Clock::monotonic), since restarts are counted over a window of time gone.
    std::vector<WatchdogAction> decide(DesiredState::Want want, const Snapshot& seen,
                                       const std::vector<std::string>& expected, double now);

    // The services no longer restarted, in ascending text order.
    std::vector<std::string> servicesGivenUp() const;

private:
    std::map<std::string, int> unhealthyCount_;
    // Times of the restarts given, oldest first.
    std::map<std::string, std::vector<double>> restarts_;
    std::set<std::string> gaveUp_;
    int machineDownCount_ = 0;
};

} // namespace vesk

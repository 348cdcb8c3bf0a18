#include "core/supervision/Watchdog.h"

#include <unordered_map>

namespace vesk {

namespace {

// States in which a container is not up and will not come up by itself.
bool needsStart(const std::string& state) {
    return state == "exited" || state == "created" || state == "dead";
}

} // namespace

std::vector<WatchdogAction> Watchdog::decide(DesiredState::Want want, const Snapshot& seen,
                                             const std::vector<std::string>& expected, double now) {
    if (want == DesiredState::Want::stopped) {
        unhealthyCount_.clear();
        machineDownCount_ = 0;
        return {};
    }

    // A running machine whose Docker does not answer counts as down.
    if (!seen.machineRunning || !seen.dockerReachable) {
        ++machineDownCount_;
        unhealthyCount_.clear();
        if (machineDownCount_ < downLooks) {
            return {};
        }
        return {WatchdogAction::startMachine()};
    }
    machineDownCount_ = 0;

    std::vector<WatchdogAction> actions;

    // Where several entries share a name, the first one counts.
    std::unordered_map<std::string, const ServiceState*> byName;
    for (const ServiceState& entry : seen.services) {
        byName.emplace(entry.service, &entry);
    }
    for (const std::string& name : expected) {
        auto found = byName.find(name);
        if (found == byName.end() || needsStart(found->second->state)) {
            actions.push_back(WatchdogAction::startStack());
            break;
        }
    }

    // Every running entry counts, expected or not, and duplicates add to the same count; entries
    // that are not running keep their count as it stands.
    for (const ServiceState& entry : seen.services) {
        if (entry.state != "running") {
            continue;
        }
        const std::string& name = entry.service;
        int& count = unhealthyCount_[name];
        if (entry.health == "unhealthy") {
            ++count;
        } else {
            count = 0;
            if (entry.health == "healthy") {
                gaveUp_.erase(name);
            }
        }
        if (count < unhealthyLooks || gaveUp_.count(name) != 0) {
            continue;
        }
        std::vector<double> recent;
        for (double time : restarts_[name]) {
            if (now - time < window) {
                recent.push_back(time);
            }
        }
        if (static_cast<long long>(recent.size()) < maxRestarts) {
            recent.push_back(now);
            restarts_[name] = std::move(recent);
            count = 0;
            actions.push_back(WatchdogAction::restart(name));
        } else {
            gaveUp_.insert(name);
            restarts_[name] = std::move(recent);
            actions.push_back(WatchdogAction::gaveUp(name));
        }
    }
    return actions;
}

std::vector<std::string> Watchdog::servicesGivenUp() const {
    return {gaveUp_.begin(), gaveUp_.end()};
}

} // namespace vesk

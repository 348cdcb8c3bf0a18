#include "core/supervision/StartProgress.h"

#include "core/foundation/Text.h"

#include <algorithm>

namespace vesk::StartProgress {

std::string describe(const std::vector<ServiceState>& services, std::string_view workerLog,
                     const std::vector<std::string>& expected) {
    // Every matching entry counts, two of one service included; a running service without a
    // health check is ready.
    size_t ready = 0;
    for (const ServiceState& service : services) {
        if (std::find(expected.begin(), expected.end(), service.service) != expected.end() &&
            service.state == "running" && (service.health == "healthy" || service.health.empty())) {
            ++ready;
        }
    }
    std::string sentence = "Vesk is starting, about 2 minutes: " + std::to_string(ready) + " of " +
                           std::to_string(expected.size()) + " parts ready.";

    auto worker = std::find_if(services.begin(), services.end(),
                               [](const ServiceState& s) { return s.service == "worker"; });
    if (worker != services.end() && worker->health == "healthy") {
        return sentence;
    }
    const std::string log = Text::lower(workerLog);
    if (log.find("installing claude code") != std::string::npos &&
        log.find("is installed") == std::string::npos) {
        sentence += " The worker is installing Claude Code.";
    }
    return sentence;
}

} // namespace vesk::StartProgress

#include "core/supervision/Supervisor.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Clock.h"
#include "core/foundation/Text.h"
#include "core/host/MacChip.h"
#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseSource.h"
#include "core/releases/ReleaseStore.h"
#include "core/releases/StackRelease.h"
#include "core/stack/ServiceState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace vesk {

namespace {

void say(const Log& log, const std::string& line) {
    if (log) {
        log(line);
    }
}

} // namespace

Machine Supervisor::machine() const {
    return Machine(paths, thisMac());
}

Supervisor::Look Supervisor::look() const {
    const Stack stack = this->stack();
    if (runner.run(stack.dockerReachable()).ok()) {
        // The listing is read whatever its status: a failed one lists no services, which the
        // watchdog reads as every expected service missing.
        const CommandResult listed = runner.run(stack.ps());
        return {Snapshot{true, true, ServiceState::parseList(listed.output)}, std::nullopt};
    }
    const Machine::Status status = Machine::parseStatus(runner.run(machine().status()));
    return {Snapshot{status.running, false, {}}, status};
}

CommandResult Supervisor::step(const std::string& title, const Command& command) const {
    say(log, title + ": " + command.description());
    CommandResult result = runner.run(command);
    if (result.ok()) {
        say(log, title + ": done");
        return result;
    }
    // An error text of blanks still counts as the program's word, even though nothing of it is
    // left once trimmed.
    const std::string& said = result.error.empty() ? result.output : result.error;
    const std::string tail = Text::lastCharacters(Text::trim(said), tailKept);
    const std::string how =
        result.timedOut ? "took too long" : "exit " + std::to_string(result.status);
    say(log, title + ": failed (" + how + ") " + tail);
    return result;
}

void Supervisor::perform(const std::vector<WatchdogAction>& actions) const {
    for (const WatchdogAction& action : actions) {
        switch (action.which) {
        case WatchdogAction::Case::restart:
            step("Restarting " + action.service + ", which failed its health check",
                 stack().restart(action.service));
            break;
        case WatchdogAction::Case::gaveUp:
            say(log, action.service +
                         " keeps failing its health check; not restarting it again for an hour. "
                         "Its log says why.");
            break;
        case WatchdogAction::Case::startMachine:
            step("Starting the Linux machine", machine().start());
            break;
        case WatchdogAction::Case::startStack:
            step(startingContainers, stack().up());
            break;
        }
    }
}

StackUpdater Supervisor::updater() const {
    ReleaseStore store{paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                       ReleaseCheck::registries()};
    StackUpdater updater(paths, runner, std::move(store), std::make_shared<HTTPReleaseSource>(),
                         log);
    if constexpr (BuildSettings::testBuild) {
        // Lets black-box tests on a real engine end the health wait of a release that never gets
        // healthy in seconds (VESK_TEST_HEALTH_WAIT), looking a few times within it; never in a
        // real build.
        if (const char* text = std::getenv("VESK_TEST_HEALTH_WAIT")) {
            char* end = nullptr;
            const double seconds = std::strtod(text, &end);
            if (end != text && *end == '\0' && std::isfinite(seconds) && seconds >= 0) {
                updater.healthTimeout = seconds;
                updater.lookEvery = std::min(updater.lookEvery, 1.0);
            }
        }
    }
    return updater;
}

StartFailure Supervisor::explainFailedStart(const CommandResult& result) const {
    const std::string text = result.output + "\n" + result.error;
    const Stack stack = this->stack();
    constexpr int logLines = 40;
    if (std::optional<std::string> service = StartFailure::serviceIn(text)) {
        const CommandResult logs = runner.run(stack.logs(*service, logLines));
        return StartFailure::explain(text, service, logs.output);
    }
    const CommandResult listed = runner.run(stack.ps());
    if (std::optional<ServiceState> failed =
            StartFailure::failedOneShot(ServiceState::parseList(listed.output))) {
        const CommandResult logs = runner.run(stack.logs(failed->service, logLines));
        return StartFailure::explain(text, failed->service, logs.output);
    }
    return StartFailure::explain(text, std::nullopt, "");
}

double Supervisor::retryDelay(int failures) {
    const int doublings = failures > 1 ? failures - 1 : 0;
    // 20 × 2^5 = 640 is the last step below the cap; larger powers are not worked out at all.
    if (doublings >= 6) {
        return 900;
    }
    return std::min(900.0, 20.0 * static_cast<double>(1 << doublings));
}

std::string Supervisor::summary(const Snapshot& seen) {
    if (!seen.machineRunning) {
        return "The Linux machine is not running";
    }
    if (!seen.dockerReachable) {
        return "The Linux machine is running; Docker inside it is not answering yet";
    }
    if (seen.services.empty()) {
        return "Running: no containers";
    }
    std::string line = "Running: ";
    bool first = true;
    for (const ServiceState& service : seen.services) {
        if (!first) {
            line += ", ";
        }
        first = false;
        line += service.service + " " + service.state;
        if (!service.health.empty()) {
            line += " (" + service.health + ")";
        }
    }
    return line;
}

std::string Supervisor::timestamp() {
    return timestamp(SystemClock::shared().now());
}

std::string Supervisor::timestamp(double at) {
    // A time that cannot be a date of years 1970 to 9999 is written as 1970.
    constexpr double lastSecond = 253402300799.0;
    const auto seconds =
        static_cast<std::time_t>(std::isfinite(at) && at >= 0 && at <= lastSecond ? std::floor(at) : 0);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

} // namespace vesk

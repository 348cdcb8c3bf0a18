#include "core/supervision/WatchLoop.h"

#include "core/stack/StackFiles.h"
#include "core/supervision/DesiredState.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace vesk {

namespace {

constexpr double distantPast = -std::numeric_limits<double>::infinity();

// Gives the change lock up at the end of a pass, also when the pass ends early.
class Held {
public:
    explicit Held(FileLock* lock) : lock_(lock) {}
    ~Held() {
        if (lock_) {
            lock_->unlock();
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    FileLock* lock_;
};

} // namespace

WatchLoop::WatchLoop(Supervisor supervisor, double every, std::optional<Updater> updater,
                     Clock& clock, FileLock::Timing lockTiming)
    : supervisor_(std::move(supervisor)), every_(usableInterval(every)),
      updater_(std::move(updater)), clock_(clock), lockTiming_(std::move(lockTiming)),
      retryAt_(distantPast), lastOwnLook_(distantPast) {}

double WatchLoop::usableInterval(double every) {
    // The pause is counted in whole nanoseconds, which must fit an unsigned 64-bit number.
    constexpr double nanosecondsLimit = 18446744073709551616.0; // 2^64
    if (!std::isfinite(every) || every < 0 || every * 1e9 >= nanosecondsLimit) {
        return defaultInterval;
    }
    return every;
}

void WatchLoop::say(const std::string& line) const {
    if (supervisor_.log) {
        supervisor_.log(line);
    }
}

void WatchLoop::start() {
    started_ = true;
    say("Vesk for Mac's watcher started");
    watchdog_ = Watchdog();
    try {
        lock_ = std::make_unique<FileLock>(supervisor_.paths.lockFile(), lockTiming_);
    } catch (const std::exception& error) {
        lock_.reset();
        say(std::string(error.what()) +
            ". Without it this watcher only looks: it starts, restarts and updates nothing.");
    }
    retryAt_ = distantPast;
    lastOwnLook_ = distantPast;
    lastCheck_.reset();
    failures_ = 0;
    lastSummary_.clear();
    StackFiles::clearHeld(supervisor_.paths);
}

[[noreturn]] void WatchLoop::run() {
    start();
    for (;;) {
        pass();
    }
}

void WatchLoop::pass() {
    if (!started_) {
        start();
    }
    const double began = clock_.monotonic();
    try {
        const DesiredState desired = DesiredState::load(supervisor_.paths);
        if (desired.want == DesiredState::Want::running) {
            runningPass(desired.setupDone);
        } else {
            // Only the counts of looks in a row start afresh; restarts and give-ups are kept.
            watchdog_.decide(DesiredState::Want::stopped, Snapshot{}, {}, began);
        }
    } catch (const std::exception& error) {
        say(std::string("The watcher's pass stopped: ") + error.what());
    } catch (...) {
        say("The watcher's pass stopped.");
    }
    pause(began);
}

void WatchLoop::runningPass(bool setupDone) {
    if (lock_ && !lock_->lock(lockWait)) {
        // The app or a command is changing something: leave this pass to it, silently.
        return;
    }
    // Given up below before the summary; this only covers a pass that ends early.
    const Held held(lock_.get());

    const Snapshot seen = supervisor_.look().snapshot;
    std::vector<WatchdogAction> actions;
    std::vector<std::string> expected;
    if (lock_) {
        expected = StackFiles::expected(supervisor_.paths);
        const double now = clock_.monotonic();
        actions = watchdog_.decide(DesiredState::Want::running, seen, expected, now);
        if (now < retryAt_) {
            std::erase(actions, WatchdogAction::startStack());
        }
    }

    bool startStack = false;
    for (const WatchdogAction& action : actions) {
        if (action.which == WatchdogAction::Case::startStack) {
            startStack = true;
        } else {
            supervisor_.perform({action});
        }
    }
    if (startStack) {
        startContainers();
    }

    if (updater_ && lock_ && setupDone && actions.empty() &&
        updater_->allHealthy(seen.services, expected)) {
        if (updateCheckDue()) {
            lastCheck_ = clock_.monotonic();
            updater_->checkAndApply(true);
        }
        const double now = clock_.monotonic();
        if (now - lastOwnLook_ >= Supervisor::stackLookEvery) {
            lastOwnLook_ = now;
            if (std::optional<std::string> said = updater_->applyOwnIfChanged(false)) {
                say(*said);
            }
        }
    }

    if (lock_) {
        lock_->unlock();
    }
    const std::string line = Supervisor::summary(seen);
    if (line != lastSummary_) {
        say(line);
        lastSummary_ = line;
    }
}

void WatchLoop::startContainers() {
    if (updater_ && updater_->healStackWithoutInstallCode()) {
        failures_ = 0;
    }
    const CommandResult result =
        supervisor_.step(Supervisor::startingContainers, supervisor_.stack().up());
    if (result.ok()) {
        retryAt_ = distantPast;
        failures_ = 0;
        return;
    }
    const StartFailure failure = supervisor_.explainFailedStart(result);
    const int failures = failures_ + 1;
    const double delay = Supervisor::retryDelay(failures);
    retryAt_ = clock_.monotonic() + delay;
    say("Vesk's containers did not start (" + failure.reason + "); trying again in " +
        std::to_string(static_cast<long long>(delay)) + " seconds");
    failures_ = failures;
}

bool WatchLoop::updateCheckDue() {
    // This loop's own last check counts on the monotonic clock; the stored one, written as a
    // wall-clock time, against the wall clock.
    if (lastCheck_ && clock_.monotonic() - *lastCheck_ < StackUpdater::checkEvery) {
        return false;
    }
    return StackUpdater::due(updater_->status(), clock_.now());
}

void WatchLoop::pause(double began) {
    if (every_ > 0) {
        clock_.sleep(every_);
        return;
    }
    // With no interval, a pass still takes at least leastPassTime from its start.
    const double gone = std::clamp(clock_.monotonic() - began, 0.0, leastPassTime);
    if (gone < leastPassTime) {
        clock_.sleep(leastPassTime - gone);
    }
}

} // namespace vesk

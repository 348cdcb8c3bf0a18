#pragma once

#include "core/foundation/Clock.h"
#include "core/releases/StackUpdater.h"
#include "core/releases/UpdateStatus.h"
#include "core/stack/ServiceState.h"
#include "core/supervision/FileLock.h"
#include "core/supervision/Supervisor.h"
#include "core/supervision/Watchdog.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// What vesk-hostd does from boot on: pass after pass, it reads the person's wish, takes the change
// lock, looks at the machine and the containers, lets the watchdog decide, carries out its
// actions, starts the containers (explaining a failed start and waiting longer after each one),
// and while everything is healthy checks for a newer release every six hours and re-applies the
// install's own stack file at most every ten minutes. Its memory lives as long as the object;
// nothing of it is written to disk. Passes never overlap: one thread drives the loop.
class WatchLoop {
public:
    // What the loop asks of the stack updater, as plain functions: the loop needs nothing else of
    // it, and tests answer them from a script. updaterActions fills them from a StackUpdater.
    struct Updater {
        // Remakes the stack file when it was made without the install code that stack.env now
        // holds; true when it did.
        std::function<bool()> healStackWithoutInstallCode;
        // The update check (it logs for itself); `running` is whether Vesk is meant to run.
        std::function<void(bool running)> checkAndApply;
        // Re-applies the install's own stack file when it changed; one sentence when it did
        // something.
        std::function<std::optional<std::string>(bool force)> applyOwnIfChanged;
        // The update status in the release store.
        std::function<UpdateStatus()> status;
        // Every expected service listed as running and healthy.
        std::function<bool(const std::vector<ServiceState>& services,
                           const std::vector<std::string>& expected)>
            allHealthy;
    };
    // The five from this updater, which the loop keeps for its whole life.
    static Updater updaterActions(StackUpdater updater);

    // `every`: the pause after each pass in seconds (see usableInterval). Without an updater the
    // loop never heals the stack file, checks for updates or re-applies the own stack file.
    // `clock` gives the loop its time (monotonic for its waits, wall-clock for the stored update
    // status) and its pauses; `lockTiming` is the change lock's wait.
    WatchLoop(Supervisor supervisor, double every, std::optional<Updater> updater,
              Clock& clock = SystemClock::shared(),
              FileLock::Timing lockTiming = FileLock::steadyTiming());

    // Logs the start, opens the change lock and removes the held-stack marker. Without the lock
    // (its file could not be opened) the loop only looks and logs, and says so here, once: no
    // change that could lose data runs unserialised with the app.
    void start();
    // One pass, its pause after it included. Never throws: a pass that fails is logged and the
    // loop goes on. Starts the loop first when start() was not called.
    void pass();
    // start(), then passes for as long as the process lives.
    [[noreturn]] void run();

    // The interval the loop uses for `every`: the default for a value that is not a finite number
    // of at least zero seconds or whose nanoseconds do not fit 64 bits. 0 is kept: no pause after
    // a pass that took a second or more, and otherwise the rest of that second, so that a pass
    // that has nothing to do cannot spin.
    static double usableInterval(double every);
    static constexpr double defaultInterval = 20;
    // The shortest time from the start of one pass to the start of the next with an interval of 0.
    static constexpr double leastPassTime = 1;
    // How long a pass waits for the change lock before it lets the app or a command go on.
    static constexpr double lockWait = 1;

private:
    void runningPass(bool setupDone);
    void startContainers();
    bool updateCheckDue();
    void pause(double began);
    void say(const std::string& line) const;

    Supervisor supervisor_;
    double every_;
    std::optional<Updater> updater_;
    Clock& clock_;
    FileLock::Timing lockTiming_;

    bool started_ = false;
    Watchdog watchdog_;
    std::unique_ptr<FileLock> lock_;
    // Times in memory are on the clock's monotonic scale, so that a wall clock set back or forward
    // neither holds a start back for hours nor lets one through early; only the update status's
    // stored time is a wall-clock time.
    // A start of the containers before this moment is held back.
    double retryAt_;
    // Starts of the containers by this loop that failed in a row.
    int failures_ = 0;
    // When the own stack file was last looked at.
    double lastOwnLook_;
    // When this loop last ran the update check; the stored time alone is not enough, since a
    // status file that cannot be written would make every healthy pass check again.
    std::optional<double> lastCheck_;
    std::string lastSummary_;
};

} // namespace vesk

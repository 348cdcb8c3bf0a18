#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"
#include "core/host/Machine.h"
#include "core/releases/StackUpdater.h"
#include "core/stack/Stack.h"
#include "core/supervision/Snapshot.h"
#include "core/supervision/StartFailure.h"
#include "core/supervision/Watchdog.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The small toolbox through which both programs look at the Linux machine and the containers and
// change them: one look, one titled and logged run of a command, the watchdog's actions, and the
// stack updater that shares the same runner and log. A plain value, copied freely; its operations
// run on the caller's thread, one command at a time, and never throw.
struct Supervisor {
    Paths paths;
    ProcessRunner& runner;
    // One message per event, without time stamp or line end (the owner adds both); called from
    // whatever thread runs the operation. May be empty: nothing is logged then.
    Log log;

    Supervisor(Paths paths, ProcessRunner& runner, Log log)
        : paths(std::move(paths)), runner(runner), log(std::move(log)) {}

    // The machine of these paths with the chip of this Mac, asked afresh on each use.
    Machine machine() const;
    Stack stack() const { return Stack(paths); }

    struct Look {
        Snapshot snapshot;
        // Only when Docker did not answer: what the machine's status command said.
        std::optional<Machine::Status> machine;
        bool operator==(const Look&) const = default;
    };
    // Asks Docker first; only when it does not answer, asks the machine. Logs nothing. A failed
    // container listing gives no services.
    Look look() const;
    Snapshot observe() const { return look().snapshot; }

    // Runs the command, logging "<title>: <command>" before and "<title>: done" or
    // "<title>: failed (...) <tail>" after. Gives the result unchanged.
    CommandResult step(const std::string& title, const Command& command) const;

    // Carries the actions out in order, each to its end; a failed one shows only in the log and
    // never stops the rest.
    void perform(const std::vector<WatchdogAction>& actions) const;

    // A new updater on every call, on these paths, runner and log, with the release store of the
    // built-in trusted keys, this core's version and the default registries, and the release
    // service's default address.
    StackUpdater updater() const;

    // Why the containers did not start: the service Compose blames (or a failed one-shot service)
    // with its last 40 log lines, else Compose's own last line. Runs up to two docker commands and
    // logs nothing.
    StartFailure explainFailedStart(const CommandResult& result) const;

    // vesk-hostd's watch loop (WatchLoop) with the pause `every` after each pass and, when given,
    // the updater for the install-code heal, the update check and the own stack file. Never
    // returns.
    [[noreturn]] void watch(double every, const std::optional<StackUpdater>& updater) const;

    // How often the watch loop looks again at the install's own stack file, in seconds.
    static constexpr double stackLookEvery = 600;
    // The wait after `failures` failed container starts in a row: 20 s, doubling with each
    // further failure, at most 900 s. Fewer than one counts as one.
    static double retryDelay(int failures);
    // The one-line status of a look.
    static std::string summary(const Snapshot& seen);
    // The time in UTC as "2025-01-31T09:15:00Z", which begins every log line of both programs.
    static std::string timestamp();
    static std::string timestamp(double at);

    // The title of the step that brings the containers up (the watch loop runs it itself).
    static constexpr const char* startingContainers = "Starting Vesk's containers";
    // Characters of a failed command's text that a step's log line keeps.
    static constexpr std::size_t tailKept = 800;
};

} // namespace vesk

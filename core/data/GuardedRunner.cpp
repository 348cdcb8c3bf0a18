/*
 * Puts a guard and a log between a data flow and its process runner. exec() asks the guard, logs
 * the command, runs it and logs a failure; run() passes a command straight on.
 * startDatabaseAlone() uses both: a guarded start, then plain probes until the database answers.
 */
#include "core/data/GuardedRunner.h"

#include "core/data/Leftover.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Text.h"
#include "core/stack/Stack.h"

namespace vesk {

// runner is kept by reference and must outlive this object.
GuardedRunner::GuardedRunner(Paths paths, ProcessRunner& runner, Log log, std::string prefix,
                             Refuses alsoRefuses)
    : paths_(std::move(paths)), runner_(runner), log_(std::move(log)), prefix_(std::move(prefix)),
      alsoRefuses_(std::move(alsoRefuses)) {}

CommandResult GuardedRunner::exec(const std::string& label, const Command& command) const {
    // An empty alsoRefuses_ is skipped, because calling an empty std::function would throw.
    if (!LinuxWipe(paths_).mayRun(command) || (alsoRefuses_ && alsoRefuses_(command))) {
        return LinuxWipe::refusal();
    }
    note(label + ": " + command.description());
    CommandResult result = runner_.run(command);
    if (!result.ok()) {
        const std::string& said = result.error.empty() ? result.output : result.error;
        note(label + ": failed (exit " + std::to_string(result.status) + ") " +
             Text::lastCharacters(said, logCut));
    }
    return result;
}

CommandResult GuardedRunner::run(const Command& command) const {
    return runner_.run(command);
}

void GuardedRunner::note(const std::string& line) const {
    if (log_) {
        log_(prefix_ + line);
    }
}

std::string GuardedRunner::tail(const CommandResult& result) {
    const std::string& said = result.error.empty() ? result.output : result.error;
    return Text::lastCharacters(Text::trim(said), reasonCut);
}

std::optional<std::string> GuardedRunner::startDatabaseAlone(Clock& clock) const {
    constexpr int tries = 40;
    constexpr double pause = 3;
    const Stack stack(paths_);
    if (!exec("Starting the database alone",
              stack.compose({"up", "--detach", "--no-deps", "postgres"}, std::nullopt, 600))
             .ok()) {
        return "Vesk's database did not start";
    }
    // Waits up to 40 * 3 = 120 seconds on the clock, plus the time the probes take. The probes go
    // through run(), so that failures expected while the database starts do not fill the log.
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (run(Leftover::databaseReady(stack)).ok()) {
            return std::nullopt;
        }
        clock.sleep(pause);
    }
    return "Vesk's database did not answer";
}

} // namespace vesk

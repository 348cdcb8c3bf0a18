#pragma once

#include "core/foundation/Clock.h"
#include "core/foundation/Command.h"
#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesk {

// What a save or a bring-back of a kept copy, or a wipe, runs beside its runner. By default the
// system's clock, the free space of the Mac's disk and the wipe's command guard alone;
// `alsoRefuses` can only refuse more commands than the guard does.
struct DataFlowSettings {
    Clock* clock = nullptr;
    std::function<std::int64_t()> freeBytes;
    std::function<bool(const Command&)> alsoRefuses;
};

// Runs the commands of a long data flow (saving a kept copy, bringing one back). A command run
// through exec() must first pass the wipe's command guard: a refused one is not run and not
// logged, and gives status 126 with "refused: not Vesk's Linux alone". One that runs is logged
// with the flow's prefix, its step's label and its shell-quoted command line, and again when it
// fails, with its status and the last 600 characters of its error text (or of its output when
// the error text is empty). Readiness probes and clean-ups go through run(): neither guarded nor
// logged.
class GuardedRunner {
public:
    // Refuses a command on top of the wipe's guard; it can only refuse more, never let more run.
    using Refuses = std::function<bool(const Command&)>;

    GuardedRunner(Paths paths, ProcessRunner& runner, Log log, std::string prefix,
                  Refuses alsoRefuses = {});

    CommandResult exec(const std::string& label, const Command& command) const;
    CommandResult run(const Command& command) const;
    // One line with the flow's prefix.
    void note(const std::string& line) const;

    // Starts the stack's database alone (a guarded, logged step) and waits until it answers, 40
    // tries 3 seconds apart on `clock`. Gives none, or the sentence why not.
    std::optional<std::string> startDatabaseAlone(Clock& clock) const;

    // What ends a failure sentence: the error text, or the output when the error text is empty,
    // trimmed of white space and line ends, then its last 300 characters.
    static std::string tail(const CommandResult& result);

    static constexpr std::size_t logCut = 600;
    static constexpr std::size_t reasonCut = 300;

private:
    Paths paths_;
    ProcessRunner& runner_;
    Log log_;
    std::string prefix_;
    Refuses alsoRefuses_;
};

} // namespace vesk

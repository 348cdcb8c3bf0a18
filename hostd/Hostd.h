#pragma once

#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"
#include "core/releases/ReleaseStore.h"
#include "core/supervision/Supervisor.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// vesk-hostd: one command a run, then the process ends with the command's exit status. The boot
// run (`watch`) keeps Vesk in the state the person wants and never ends; the other commands offer
// the app's operations at a terminal. The program never talks to the app: both meet in the shared
// files under the person's home folder, guarded by the change lock.
namespace vesk::hostd {

// The exit statuses.
inline constexpr int exitDone = 0;   // the command ran to its end, whatever it reported
inline constexpr int exitFailed = 1; // a restore (or a data command) did not do its work
inline constexpr int exitUsage =
    64;                             // no or an unknown command word, wrong arguments, watch as root
inline constexpr int exitBusy = 75; // the change lock stayed busy

// Printed for no command word and for an unknown one; it leaves terminal-script out on purpose.
inline constexpr const char* usageLine =
    "usage: vesk-hostd watch | status | release | check | back | apply | backups | restore "
    "<backup> | wipe-linux keep|WIPE | kept | bring-back";

// Where every line of the program goes. `write` takes whole lines (or, for a script, one whole
// text) and must put each on standard output in one piece: log lines may come from the runner's
// threads while the command prints.
struct Output {
    std::function<void(std::string_view)> write;

    // Standard output, one write per text (repeated only when the system takes part of it).
    static Output standard();

    // A result line: the text and one line feed, no time.
    void say(std::string_view line) const;
    // A log line: the time in UTC, one blank, the text, one line feed.
    void log(std::string_view text) const;
    // The log function handed to the core's operations.
    Log logFunction() const;
};

// The values every command shares, made once at start-up, in this order, before the command word
// is looked at.
struct Hostd {
    Paths paths;
    Output out;
    // Log lines on `out`; callable from any thread.
    Log log;
    // Looks, steps and the stack updater, over `paths`, the runner and `log`.
    Supervisor sup;
    // The arguments without the program's own path; the first is the command word.
    std::vector<std::string> args;

    Hostd(Paths paths, Output out, ProcessRunner& runner, std::vector<std::string> args);

    // A release store made the way the stack updater makes its own: the trusted keys, the app's
    // version and the allowed registries.
    ReleaseStore releaseStore() const;
};

// One command: its word and what runs it. Each gives the exit status.
struct CommandEntry {
    const char* word;
    int (*run)(Hostd&);
};

// The command words in the order they are compared, whole and case-sensitive.
const std::vector<CommandEntry>& commands();

// Runs the command its first argument names; the usage line and exitUsage without one.
int dispatch(Hostd& hostd);

// The whole program: the process-wide values from this process (HOME, standard output, a
// system runner), then the command.
int main(int argc, char** argv);

} // namespace vesk::hostd

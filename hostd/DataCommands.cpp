// The commands that work on Vesk's data and on its Linux machine as a whole: wiping the machine,
// listing the kept copies of the data, bringing one back, and the terminal scripts.
#include "hostd/Commands.h"

#include "hostd/ChangeLock.h"

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Clock.h"
#include "core/stack/LinuxTerminal.h"
#include "core/supervision/DesiredState.h"

#include <optional>
#include <string>

namespace vesk::hostd {

namespace {

constexpr const char* keepWord = "keep";

constexpr const char* noKeptCopy = "no kept copy of Vesk's data";
constexpr const char* nothingWaiting =
    "There is no kept copy of Vesk's data waiting to be brought back.";
// Bringing a copy back restores its database over whatever the machine holds; into a live install
// that either fails half-way (the volumes already overwritten) or mixes two Vesks.
constexpr const char* stillSetUp =
    "Vesk is set up in its Linux machine, so no kept copy is brought back over it. A kept copy "
    "goes back only into the new Linux machine after vesk-hostd wipe-linux.";

constexpr const char* stillListed =
    "The kept copy could not be marked as brought back, so it is still listed as waiting; do "
    "not bring it back again.";

void sayWipeUsage(const Hostd& hostd) {
    const LinuxWipe wipe(hostd.paths);
    const KeptData kept(hostd.paths);
    const Output& out = hostd.out;
    const std::string word = LinuxWipe::word;
    out.say(std::string("usage: vesk-hostd wipe-linux ") + keepWord + "    (" +
            KeptData::keepTitle + ")");
    out.say("       vesk-hostd wipe-linux " + word + "    (" + KeptData::wipeTitle + ")");
    out.say(std::string("Removes Vesk's Linux. ") + KeptData::questionWhy + " " +
            LinuxWipe::cannotUndo);
    out.say(std::string(keepWord) + ": " + kept.keepDetail());
    out.say(word + ": " + KeptData::wipeDetail);
    // Without a size: measuring the machine's disk would make a usage error slow.
    for (const auto& entry : wipe.goes(0, false)) {
        out.say("  goes: " + entry);
    }
    for (const auto& entry : wipe.stays(false)) {
        out.say("  stays: " + entry);
    }
}

} // namespace

int wipeLinux(Hostd& hostd) {
    const std::string word = hostd.args.size() == 2 ? hostd.args[1] : std::string();
    bool keepData = false;
    if (word == keepWord) {
        keepData = true;
    } else if (!LinuxWipe::confirmed(word)) {
        sayWipeUsage(hostd);
        return exitUsage;
    }

    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    std::optional<std::string> release;
    if (const auto current = hostd.releaseStore().current()) {
        release = std::to_string(current->version);
    }
    const LinuxWipe wipe(hostd.paths);
    const Log& log = hostd.log;
    const LinuxWipe::Report report = wipe.run(
        hostd.sup.runner, log, [&log](LinuxWipe::Part, const std::string& text) { log(text); },
        keepData, release, SystemClock::shared().now());
    lock.release();

    hostd.out.say(report.headline());
    for (const auto& line : report.lines) {
        hostd.out.say(std::string(line.part.title()) + ": " + line.outcome.words());
    }
    hostd.out.say(report.summary());
    return report.ok() ? exitDone : exitFailed;
}

int kept(Hostd& hostd) {
    const auto copies = KeptData(hostd.paths).copies();
    if (copies.empty()) {
        hostd.out.say(noKeptCopy);
    }
    for (const auto& copy : copies) {
        hostd.out.say(copy.folder.string() + "  " + LinuxWipe::size(copy.manifest.bytes()) + "  " +
                      std::to_string(copy.manifest.tables) + " tables " +
                      (copy.manifest.restoredAt ? "brought back" : "not brought back yet"));
    }
    return exitDone;
}

int bringBack(Hostd& hostd) {
    const KeptData keptData(hostd.paths);
    const auto copy = keptData.waiting();
    if (!copy) {
        hostd.out.say(nothingWaiting);
        return exitFailed;
    }
    const auto setUp = [&hostd] { return DesiredState::load(hostd.paths).setupDone; };
    if (setUp()) {
        hostd.out.say(stillSetUp);
        return exitFailed;
    }

    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    // The app may have finished setting Vesk up while this waited for the lock.
    if (setUp()) {
        lock.release();
        hostd.out.say(stillSetUp);
        return exitFailed;
    }
    const Log& log = hostd.log;
    const auto [back, why] = keptData.restore(*copy, hostd.sup.runner, log, log);
    std::optional<std::string> unmarked;
    if (back) {
        unmarked = keptData.markRestored(copy->folder, SystemClock::shared().now());
        if (unmarked) {
            log("Bring back your Vesk: the kept copy could not be marked as brought back: " +
                *unmarked);
        }
    }
    lock.release();

    if (!back) {
        hostd.out.say("Not brought back: " + why + ". The kept copy is untouched.");
        return exitFailed;
    }
    hostd.out.say("Your Vesk's data is back from " + copy->folder.string() +
                  ". Start Vesk's containers next.");
    if (unmarked) {
        // The data is back; only the mark is missing, and the next bring-back would offer the
        // same copy again over the data it already put back.
        hostd.out.say(std::string(stillListed));
    }
    return exitDone;
}

int terminalScript(Hostd& hostd) {
    const std::string shell = hostd.args.size() >= 2 ? hostd.args[1] : std::string();
    std::optional<Command> command;
    std::string title;
    if (shell == "linux") {
        command = LinuxTerminal::machine(hostd.paths);
        title = "Vesk's Linux";
    } else if (shell == "core") {
        command = LinuxTerminal::container(hostd.paths, "core");
        title = "Vesk's core container";
    } else {
        hostd.out.say(terminalUsage);
        return exitUsage;
    }
    // As it is, with no line end added: the person saves or pipes it.
    hostd.out.write(LinuxTerminal::script(*command, title));
    return exitDone;
}

} // namespace vesk::hostd

// The wipe itself: hold Vesk stopped, keep a checked copy when asked, empty the engine, stop and
// delete the machine, then remove its folders and the app files. The containers' and the
// machine's outcomes come from what is found after the commands, never from their exit statuses.

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/data/Removal.h"
#include "core/foundation/Files.h"
#include "core/foundation/Text.h"
#include "core/host/Machine.h"
#include "core/stack/Stack.h"
#include "core/supervision/DesiredState.h"

#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr const char* prefix = "Wipe: ";

constexpr const char* holding =
    "Telling the app and the start-at-boot watcher to leave Vesk stopped";
constexpr const char* keeping = "Saving a copy of your Vesk's data on this Mac";
constexpr const char* emptying = "Removing Vesk's containers, images, volumes and networks";
constexpr const char* deleting = "Stopping and deleting Vesk's Linux machine";
constexpr const char* removingFolders = "Removing Colima's and Lima's folders for Vesk's machine";
constexpr const char* removingAppFiles = "Removing what this app read from that Vesk";

constexpr const char* held = "Vesk stays stopped until you press Start Vesk.";
constexpr const char* stillRunning = "the Linux machine is still running and would not stop. "
                                     "Restart the Mac, then press Wipe again.";
constexpr const char* stoppedNext = "The machine is stopped; its folders are removed next.";

constexpr mode_t stateMode = 0600;

bool executableFile(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
}

// Whether a status taken after colima stop or delete ran lets the wipe go on: only an answer that
// the machine is not running does. A status that timed out, was killed, could not start, or said
// something else cannot tell a stopped machine from a hung one, and removing the folders under a
// running machine is what must never happen.
bool answeredNotRunning(const CommandResult& result) {
    if (result.timedOut || result.ok() || result.status <= 0 || result.status >= 126) {
        return false;
    }
    // After the delete, colima may also say that the machine is not there at all.
    for (const char* answer : {"not running", "does not exist"}) {
        if (result.error.find(answer) != std::string::npos ||
            result.output.find(answer) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string plural(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

using Text::joined;

// The copy that a keeping wipe saved before it stopped part-way (killed, or a machine that would
// not stop): state.json still holds that wipe's hold, and the copy carries its time and was never
// brought back. Such a wipe may already have emptied the engine, so saving again would check a
// copy of nothing and put it in front of the real one as the copy waiting to be brought back.
std::optional<std::filesystem::path> keptByEarlierWipe(const KeptData& kept,
                                                       const DesiredState& found) {
    if (found.setupDone || !found.wipedAt) {
        return std::nullopt;
    }
    for (const auto& copy : kept.copies()) {
        if (copy.manifest.savedAt == *found.wipedAt && !copy.manifest.restoredAt) {
            return copy.folder;
        }
    }
    return std::nullopt;
}

struct Counts {
    std::size_t containers = 0;
    std::size_t images = 0;
    std::size_t volumes = 0;

    bool none() const { return containers == 0 && images == 0 && volumes == 0; }
};

} // namespace

Command LinuxWipe::colima(std::vector<std::string> arguments, double timeout) const {
    arguments.push_back("--profile");
    arguments.push_back(Paths::profile);
    return Command(paths.tool("colima"), std::move(arguments), paths.toolEnvironment(), timeout);
}

Command LinuxWipe::machineStatus() const {
    return colima({"status", "--json"}, 30);
}

Command LinuxWipe::stopMachine() const {
    return colima({"stop", "--force"}, 300);
}

Command LinuxWipe::deleteMachine() const {
    return colima({"delete", "--force", "--data"}, 600);
}

Command LinuxWipe::composeDown() const {
    return Stack(paths).compose(
        {"down", "--volumes", "--rmi", "all", "--remove-orphans", "--timeout", "20"}, std::nullopt,
        900);
}

Command LinuxWipe::listContainers() const {
    return Stack(paths).docker({"ps", "--all", "--quiet"}, 60);
}

Command LinuxWipe::listImages() const {
    return Stack(paths).docker({"image", "ls", "--all", "--quiet"}, 60);
}

Command LinuxWipe::listVolumes() const {
    return Stack(paths).docker({"volume", "ls", "--quiet"}, 60);
}

Command LinuxWipe::removeContainers(const std::vector<std::string>& ids) const {
    std::vector<std::string> arguments{"rm", "--force", "--volumes"};
    arguments.insert(arguments.end(), ids.begin(), ids.end());
    return Stack(paths).docker(std::move(arguments), 300);
}

Command LinuxWipe::removeVolumes(const std::vector<std::string>& names) const {
    std::vector<std::string> arguments{"volume", "rm", "--force"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    return Stack(paths).docker(std::move(arguments), 300);
}

Command LinuxWipe::prune() const {
    return Stack(paths).docker({"system", "prune", "--all", "--force"}, 900);
}

LinuxWipe::Report LinuxWipe::run(ProcessRunner& runner, const Log& log, const Progress& progress,
                                 bool keepData, const std::optional<std::string>& release,
                                 double now, const DataFlowSettings& settings) const {
    auto note = [&](const std::string& line) {
        if (log) {
            log(prefix + line);
        }
    };
    auto at = [&](Part part, const std::string& words) {
        if (progress) {
            progress(part, words);
        }
    };
    auto allowed = [&](const Command& command) {
        return mayRun(command) && !(settings.alsoRefuses && settings.alsoRefuses(command));
    };
    // Every command that changes something: guarded, logged, and logged again when it fails.
    auto exec = [&](const std::string& label, const Command& command) {
        if (!allowed(command)) {
            note("refused to run " + command.description() + ", which is not Vesk's Linux alone");
            return refusal();
        }
        note(label + ": " + command.description());
        CommandResult result = runner.run(command);
        if (!result.ok()) {
            const std::string& said = result.error.empty() ? result.output : result.error;
            note(label + ": failed (" +
                 (result.timedOut ? std::string("took too long")
                                  : "exit " + std::to_string(result.status)) +
                 ") " + Text::lastCharacters(said, GuardedRunner::logCut));
        }
        return result;
    };

    Report report;
    report.keptData = keepData;

    // Hold: from here on neither the watcher nor the app starts Vesk again.
    at(Part::hold, holding);
    const std::optional<std::string> storedState = Files::read(paths.stateFile());
    const DesiredState found = DesiredState::load(paths);
    // Going on with a keeping wipe that stopped part-way: its copy stays the one this wipe keeps,
    // and the hold keeps that wipe's time, so that a further run still finds the copy.
    const KeptData kept(paths);
    const std::optional<path> earlierCopy =
        keepData ? keptByEarlierWipe(kept, found) : std::nullopt;
    DesiredState holdState = found;
    holdState.want = DesiredState::Want::stopped;
    holdState.setupDone = false;
    holdState.startedStack = false;
    holdState.wipedAt = earlierCopy ? *found.wipedAt : now;
    holdState.setupKind.reset();
    holdState.addressSeen.reset();
    try {
        holdState.save(paths);
    } catch (const std::exception& error) {
        report.lines.emplace_back(Part::hold,
                                  Outcome::failed(std::string("the app's settings could not be "
                                                              "written (") +
                                                  error.what() + "), so nothing was wiped."));
        return report;
    }
    report.lines.emplace_back(Part::hold, Outcome::removed(held));

    if (keepData) {
        at(Part::keepData, keeping);
        std::optional<path> folder = earlierCopy;
        std::string reason;
        if (folder) {
            note("the data was saved and checked in " + folder->string() +
                 " by the wipe that stopped part-way; it is not saved again");
        } else {
            std::tie(folder, reason) = kept.save(
                runner, log, [&](const std::string& words) { at(Part::keepData, words); },
                release, now, settings);
        }
        if (!folder) {
            // Put state.json back byte for byte, so that nothing the wipe cannot read is lost;
            // without a file before, the default state says the same as none.
            try {
                if (storedState) {
                    Files::writeAtomically(paths.stateFile(), *storedState, stateMode);
                } else {
                    found.save(paths);
                }
            } catch (const std::exception&) {
            }
            bool started = false;
            if (found.want == DesiredState::Want::running) {
                const Command up = Stack(paths).up();
                if (allowed(up)) {
                    started = runner.run(up).ok();
                }
            }
            const std::string ending = started ? keptNothingStarted : keptNothing;
            note("stopped before removing anything: the data could not be saved and checked (" +
                 reason + ")" + ending);
            Report stopped;
            stopped.keptData = true;
            stopped.lines.emplace_back(Part::keepData, Outcome::failed(reason + ending));
            return stopped;
        }
        report.kept = *folder;
        const auto manifest = KeptData::readManifest(*folder);
        std::vector<std::string> volumeWords;
        if (manifest) {
            for (const auto& volume : manifest->volumes) {
                const auto named = KeptData::names().find(volume.name);
                volumeWords.push_back(named != KeptData::names().end() ? named->second
                                                                       : volume.name);
            }
        }
        report.lines.emplace_back(
            Part::keepData,
            Outcome::removed("Saved and checked in " + tilde(*folder) + " (" +
                             size(manifest ? manifest->bytes() : 0) + "): the database (" +
                             std::to_string(manifest ? manifest->tables : 0) +
                             " tables, restored once into a test database), " +
                             joined(volumeWords, ", ") + ". It holds Vesk's keys."));
    }

    // Whether the machine runs: before anything was done to it, a status that did not answer
    // reads as a machine that does not run.
    const bool colimaThere = executableFile(paths.tool("colima"));
    bool running = colimaThere && Machine::parseStatus(runner.run(machineStatus())).running;

    at(Part::containers, emptying);
    const bool dockerAnswers = running && executableFile(paths.tool("docker")) &&
                               runner.run(Stack(paths).dockerReachable()).ok();
    if (!dockerAnswers) {
        report.lines.emplace_back(Part::containers, anythingLeft() ? Outcome::goneWithDisk()
                                                                   : Outcome::alreadyGone());
    } else {
        auto count = [&] {
            Counts counts;
            counts.containers = names(runner.run(listContainers())).size();
            counts.images = names(runner.run(listImages())).size();
            counts.volumes = names(runner.run(listVolumes())).size();
            return counts;
        };
        const Counts before = count();
        std::error_code ignored;
        if (fs::exists(paths.stackFile(), ignored)) {
            exec("Vesk's stack down", composeDown());
        }
        if (const auto ids = names(runner.run(listContainers())); !ids.empty()) {
            exec("Removing containers", removeContainers(ids));
        }
        if (const auto volumes = names(runner.run(listVolumes())); !volumes.empty()) {
            exec("Removing volumes", removeVolumes(volumes));
        }
        exec("Removing images and networks", prune());
        const Counts after = count();
        Outcome outcome = Outcome::alreadyGone();
        if (!after.none()) {
            outcome = Outcome::removed("Most were removed; " + std::to_string(after.containers) +
                                       " containers, " + std::to_string(after.images) +
                                       " images and " + std::to_string(after.volumes) +
                                       " volumes were left, and go with the machine's disk.");
        } else if (!before.none()) {
            outcome = Outcome::removed(
                "Removed " + plural(before.containers, "container", "containers") + ", " +
                plural(before.images, "image", "images") + " and " +
                plural(before.volumes, "volume", "volumes") + ", with their networks.");
        }
        report.lines.emplace_back(Part::containers, outcome);
    }

    at(Part::machine, deleting);
    const path instance = colimaFolders()[1];
    const bool machineThere = anythingLeft();
    if (machineThere && colimaThere) {
        if (running) {
            exec("Stopping the Linux machine", stopMachine());
            running = !answeredNotRunning(runner.run(machineStatus()));
        }
        if (!running) {
            exec("Deleting the Linux machine and its data", deleteMachine());
        }
        running = !answeredNotRunning(runner.run(machineStatus()));
    }
    if (running) {
        // No folder of a machine that may still run is touched.
        report.lines.emplace_back(Part::machine, Outcome::failed(stillRunning));
        return report;
    }
    std::error_code ignored;
    if (!machineThere) {
        report.lines.emplace_back(Part::machine, Outcome::alreadyGone());
    } else if (Removal::at(instance, ignored) != Removal::Presence::absent) {
        report.lines.emplace_back(Part::machine, Outcome::removed(stoppedNext));
    } else {
        report.lines.emplace_back(Part::machine,
                                  Outcome::removed(std::string("Colima deleted the machine \"") +
                                                   Paths::profile + "\" and its disks."));
    }

    at(Part::folders, removingFolders);
    report.lines.emplace_back(Part::folders, remove(colimaFolders(), log));
    at(Part::appFiles, removingAppFiles);
    report.lines.emplace_back(Part::appFiles, remove(appFiles(), log));

    std::vector<std::string> told;
    for (const auto& line : report.lines) {
        told.push_back(std::string(line.part.rawValue()) + ": " + line.outcome.words());
    }
    note(report.summary() + " " + joined(told, " | "));
    return report;
}

} // namespace vesk

#pragma once

#include "core/data/GuardedRunner.h"
#include "core/foundation/Command.h"
#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Removing Vesk's Linux machine and everything of it from the Mac, part by part. This record holds
// the two guards that every data flow goes through (which commands may run, which paths may be
// deleted), the folders and files of the machine, the words for sizes and paths, the plan and the
// report of a wipe, and the removal of its folders and files.
struct LinuxWipe {
    using path = std::filesystem::path;

    Paths paths;

    explicit LinuxWipe(Paths paths) : paths(std::move(paths)) {}

    // ---- Guards ----

    // True only for the system's own colima or docker, with the tool environment of these paths and
    // arguments that cannot reach any other machine, profile, Docker engine or Compose project.
    bool mayRun(const Command& command) const;
    // True only for one of the eight paths of colimaFolders() and appFiles(), compared after
    // standardising both sides.
    bool mayRemove(const path& candidate) const;

    // What a refused command gives in place of running.
    static CommandResult refusal();
    static constexpr int refusedStatus = 126;
    static constexpr const char* refusedText = "refused: not Vesk's Linux alone";

    // ---- The machine's folders and files ----

    // ~/.colima/vesk, ~/.colima/_lima/colima-vesk, ~/.colima/_lima/_disks/colima-vesk,
    // ~/.colima/_store/colima-vesk.json.
    std::vector<path> colimaFolders() const;
    // stack-own, stack-own-good, stack/applied.json and held.json in the support folder.
    std::vector<path> appFiles() const;
    // The person's other Colima machines (folders of ~/.colima), sorted by name.
    std::vector<std::string> otherProfiles() const;
    // Whether anything is at one of colimaFolders() (a link counts; nothing is followed).
    bool anythingLeft() const;
    // Bytes that colimaFolders() take on the disk.
    std::int64_t bytesOnDisk() const;
    // Bytes the entry takes on the disk (not its length: the machine's disk image is sparse); a
    // folder counts everything beneath it; links are counted as links, never followed; whatever
    // cannot be read counts 0.
    static std::int64_t allocated(const path& entry);

    // ---- Words ----

    // A byte count in decimal units: "13 GB", "2.5 GB", "100 MB" (never below "1 MB").
    static std::string size(std::int64_t bytes);
    // The path written from "~" when it lies under the home folder.
    std::string tilde(const path& entry) const;
    // The names a Docker list command printed, one per line, trimmed, in order.
    static std::vector<std::string> names(const CommandResult& result);

    // ---- Plan ----

    // One part of a wipe, in the order a wipe goes through them. Its raw value is the case's name.
    class Part {
    public:
        enum Value { hold, keepData, containers, machine, folders, appFiles };

        constexpr Part(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        std::string_view rawValue() const;
        // Shown while wiping.
        std::string_view title() const;
        // Exactly the six raw values; anything else gives no part.
        static std::optional<Part> fromRawValue(std::string_view raw);
        static const std::vector<Part>& allCases();
        // All six, or without keepData.
        static std::vector<Part> parts(bool keepData);

    private:
        Value value_;
    };

    // What happened to one part.
    struct Outcome {
        enum class Kind { removed, failed, alreadyGone, goneWithDisk };

        Kind kind = Kind::alreadyGone;
        std::string text;

        static Outcome removed(std::string text) { return {Kind::removed, std::move(text)}; }
        static Outcome failed(std::string text) { return {Kind::failed, std::move(text)}; }
        static Outcome alreadyGone() { return {Kind::alreadyGone, {}}; }
        static Outcome goneWithDisk() { return {Kind::goneWithDisk, {}}; }

        std::string words() const;
        bool failed() const { return kind == Kind::failed; }

        bool operator==(const Outcome&) const = default;
    };

    // One line of a report.
    struct Line {
        Part part;
        Outcome outcome;

        Line(Part part, Outcome outcome) : part(part), outcome(std::move(outcome)) {}
        bool operator==(const Line&) const = default;
    };

    // The outcome of a whole wipe.
    struct Report {
        std::vector<Line> lines;
        // The kept copy's folder, when the wipe saved one.
        std::optional<path> kept;
        bool keptData = false;

        bool ok() const;
        // The keep failed, so the wipe stopped before removing anything.
        bool nothingRemoved() const;
        std::string headline() const;
        std::string summary() const;

        bool operator==(const Report&) const = default;
    };

    // ---- The confirmation screen ----

    static constexpr const char* word = "WIPE";
    static constexpr const char* headline = "Wipe Vesk's Linux";
    static constexpr const char* cannotUndo = "This cannot be undone.";
    static constexpr const char* goneForGood =
        "Vesk's memory, chats, keys and settings inside its Linux will be gone for good.";
    static constexpr const char* registration =
        "A Connected Vesk stays registered on Quayside, and nothing there is deleted: to bring it "
        "back you need its recovery words. An Independent Vesk has nothing on Quayside, so without "
        "a "
        "backup it cannot be brought back.";
    static constexpr const char* afterwards =
        "Afterwards, Start Vesk makes a fresh Linux machine and a new Vesk from scratch.";

    // The typed text, trimmed and in upper case, is the word.
    static bool confirmed(std::string_view typed);
    // What the wipe removes, four lines; `bytes` is the machine's size when the caller knows it
    // (else it is measured).
    std::vector<std::string> goes(std::optional<std::int64_t> bytes, bool keepData) const;
    // What the wipe leaves, five to seven lines.
    std::vector<std::string> stays(bool keepData) const;

    // ---- The backup into Documents before a wipe ----

    // Makes one backup of the given level and gives its location, or none and the sentence why not
    // (the stack updater's backup).
    using MakeBackup =
        std::function<std::pair<std::optional<path>, std::string>(const std::string& level)>;
    static constexpr const char* backupLevel = "before-wipe";

    // Makes a backup at the level "before-wipe" and copies it into a dated folder in Documents
    // with a note on how to put it back. Gives the folder and an empty sentence, or none and the
    // sentence why not. Never throws.
    static std::pair<std::optional<path>, std::string>
    saveBackup(const MakeBackup& backup, const path& documents, double now);
    // The second half of saveBackup: copies a backup that was made into Documents.
    static std::pair<std::optional<path>, std::string>
    copyToDocuments(const path& backup, const path& documents, double now);
    // The note left beside the copy; the restore command is written with shell quoting, so it can
    // be pasted as it is whatever the paths hold.
    static std::string backupNote(const std::string& hostd, const path& target);
    // The installed vesk-hostd: the one beside the running program.
    static std::string hostdPath();

    // ---- The run ----

    // Told which part the wipe is at and what it is doing; callable from any thread.
    using Progress = std::function<void(Part, const std::string&)>;

    // Wipes Vesk's Linux: holds Vesk stopped, keeps a checked copy of the data when asked, removes
    // the stack's containers, images, volumes and networks, stops and deletes the machine, and
    // removes its folders and the app files. `now` is seconds since 1970. Takes no lock: the caller
    // holds the change lock. Never throws.
    Report run(ProcessRunner& runner, const Log& log, const Progress& progress, bool keepData,
               const std::optional<std::string>& release, double now,
               const DataFlowSettings& settings = {}) const;

    // ---- The wipe's commands ----
    //
    // The machine's are the system's own colima with "--profile vesk" last; the containers' are
    // the system's own docker on Vesk's engine (Compose on the stack's files, project vesk).

    // colima status --json (30 s).
    Command machineStatus() const;
    // colima stop --force (300 s).
    Command stopMachine() const;
    // colima delete --force --data (600 s).
    Command deleteMachine() const;
    // compose down --volumes --rmi all --remove-orphans --timeout 20 (900 s).
    Command composeDown() const;
    // docker ps --all --quiet, image ls --all --quiet, volume ls --quiet (60 s each).
    Command listContainers() const;
    Command listImages() const;
    Command listVolumes() const;
    // docker rm --force --volumes, then the ids (300 s).
    Command removeContainers(const std::vector<std::string>& ids) const;
    // docker volume rm --force, then the names (300 s).
    Command removeVolumes(const std::vector<std::string>& names) const;
    // docker system prune --all --force (900 s).
    Command prune() const;

    // How the line of a failed keep ends: Vesk was started again only when its start ran and
    // succeeded.
    static constexpr const char* keptNothing = ". Nothing was removed.";
    static constexpr const char* keptNothingStarted =
        ". Nothing was removed, and Vesk was started again.";

    // ---- Removal ----

    // Removes the paths in order, each only when mayRemove() accepts it, never following a link;
    // every path is tried. One outcome for the whole list: failed (naming the failures), removed
    // (naming what went), or alreadyGone.
    Outcome remove(const std::vector<path>& entries, const Log& log) const;

private:
    Command colima(std::vector<std::string> arguments, double timeout) const;
};

} // namespace vesk

template <> struct std::hash<vesk::LinuxWipe::Part> {
    std::size_t operator()(vesk::LinuxWipe::Part part) const noexcept {
        return std::hash<std::string_view>{}(part.rawValue());
    }
};

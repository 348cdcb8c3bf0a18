#pragma once

#include "core/data/GuardedRunner.h"
#include "core/foundation/Clock.h"
#include "core/foundation/Command.h"
#include "core/foundation/Error.h"
#include "core/foundation/Json.h"
#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Checked copies of Vesk's data (the stack's database and its volumes) kept on the Mac across a
// wipe of its Linux machine. One owner-only folder per copy in the kept-data folder, named by the
// UTC time of its saving ("yyyyMMdd-HHmmss", so name order is age order), holding manifest.json
// (written last), database.dump and volumes/<name>.tar. Every member reads the disk afresh.
struct KeptData {
    using path = std::filesystem::path;

    // One file of a copy.
    struct Item {
        // "database", or the volume's name.
        std::string name;
        // Inside the copy folder: "database.dump" or "volumes/<name>.tar".
        std::string file;
        std::int64_t bytes = 0;
        // 64 lowercase hexadecimal digits.
        std::string sha256;

        json toJson() const;
        static std::optional<Item> fromJson(const json& value);
        bool operator==(const Item&) const = default;
    };

    // A copy's list file.
    struct Manifest {
        std::int64_t format = 1;
        // Seconds since 1970.
        double savedAt = 0;
        // The stack release that ran when the copy was saved.
        std::optional<std::string> release;
        Item database;
        std::int64_t tables = 0;
        std::vector<Item> volumes;
        // The checks that passed when the copy was saved, as sentences.
        std::vector<std::string> checked;
        // When the copy was brought back; absent while it waits.
        std::optional<double> restoredAt;

        // The database's bytes and every volume's.
        std::int64_t bytes() const;

        json toJson() const;
        static std::optional<Manifest> fromJson(const json& value);
        bool operator==(const Manifest&) const = default;
    };

    // A copy found on disk.
    struct Copy {
        path folder;
        Manifest manifest;
        bool operator==(const Copy&) const = default;
    };

    // A refused deletion; what() is the sentence for the person.
    struct KeptError : Error {
        using Error::Error;
    };

    Paths paths;

    explicit KeptData(Paths paths) : paths(std::move(paths)) {}

    // The volumes a copy keeps, in the order of saving; the Docker volume of n is "vesk_" + n.
    static const std::vector<std::string>& volumes();
    // The words for each volume where a text says what a copy holds.
    static const std::map<std::string, std::string>& names();
    // The helper containers that save and bring back.
    static constexpr const char* containerName = "vesk-keep";
    static constexpr const char* restoreName = "vesk-restore";

    // ~/Library/Application Support/Vesk/kept-data
    path root() const;

    // The folder's manifest.json, or none when it cannot be read or is not a manifest.
    static std::optional<Manifest> readManifest(const path& folder);
    // Writes the folder's manifest.json atomically, owner-only from its first byte. Throws
    // vesk::Error.
    static void writeManifest(const Manifest& manifest, const path& folder);

    // The copies with a readable manifest, newest first; hidden entries are skipped.
    std::vector<Copy> copies() const;
    // The newest copy not yet brought back.
    std::optional<Copy> waiting() const;
    // Records when the copy was brought back. None when it is recorded; otherwise why not (no
    // readable manifest, or one that could not be written), and the copy stays listed as waiting.
    std::optional<std::string> markRestored(const path& folder, double at) const;
    // Removes a copy folder (never following a link). Throws KeptError for anything that is not a
    // folder directly inside the kept-data folder or whose name begins with ".", and vesk::Error
    // when the removal fails.
    void deleteCopy(const path& folder) const;

    // Why the copy cannot be trusted: its list names files this Mac never writes, a file is
    // missing, or a file changed since it was saved. None when the copy is sound.
    std::optional<std::string> problem(const Copy& copy) const;

    // The SHA-256 of the file's content as 64 lowercase hexadecimal digits. Throws vesk::Error.
    static std::string hash(const path& file);
    // Folders 0700 and everything else 0600, at every depth; links are left alone and never
    // followed; failures are ignored.
    static void lockDown(const path& folder);

    static constexpr const char* question = "What should happen to Vesk's data?";
    static constexpr const char* questionWhy =
        "Vesk's data is stored inside Vesk's own space on this Mac, so removing Vesk deletes it, "
        "unless it is saved first and brought back after.";
    static constexpr const char* keepTitle = "Keep my data (recommended)";
    static constexpr const char* wipeTitle = "Erase everything";
    static constexpr const char* wipeDetail =
        "Vesk's memory database, workspace, code, identity and keys are deleted for good. A "
        "Connected "
        "Vesk stays registered on Quayside, and nothing there is deleted: only its recovery words "
        "bring it back. An Independent Vesk has nothing on Quayside, so it cannot be brought back. "
        "Start Vesk then makes a new Vesk.";
    // The explanation under the keep choice, naming the kept-data folder.
    std::string keepDetail() const;

    // ---- The helper containers and the database commands of saving and bringing back ----
    //
    // A throw-away container of the release's base image sees the volumes at /v/<name> and runs a
    // short script: saving packs each volume into /out/<name>.tar, lists it back, checks the git
    // repositories of code and workspace, and prints each archive's size and SHA-256; restoring
    // unpacks /in/<name>.tar into each volume and checks the repositories again. Their only output
    // lines are TAR-FAILED <name> (status 3), FSCK-FAILED <name> (status 4), FSCK-OK <name>,
    // FSCK-NONE <name>, SIZE <name> <bytes>, SUM <sha256>  <name>.tar, and SAVED or RESTORED last.

    // The key's first non-empty value in the stack's release.env (KEY=value lines, blanks and tabs
    // around the value and a CR line end trimmed). The value names the image the helper containers
    // run as root, so it counts only when it is a plain image reference under one of the registries
    // an installed release may name: printable ASCII without blanks, not beginning with "-".
    // Anything else gives none, as does a missing file or key.
    std::optional<std::string> releaseImage(const std::string& key) const;
    // The Docker volume of a Compose volume: "vesk_" + name.
    static std::string volumeName(const std::string& name);
    // The scripts for these volumes. Every name must be one of volumes(), since the names are
    // spliced into shell text; anything else throws vesk::Error and no script is made.
    static std::string saveScript(const std::vector<std::string>& names);
    static std::string restoreScript(const std::vector<std::string>& names);
    // Creates (does not start) a helper container without network, running as root with sh as its
    // entry point, each volume mounted at /v/<name> (":ro" when read-only). Throws vesk::Error for
    // a mount that is not one of volumes().
    Command container(const std::string& name, const std::string& image,
                      const std::vector<std::string>& mounts, bool readOnly,
                      const std::string& script) const;
    // "vesk-keep" with the volumes read-only and the save script.
    Command saveContainer(const std::string& image, const std::vector<std::string>& names) const;
    // "vesk-restore" with the volumes writable and the restore script.
    Command restoreContainer(const std::string& image, const std::vector<std::string>& names) const;
    // Creates the Docker volume of a Compose volume with the labels Compose gives it.
    Command createVolume(const std::string& name) const;
    // Runs the SQL with psql in the database service; -tA prints bare values.
    Command postgres(const std::string& sql, const std::string& database) const;
    // Where the dump lives inside the database service.
    static constexpr const char* dumpInside = "/tmp/vesk-keep.dump";
    // The number of tables outside the system schemas.
    static constexpr const char* tableCount = "select count(*) from pg_tables where schemaname not "
                                              "in ('pg_catalog','information_schema')";
    // Dumps the database "vesk" to dumpInside (custom format).
    Command dump() const;
    // sha256sum of dumpInside, so the copy that reaches the Mac can be checked against the dump
    // that was proved inside Linux.
    Command dumpDigest() const;
    // Removes dumpInside.
    Command removeDump() const;
    // Restores dumpInside into a fresh throw-away database in one transaction, prints its table
    // count and drops it again (a failed check leaves it for the next check to drop).
    Command checkDump() const;
    // Restores dumpInside into the database "vesk" in one transaction that stops at the first
    // error, removes the dump only when that succeeded, and prints the table count.
    Command restoreDump() const;
    // The last line of the output that is a whole decimal number fitting 64 bits (blanks and tabs
    // around it allowed), or none.
    static std::optional<std::int64_t> lastNumber(std::string_view output);
    // Free bytes on the disk of the home folder; the largest 64-bit value when that cannot be read,
    // so that an unreadable disk never blocks a save.
    std::int64_t freeBytes() const;

    // ---- Saving a copy and bringing one back ----

    using FlowSettings = DataFlowSettings;

    // Makes a checked copy of the stack's database and volumes in a new folder of the kept-data
    // folder named by `now` (seconds since 1970; also the manifest's savedAt). The copy is made
    // under the dot-prefixed name and renamed to its stamp after its manifest is written; the
    // unfinished folders that earlier saves left are removed first. The Linux machine
    // is started when it is not running and the stack is stopped (the database then runs alone);
    // nothing of that is undone. Gives the copy's folder and an empty text, or no folder and the
    // reason, a sentence fragment without a full stop. A failure after the folder was made removes
    // that folder; a copy the save did not make is never written into or removed. `log` gets
    // one line per command ("Keep my data: ..."), `progress` the words for the person; both may be
    // called from any thread. Never throws. The caller holds the change lock.
    std::pair<std::optional<path>, std::string>
    save(ProcessRunner& runner, const Log& log, const Log& progress,
         const std::optional<std::string>& release, double now,
         const FlowSettings& settings = {}) const;

    // Brings a kept copy back into a running Linux machine: checks every file of the copy, makes
    // the volumes and unpacks the archives into them, starts the database alone and restores the
    // dump into it (which an already populated database refuses, unchanged). Gives true and an
    // empty text, or false and the reason. The copy is only read and never marked: the caller
    // records a success with markRestored(). Never throws.
    std::pair<bool, std::string> restore(const Copy& copy, ProcessRunner& runner, const Log& log,
                                         const Log& progress,
                                         const FlowSettings& settings = {}) const;

    // Removes the folders of saves that never finished (".yyyyMMdd-HHmmss" in the kept-data
    // folder); nothing else. The caller holds the change lock, so no save is under way.
    void clearUnfinishedSaves() const;

    // Whether a copy of `total` bytes leaves more than 2,000,000,000 bytes of `free` space.
    static bool roomFor(std::int64_t total, std::int64_t free);
    static constexpr std::int64_t keepFree = 2'000'000'000;

    static constexpr const char* notAKeptCopy = "That is not a kept copy of Vesk's data.";
    static constexpr const char* untrustedList = "the kept copy's list is not one this Mac wrote";
};

} // namespace vesk

#pragma once

#include "core/foundation/Error.h"
#include "core/foundation/Json.h"
#include "core/foundation/Paths.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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
    // Records when the copy was brought back; does nothing without a readable manifest.
    void markRestored(const path& folder, double at) const;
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

    static constexpr const char* notAKeptCopy = "That is not a kept copy of Vesk's data.";
    static constexpr const char* untrustedList = "the kept copy's list is not one this Mac wrote";
};

} // namespace vesk

#pragma once

#include "core/foundation/Error.h"
#include "core/foundation/Paths.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vesk {

// Every copy of Vesk's data that the system wrote, in one list for the app's Data Backup settings:
// the stack updater's backups (before updates, by hand, before a wipe), the kept copies saved when
// Vesk was removed with its data kept, and the backup folders saved to Documents before a wipe.
// It writes no backup itself; it lists, sizes and dates them, deletes a listed one on request, and
// holds the settings page's texts. Everything is read afresh from the disk on every call.
struct DataBackup {
    using path = std::filesystem::path;

    // Which kind of copy. Its raw value is the case's name.
    class Kind {
    public:
        enum Value { automatic, byHand, beforeRemoving, fullCopy, documents };

        constexpr Kind(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        std::string_view rawValue() const;
        // The label the app shows.
        std::string_view words() const;
        // Exactly the five raw values; anything else gives none.
        static std::optional<Kind> fromRawValue(std::string_view raw);
        static const std::vector<Kind>& allCases();

    private:
        Value value_;
    };

    // One copy.
    struct Item {
        // The backup file, the kept copy's folder or the Documents folder.
        path url;
        Kind kind = Kind::automatic;
        // When it was made, in seconds since 1970.
        double date = 0;
        std::int64_t bytes = 0;

        // Stable identity for the list: the path.
        std::string id() const { return url.string(); }
        bool operator==(const Item&) const = default;
    };

    // A refused or failed delete. `code` is no_such_file_or_directory when the item is not among
    // the listed ones (nothing was removed), else the removal's own error.
    struct DeleteError : Error {
        DeleteError(const std::string& sentence, std::error_code code)
            : Error(sentence), code(code) {}
        std::error_code code;
    };

    Paths paths;
    // The folder that may hold "Vesk backup ..." folders (the person's Documents); none leaves
    // them out.
    std::optional<path> documents;

    explicit DataBackup(Paths paths, std::optional<path> documents = std::nullopt)
        : paths(std::move(paths)), documents(std::move(documents)) {}

    // Every copy, newest first; copies of the same date in the order gathered (backups, kept
    // copies, Documents). Hidden entries are never listed, and a kept copy only once its manifest
    // reads (a folder without one is a save that did not finish). Never fails: what cannot be read
    // contributes nothing.
    std::vector<Item> items() const;
    // The newest copy.
    std::optional<Item> last() const;
    // Removes the item's file or folder, a folder with everything in it, never following a link;
    // only when its location is among items() now. Throws DeleteError.
    void deleteItem(const Item& item) const;

    // The time of a name that begins with the UTC stamp "yyyyMMdd-HHmmss", or none.
    static std::optional<double> date(std::string_view name);
    // The entry's own modification time (a link is not followed); 0 (1970) when it cannot be read.
    static double modified(const path& entry);
    // 0 when nothing is there; a folder: the bytes of every regular file beneath it (links add
    // nothing and are not followed; what cannot be read adds nothing); anything else: its size.
    static std::int64_t size(const path& entry);

    // The line under the heading.
    static std::string lastLine(const std::optional<Item>& item);
    // "5 Mar 2025, 14:07": British English, in this computer's own time zone.
    static std::string stampWords(double date);
    // A byte count in decimal units as a file size: "Zero KB", "1 byte", "532 bytes", then KB
    // without decimals, MB with at most one and GB and above with at most two ("12 KB", "1.2 MB",
    // "1.23 GB"), rounded to the nearest (halves to even); a count that rounds up to 1000 of one
    // unit is written in the next ("1 MB", never "1000 KB").
    static std::string sizeWords(std::int64_t bytes);

    // The level Back Up Now passes to the stack updater.
    static constexpr const char* byHandLevel = "by-hand";
    static constexpr const char* heading = "Data Backup";
    static constexpr const char* none = "No backup yet";
    static constexpr const char* backUpNow = "Back Up Now";
    static constexpr const char* moreInfo = "More info";
    static constexpr const char* whatTitle = "What is backed up";
    static constexpr const char* what =
        "Vesk's database: its memory, chats, tasks, people, decisions and settings. A full copy "
        "(the database, workspace, code, settings and keys) is made only when you remove Vesk and "
        "keep the data. Vesk for Mac keeps the newest two backups made before updates.";
    static constexpr const char* whereTitle = "Where else to keep backups";
    static const std::vector<std::string>& whereElse();
};

} // namespace vesk

template <> struct std::hash<vesk::DataBackup::Kind> {
    std::size_t operator()(vesk::DataBackup::Kind kind) const noexcept {
        return std::hash<std::string_view>{}(kind.rawValue());
    }
};

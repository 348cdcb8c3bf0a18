/*
 * Keeps track of saved copies of Vesk: each is a folder below root() with a manifest that names
 * its database dump and volume archives with their sizes and SHA-256 digests. A folder counts as a
 * copy only when readManifest() can read that manifest; copies() and waiting() build on this, and
 * markRestored() rewrites it. problem() compares a copy's files with the manifest, lockDown()
 * narrows the modes, and deleteCopy() removes a folder. The state lives on disk, so each call sees
 * the folders as they are then.
 */
#include "core/data/KeptData.h"

#include "core/data/LinuxWipe.h"
#include "core/data/Removal.h"
#include "core/foundation/Files.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/Text.h"

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr const char* manifestName = "manifest.json";
constexpr const char* databaseName = "database";
constexpr const char* databaseFile = "database.dump";

std::string volumeFile(const std::string& name) {
    return "volumes/" + name + ".tar";
}

// The mode of the entry itself; a link is never followed (Linux cannot change a link's own mode,
// so a link stays as it is and its target is untouched).
void setMode(const fs::path& entry, mode_t mode) {
    ::fchmodat(AT_FDCWD, entry.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

// Whether the list names exactly the files that saving writes: the database as database.dump and
// each of Vesk's volumes at most once as volumes/<name>.tar. Anything else could steer the
// bring-back's commands at other volumes or at files outside the copy.
bool writtenHere(const KeptData::Manifest& manifest) {
    if (manifest.database.name != databaseName || manifest.database.file != databaseFile) {
        return false;
    }
    const auto& known = KeptData::volumes();
    std::set<std::string> seen;
    for (const auto& item : manifest.volumes) {
        // A volume may be absent from the list, but a name outside volumes(), a repeated name or a
        // file other than the derived one refuses the whole manifest. For keys only
        // volumes/keys.tar passes, so ../keys.tar does not.
        if (std::find(known.begin(), known.end(), item.name) == known.end() ||
            !seen.insert(item.name).second || item.file != volumeFile(item.name)) {
            return false;
        }
    }
    return true;
}

// Every entry below the folder: a folder gets 0700 before it is walked into (so it can be read
// whatever its mode was), a link is skipped, anything else gets 0600. A failure leaves that entry
// and the walk goes on.
void lockDownBelow(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code unknown;
        // symlink_status looks at the entry itself, so a link to a folder is reported as a link
        // and is not walked into.
        const auto type = it->symlink_status(unknown).type();
        if (type == fs::file_type::symlink) {
            continue;
        }
        if (type == fs::file_type::directory) {
            setMode(it->path(), 0700);
            lockDownBelow(it->path());
        } else {
            setMode(it->path(), 0600);
        }
    }
}

} // namespace

// These keys are the format on disk: fromJson() reads the same four, and changing one here makes
// copies already saved unreadable.
json KeptData::Item::toJson() const {
    return {{"name", name}, {"file", file}, {"bytes", bytes}, {"sha256", sha256}};
}

std::optional<KeptData::Item> KeptData::Item::fromJson(const json& value) {
    JsonReader reader(value);
    Item item;
    item.name = reader.string("name");
    item.file = reader.string("file");
    item.bytes = reader.integer("bytes");
    item.sha256 = reader.string("sha256");
    if (!reader.ok()) {
        return std::nullopt;
    }
    return item;
}

std::int64_t KeptData::Manifest::bytes() const {
    std::int64_t total = database.bytes;
    for (const auto& item : volumes) {
        total += item.bytes;
    }
    return total;
}

json KeptData::Manifest::toJson() const {
    json items = json::array();
    for (const auto& item : volumes) {
        items.push_back(item.toJson());
    }
    json value = {
        {"format", format}, {"savedAt", savedAt},          {"database", database.toJson()},
        {"tables", tables}, {"volumes", std::move(items)}, {"checked", checked}};
    // Absent values leave their key out, and fromJson() reads the two keys as optional. waiting()
    // depends on this: no restoredAt means not brought back yet.
    if (release) {
        value["release"] = *release;
    }
    if (restoredAt) {
        value["restoredAt"] = *restoredAt;
    }
    return value;
}

// A single unreadable volume entry gives none for the whole manifest, so a damaged list is not
// taken for a shorter one. A new field belongs in both conversions, because markRestored() reads,
// changes and rewrites the manifest and would otherwise drop it.
std::optional<KeptData::Manifest> KeptData::Manifest::fromJson(const json& value) {
    JsonReader reader(value);
    Manifest manifest;
    manifest.format = reader.integer("format");
    manifest.savedAt = reader.number("savedAt");
    manifest.release = reader.optString("release");
    const json database = reader.object("database");
    manifest.tables = reader.integer("tables");
    const json volumes = reader.array("volumes");
    manifest.checked = reader.strings("checked");
    manifest.restoredAt = reader.optNumber("restoredAt");
    if (!reader.ok()) {
        return std::nullopt;
    }
    auto item = Item::fromJson(database);
    if (!item) {
        return std::nullopt;
    }
    manifest.database = *item;
    for (const auto& entry : volumes) {
        auto volume = Item::fromJson(entry);
        if (!volume) {
            return std::nullopt;
        }
        manifest.volumes.push_back(*volume);
    }
    return manifest;
}

// writtenHere() accepts only these names, so taking one out makes problem() refuse older copies
// that hold it. names() has words for each of the seven.
const std::vector<std::string>& KeptData::volumes() {
    static const std::vector<std::string> all{"workspace", "code",        "extra",      "keys",
                                              "core-data", "guard-state", "worker-home"};
    return all;
}

const std::map<std::string, std::string>& KeptData::names() {
    static const std::map<std::string, std::string> words{
        {"workspace", "the workspace (your tasks, notes and pages)"},
        {"code", "Vesk's own code"},
        {"extra", "the libraries Vesk added"},
        {"keys", "Vesk's keys"},
        {"core-data", "Vesk's identity and settings"},
        {"guard-state", "its undo points"},
        {"worker-home", "the worker's home (its Claude Code sign-in)"},
    };
    return words;
}

KeptData::path KeptData::root() const {
    return paths.support() / "kept-data";
}

// A missing file, broken JSON and an unfit field all give none, so callers cannot tell them apart;
// copies() and DataBackup::items() then leave the folder out.
std::optional<KeptData::Manifest> KeptData::readManifest(const path& folder) {
    const auto text = Files::read(folder / manifestName);
    if (!text) {
        return std::nullopt;
    }
    const auto value = parseJson(*text);
    if (!value) {
        return std::nullopt;
    }
    return Manifest::fromJson(*value);
}

void KeptData::writeManifest(const Manifest& manifest, const path& folder) {
    Files::writeJson(folder / manifestName, manifest.toJson(), 0600);
}

std::vector<KeptData::Copy> KeptData::copies() const {
    std::vector<std::string> folderNames;
    std::error_code error;
    for (fs::directory_iterator it(root(), error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!Text::startsWith(name, ".")) {
            folderNames.push_back(std::move(name));
        }
    }
    // Sorting through reverse iterators gives descending names. With names that begin with a
    // stamp, 20250305-140700 comes before 20250304-090000, so the newest copy is first.
    std::sort(folderNames.rbegin(), folderNames.rend());
    std::vector<Copy> found;
    for (const auto& name : folderNames) {
        const path folder = root() / name;
        if (auto manifest = readManifest(folder)) {
            found.push_back({folder, std::move(*manifest)});
        }
    }
    return found;
}

std::optional<KeptData::Copy> KeptData::waiting() const {
    for (auto& copy : copies()) {
        if (!copy.manifest.restoredAt) {
            return copy;
        }
    }
    return std::nullopt;
}

// Gives none on success, else the reason as text. Only Error is caught; any other exception passes
// through.
std::optional<std::string> KeptData::markRestored(const path& folder, double at) const {
    auto manifest = readManifest(folder);
    if (!manifest) {
        return "its list could not be read";
    }
    manifest->restoredAt = at;
    try {
        writeManifest(*manifest, folder);
    } catch (const Error& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Only a direct, visible child of root() qualifies: root() itself and anything deeper, such as
// kept-data/a/b, are refused with KeptError. No manifest is needed, so a save that was cut short
// can be deleted too.
void KeptData::deleteCopy(const path& folder) const {
    const path copy = Removal::standardised(folder);
    if (copy.parent_path() != Removal::standardised(root()) ||
        Text::startsWith(copy.filename().string(), ".")) {
        throw KeptError(notAKeptCopy);
    }
    if (const std::error_code failed = Removal::removeAll(copy)) {
        throw Error("Could not delete the kept copy " + copy.string() + ": " + failed.message());
    }
}

std::optional<std::string> KeptData::problem(const Copy& copy) const {
    // This check has to come first, because the loop below joins item.file to the folder, and
    // joining an absolute path would replace the folder altogether.
    if (!writtenHere(copy.manifest)) {
        return std::string(untrustedList);
    }
    std::vector<Item> items{copy.manifest.database};
    items.insert(items.end(), copy.manifest.volumes.begin(), copy.manifest.volumes.end());
    for (const auto& item : items) {
        const path file = copy.folder / item.file;
        std::error_code error;
        if (!fs::exists(file, error)) {
            return item.file + " is missing from the kept copy";
        }
        std::string digest;
        // A file that cannot be hashed leaves digest empty and is reported as changed, so a read
        // error does not count as a match, even if the manifest's sha256 were empty too.
        try {
            digest = hash(file);
        } catch (const Error&) {
        }
        if (digest.empty() || digest != item.sha256) {
            return item.file + " in the kept copy has changed since it was saved";
        }
    }
    return std::nullopt;
}

std::string KeptData::hash(const path& file) {
    return SHA256Hasher::hexOfFile(file);
}

void KeptData::lockDown(const path& folder) {
    std::error_code error;
    // A link in place of the folder is left alone, as is a missing folder, because symlink_status
    // does not follow links.
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory) {
        return;
    }
    setMode(folder, 0700);
    lockDownBelow(folder);
}

// The place comes from root() and follows it, but the list of contents is fixed text and has to be
// kept in step with volumes().
std::string KeptData::keepDetail() const {
    return "Before anything is removed, Vesk for Mac saves a copy of your Vesk on this Mac and "
           "checks "
           "it: its memory database (restored once into a test database to prove it), the "
           "workspace, "
           "Vesk's own code and the libraries it added, its identity, settings and keys, its undo "
           "points and the worker's home. "
           "The copy goes to " +
           LinuxWipe(paths).tilde(root()) +
           "/ and holds Vesk's keys, so only your user on this Mac can open it. "
           "When you press Start Vesk, you can bring back the same Vesk from it, carrying on as "
           "itself. If the copy cannot be saved and checked, nothing is removed.";
}

} // namespace vesk

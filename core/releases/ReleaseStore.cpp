/*
 * Keeps the current and previous release documents, the list of failed versions and the update
 * status as files in one folder. Documents are stored as their original signed bytes and verified
 * again on each read, so a changed file is treated as absent. makeCurrent() moves the old document
 * to the previous place before it writes the new one. Reads answer with an empty value when a file
 * is missing or unusable.
 */
#include "core/releases/ReleaseStore.h"

#include "core/foundation/Error.h"
#include "core/foundation/Files.h"
#include "core/foundation/Json.h"

namespace vesk {

namespace {

constexpr const char* currentFile = "current.json";
constexpr const char* previousFile = "previous.json";
constexpr const char* failedFile = "failed.json";
constexpr const char* statusFile = "status.json";
// New folders hold the person's release history: owner-only, like the support folder itself.
constexpr mode_t folderMode = 0700;

} // namespace

std::filesystem::path ReleaseStore::folder() const {
    return paths.support() / "releases";
}

StackRelease ReleaseStore::verify(std::string_view document) const {
    return ReleaseCheck::verify(document, keys, appVersion, registries);
}

StackRelease ReleaseStore::verifyStored(std::string_view document) const {
    // Only a store that uses the standard registries also accepts the earlier organisation; one
    // set up with other registries keeps to exactly those.
    const auto& kept =
        registries == ReleaseCheck::registries() ? ReleaseCheck::keptRegistries() : registries;
    return ReleaseCheck::verify(document, keys, storedAppVersion, kept);
}

// Returns the bytes together with the release read from them, so that makeCurrent() can write the
// old document back unchanged, with its signature still matching.
std::optional<ReleaseStore::Stored> ReleaseStore::stored(const char* file) const {
    auto bytes = Files::read(folder() / file);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        StackRelease release = verifyStored(*bytes);
        return Stored{std::move(*bytes), std::move(release)};
    } catch (const ReleaseProblem&) {
        // A document that no longer verifies reads as none; other errors pass through to the
        // caller.
        return std::nullopt;
    }
}

std::optional<StackRelease> ReleaseStore::current() const {
    auto found = stored(currentFile);
    return found ? std::optional(std::move(found->release)) : std::nullopt;
}

std::optional<StackRelease> ReleaseStore::previous() const {
    auto found = stored(previousFile);
    return found ? std::optional(std::move(found->release)) : std::nullopt;
}

std::optional<std::string> ReleaseStore::currentData() const {
    auto found = stored(currentFile);
    return found ? std::optional(std::move(found->bytes)) : std::nullopt;
}

std::optional<std::string> ReleaseStore::previousData() const {
    auto found = stored(previousFile);
    return found ? std::optional(std::move(found->bytes)) : std::nullopt;
}

std::set<std::int64_t> ReleaseStore::failed() const {
    auto text = Files::read(folder() / failedFile);
    auto value = text ? parseJson(*text) : std::nullopt;
    if (!value || !value->is_array()) {
        return {};
    }
    std::set<std::int64_t> versions;
    for (const auto& item : *value) {
        // A number above INT64_MAX, such as 9223372036854775808, would not fit the signed type and
        // would change its value in get() below, so it is caught first.
        if (item.is_number_unsigned() &&
            item.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return {};
        }
        // One unusable item discards the whole list, not just that item.
        if (!isJsonInteger(item)) {
            return {};
        }
        versions.insert(item.get<std::int64_t>());
    }
    return versions;
}

UpdateStatus ReleaseStore::status() const {
    auto text = Files::read(folder() / statusFile);
    auto value = text ? parseJson(*text) : std::nullopt;
    if (!value) {
        return {};
    }
    // JSON that does not describe a status gives the default one, as a missing file does.
    return UpdateStatus::fromJson(*value).value_or(UpdateStatus{});
}

// Failure to save is reported by the return value and, if log is set, by a message; an Error does
// not reach the caller.
bool ReleaseStore::save(const UpdateStatus& status, const Log& log) const {
    try {
        Files::makeFolders(folder(), folderMode);
        Files::writeJson(folder() / statusFile, status.toJson());
        return true;
    } catch (const Error& error) {
        // Nobody waits on this answer, but a status that silently stays old would mislead the
        // person and every later check; say so where someone can see it.
        if (log) {
            log(std::string("The update status could not be saved: ") + error.what());
        }
        return false;
    }
}

void ReleaseStore::markFailed(std::int64_t version) const {
    Files::makeFolders(folder(), folderMode);
    // The whole list is read and written anew; being a set, it stays the same when a version is
    // marked twice.
    std::set<std::int64_t> versions = failed();
    versions.insert(version);
    // Compact, in ascending order: [20250105230000,20250131091500].
    Files::writeAtomically(folder() / failedFile, json(versions).dump());
}

// Makes the document current exactly as given. The check inside serves only to learn its version
// for the comparison, so callers verify the document before they call this.
void ReleaseStore::makeCurrent(std::string_view document) const {
    Files::makeFolders(folder(), folderMode);
    if (auto old = stored(currentFile)) {
        std::optional<std::int64_t> newVersion;
        try {
            newVersion =
                ReleaseCheck::verify(document, keys, storedAppVersion, registries).version;
        } catch (const ReleaseProblem&) {
        }
        // Making the same version current again leaves the previous file alone; otherwise both
        // files would hold that version and there would be no older one to return to. With 5
        // current and 4 previous, storing 5 keeps 4, while storing 6 makes 5 the previous. A
        // version that could not be read counts as different.
        if (newVersion != old->release.version) {
            Files::writeAtomically(folder() / previousFile, old->bytes);
        }
    }
    // Written last: if the work stops before this, the old document is still current and at most
    // also stands as the previous one.
    Files::writeAtomically(folder() / currentFile, document);
}

} // namespace vesk

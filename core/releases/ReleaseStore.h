#pragma once

#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/releases/ReleaseCheck.h"
#include "core/releases/StackRelease.h"
#include "core/releases/UpdateStatus.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The install's memory of releases, in the folder "releases" of the support folder: the signed
// document of the release in use (current.json), the one before it (previous.json), the versions
// that failed here (failed.json) and the update status (status.json). It keeps nothing in memory:
// every read goes to the file, and a stored document is verified again each time it is read, so a
// changed file stops counting the moment it is read. Every write replaces its file atomically, so
// a reader in the other program sees the old or the new file, never a part of one. Callers that
// change releases hold the change lock.
struct ReleaseStore {
    Paths paths;
    ReleaseCheck::Keys keys;              // the programs pass ReleaseCheck::trustedKeys()
    std::string appVersion;               // the programs pass AppInfo::version
    std::vector<std::string> registries;  // the programs pass ReleaseCheck::registries()

    // The app version stored documents are verified with, so that a release in use is never
    // refused for the core version it asked for.
    static constexpr const char* storedAppVersion = "9999";

    std::filesystem::path folder() const;

    // A document not stored yet, verified with the store's keys, app version and registries.
    // Throws the ReleaseProblem of the verification.
    StackRelease verify(std::string_view document) const;
    // A stored document: app version "9999", and the kept registries when the store uses the
    // default ones (a kept release may use images of the maker's earlier organisation). Throws the
    // ReleaseProblem of the verification.
    StackRelease verifyStored(std::string_view document) const;

    // The release of current.json / previous.json; absent when the file is missing, unreadable or
    // does not verify as a stored document.
    std::optional<StackRelease> current() const;
    std::optional<StackRelease> previous() const;
    // The file's bytes, only when they verify as a stored document.
    std::optional<std::string> currentData() const;
    std::optional<std::string> previousData() const;

    // The versions that failed here; empty when failed.json is missing or is not a list of
    // whole numbers.
    std::set<std::int64_t> failed() const;
    // The update status; the empty status when status.json is missing or does not read.
    UpdateStatus status() const;

    // Writes status.json. A failure keeps the old file and is written to `log` when one is given;
    // the answer is whether the status was saved.
    bool save(const UpdateStatus& status, const Log& log = nullptr) const;
    // Adds the version to failed.json (kept in ascending order). Throws vesk::Error when the folder
    // or the file cannot be written.
    void markFailed(std::int64_t version) const;
    // Makes the document current. The verifying current document becomes previous first, unless
    // it is the same version (a document fetched twice keeps the true previous one); a missing or
    // broken current.json never overwrites previous.json. Throws vesk::Error when a write fails;
    // when previous.json cannot be written, current.json is not touched.
    void makeCurrent(std::string_view document) const;

private:
    struct Stored {
        std::string bytes;
        StackRelease release;
    };
    std::optional<Stored> stored(const char* file) const;
};

} // namespace vesk

// The install's own stack file, re-applied when it changes inside the code volume, and the repair
// of a stack file that was resolved before the install had an install code.
//
// The stack runs on the person's Mac, so a new own stack file that does not come up healthy must
// never stay: the compose file and the applied-stack record from before are kept, in memory and in
// a file beside them, until the new stack is healthy or the old one is back. A run that was killed
// part-way leaves that file behind, and the next run puts the files before back first.

#include "core/releases/StackUpdater.h"
#include "core/releases/UpdaterWords.h"

#include "core/foundation/Base64.h"
#include "core/foundation/Error.h"
#include "core/foundation/Files.h"
#include "core/foundation/Json.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"

#include <exception>
#include <system_error>

namespace vesk {
namespace fs = std::filesystem;

namespace {

using updaterWords::say;

const char* const notOwnRelease = "This Vesk runs a release from before its stack file was its own.";
const char* const notPutTogether = "Vesk's own stack file could not be put together: ";
const char* const appliedAsItIs = "Vesk's stack file is applied as it is.";
const char* const appliedOwn = "Applied Vesk's own stack file.";
const char* const cameBackBefore =
    "Vesk's own stack file did not come up healthy, so the stack before runs again.";
const char* const didNotComeUp =
    "the stack it asked for did not come up healthy, so the one before runs again";

constexpr mode_t ownerOnlyFile = 0600;

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

fs::path lookFolder(const Paths& paths) {
    return paths.support() / "stack-own-look";
}

// The copies of compose.yml and applied.json from before an own-stack apply, kept while it runs.
fs::path keptFile(const Paths& paths) {
    return paths.stack() / "own-apply-before.json";
}

// Removes stack-own-look whatever way the apply ends; errors are ignored.
struct LookRemoval {
    fs::path folder;
    ~LookRemoval() { removeQuietly(folder); }
};

// The two files as they were before an own-stack apply; none for a file that was missing.
struct FilesBefore {
    std::optional<std::string> compose;
    std::optional<std::string> applied;

    static FilesBefore read(const Paths& paths) {
        return {Files::read(paths.stackFile()), Files::read(paths.appliedFile())};
    }

    // Writes the copies beside the files (atomic, owner-only). Throws vesk::Error.
    void keep(const Paths& paths) const {
        const auto encoded = [](const std::optional<std::string>& bytes) {
            return bytes ? nlohmann::json(Base64::encode(*bytes)) : nlohmann::json(nullptr);
        };
        Files::writeJson(keptFile(paths),
                         {{"compose", encoded(compose)}, {"applied", encoded(applied)}},
                         ownerOnlyFile);
    }

    // The copies a killed apply left; none when there are none or they do not read.
    static std::optional<FilesBefore> kept(const Paths& paths) {
        const auto bytes = Files::read(keptFile(paths));
        if (!bytes) {
            return std::nullopt;
        }
        const auto value = parseJson(*bytes);
        if (!value || !value->is_object()) {
            return std::nullopt;
        }
        FilesBefore before;
        for (auto [key, into] : {std::pair{"compose", &before.compose},
                                 std::pair{"applied", &before.applied}}) {
            const auto found = value->find(key);
            if (found == value->end()) {
                return std::nullopt;
            }
            if (found->is_null()) {
                continue;
            }
            if (!found->is_string()) {
                return std::nullopt;
            }
            *into = Base64::decode(found->get<std::string>());
            if (!*into) {
                return std::nullopt;
            }
        }
        return before;
    }

    // Writes one file back: its bytes, or removes it when it was missing. Errors are ignored.
    static void putBack(const fs::path& file, const std::optional<std::string>& bytes) {
        try {
            if (bytes) {
                Files::writeAtomically(file, *bytes, ownerOnlyFile);
            } else {
                std::error_code ignored;
                fs::remove(file, ignored);
            }
        } catch (const std::exception&) {
        }
    }

    static void forget(const Paths& paths) {
        std::error_code ignored;
        fs::remove(keptFile(paths), ignored);
    }
};

std::string baseImageOf(const StackRelease& release) {
    const auto found = release.images.find("base");
    return found == release.images.end() ? std::string() : found->second;
}

// The current release when it has a protected core; none otherwise.
std::optional<StackRelease> ownStackRelease(const ReleaseStore& store) {
    auto current = store.current();
    if (!current || current->kind != StackRelease::releaseKind) {
        return std::nullopt;
    }
    return current;
}

} // namespace

std::optional<std::string> StackUpdater::applyOwnIfChanged(bool force) const {
    const auto current = ownStackRelease(store);
    if (!current) {
        return force ? std::optional<std::string>(notOwnRelease) : std::nullopt;
    }
    putBackStoppedSwitch();

    // An apply killed part-way left its copies: the files before go back first, so that the
    // stack file it was trying is tried again rather than taken as applied.
    if (const auto left = FilesBefore::kept(paths)) {
        FilesBefore::putBack(paths.stackFile(), left->compose);
        FilesBefore::putBack(paths.appliedFile(), left->applied);
        say(log, "Vesk's own stack file: the files of an apply that was stopped part-way were put "
                 "back");
    }
    FilesBefore::forget(paths);

    const fs::path look = lookFolder(paths);
    const LookRemoval removal{look};
    const std::optional<std::string> newHash =
        readOwnStack(baseImageOf(*current), look) ? std::optional(folderHash(look)) : std::nullopt;
    const auto applied = AppliedStack::load(paths);
    const std::optional<std::string> recordedHash = applied ? applied->seenHash : std::nullopt;
    if (!force && newHash == recordedHash) {
        return std::nullopt;
    }

    say(log, "Vesk's own stack file changed; checking it");
    const FilesBefore before = FilesBefore::read(paths);
    if (!fs::exists(paths.releaseEnv())) {
        try {
            Files::writeAtomically(paths.releaseEnv(), releaseEnv(*current, paths), ownerOnlyFile);
        } catch (const std::exception&) {
            // prepareStack then cannot resolve the release's file and says why.
        }
    }
    try {
        before.keep(paths);
    } catch (const std::exception& error) {
        // Without the copies a stop part-way could leave a stack file that was never healthy.
        return std::string(notPutTogether) + error.what();
    }

    const StackChoice choice = prepareStack(*current);
    if (!choice.ok) {
        // prepareStack writes compose.yml and applied.json last, but a file it got to is still
        // put back: nothing changes unless a new stack file is in place.
        FilesBefore::putBack(paths.stackFile(), before.compose);
        FilesBefore::putBack(paths.appliedFile(), before.applied);
        FilesBefore::forget(paths);
        return std::string(notPutTogether) + choice.why;
    }

    UpdateStatus status = store.status();
    auto record = AppliedStack::load(paths);
    const std::string refusal = record ? record->said() : std::string();
    status.refusedStack = choice.refused.empty()
                              ? std::nullopt
                              : std::optional<std::vector<std::string>>(choice.refused);
    const auto finish = [&](const std::string& result) {
        FilesBefore::forget(paths);
        status.note = result;
        store.save(status, log);
        return std::optional<std::string>(result);
    };

    if (Files::read(paths.stackFile()) == before.compose) {
        return finish(refusal.empty() ? appliedAsItIs : refusal);
    }

    const Stack stack(paths);
    // A failed "up" counts as a stack that did not come up: the containers from before may still
    // answer, healthy, while the new file never started.
    if (runner.run(stack.up()).ok() && waitHealthy()) {
        say(log, "Applied the stack: every part is healthy");
        return finish(refusal.empty() ? appliedOwn : refusal);
    }

    if (before.compose) {
        FilesBefore::putBack(paths.stackFile(), before.compose);
    }
    if (record) {
        // The failed stack's hash stays recorded, so the same own stack file is not tried again
        // until it changes or the person forces it.
        record->refused.push_back(didNotComeUp);
        record->save(paths);
    }
    runner.run(stack.up());
    waitHealthy();
    return finish(cameBackBefore);
}

bool StackUpdater::healStackWithoutInstallCode() const {
    // Runs before every start of the containers: a switch that was stopped part-way is put back
    // first, whatever the stack file holds, so that the stack never starts on the files of a
    // release that failed or never became current.
    putBackStoppedSwitch();
    try {
        StackFiles::ensureFreeInstall(paths);
    } catch (const std::exception&) {
        // The stack file is then not made again below, as stack.env names no install code.
    }
    if (!resolvedWithoutInstallCode()) {
        return false;
    }
    const auto current = ownStackRelease(store);
    if (!current) {
        return false;
    }
    const StackChoice choice = prepareStack(*current);
    if (choice.ok) {
        say(log, "The stack file in use was made before the free install word was written; made "
                 "it again");
    } else {
        say(log, "The stack file in use has no install code, and could not be made again: " +
                     choice.why);
    }
    return choice.ok;
}

} // namespace vesk

// Putting a release with a protected core in place, and going back by hand when the release in use
// or the one kept before it has one.

#include "core/releases/StackUpdater.h"
#include "core/releases/UpdaterWords.h"

#include "core/foundation/Base64.h"
#include "core/foundation/Error.h"
#include "core/foundation/Files.h"
#include "core/foundation/Json.h"
#include "core/foundation/Text.h"
#include "core/stack/Stack.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

namespace vesk {

namespace {

using updaterWords::say;
using updaterWords::said;
using updaterWords::firstCharacters;
using updaterWords::joined;
using updaterWords::wholeMinutes;
using updaterWords::capitalised;
using updaterWords::nextComposeFile;

namespace fs = std::filesystem;

constexpr std::size_t pullTail = 400;
constexpr std::size_t checkTail = 300;
constexpr std::size_t failuresHead = 1500;

fs::path nextReleaseEnv(const Paths& paths) { return paths.stack() / "release.next.env"; }

// Removes the two next files whatever way the apply ends; failed removals are ignored.
struct NextFilesRemoval {
    fs::path compose;
    fs::path env;
    ~NextFilesRemoval() {
        std::error_code ignored;
        fs::remove(compose, ignored);
        fs::remove(env, ignored);
    }
};

// The stack folder's three files as they were just before a switch; absent when missing or
// unreadable. While the switch runs they are also kept in a file beside them, with the release
// that was current and the one switched to, so that a switch stopped part-way (a kill, a power
// cut) is undone by the next operation on the stack folder instead of being taken for the files
// before.
struct SavedFiles {
    std::optional<std::string> compose;
    std::optional<std::string> releaseEnv;
    std::optional<std::string> applied;
    std::int64_t from = 0; // the release current when the switch began
    std::int64_t to = 0;   // the release switched to

    static fs::path keptFile(const Paths& paths) { return paths.stack() / "switch-before.json"; }

    static SavedFiles of(const Paths& paths, std::int64_t from, std::int64_t to) {
        return {Files::read(paths.stackFile()), Files::read(paths.releaseEnv()),
                Files::read(paths.appliedFile()), from, to};
    }

    // Writes the copies beside the files, owner-only like compose.yml, whose resolved values they
    // hold. Throws vesk::Error.
    void keep(const Paths& paths) const {
        const auto encoded = [](const std::optional<std::string>& bytes) {
            return bytes ? nlohmann::json(Base64::encode(*bytes)) : nlohmann::json(nullptr);
        };
        Files::writeJson(keptFile(paths),
                         {{"compose", encoded(compose)},
                          {"releaseEnv", encoded(releaseEnv)},
                          {"applied", encoded(applied)},
                          {"from", from},
                          {"to", to}},
                         0600);
    }

    // The copies a stopped switch left; none when there are none or they do not read.
    static std::optional<SavedFiles> kept(const Paths& paths) {
        const auto bytes = Files::read(keptFile(paths));
        const auto value = bytes ? parseJson(*bytes) : std::nullopt;
        if (!value || !value->is_object()) {
            return std::nullopt;
        }
        SavedFiles saved;
        for (auto [key, into] : {std::pair{"compose", &saved.compose},
                                 std::pair{"releaseEnv", &saved.releaseEnv},
                                 std::pair{"applied", &saved.applied}}) {
            const auto found = value->find(key);
            if (found == value->end() || !(found->is_null() || found->is_string())) {
                return std::nullopt;
            }
            if (found->is_string()) {
                *into = Base64::decode(found->get<std::string>());
                if (!*into) {
                    return std::nullopt;
                }
            }
        }
        for (auto [key, into] : {std::pair{"from", &saved.from}, std::pair{"to", &saved.to}}) {
            const auto found = value->find(key);
            if (found == value->end() || !found->is_number_integer()) {
                return std::nullopt;
            }
            *into = found->get<std::int64_t>();
        }
        return saved;
    }

    static void forget(const Paths& paths) {
        std::error_code ignored;
        fs::remove(keptFile(paths), ignored);
    }

    // Writes the saved bytes back, each atomically, every error ignored. compose.yml without a
    // copy is left as it is; release.env without one is removed, and so is applied.json unless
    // `keepApplied`.
    void putBack(const Paths& paths, bool keepApplied) const {
        const auto restore = [](const fs::path& file, const std::optional<std::string>& bytes,
                                bool removeWhenAbsent) {
            try {
                if (bytes) {
                    Files::writeAtomically(file, *bytes, 0600);
                } else if (removeWhenAbsent) {
                    std::error_code ignored;
                    fs::remove(file, ignored);
                }
            } catch (const std::exception&) {
            }
        };
        restore(paths.stackFile(), compose, false);
        restore(paths.releaseEnv(), releaseEnv, true);
        restore(paths.appliedFile(), applied, !keepApplied);
    }
};

// Forgets the kept copies whatever way the switch ends; a kill skips it, so the copies stay for
// the next operation.
struct SavedFilesRemoval {
    const Paths& paths;
    ~SavedFilesRemoval() { SavedFiles::forget(paths); }
};

// A value that goes into release.env as it stands: a line break would add a setting of its own,
// and no other control character belongs in an image name, a path or a commit.
void mustBePlain(const std::string& key, const std::string& value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            throw Error("The release value " + key +
                        " holds a line break or another control character.");
        }
    }
}

} // namespace

std::string StackUpdater::releaseEnv(const StackRelease& release, const Paths& paths) {
    const auto image = [&](const char* name) {
        const auto found = release.images.find(name);
        return found == release.images.end() ? std::string() : found->second;
    };
    std::vector<std::pair<std::string, std::string>> values{
        {"VESK_BASE_IMAGE", image("base")},
        {"VESK_GUARD_IMAGE", image("guard")},
        {"VESK_POSTGRES_IMAGE", image("postgres")},
        {"VESK_SETTINGS_FILE", paths.stackEnv().string()},
    };
    if (release.code) {
        values.emplace_back("VESK_RELEASE_COMMIT", release.code->commit);
    }
    const std::string name = release.name();
    mustBePlain("name", name);
    std::string text = "# Made by Vesk for Mac from the signed release " +
                       std::to_string(release.version) + " (" + name +
                       "). Never edited by hand.\n";
    for (const auto& [key, value] : values) {
        mustBePlain(key, value);
        text += key + "=" + value + "\n";
    }
    return text;
}

StackUpdater::Outcome StackUpdater::applyGuarded(const std::string& document,
                                                 const StackRelease& release,
                                                 const StackRelease& over) const {
    const std::string version = std::to_string(release.version);
    const std::string name = release.name();
    say(log, "Updating Vesk to " + name + " (release " + version + ", protected core " +
                 (release.guardInfo ? release.guardInfo->version : std::string("?")) + ") from " +
                 over.name());
    putBackStoppedSwitch();

    const Stack stack(paths);
    const fs::path nextCompose = nextComposeFile(paths);
    const fs::path nextEnv = nextReleaseEnv(paths);
    // An apply that was stopped part-way leaves its next files behind: they go before this apply
    // writes its own, so that nothing pulls with the files of another release.
    for (const auto& left : {nextCompose, nextEnv}) {
        std::error_code error;
        const auto status = fs::symlink_status(left, error);
        if (fs::exists(status) && !fs::is_directory(status) && fs::remove(left, error)) {
            say(log, "Updating Vesk: the " + left.filename().string() +
                         " of an update that was stopped part-way was removed");
        }
    }

    std::string envText;
    try {
        envText = releaseEnv(release, paths);
    } catch (const std::exception& error) {
        return Outcome::NotDownloaded{release.version, error.what()};
    }
    const NextFilesRemoval removal{nextCompose, nextEnv};
    try {
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(nextCompose, release.compose, 0600);
        Files::writeAtomically(nextEnv, envText, 0600);
    } catch (const std::exception& error) {
        return Outcome::NotDownloaded{release.version, error.what()};
    }

    const auto pulled = stack.pullDroppingStaleSignIn(
        stack.compose(nextCompose, {paths.stackEnv(), nextEnv}, {"pull", "--quiet"}, 1800),
        [this](const Command& command) { return runner.run(command); }, imagesArePublic,
        [this](const std::string& line) { say(log, line); });
    if (!pulled.result.ok()) {
        const std::string text = said(pulled.result);
        say(log, "Updating Vesk: the new images could not be downloaded (" +
                     Text::lastCharacters(text, pullTail) + "); nothing changed");
        return Outcome::NotDownloaded{release.version, text};
    }

    // A backup that left unsafe volume names out still succeeds and names them in `problem`:
    // only a missing location is a failure.
    const BackupResult saved = backup(release.level.value_or(version));
    if (!saved.location) {
        say(log, "Updating Vesk: Vesk's data could not be saved first (" + saved.problem +
                     "); nothing changed");
        return Outcome::NotChecked{release.version,
                                   "Vesk's data could not be saved first: " + saved.problem};
    }

    const BaseCheckResult checked = check(release);
    if (!checked.ran) {
        const std::string text = joined(checked.failed, "; ");
        say(log, "Updating Vesk: the check of " + name + " could not run (" +
                     Text::lastCharacters(text, checkTail) + "); nothing changed");
        return Outcome::NotChecked{release.version, text};
    }
    if (!checked.passed) {
        try {
            store.markFailed(release.version);
        } catch (const std::exception&) {
        }
        say(log, "Updating Vesk: " + name + " did not pass this Vesk's own checks; staying on " +
                     over.name() + ". Failed: " +
                     firstCharacters(joined(checked.failed, " | "), failuresHead));
        return Outcome::CheckFailed{release.version, checked.failed};
    }
    say(log, "Updating Vesk: " + name + " passed this Vesk's own checks (" +
                 std::to_string(checked.passedCount) + " checks)");

    const SavedFiles before = SavedFiles::of(paths, over.version, release.version);
    try {
        before.keep(paths);
    } catch (const std::exception& error) {
        // Without the copies on disk a stop part-way could leave the files of two releases.
        say(log, "Updating Vesk: the stack files could not be saved before the switch to " + name +
                     " (" + error.what() + "); nothing changed");
        return Outcome::NotDownloaded{release.version, error.what()};
    }
    const SavedFilesRemoval forgetSaved{paths};
    // release.env is replaced in one rename, so the stack folder never lacks one.
    try {
        Files::writeAtomically(paths.releaseEnv(), envText, 0600);
    } catch (const std::exception& error) {
        before.putBack(paths, false);
        say(log, "Updating Vesk: the release values of " + name + " could not be put in place (" +
                     error.what() + "); the files before were put back");
        return Outcome::NotDownloaded{release.version, error.what()};
    }
    const StackChoice choice = prepareStack(release);
    if (!choice.ok) {
        before.putBack(paths, false);
        say(log, "Updating Vesk: no stack could be put together for " + name + " (" + choice.why +
                     "); nothing changed");
        return Outcome::NotChecked{release.version, choice.why};
    }

    // A failed "up" counts as a stack that did not come up, whatever the looks say: the containers
    // of the release before may still be running, healthy.
    const CommandResult up = runner.run(stack.up());
    if (up.ok() && waitHealthy()) {
        try {
            store.makeCurrent(document);
        } catch (const std::exception& error) {
            say(log, "Updating Vesk: " + name +
                         " runs, but it could not be recorded as the release in use (" +
                         error.what() + ")");
        }
        say(log, "Updated Vesk to " + name + " (release " + version + "): every part is healthy");
        return Outcome::Updated{.from = over.version, .to = release.version};
    }

    try {
        store.markFailed(release.version);
    } catch (const std::exception&) {
    }
    if (up.ok()) {
        say(log, name + " did not come up healthy in " + wholeMinutes(healthTimeout) +
                     " minutes; going back to " + over.name());
    } else {
        const std::string text = said(up);
        say(log, "Updating Vesk: " + name + " could not be started" +
                     (text.empty() ? "" : " (" + Text::lastCharacters(text, pullTail) + ")") +
                     "; going back to " + over.name());
    }
    before.putBack(paths, false);
    const bool healthyAgain = runner.run(stack.up()).ok() && waitHealthy();
    say(log, "Back on " + over.name() +
                 (healthyAgain ? ": every part is healthy" : ": not every part is healthy"));
    // The new release may already have changed the data; nothing puts it back by itself.
    say(log, "Updating Vesk: Vesk's data as it was before " + name + " is saved in " +
                 saved.location->string());
    return Outcome::RolledBack{
        .failed = release.version, .back = over.version, .healthyAgain = healthyAgain};
}

StackUpdater::Outcome StackUpdater::goBackGuarded(const StackRelease& current,
                                                  const StackRelease& previous,
                                                  const std::string& previousData) const {
    UpdateStatus status = store.status();
    say(log, "Going back from " + current.name() + " to " + previous.name() + ", by hand");
    putBackStoppedSwitch();
    const SavedFiles before = SavedFiles::of(paths, current.version, previous.version);
    const Stack stack(paths);

    // A refusal leaves the stack folder as it was: release.env must never name the earlier
    // release while compose.yml still runs the current one.
    const auto refuse = [&](const std::string& why) {
        before.putBack(paths, false);
        store.save(status, log);
        return Outcome::Refused{why};
    };
    try {
        before.keep(paths);
    } catch (const std::exception& error) {
        store.save(status, log);
        return Outcome::Refused{error.what()};
    }
    const SavedFilesRemoval forgetSaved{paths};
    if (previous.isGuarded()) {
        try {
            Files::writeAtomically(paths.releaseEnv(), releaseEnv(previous, paths), 0600);
        } catch (const std::exception& error) {
            return refuse(error.what());
        }
        const StackChoice choice = prepareStack(previous);
        if (!choice.ok) {
            return refuse(choice.why);
        }
    } else {
        try {
            Files::writeAtomically(paths.stackFile(), previous.compose, 0600);
        } catch (const std::exception& error) {
            return refuse(error.what());
        }
    }

    if (runner.run(stack.up()).ok() && waitHealthy()) {
        try {
            store.markFailed(current.version);
        } catch (const std::exception&) {
        }
        try {
            store.makeCurrent(previousData);
        } catch (const std::exception& error) {
            say(log, "Going back: " + previous.name() +
                         " runs, but it could not be recorded as the release in use (" +
                         error.what() + ")");
        }
        status.note = "Went back to " + previous.name() + ". " + capitalised(current.name()) +
                      " is not taken again by itself.";
        say(log, "Back on " + previous.name() + ": every part is healthy");
        store.save(status, log);
        return Outcome::WentBack{.from = current.version, .to = previous.version, .healthy = true};
    }

    before.putBack(paths, true);
    const bool healthyAgain = runner.run(stack.up()).ok() && waitHealthy();
    status.note = capitalised(previous.name()) + " did not start healthy, so Vesk stays on " +
                  current.name() +
                  (healthyAgain ? "." : ", which is not healthy either: press Repair.");
    say(log, "Going back did not come up healthy; on " + current.name() +
                 (healthyAgain ? " again: healthy" : " again: not healthy"));
    store.save(status, log);
    return Outcome::WentBack{.from = current.version, .to = current.version, .healthy = false};
}

void StackUpdater::putBackStoppedSwitch() const {
    if (!fs::exists(SavedFiles::keptFile(paths))) {
        return;
    }
    // Copies of a switch that ended with its release current, or that do not read, are only
    // removed: the files in place are then the ones to keep.
    const auto left = SavedFiles::kept(paths);
    const auto current = store.current();
    if (left && current && current->version == left->from) {
        left->putBack(paths, false);
        say(log, "A switch to release " + std::to_string(left->to) +
                     " was stopped part-way; the stack files from before it were put back");
    }
    SavedFiles::forget(paths);
}

} // namespace vesk

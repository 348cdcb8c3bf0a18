#pragma once

#include "core/foundation/Clock.h"
#include "core/foundation/Command.h"
#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"
#include "core/releases/AppliedStack.h"
#include "core/releases/BaseCheckResult.h"
#include "core/releases/ReleaseSource.h"
#include "core/releases/ReleaseStore.h"
#include "core/releases/StackChoice.h"
#include "core/releases/StackRelease.h"
#include "core/releases/UpdateStatus.h"
#include "core/stack/ServiceState.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {

namespace updaterDetail {
template <typename T, typename Variant> struct IsCaseOf : std::false_type {};
template <typename T, typename... Cases>
struct IsCaseOf<T, std::variant<Cases...>> : std::bool_constant<(std::is_same_v<T, Cases> || ...)> {
};
} // namespace updaterDetail

// The one value through which both programs change which release of the stack runs: the install's
// paths, a process runner, the release store, the release source, a log and the time limits of an
// update. Its operations run on the caller's thread, one step after another, never throw, and take
// no lock: every caller holds the change lock for the whole call. It keeps no state of its own;
// copies are independent. Every wait and every time stamp goes through `clock`.
struct StackUpdater {
    // --- The updater and its settings ---

    StackUpdater(Paths paths, ProcessRunner& runner, ReleaseStore store,
                 std::shared_ptr<ReleaseSource> source, Log log,
                 Clock& clock = SystemClock::shared());

    Paths paths;
    ProcessRunner& runner;
    ReleaseStore store;
    std::shared_ptr<ReleaseSource> source;
    // One call per line, without a time stamp; callable from any thread.
    Log log;
    // Longest wait for every service to be healthy after a switch, in seconds.
    double healthTimeout = 600;
    // Pause between two looks of the health wait, in seconds.
    double lookEvery = 10;
    // Time limit of the release's own check run, in seconds.
    double checkTimeout = 1800;
    Clock& clock;
    // Whether the release images can be pulled without signing in to the registry; by default
    // asked anonymously of the container registry's https address.
    std::function<bool()> imagesArePublic;

    // The age of the last update check after which the next one is due: six hours.
    static constexpr double checkEvery = 21600;

    // --- Outcomes ---

    // What an update step came to. It carries no sentence of its own: the person reads the note
    // of the update status, and callers write the outcome to their logs. Versions are the
    // yyyyMMddHHmmss numbers of the releases.
    struct Outcome {
        // Nothing to take: the release is not newer than the running one, or failed here before.
        struct UpToDate {
            std::optional<std::int64_t> current;
            bool operator==(const UpToDate&) const = default;
        };
        // The release service could not be asked or gave no usable answer.
        struct Offline {
            std::optional<std::int64_t> current;
            std::string why; // the whole text of the error
            bool operator==(const Offline&) const = default;
        };
        // The release was refused, or going back could not start.
        struct Refused {
            std::string why;
            bool operator==(const Refused&) const = default;
        };
        // A newer release is recorded and waits for setup to finish or Vesk to start.
        struct Waiting {
            std::int64_t version = 0;
            bool operator==(const Waiting&) const = default;
        };
        // The release is in place and every service is healthy.
        struct Updated {
            std::optional<std::int64_t> from;
            std::int64_t to = 0;
            bool operator==(const Updated&) const = default;
        };
        // The release's own check ran and did not pass.
        struct CheckFailed {
            std::int64_t version = 0;
            std::vector<std::string> failed;
            bool operator==(const CheckFailed&) const = default;
        };
        // The release's own check could not be run.
        struct NotChecked {
            std::int64_t version = 0;
            std::string why;
            bool operator==(const NotChecked&) const = default;
        };
        // The release did not come up healthy and the updater went back by itself.
        struct RolledBack {
            std::int64_t failed = 0;
            std::optional<std::int64_t> back;
            bool healthyAgain = false;
            bool operator==(const RolledBack&) const = default;
        };
        // The release's images could not be pulled (or its files not written).
        struct NotDownloaded {
            std::int64_t version = 0;
            std::string why;
            bool operator==(const NotDownloaded&) const = default;
        };
        // The person went back; `to` is the release the stack is on at the end.
        struct WentBack {
            std::int64_t from = 0;
            std::int64_t to = 0;
            bool healthy = false;
            bool operator==(const WentBack&) const = default;
        };

        using Value = std::variant<UpToDate, Offline, Refused, Waiting, Updated, CheckFailed,
                                   NotChecked, RolledBack, NotDownloaded, WentBack>;
        Value value;

        // Any case is an outcome: `return Outcome::Updated{.from = a, .to = b};`.
        template <typename Case>
            requires updaterDetail::IsCaseOf<std::remove_cvref_t<Case>, Value>::value
        Outcome(Case&& outcome) : value(std::forward<Case>(outcome)) {}

        // The case's payload when the outcome is that case, else null.
        template <typename Case> const Case* as() const { return std::get_if<Case>(&value); }
        template <typename Case> bool is() const { return as<Case>() != nullptr; }

        bool operator==(const Outcome&) const = default;
    };

    // --- When the periodic update check is due ---

    // Due without a checkedAt, or once checkEvery has passed since it. A checkedAt a little in the
    // future keeps the check from being due until checkEvery after it; one more than checkEvery in
    // the future (a clock that was far ahead when the check ran) counts as due.
    static bool due(const UpdateStatus& status, double now);

    // --- The update check and the first release ---

    // Fetches the signed document of the current base release's line, decides whether to take it,
    // records it as waiting or applies it, and writes what happened into the update status.
    // `running`: whether Vesk is meant to be running now.
    Outcome checkAndApply(bool running) const;
    // The document an install starts from: a verifying current.json unchanged, else the newer of
    // the carried document (`bundled`) and the default line's fetched one; none when neither
    // verifies. Writes nothing.
    std::optional<std::string> firstRelease(const std::optional<std::string>& bundled) const;

    // --- The release's own check, in throw-away containers ---

    static constexpr const char* checkNetwork = "vesk-check-net";
    static constexpr const char* checkDatabase = "vesk-check-db";
    static constexpr const char* checkBox = "vesk-check";
    static constexpr const char* codeVolume = "vesk_code";
    static constexpr const char* extraVolume = "vesk_extra";
    // True in a container with the code volume at /code when it holds a checkout that is not
    // being filled.
    static constexpr const char* holdsCodeTest =
        "test -d /code/.git && test ! -e /code/.vesk-filling";

    // The docker commands of one check run: what brings up its network and database, what runs
    // the check program, and what removes everything again.
    struct CheckCommands {
        std::vector<Command> start;
        Command run;
        std::vector<Command> cleanup;
        bool operator==(const CheckCommands&) const = default;
    };

    // Runs the release's own check (the guarded commands for a release with a protected core)
    // against a throw-away database, cleaning up before and after.
    BaseCheckResult check(const StackRelease& release) const;
    // The check commands of a plain base release. `databasePassword` is the throw-away database's
    // password, given to the database and the check program alike (new for every run). Pure.
    CheckCommands checkCommands(const StackRelease& release, bool hasCode, bool hasExtra,
                                const std::string& databasePassword) const;
    // The check commands of a release with a protected core: the same network and database, the
    // protected core installed into a throw-away volume, and its own check program. Pure.
    CheckCommands guardedCheckCommands(const StackRelease& release, bool hasCode, bool hasExtra,
                                       const std::string& databasePassword) const;
    // Whether the code volume exists and holds this install's own code, tested in a throw-away
    // container of the `base` image without network.
    bool hasOwnCode(const std::string& base) const;
    // Whether the code volume exists.
    bool codeVolumeExists() const;

    // --- Apply, health wait and going back ---

    // Puts a verified newer release in place over the current one: pull, check, switch, wait for
    // health, and go back by itself when it does not come up healthy. `document` is the signed
    // document exactly as fetched. A release with a protected core goes to applyGuarded.
    Outcome apply(const std::string& document, const StackRelease& release,
                  const StackRelease& over) const;
    // Whether every expected service is running and healthy before healthTimeout; a one-shot
    // service that exited with a failure ends the wait at once.
    bool waitHealthy() const;
    // Whether every expected service is listed as running and healthy (a service listed twice
    // counts by its first entry; an empty expected list is healthy). Pure.
    static bool allHealthy(const std::vector<ServiceState>& services,
                           const std::vector<std::string>& expected);
    // The person's "go back": to the previous release kept by the release store.
    Outcome goBack() const;
    // A short phrase for a list of failed checks: "a.", "a, and b.", "a, b, and 3 more.". Pure.
    static std::string plain(const std::vector<std::string>& failed);

    // --- Releases with a protected core ---

    // The update to a release with a protected core: backup first, guarded check, release.env
    // switched, the stack file chosen by prepareStack, and everything put back on a failure.
    Outcome applyGuarded(const std::string& document, const StackRelease& release,
                         const StackRelease& over) const;
    // Going back by hand when the current or the previous release has a protected core.
    Outcome goBackGuarded(const StackRelease& current, const StackRelease& previous,
                          const std::string& previousData) const;
    // The text of the stack folder's release.env for a release. Pure. Throws vesk::Error when a
    // value would hold a line break or another control character.
    static std::string releaseEnv(const StackRelease& release, const Paths& paths);
    // Puts compose.yml, release.env and applied.json back as they were before a switch to
    // another release that was stopped part-way (a kill, a power cut), while the release it
    // started from is still the current one. The guarded update, going back, the own stack
    // file's apply and the install-code heal call it before they touch the stack folder.
    void putBackStoppedSwitch() const;

    // --- The applied stack and the choice of stack file ---

    // What `docker compose config` made of a compose file: the resolved object and its text, or
    // none and the one sentence why.
    struct ResolvedCompose {
        std::optional<nlohmann::json> json;
        std::string text;  // empty without json
        std::string error; // empty with json
        // The variables Compose fills in, as it reads them; empty without json. It holds the
        // secrets of stack.env: it stays in memory, and nothing of it is logged or written.
        std::map<std::string, std::string> environment;
        bool operator==(const ResolvedCompose&) const = default;
    };

    // Chooses the compose file for a release with a protected core (the install's own when the
    // release's stack policy allows it, else the last own one allowed, else the release's),
    // writes it resolved to stack/compose.yml, keeps the release's text as reference.yml and
    // records the choice in applied.json.
    StackChoice prepareStack(const StackRelease& release) const;
    // Resolves a compose file with stack.env and then `envFile`.
    ResolvedCompose resolve(const std::filesystem::path& composeFile,
                            const std::filesystem::path& envFile) const;
    // A compose file resolved as `up` runs it, with the same environment files, every value filled
    // in and the services of every profile there; none when Compose cannot read it (why is not
    // kept: Compose's words could quote a value). It holds the secrets of stack.env: it stays in
    // memory, and nothing of it is logged or written.
    std::optional<nlohmann::json> resolveWithValues(const std::filesystem::path& composeFile,
                                                    const std::filesystem::path& envFile) const;
    // Copies the own stack folder out of the code volume into `into`; true when it arrived and
    // holds a compose.yml.
    bool readOwnStack(const std::string& base, const std::filesystem::path& into) const;
    // SHA-256 over the sorted "<relative path>:<file digest>" lines of every regular file below
    // the folder; unreadable parts are left out. Never fails.
    static std::string folderHash(const std::filesystem::path& folder);
    // Whether the compose file in use was resolved while stack.env named no install code, and
    // stack.env names one now.
    bool resolvedWithoutInstallCode() const;
    // stack/compose.yml as a JSON object; none when it cannot be read or is no object.
    std::optional<nlohmann::json> appliedJSON() const;

    // --- The install's own stack file ---

    // Re-applies the install's own stack file when it changed since it was last put together (or
    // always when `force`), and puts the file before back when the stack does not come up
    // healthy. One sentence saying what happened; none when nothing was done.
    std::optional<std::string> applyOwnIfChanged(bool force) const;
    // Makes the stack file again when it was resolved without an install code; true when it was.
    bool healStackWithoutInstallCode() const;

    // --- Backups and restore ---

    struct BackupResult {
        std::optional<std::filesystem::path> location; // the new entry; none on failure
        std::string problem;                           // empty on success
        bool operator==(const BackupResult&) const = default;
    };
    struct RestoreResult {
        bool restored = false;
        std::string sentence;
        bool operator==(const RestoreResult&) const = default;
    };

    // Saves the stack's data into the backups folder: a database dump, or copies of the data
    // volumes when the stack in use has no postgres service. `level` ends the entry's name.
    BackupResult backup(const std::string& level) const;
    // The entries of the backups folder, newest first.
    std::vector<std::filesystem::path> backups() const;
    // Removes all but the newest `keep` entries.
    void prune(int keep) const;
    // The "yyyyMMdd-HHmmss" UTC stamp of a time (seconds since 1970) that begins the names of
    // backups, kept copies and support reports. Pure.
    static std::string stamp(double time);
    // The commands that put a database backup back. The dump goes into a new, empty database
    // beside the live one, and the two swap names only once it is whole: the live name always
    // holds either the database as it was or exactly the backup's, whenever the work stops.
    struct RestoreCommands {
        Command stop;          // the services that use the database
        Command look;          // which of the live and the replaced database are there
        Command renameBack;    // a replaced database without a live one takes the live name back
        Command dropReplaced;  // the database that a finished swap replaced
        Command copy;          // the backup into the postgres container
        Command makeEmpty;     // the new, empty database (one left by an earlier run dropped first)
        Command load;          // pg_restore into the new database, in one transaction
        Command dropRestoring; // the new database, once the restore has failed
        Command swap;          // the live and the new database's names, in one transaction
        Command clean;         // the copy in the container
        Command start;         // the stack
    };
    // The live database, and the names of the new one and the one it replaces while they exist.
    static constexpr const char* liveDatabase = "vesk";
    static constexpr const char* restoringDatabase = "vesk__restoring";
    static constexpr const char* replacedDatabase = "vesk__replaced";
    // Pure (builds commands only).
    RestoreCommands restoreCommands(const std::filesystem::path& backup) const;
    // Puts a database backup back into the running stack: all of it, or nothing.
    RestoreResult restore(const std::filesystem::path& backup) const;
};

} // namespace vesk

// The backups folder: database dumps and copies of the data volumes, listed and pruned by name, and
// a database backup put back into the running stack.
//
// A backup is made under a hidden name and takes its final name only once it is whole, so every
// entry that listing, pruning or the person sees under a stamped name is a complete backup; a
// failed backup leaves nothing behind and never costs an earlier good one.

#include "core/releases/StackUpdater.h"
#include "core/releases/UpdaterWords.h"

#include "core/foundation/Files.h"
#include "core/foundation/Text.h"
#include "core/stack/Stack.h"
#include "core/stack/StackPolicy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace fs = std::filesystem;

namespace {

using updaterWords::say;

// Where pg_dump writes, and where a restore puts the backup, inside the postgres container.
constexpr const char* backupDump = "/tmp/vesk-backup.dump";
constexpr const char* restoreDump = "/tmp/vesk-restore.dump";
// Entries a successful backup leaves in the folder, itself included.
constexpr int keptAfterBackup = 2;

// The hidden name under which a backup is made.
std::string partialName(const std::string& name) {
    return "." + name + ".partial";
}

// The error text of a failed command, or its output when the error text is empty.
std::string whatItSaid(const CommandResult& result) {
    std::string text = Text::trim(result.error);
    if (text.empty()) {
        text = Text::trim(result.output);
    }
    return text;
}

void removeQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// A path that `compose cp` and `docker cp` read as a path of this Mac: an absolute one is never
// taken for "container:path", whatever colons it holds.
std::string localPath(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    return absolute.lexically_normal().string();
}

// The names of the folder's entries that are backups (hidden names are work in progress or not
// ours), oldest first.
std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!Text::startsWith(name, ".")) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes all but the newest `keep` entries, and never `made` (a backup just made with a clock
// that is behind would otherwise sort before the older ones and go at once).
void pruneFolder(const fs::path& folder, int keep, const std::string& made = {}) {
    const auto names = entryNames(folder);
    const size_t kept = static_cast<size_t>(std::max(keep, 0));
    for (size_t i = 0; i + kept < names.size(); ++i) {
        if (names[i] != made) {
            removeQuietly(folder / names[i]);
        }
    }
}

// What a backup killed part way left behind: only ever hidden, so the next backup clears it.
void removeLeftovers(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    std::vector<fs::path> leftovers;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (Text::startsWith(name, ".") && Text::endsWith(name, ".partial")) {
            leftovers.push_back(it->path());
        }
    }
    for (const auto& leftover : leftovers) {
        removeQuietly(leftover);
    }
}

void flush(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Gives the whole backup its final name. The sentence why not, or empty.
std::string putInPlace(const fs::path& partial, const fs::path& entry) {
    std::error_code error;
    fs::rename(partial, entry, error);
    if (error) {
        removeQuietly(partial);
        return "the backup could not be put in place: " + error.message();
    }
    flush(entry.parent_path());
    return {};
}

// A name that Docker takes as a volume name and nothing else: no mount options, no path, no flag.
bool isPlainVolumeName(std::string_view name) {
    if (name.empty() || name[0] == '.' || name[0] == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-';
    });
}

const nlohmann::json& member(const nlohmann::json& value, const char* key) {
    static const nlohmann::json none;
    if (!value.is_object()) {
        return none;
    }
    const auto found = value.find(key);
    return found == value.end() ? none : *found;
}

struct VolumeList {
    std::vector<std::string> names;   // in the order the services were visited
    std::vector<std::string> skipped; // names that are no plain volume names
};

// The data volumes of the services that are neither protected nor run the release's images.
VolumeList dataVolumes(const nlohmann::json& compose, const std::optional<StackRelease>& release) {
    std::set<std::string> releaseImages;
    std::set<std::string> protectedServices{"core", "worker"};
    if (release) {
        for (const auto& [role, image] : release->images) {
            releaseImages.insert(image);
        }
        if (release->policy) {
            if (auto policy = StackPolicy::policy(*release->policy)) {
                for (auto& name : StackPolicy::strings(member(*policy, "protected_services"))) {
                    protectedServices.insert(std::move(name));
                }
            }
        }
    }
    const nlohmann::json& services = member(compose, "services");
    const nlohmann::json& volumes = member(compose, "volumes");
    VolumeList list;
    auto addOnce = [](std::vector<std::string>& names, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    };
    if (!services.is_object()) {
        return list;
    }
    for (const auto& [service, definition] : services.items()) {
        if (protectedServices.count(service)) {
            continue;
        }
        const nlohmann::json& image = member(definition, "image");
        if (image.is_string() && releaseImages.count(image.get<std::string>())) {
            continue;
        }
        const nlohmann::json& mounts = member(definition, "volumes");
        if (!mounts.is_array()) {
            continue;
        }
        for (const auto& mount : mounts) {
            const nlohmann::json& type = member(mount, "type");
            const nlohmann::json& source = member(mount, "source");
            if (!type.is_string() || type.get<std::string>() != "volume" || !source.is_string()) {
                continue;
            }
            const std::string from = source.get<std::string>();
            const nlohmann::json& named = member(member(volumes, from.c_str()), "name");
            const std::string name = named.is_string() ? named.get<std::string>() : "vesk_" + from;
            addOnce(isPlainVolumeName(name) ? list.names : list.skipped, name);
        }
    }
    return list;
}

// psql on the server's own database, so that the stack's database can be made, renamed and
// dropped while nothing is connected to it. Every statement stops the run when it fails.
Command serverSql(const Stack& stack, std::vector<std::string> statements, double timeout,
                  bool oneTransaction = false) {
    std::vector<std::string> arguments{"exec", "-T", "postgres", "psql", "-U", "vesk",
                                       "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-tA"};
    if (oneTransaction) {
        arguments.push_back("--single-transaction");
    }
    for (auto& statement : statements) {
        arguments.push_back("-c");
        arguments.push_back(std::move(statement));
    }
    return stack.compose(std::move(arguments), std::nullopt, timeout);
}

using Text::joined;

} // namespace

std::string StackUpdater::stamp(double time) {
    // Years 1 to 9999 keep the stamp at its fixed width, so that name order stays time order.
    constexpr double earliest = -62135596800.0; // 0001-01-01T00:00:00Z
    constexpr double latest = 253402300799.0;   // 9999-12-31T23:59:59Z
    const double seconds = std::isfinite(time) ? std::clamp(std::floor(time), earliest, latest) : 0;
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::gmtime_r(&whole, &parts) == nullptr) {
        return "19700101-000000";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::vector<fs::path> StackUpdater::backups() const {
    const fs::path folder = paths.backups();
    auto names = entryNames(folder);
    std::vector<fs::path> entries;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        entries.push_back(folder / *it);
    }
    return entries;
}

void StackUpdater::prune(int keep) const {
    pruneFolder(paths.backups(), keep);
}

StackUpdater::BackupResult StackUpdater::backup(const std::string& level) const {
    const fs::path folder = paths.backups();
    try {
        Files::makeFolders(folder, 0700);
    } catch (const std::exception&) {
        // The copy into it fails and says so.
    }
    ::chmod(folder.c_str(), 0700);
    removeLeftovers(folder);

    const std::string name = stamp(clock.now()) + "-" + level;
    const Stack stack(paths);
    const auto failure = [](std::string problem) {
        return BackupResult{.location = std::nullopt, .problem = std::move(problem)};
    };
    // The database is backed up unless the compose file in use shows a stack without one.
    const auto compose = appliedJSON();
    const bool volumesOnly = compose && !member(*compose, "services").contains("postgres");

    if (!volumesOnly) {
        const fs::path entry = folder / (name + ".dump");
        const fs::path partial = folder / partialName(entry.filename().string());
        const CommandResult dump = runner.run(
            stack.compose({"exec", "-T", "postgres", "pg_dump", "-U", "vesk", "-d", "vesk", "-Fc",
                           "-f", backupDump},
                          std::nullopt, 3600));
        if (!dump.ok()) {
            return failure("pg_dump failed: " + Text::lastCharacters(whatItSaid(dump), 300));
        }
        const CommandResult copy = runner.run(stack.compose(
            {"cp", std::string("postgres:") + backupDump, localPath(partial)}, std::nullopt, 3600));
        runner.run(stack.compose({"exec", "-T", "postgres", "rm", "-f", backupDump}, std::nullopt,
                                 60));
        std::error_code error;
        if (!copy.ok() || !fs::is_regular_file(fs::symlink_status(partial, error))) {
            removeQuietly(partial);
            return failure("the dump could not be copied to this Mac: " +
                           (copy.ok() ? std::string("no file arrived")
                                      : Text::lastCharacters(whatItSaid(copy), 300)));
        }
        ::chmod(partial.c_str(), 0600);
        flush(partial);
        if (auto problem = putInPlace(partial, entry); !problem.empty()) {
            return failure(problem);
        }
        pruneFolder(folder, keptAfterBackup, entry.filename().string());
        say(log, "Saved Vesk's database to " + entry.string());
        return {.location = entry, .problem = {}};
    }

    const std::optional<StackRelease> release = store.current();
    const VolumeList volumes = dataVolumes(*compose, release);
    std::string image;
    if (release) {
        if (auto base = release->images.find("base"); base != release->images.end()) {
            image = base->second;
        }
    }
    const fs::path entry = folder / name;
    const fs::path partial = folder / partialName(name);
    removeQuietly(partial);
    try {
        Files::makeFolders(partial, 0700);
    } catch (const std::exception&) {
        // The copy into it fails and says so.
    }

    const CommandResult stop = runner.run(stack.stop());
    if (!stop.ok()) {
        // Volumes copied from a running stack could be caught half written.
        removeQuietly(partial);
        runner.run(stack.up());
        return failure("the stack could not be stopped first: " +
                       Text::lastCharacters(whatItSaid(stop), 300));
    }
    std::vector<std::string> order = volumes.names;
    std::sort(order.begin(), order.end());
    std::string problem;
    for (const auto& volume : order) {
        const std::string box = "vesk-backup-" + volume;
        runner.run(stack.docker({"rm", "-f", box}, 30));
        CommandResult result = runner.run(stack.docker(
            {"create", "--name", box, "--network", "none", "--mount",
             "type=volume,source=" + volume + ",target=/v,readonly", image, "true"},
            60));
        if (result.ok()) {
            result = runner.run(
                stack.docker({"cp", box + ":/v", localPath(partial / volume)}, 3600));
        }
        runner.run(stack.docker({"rm", "-f", box}, 30));
        if (!result.ok()) {
            problem = "the volume " + volume + " could not be copied: " +
                      Text::lastCharacters(whatItSaid(result), 200);
            break;
        }
    }
    runner.run(stack.up());
    if (!problem.empty()) {
        removeQuietly(partial);
        return failure(problem);
    }
    if (auto notPlaced = putInPlace(partial, entry); !notPlaced.empty()) {
        return failure(notPlaced);
    }
    pruneFolder(folder, keptAfterBackup, name);
    std::string saved = "Saved Vesk's data volumes (" + joined(volumes.names, ", ") + ") to " +
                        entry.string();
    std::string leftOut;
    if (!volumes.skipped.empty()) {
        leftOut = "Left out of the backup, as they are not plain Docker volume names: " +
                  joined(volumes.skipped, ", ") + ".";
        saved += ". " + leftOut;
    }
    say(log, saved);
    return {.location = entry, .problem = leftOut};
}

StackUpdater::RestoreCommands StackUpdater::restoreCommands(const fs::path& backup) const {
    const Stack stack(paths);
    // Compose refuses to stop a service its file does not have, and then stops none: only those
    // of the three that the compose file in use has are named (all three when it cannot tell).
    std::vector<std::string> stop{"stop"};
    const auto compose = appliedJSON();
    const nlohmann::json services = compose ? member(*compose, "services") : nlohmann::json();
    for (const char* service : {"core", "worker", "guard"}) {
        if (!services.is_object() || services.contains(service)) {
            stop.push_back(service);
        }
    }
    if (stop.size() == 1) {
        stop = {"stop", "core", "worker", "guard"};
    }
    const std::string live = liveDatabase;
    const std::string restoring = restoringDatabase;
    const std::string replaced = replacedDatabase;
    return {
        .stop = stack.compose(std::move(stop), std::nullopt, 300),
        .look = serverSql(stack,
                          {"SELECT datname FROM pg_database WHERE datname IN ('" + live + "', '" +
                           replaced + "') ORDER BY datname"},
                          60),
        .renameBack = serverSql(stack, {"ALTER DATABASE " + replaced + " RENAME TO " + live}, 60),
        .dropReplaced = serverSql(stack, {"DROP DATABASE IF EXISTS " + replaced}, 300),
        .copy = stack.compose({"cp", localPath(backup), std::string("postgres:") + restoreDump},
                              std::nullopt, 3600),
        // From template0: nothing but what the dump holds ends up in it.
        .makeEmpty = serverSql(stack,
                               {"DROP DATABASE IF EXISTS " + restoring,
                                "CREATE DATABASE " + restoring + " TEMPLATE template0"},
                               300),
        // One transaction: a dump that fails part way leaves no half-filled database to swap in.
        .load = stack.compose({"exec", "-T", "postgres", "pg_restore", "-U", "vesk", "-d", restoring,
                               "--clean", "--if-exists", "--no-owner", "--single-transaction",
                               restoreDump},
                              std::nullopt, 3600),
        .dropRestoring = serverSql(stack, {"DROP DATABASE IF EXISTS " + restoring}, 300),
        // Both renames or neither: the live name is never without a database.
        .swap = serverSql(stack,
                          {"ALTER DATABASE " + live + " RENAME TO " + replaced,
                           "ALTER DATABASE " + restoring + " RENAME TO " + live},
                          60, true),
        .clean = stack.compose({"exec", "-T", "postgres", "rm", "-f", restoreDump}, std::nullopt, 60),
        .start = stack.up(),
    };
}

StackUpdater::RestoreResult StackUpdater::restore(const fs::path& backup) const {
    const std::string file = backup.filename().string();
    std::error_code error;
    if (backup.extension() != ".dump" || !fs::is_regular_file(backup, error)) {
        return {.restored = false, .sentence = "That is not a database backup of this Mac's: " + file};
    }
    const RestoreCommands commands = restoreCommands(backup);
    const auto run = [&](const Command& command) {
        say(log, "Restoring " + file + ": " + command.description());
        return runner.run(command);
    };
    // The stack starts again whatever happened; a failure says why and changes no data.
    const auto failed = [&](const CommandResult& result) {
        runner.run(commands.start);
        return RestoreResult{.restored = false,
                             .sentence = "The backup could not be put back: " +
                                         Text::lastCharacters(whatItSaid(result), 300)};
    };

    run(commands.stop);

    // What an earlier restore that was cut short left behind. A replaced database beside a live
    // one is the old database of a swap that was done, and goes. The swap renames both at once,
    // so a replaced database without a live one was moved by something else: it takes the live
    // name back rather than be lost or swapped with.
    const CommandResult look = run(commands.look);
    if (!look.ok()) {
        return failed(look);
    }
    bool hasLive = false;
    bool hasReplaced = false;
    for (const auto& line : Text::lines(look.output)) {
        const std::string name = Text::trim(line);
        hasLive = hasLive || name == liveDatabase;
        hasReplaced = hasReplaced || name == replacedDatabase;
    }
    if (hasReplaced) {
        const CommandResult tidied = run(hasLive ? commands.dropReplaced : commands.renameBack);
        if (!tidied.ok()) {
            return failed(tidied);
        }
    }

    if (const CommandResult copy = run(commands.copy); !copy.ok()) {
        return failed(copy);
    }
    for (const Command* step : {&commands.makeEmpty, &commands.load, &commands.swap}) {
        if (const CommandResult result = run(*step); !result.ok()) {
            run(commands.dropRestoring);
            return failed(result);
        }
    }
    // The backup is in place. A replaced database that cannot be dropped now is dropped by the
    // next restore.
    run(commands.dropReplaced);
    run(commands.clean);
    if (const CommandResult started = run(commands.start); !started.ok()) {
        return {.restored = true,
                .sentence = "Put back " + file + ", but Vesk did not start again: " +
                            Text::lastCharacters(whatItSaid(started), 300)};
    }
    return {.restored = true, .sentence = "Put back " + file + "; Vesk starts again on it."};
}

} // namespace vesk

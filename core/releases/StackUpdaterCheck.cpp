// The release's own check: run in throw-away containers on an internal network against a
// throw-away database, and its verdict read from the check program's last report line.

#include "core/releases/StackUpdater.h"
#include "core/releases/UpdaterWords.h"

#include "core/foundation/Json.h"
#include "core/foundation/Text.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace vesk {

namespace {

using updaterWords::said;
using updaterWords::wholeMinutes;

// The space at the end belongs to the prefix: what follows it on the line is parsed as JSON.
constexpr std::string_view reportPrefix = "VESK-CHECK ";
// Created at the start of a guarded check and removed by its clean-up, so no installed core is
// carried from one check to the next.
constexpr const char* guardVolume = "vesk-check-guard";
// The database container, the check program and the readiness test all use this user and database
// name, so they have to agree.
constexpr const char* databaseUser = "vesk";
constexpr const char* databaseName = "vesk";
// The throw-away database's password: new for every run, from the secure random source.
constexpr std::size_t passwordBytes = 16;
// Counts tries, not seconds. With a pause of 1 second after each failed try the wait is at least
// 90 seconds. As one try may itself take up to 20 seconds, it can reach 90 × 21 = 1890 seconds.
constexpr int readinessTries = 90;

// This text and the next begin with "the check: ", so that StackUpdater::plain shortens them to
// "the check" like any other failed entry.
const char* const noVerdict = "the check: it stopped before it could say how it went";
const char* const notPassed = "the check: it did not pass";
const char* const databaseDidNotStart = "the throwaway database did not start";

// A name the release does not list gives an empty string, not an exception, so building the
// commands does not fail on it.
std::string image(const StackRelease& release, const std::string& name) {
    auto found = release.images.find(name);
    return found == release.images.end() ? std::string() : found->second;
}

// The throw-away database: data only in memory, reachable only on the check network.
Command databaseStart(const Stack& stack, const StackRelease& release,
                      const std::string& password) {
    // The image has to come last, because docker hands everything after it to the container. With
    // "-d" the command returns once the container is started, not once the database answers, which
    // is why check() asks for readiness afterwards.
    return stack.docker({"run",
                         "-d",
                         "--name",
                         StackUpdater::checkDatabase,
                         "--network",
                         StackUpdater::checkNetwork,
                         "--tmpfs",
                         "/var/lib/postgresql:rw,size=2g",
                         "--shm-size",
                         "256m",
                         "-e",
                         std::string("POSTGRES_USER=") + databaseUser,
                         "-e",
                         std::string("POSTGRES_DB=") + databaseName,
                         "-e",
                         "POSTGRES_PASSWORD=" + password,
                         image(release, "postgres")},
                        120);
}

// The check box up to its mounts: no automatic removal (the clean-up removes it with the
// database), an unprivileged user, a read-only root, no capabilities, only the check network.
std::vector<std::string> checkBoxArguments(const std::string& password) {
    // Holds options only and no image, so that callers can still add mounts before they end the
    // list with the entry point and the image. The database is reached by its container name,
    // which Docker resolves on a network made by the user. With a read-only root, the /tmp in
    // memory is the place the program can write to.
    return {"run",
            "--name",
            StackUpdater::checkBox,
            "--network",
            StackUpdater::checkNetwork,
            "--user",
            "10001:10001",
            "--read-only",
            "--tmpfs",
            "/tmp:rw,exec,size=1g",
            "--shm-size",
            "512m",
            "--cap-drop",
            "ALL",
            "--security-opt",
            "no-new-privileges:true",
            "-e",
            std::string("VESK_DB_HOST=") + StackUpdater::checkDatabase,
            "-e",
            std::string("VESK_DB_USER=") + databaseUser,
            "-e",
            std::string("VESK_DB_NAME=") + databaseName,
            "-e",
            "VESK_DB_PASSWORD=" + password};
}

// A volume is named only when it is known to exist: docker creates a missing named volume on "-v",
// and the check would then leave an empty code volume behind. Both are mounted read-only, so a
// check cannot change the install's code.
void addMounts(std::vector<std::string>& run, bool hasCode, bool hasExtra) {
    if (hasCode) {
        run.insert(run.end(), {"-v", std::string(StackUpdater::codeVolume) + ":/code:ro"});
    }
    if (hasExtra) {
        run.insert(run.end(), {"-v", std::string(StackUpdater::extraVolume) + ":/extra:ro"});
    }
}

// "passed" as a whole number: an integer as it is, a float without its fraction, else 0.
std::int64_t wholeNumber(const nlohmann::json& object) {
    auto found = object.find("passed");
    if (found == object.end()) {
        return 0;
    }
    // The JSON library calls unsigned numbers integers too, so they are left to the next branch.
    // Its parser stores a plain 12 as unsigned, so the usual count goes that way, and this one
    // takes negative numbers.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        return found->get<std::int64_t>();
    }
    if (found->is_number_unsigned()) {
        // A value above the largest signed number is held at that number, as a plain cast could
        // turn it negative.
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(value);
    }
    if (found->is_number_float()) {
        // Cuts towards zero, so 12.9 gives 12. The bounds below lie just inside the signed 64-bit
        // range, because converting a float outside it is undefined; 1e30 therefore gives 0.
        const double value = std::trunc(found->get<double>());
        // Beyond what a whole number can hold, the report is not believed.
        if (std::isfinite(value) && value >= -9.2e18 && value <= 9.2e18) {
            return static_cast<std::int64_t>(value);
        }
    }
    return 0;
}

// "<name>: <why>" per failed check; none unless "failed" is an array of objects only.
std::vector<std::string> failures(const nlohmann::json& object) {
    std::vector<std::string> found;
    auto failed = object.find("failed");
    if (failed == object.end() || !failed->is_array()) {
        return found;
    }
    // All entries are looked at before any is used: a single one that is not an object empties the
    // whole list, so no partial list is returned.
    for (const auto& entry : *failed) {
        if (!entry.is_object()) {
            return {};
        }
    }
    for (const auto& entry : *failed) {
        auto name = entry.find("name");
        auto why = entry.find("why");
        // An entry with name "db" and why "no answer" becomes "db: no answer"; one with neither
        // becomes "a check: ". The ": " is always there because StackUpdater::plain cuts the name
        // off at it.
        found.push_back((name != entry.end() && name->is_string() ? name->get<std::string>()
                                                                   : std::string("a check")) +
                        ": " +
                        (why != entry.end() && why->is_string() ? why->get<std::string>()
                                                                 : std::string()));
    }
    return found;
}

// For trouble before the check program has run. `ran` being false is what keeps apply from marking
// the release failed.
BaseCheckResult didNotRun(std::string why) {
    return BaseCheckResult{.ran = false, .passed = false, .failed = {std::move(why)},
                           .passedCount = 0};
}

} // namespace

// Turns the program's output and exit status into a verdict. Output without a readable report is a
// check that ran and did not pass, not one that could not run.
BaseCheckResult BaseCheckResult::parse(std::string_view output, int exitStatus) {
    const std::string text = Text::decodeUtf8(std::string(output));
    std::optional<std::string> report;
    // Each match replaces the one before, so the last report line counts. The prefix must stand at
    // the very start of a line.
    for (auto& line : Text::split(text, '\n')) {
        if (Text::startsWith(line, reportPrefix)) {
            report = line.substr(reportPrefix.size());
        }
    }
    std::optional<nlohmann::json> verdict = report ? parseJson(*report) : std::nullopt;
    // Valid JSON that is not an object, such as a list, is treated like no report at all. The end
    // of the output goes into the reason, since that is where a program that broke off tends to
    // say why.
    if (!verdict || !verdict->is_object()) {
        const std::string trimmed = Text::trim(text);
        return BaseCheckResult{
            .ran = true,
            .passed = false,
            .failed = {trimmed.empty() ? std::string(noVerdict)
                                       : std::string(noVerdict) + " (" +
                                             Text::lastCharacters(trimmed, 300) + ")"},
            .passedCount = 0};
    }
    auto ok = verdict->find("ok");
    std::vector<std::string> failed = failures(*verdict);
    // The report and the exit status must agree. A report with "ok" true and no failures still
    // does not pass when the program exited with 1.
    const bool passed =
        ok != verdict->end() && ok->is_boolean() && ok->get<bool>() && failed.empty() &&
        exitStatus == 0;
    // Gives a failed check at least one reason. In the example of exit status 1 the list would
    // otherwise be empty.
    if (!passed && failed.empty()) {
        failed.push_back(notPassed);
    }
    return BaseCheckResult{.ran = true,
                           .passed = passed,
                           .failed = passed ? std::vector<std::string>{} : std::move(failed),
                           .passedCount = wholeNumber(*verdict)};
}

StackUpdater::CheckCommands StackUpdater::checkCommands(const StackRelease& release, bool hasCode,
                                                        bool hasExtra,
                                                        const std::string& databasePassword) const {
    const Stack stack(paths);
    std::vector<std::string> run = checkBoxArguments(databasePassword);
    addMounts(run, hasCode, hasExtra);
    // Comes after the mounts, because the image ends docker's own options. The entry point
    // replaces the program the image would start by itself.
    run.insert(run.end(), {"--entrypoint", "/usr/local/bin/vesk-check", image(release, "code")});
    // The order matters. The network has to exist before the database joins it, and in the
    // clean-up the containers go first, because Docker does not remove a network that containers
    // are still attached to. "--internal" gives the network no way to the outside.
    return CheckCommands{
        .start = {stack.docker({"network", "create", "--internal", checkNetwork}, 30),
                  databaseStart(stack, release, databasePassword)},
        .run = stack.docker(std::move(run), checkTimeout),
        .cleanup = {stack.docker({"rm", "-f", checkBox, checkDatabase}, 60),
                    stack.docker({"network", "rm", checkNetwork}, 30)},
    };
}

StackUpdater::CheckCommands
StackUpdater::guardedCheckCommands(const StackRelease& release, bool hasCode, bool hasExtra,
                                   const std::string& databasePassword) const {
    const Stack stack(paths);
    // The protected core is installed into a volume of its own by a box without network and
    // with only the capabilities that takes; the check box sees it read-only.
    std::vector<std::string> run = checkBoxArguments(databasePassword);
    // Read-only here, while the installing box below mounts the same volume writable. The check
    // program can use the protected core but not change it.
    run.insert(run.end(), {"-v", std::string(guardVolume) + ":/opt/vesk-guard:ro"});
    addMounts(run, hasCode, hasExtra);
    // The check program comes out of the mounted volume and runs in the base image, whereas the
    // plain check takes both from the code image.
    run.insert(run.end(),
               {"--entrypoint", "/opt/vesk-guard/bin/vesk-check", image(release, "base")});
    // The installing box runs in the foreground, so the start list goes on only when it has ended,
    // and its exit status tells whether the core is in the volume. In the clean-up the volume goes
    // after the check box, as Docker does not remove a volume that a container still uses.
    return CheckCommands{
        .start = {stack.docker({"network", "create", "--internal", checkNetwork}, 30),
                  databaseStart(stack, release, databasePassword),
                  stack.docker({"volume", "create", guardVolume}, 30),
                  stack.docker({"run",
                                "--rm",
                                "--user",
                                "0:0",
                                "--network",
                                "none",
                                "--cap-drop",
                                "ALL",
                                "--cap-add",
                                "CHOWN",
                                "--cap-add",
                                "DAC_OVERRIDE",
                                "--cap-add",
                                "FOWNER",
                                "-v",
                                std::string(guardVolume) + ":/out",
                                "--entrypoint",
                                "/opt/vesk-guard/bin/vesk-guard-install",
                                image(release, "guard"),
                                "/out"},
                               300)},
        .run = stack.docker(std::move(run), checkTimeout),
        .cleanup = {stack.docker({"rm", "-f", checkBox, checkDatabase}, 60),
                    stack.docker({"network", "rm", checkNetwork}, 30),
                    stack.docker({"volume", "rm", guardVolume}, 30)},
    };
}

// "docker volume inspect" exits with a failure when there is no such volume, so the exit status is
// the answer. Docker failing to answer at all also reads as no volume.
bool StackUpdater::codeVolumeExists() const {
    return runner.run(Stack(paths).docker({"volume", "inspect", codeVolume}, 30)).ok();
}

bool StackUpdater::hasOwnCode(const std::string& base) const {
    // Must come before the box below, whose "-v" would otherwise create the volume that is being
    // looked for.
    if (!codeVolumeExists()) {
        return false;
    }
    // The exit status of the shell test is passed on by docker. A box that cannot start therefore
    // also counts as no own code, and the check then runs with the code in the release.
    return runner
        .run(Stack(paths).docker({"run", "--rm", "--network", "none", "-v",
                                  std::string(codeVolume) + ":/code:ro", "--entrypoint", "sh",
                                  base, "-c", holdsCodeTest},
                                 300))
        .ok();
}

// Collects what the commands depend on, clears leftovers, starts the network and database, waits
// until the database answers, runs the check program and clears up again. The container, network
// and volume names are fixed, so two checks at the same time would remove each other's parts; the
// change lock held by the caller prevents that.
BaseCheckResult StackUpdater::check(const StackRelease& release) const {
    std::string password;
    try {
        password = StackFiles::randomSecret(passwordBytes);
    } catch (const std::exception& error) {
        return didNotRun(error.what());
    }
    const Stack stack(paths);
    const bool hasCode = hasOwnCode(image(release, "base"));
    const bool hasExtra = runner.run(stack.docker({"volume", "inspect", extraVolume}, 30)).ok();
    const CheckCommands commands =
        release.isGuarded() ? guardedCheckCommands(release, hasCode, hasExtra, password)
                            : checkCommands(release, hasCode, hasExtra, password);
    // Results are ignored on purpose: before a first check there is nothing to remove and these
    // commands fail. The first call is still needed, as docker refuses to start a container under
    // a name that is taken.
    const auto cleanUp = [&] {
        for (const auto& command : commands.cleanup) {
            runner.run(command);
        }
    };

    // Whatever an earlier check left behind (a stopped process) goes first.
    cleanUp();
    // Wrapped in a function that is called at once, so that each early return inside it still
    // reaches the second clean-up.
    const BaseCheckResult result = [&] {
        for (const auto& command : commands.start) {
            const CommandResult started = runner.run(command);
            // The first failed step ends the start, since the later ones build on it. Its own
            // words become the reason.
            if (!started.ok()) {
                return didNotRun(said(started));
            }
        }
        // Runs inside the database container, so no port has to be opened to the host.
        const Command ready = stack.docker(
            {"exec", checkDatabase, "pg_isready", "-U", databaseUser, "-d", databaseName}, 20);
        bool answered = false;
        for (int tries = 0; tries < readinessTries && !answered; ++tries) {
            answered = runner.run(ready).ok();
            if (!answered) {
                clock.sleep(1);
            }
        }
        if (!answered) {
            return didNotRun(databaseDidNotStart);
        }
        // Calling an empty std::function would throw, and the updater's operations must not.
        if (log) {
            log(hasCode ? "Checking " + release.name() + " with this Vesk's own code"
                        : "Checking " + release.name() +
                              " with this Vesk's release's code (its code volume is not made yet)");
        }
        const CommandResult ran = runner.run(commands.run);
        // Running out of time counts as a check that ran and failed, so apply marks the release
        // failed. With the default limit of 1800 seconds the reason says 30 minutes.
        if (ran.timedOut) {
            return BaseCheckResult{.ran = true,
                                   .passed = false,
                                   .failed = {"the check: it took longer than " +
                                              wholeMinutes(checkTimeout) + " minutes"},
                                   .passedCount = 0};
        }
        // The line break between the two streams lets a report at the start of the error stream
        // begin a line of its own, even when the normal output does not end with one. If both hold
        // a report, the one in the error stream is later and counts.
        return BaseCheckResult::parse(ran.output + "\n" + ran.error, ran.status);
    }();
    cleanUp();
    return result;
}

} // namespace vesk

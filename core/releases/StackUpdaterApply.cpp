// Putting a newer release in place, waiting for the stack to be healthy, and going back by hand.

#include "core/releases/StackUpdater.h"
#include "core/releases/UpdaterWords.h"

#include "core/foundation/Files.h"
#include "core/foundation/Text.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <system_error>

namespace vesk {

namespace {

using updaterWords::say;
using updaterWords::said;
using updaterWords::nextComposeFile;
using updaterWords::firstCharacters;
using updaterWords::joined;
using updaterWords::wholeMinutes;
using updaterWords::capitalised;

const char* const nothingToGoBackTo = "There is no earlier Vesk to go back to.";

// These limits shorten only the log lines. The returned outcomes carry the whole text of a failed
// pull or check.
constexpr std::size_t pullTail = 400;
constexpr std::size_t checkTail = 300;
constexpr std::size_t failuresHead = 1500;

// Removes compose.next.yml whatever way the apply ends; a failed removal is ignored.
struct NextComposeRemoval {
    std::filesystem::path file;
    // The overload that takes an error code is used because an exception leaving a destructor
    // would end the program. A file that is already gone is no error here.
    ~NextComposeRemoval() {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
};

} // namespace

// Works in stages: pull and check first, then the switch of the stack file, then the health wait.
// Until the switch the stack in use keeps its own compose.yml, so the early returns have nothing
// to undo. A release is marked failed only when its check gave a bad verdict or the stack did not
// come up healthy. A failed write or pull, or a check that could not run, leaves it unmarked.
StackUpdater::Outcome StackUpdater::apply(const std::string& document, const StackRelease& release,
                                          const StackRelease& over) const {
    if (release.isGuarded()) {
        // The plain steps write only compose.yml; a release with a protected core also needs its
        // release values and its stack choice.
        return applyGuarded(document, release, over);
    }
    const std::string version = std::to_string(release.version);
    say(log, "Updating Vesk to " + release.name() + " (release " + version + ") from " +
                 over.name());

    const Stack stack(paths);
    const auto next = nextComposeFile(paths);
    // An apply that was stopped part-way leaves its compose.next.yml behind: it goes before this
    // apply writes its own, so that nothing pulls with a file of another release.
    {
        std::error_code error;
        // The status of the entry itself is read, without following a link, so a link whose target
        // is gone is found and removed too. A folder of that name is left alone.
        const auto left = std::filesystem::symlink_status(next, error);
        if (std::filesystem::exists(left) && !std::filesystem::is_directory(left) &&
            std::filesystem::remove(next, error)) {
            say(log, "Updating Vesk: the compose.next.yml of an update that was stopped part-way "
                     "was removed");
        }
    }
    // Stands before the first write, so that each return below removes the file, also one after a
    // half-finished preparation. It lives to the end of the method and therefore through both
    // health waits.
    const NextComposeRemoval removal{next};
    try {
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(next, release.compose, 0600);
    } catch (const std::exception& error) {
        return Outcome::NotDownloaded{release.version, error.what()};
    }

    // Pulls with compose.next.yml, not the stack file, so that the file in use still describes the
    // running release while the images arrive.
    const auto pulled = stack.pullDroppingStaleSignIn(
        stack.compose({"pull", "--quiet"}, next, 1800),
        [this](const Command& command) { return runner.run(command); }, imagesArePublic,
        [this](const std::string& line) { say(log, line); });
    if (!pulled.result.ok()) {
        const std::string text = said(pulled.result);
        say(log, "Updating Vesk: the new images could not be downloaded (" +
                     Text::lastCharacters(text, pullTail) + "); nothing changed");
        return Outcome::NotDownloaded{release.version, text};
    }

    const BaseCheckResult checked = check(release);
    // A check that could not run says nothing about the release, so it is not marked failed. Only
    // a verdict against it, handled next, does that.
    if (!checked.ran) {
        const std::string text = joined(checked.failed, "; ");
        say(log, "Updating Vesk: the check of " + release.name() + " could not run (" +
                     Text::lastCharacters(text, checkTail) + "); nothing changed");
        return Outcome::NotChecked{release.version, text};
    }
    if (!checked.passed) {
        // A mark that cannot be written does not change the outcome: the release is still not
        // taken in this run.
        try {
            store.markFailed(release.version);
        } catch (const std::exception&) {
        }
        say(log, "Updating Vesk: " + release.name() + " did not pass this Vesk's own checks; " +
                     "staying on " + over.name() + ". Failed: " +
                     firstCharacters(joined(checked.failed, " | "), failuresHead));
        return Outcome::CheckFailed{release.version, checked.failed};
    }
    say(log, "Updating Vesk: " + release.name() + " passed this Vesk's own checks (" +
                 std::to_string(checked.passedCount) + " checks)");

    // From here on the stack file names the new release, and each later failure has to go through
    // the way back at the end.
    try {
        Files::writeAtomically(paths.stackFile(), release.compose, 0600);
    } catch (const std::exception& error) {
        return Outcome::NotDownloaded{release.version, error.what()};
    }
    // A failed "up" counts as a stack that did not come up, whatever the looks say: the containers
    // of the release before may still be running, healthy, on the new compose file.
    const CommandResult up = runner.run(stack.up());
    // The wait is skipped when "up" failed, so going back starts at once and not after up to
    // healthTimeout seconds.
    if (up.ok() && waitHealthy()) {
        try {
            store.makeCurrent(document);
        } catch (const std::exception& error) {
            // The stack runs the new release either way; the release store still names the one
            // before, so the next update check offers this release again.
            say(log, "Updating Vesk: " + release.name() +
                         " runs, but it could not be recorded as the release in use (" +
                         error.what() + ")");
        }
        say(log, "Updated Vesk to " + release.name() + " (release " + version +
                     "): every part is healthy");
        return Outcome::Updated{.from = over.version, .to = release.version};
    }

    // The mark is set before the way back, which can last another full health wait. If the work
    // stops in between, the failure is already on record.
    try {
        store.markFailed(release.version);
    } catch (const std::exception&) {
    }
    if (up.ok()) {
        say(log, release.name() + " did not come up healthy in " + wholeMinutes(healthTimeout) +
                     " minutes; going back to " + over.name());
    } else {
        const std::string text = said(up);
        say(log, "Updating Vesk: " + release.name() + " could not be started" +
                     (text.empty() ? "" : " (" + Text::lastCharacters(text, pullTail) + ")") +
                     "; going back to " + over.name());
    }
    try {
        Files::writeAtomically(paths.stackFile(), over.compose, 0600);
    } catch (const std::exception&) {
    }
    // This wait gets a deadline of its own. With the default of 600 seconds, the two waits of one
    // failed update can take about 1200 seconds together.
    const bool healthyAgain = runner.run(stack.up()).ok() && waitHealthy();
    say(log, "Back on " + over.name() +
                 (healthyAgain ? ": every part is healthy" : ": not every part is healthy"));
    return Outcome::RolledBack{
        .failed = release.version, .back = over.version, .healthyAgain = healthyAgain};
}

// Looks first and checks the time afterwards, so there is at least one look even with a
// healthTimeout of 0. With the defaults and commands that take no time, the looks fall at 0, 10,
// 20 and so on up to 600 seconds, and the one at 600 is the last.
bool StackUpdater::waitHealthy() const {
    const Stack stack(paths);
    const double deadline = clock.now() + healthTimeout;
    const auto& oneShots = StackFiles::oneShots();
    while (true) {
        const auto services = ServiceState::parseList(runner.run(stack.ps()).output);
        if (allHealthy(services, StackFiles::expected(paths))) {
            return true;
        }
        // A one-shot service that failed will not run again by itself: no point waiting.
        const bool oneShotFailed = std::any_of(services.begin(), services.end(), [&](auto& s) {
            // A one-shot that exited with 0 has done its work and does not end the wait. Neither
            // does any other service that exited: it may still come back before the deadline.
            return s.state == "exited" && s.exitCode != 0 &&
                   std::find(oneShots.begin(), oneShots.end(), s.service) != oneShots.end();
        });
        if (oneShotFailed || clock.now() >= deadline) {
            return false;
        }
        clock.sleep(lookEvery);
    }
}

bool StackUpdater::allHealthy(const std::vector<ServiceState>& services,
                              const std::vector<std::string>& expected) {
    // Holds pointers into `services`, so it must not outlive this call.
    std::map<std::string, const ServiceState*> byName;
    for (const auto& service : services) {
        byName.emplace(service.service, &service); // the first entry of a name counts
    }
    // An expected service that is missing from the list counts as not healthy, and so does one
    // that runs but reports another health, such as "starting". Listed services that nobody
    // expects are ignored.
    return std::all_of(expected.begin(), expected.end(), [&](const std::string& name) {
        auto found = byName.find(name);
        return found != byName.end() && found->second->state == "running" &&
               found->second->health == "healthy";
    });
}

StackUpdater::Outcome StackUpdater::goBack() const {
    const auto current = store.current();
    const auto previous = store.previous();
    const auto previousData = store.previousData();
    // A store stopped between its two writes holds the running release in both places: going
    // "back" to it would only mark the running release failed.
    if (!current || !previous || !previousData || previous->version == current->version) {
        return Outcome::Refused{nothingToGoBackTo};
    }
    // One release with a protected core at either end is enough, because the steps below write
    // only compose.yml.
    if (current->isGuarded() || previous->isGuarded()) {
        return goBackGuarded(*current, *previous, *previousData);
    }

    // Read once and saved on each way out below. Only the note is changed, so the other fields are
    // written back as they were read.
    UpdateStatus status = store.status();
    say(log, "Going back from " + current->name() + " to " + previous->name() + ", by hand");
    const Stack stack(paths);
    try {
        Files::writeAtomically(paths.stackFile(), previous->compose, 0600);
    } catch (const std::exception& error) {
        store.save(status, log);
        return Outcome::Refused{error.what()};
    }
    // The store is touched only once the earlier release is healthy. Until then it still names the
    // release being left as current, which is the one to return to if this fails.
    if (runner.run(stack.up()).ok() && waitHealthy()) {
        try {
            store.markFailed(current->version);
        } catch (const std::exception&) {
        }
        try {
            store.makeCurrent(*previousData);
        } catch (const std::exception& error) {
            say(log, "Going back: " + previous->name() +
                         " runs, but it could not be recorded as the release in use (" +
                         error.what() + ")");
        }
        status.note = "Went back to " + previous->name() + ". " + capitalised(current->name()) +
                      " is not taken again by itself.";
        say(log, "Back on " + previous->name() + ": every part is healthy");
        store.save(status, log);
        return Outcome::WentBack{
            .from = current->version, .to = previous->version, .healthy = true};
    }

    // The earlier release did not come up, so the release that was running is started again.
    // Neither is marked failed and the store stays as it was.
    try {
        Files::writeAtomically(paths.stackFile(), current->compose, 0600);
    } catch (const std::exception&) {
    }
    const bool healthyAgain = runner.run(stack.up()).ok() && waitHealthy();
    status.note = capitalised(previous->name()) + " did not start healthy, so Vesk stays on " +
                  current->name() +
                  (healthyAgain ? "." : ", which is not healthy either: press Repair.");
    say(log, "Going back did not come up healthy; on " + current->name() +
                 (healthyAgain ? " again: healthy" : " again: not healthy"));
    store.save(status, log);
    // Both versions are the current one because the stack ended where it began. `healthy` is false
    // even when the current release is healthy again, since it tells whether going back worked.
    return Outcome::WentBack{.from = current->version, .to = current->version, .healthy = false};
}

std::string StackUpdater::plain(const std::vector<std::string>& failed) {
    std::vector<std::string> names;
    for (const auto& item : failed) {
        // Keeps the part before the first ": ", the name in a "name: why" entry. Without that
        // separator find gives npos and the whole text stays.
        names.push_back(item.substr(0, item.find(": ")));
    }
    switch (names.size()) {
    case 0:
        return "";
    case 1:
        return names[0] + ".";
    case 2:
        return names[0] + ", and " + names[1] + ".";
    default:
        // Names two and counts the rest: five failures beginning with "login: timeout" and "mail:
        // refused" give "login, mail, and 3 more."
        return names[0] + ", " + names[1] + ", and " + std::to_string(names.size() - 2) +
               " more.";
    }
}

} // namespace vesk

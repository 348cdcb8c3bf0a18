/*
 * Runs the three updater operations that a person can start by hand: look for a release and apply
 * it, apply the person's own change, go back. Each takes the change lock, runs one operation,
 * gives the lock up and only then prints the result. A lock that stays busy ends the command with
 * exitBusy before anything is touched; otherwise the status is exitDone, whatever the outcome
 * says.
 */
#include "hostd/Commands.h"

#include "hostd/ChangeLock.h"
#include "hostd/OutcomeText.h"

#include "core/supervision/DesiredState.h"

namespace vesk::hostd {

namespace {

// The update status's note, read again after the operation, as its own line (empty when empty).
void sayNote(const Hostd& hostd) {
    hostd.out.say(hostd.releaseStore().status().note);
}

} // namespace

int check(Hostd& hostd) {
    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    const DesiredState wish = DesiredState::load(hostd.paths);
    // Both are needed: a Vesk that is not set up, or is set up but wanted stopped, passes false to
    // the updater.
    const bool running = wish.setupDone && wish.want == DesiredState::Want::running;
    const StackUpdater::Outcome outcome = hostd.sup.updater().checkAndApply(running);
    // Given up before printing, so a slow reader of the output does not keep others waiting for
    // the lock.
    lock.release();
    hostd.out.say(printed(outcome));
    sayNote(hostd);
    return exitDone;
}

int apply(Hostd& hostd) {
    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    const std::optional<std::string> said = hostd.sup.updater().applyOwnIfChanged(true);
    lock.release();
    hostd.out.say(said.value_or("Nothing changed."));
    // Read after the operation, so the refusals printed are those stored by then.
    const UpdateStatus status = hostd.releaseStore().status();
    for (const auto& entry : status.refusedStack.value_or(std::vector<std::string>{})) {
        hostd.out.say("  refused: " + entry);
    }
    return exitDone;
}

int back(Hostd& hostd) {
    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    const StackUpdater::Outcome outcome = hostd.sup.updater().goBack();
    lock.release();
    hostd.out.say(printed(outcome));
    sayNote(hostd);
    return exitDone;
}

} // namespace vesk::hostd

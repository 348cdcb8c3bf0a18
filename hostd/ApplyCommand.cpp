/*
 * Forces a re-apply of the own stack file under the change lock, then prints the result and
 * refusals from the status read after release.
 */
#include "hostd/Commands.h"

#include "hostd/ChangeLock.h"

namespace vesk::hostd {

int apply(Hostd& hostd) {
    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    const std::optional<std::string> said = hostd.sup.updater().applyOwnIfChanged(true);
    lock.release();
    hostd.out.say(said.value_or("Nothing changed."));
    const UpdateStatus status = hostd.releaseStore().status();
    // A status without a refused list prints no such lines.
    for (const auto& entry : status.refusedStack.value_or(std::vector<std::string>{})) {
        hostd.out.say("  refused: " + entry);
    }
    return exitDone;
}

} // namespace vesk::hostd

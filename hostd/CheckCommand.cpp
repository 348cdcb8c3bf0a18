#include "hostd/Commands.h"

#include "hostd/ChangeLock.h"
#include "hostd/OutcomeText.h"

#include "core/supervision/DesiredState.h"

namespace vesk::hostd {

int check(Hostd& hostd) {
    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    const DesiredState wish = DesiredState::load(hostd.paths);
    const bool running = wish.setupDone && wish.want == DesiredState::Want::running;
    const StackUpdater::Outcome outcome = hostd.sup.updater().checkAndApply(running);
    lock.release();
    hostd.out.say(printed(outcome));
    // The update status's note, read again after the operation (an empty line when empty).
    hostd.out.say(hostd.releaseStore().status().note);
    return exitDone;
}

} // namespace vesk::hostd

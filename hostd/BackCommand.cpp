#include "hostd/Commands.h"

#include "hostd/ChangeLock.h"
#include "hostd/OutcomeText.h"

namespace vesk::hostd {

int back(Hostd& hostd) {
    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    const StackUpdater::Outcome outcome = hostd.sup.updater().goBack();
    lock.release();
    hostd.out.say(printed(outcome));
    // The update status's note, read again after the operation (an empty line when empty).
    hostd.out.say(hostd.releaseStore().status().note);
    return exitDone;
}

} // namespace vesk::hostd

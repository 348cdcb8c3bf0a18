#include "hostd/WatchCommand.h"

#include "hostd/Commands.h"

#include "core/supervision/Supervisor.h"

#include <cstdlib>
#include <unistd.h>

namespace vesk::hostd {

int watch(Hostd& hostd) {
    // The boot daemon runs as the person who installed it: as root the loop would make root's
    // files in the person's folders and run the tools with root's rights.
    if (::getuid() == 0) {
        hostd.log(refusedAsRoot);
        return exitUsage;
    }
    const double every = watchInterval(std::getenv("VESK_HOSTD_INTERVAL"));
    hostd.sup.watch(every, hostd.sup.updater());
}

} // namespace vesk::hostd

#include "hostd/Commands.h"

#include "hostd/ChangeLock.h"

#include <filesystem>

namespace vesk::hostd {

int backups(Hostd& hostd) {
    const std::vector<std::filesystem::path> list = hostd.sup.updater().backups();
    if (list.empty()) {
        hostd.out.say("no backups yet");
    }
    for (const auto& backup : list) {
        hostd.out.say(backup.string());
    }
    return exitDone;
}

int restore(Hostd& hostd) {
    if (hostd.args.size() != 2) {
        hostd.out.say(restoreUsage);
        return exitUsage;
    }
    // A path as it stands, or a name that `backups` printed.
    const std::string& given = hostd.args[1];
    const std::filesystem::path file =
        given.starts_with("/") ? std::filesystem::path(given) : hostd.paths.backups() / given;

    ChangeLock lock(hostd.paths);
    if (!lock.take(hostd.log)) {
        return exitBusy;
    }
    const StackUpdater::RestoreResult result = hostd.sup.updater().restore(file);
    lock.release();
    hostd.out.say(result.sentence);
    return result.restored ? exitDone : exitFailed;
}

} // namespace vesk::hostd

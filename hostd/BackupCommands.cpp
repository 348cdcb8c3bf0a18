#include "hostd/Commands.h"

#include "hostd/ChangeLock.h"
#include "hostd/OutcomeText.h"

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
    // A refusal names the file as it was given; written raw, a line feed in it would forge a line
    // of its own and an escape sequence would reach the terminal. So it is quoted and escaped as
    // the outcomes of `check` and `back` are.
    std::string sentence = result.sentence;
    const std::string name = file.filename().string();
    if (!result.restored && !name.empty() && sentence.ends_with(name)) {
        sentence.replace(sentence.size() - name.size(), std::string::npos, quotedText(name));
    }
    hostd.out.say(sentence);
    return result.restored ? exitDone : exitFailed;
}

} // namespace vesk::hostd

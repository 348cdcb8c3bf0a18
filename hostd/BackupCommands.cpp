#include "hostd/Commands.h"

#include "hostd/ChangeLock.h"
#include "hostd/OutcomeText.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::hostd {

namespace {

// A file name as the program echoes it: as it stands when it holds nothing to escape, else quoted
// and escaped as the outcomes of `check` and `back` are, so that a line feed in it forges no line
// and an escape sequence never reaches the terminal.
std::string shownName(std::string_view name) {
    std::string quoted = quotedText(name);
    return quoted == "\"" + std::string(name) + "\"" ? std::string(name) : quoted;
}

} // namespace

int backups(Hostd& hostd) {
    const std::vector<std::filesystem::path> list = hostd.sup.updater().backups();
    if (list.empty()) {
        hostd.out.say("no backups yet");
    }
    for (const auto& backup : list) {
        hostd.out.say(shownName(backup.string()));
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
    const std::string putBack = "Put back " + name;
    if (!result.restored && !name.empty() && sentence.ends_with(name)) {
        sentence.replace(sentence.size() - name.size(), std::string::npos, quotedText(name));
    } else if (result.restored && !name.empty() && sentence.starts_with(putBack)) {
        // The success line names the backup too: plainly when it is plain, else escaped.
        sentence.replace(std::string("Put back ").size(), name.size(), shownName(name));
    }
    hostd.out.say(sentence);
    return result.restored ? exitDone : exitFailed;
}

} // namespace vesk::hostd

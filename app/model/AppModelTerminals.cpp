/*
 * Opens a terminal on the Linux machine or inside the core container, once a fresh check says that
 * it is running. Both ways in clear the old note, ask for the current state through runOff() and
 * pass a command to openTerminal(). That method has the command written as a script into a private
 * folder and hands the script to the opener. What goes wrong on the way ends up as text in
 * terminalNote_, including an error the opener reports later.
 */
#include "app/model/AppModel.h"

#include "core/foundation/Files.h"
#include "core/host/MacChip.h"
#include "core/stack/LinuxTerminal.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The person's runtime folder when it is a real folder of theirs, else the support folder.
fs::path terminalFolder(const Paths& paths, const std::optional<fs::path>& runtimeFolder) {
    // A relative path would depend on the current working directory, so it is passed over.
    if (runtimeFolder && runtimeFolder->is_absolute()) {
        struct stat info {};
        // lstat() looks at the entry itself: a link fails the S_ISDIR test even when it leads to a
        // folder of the person's, and the support folder is used. Nothing is created here;
        // readyFolder() does that for either result.
        if (::lstat(runtimeFolder->c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            return *runtimeFolder / "vesk.mac";
        }
    }
    return paths.support() / "terminals";
}

// The scripts set up the tools' environment and run as the person: their folder must be a real
// folder of the person's that nobody else can enter. Made so when missing; anything else found
// there is refused rather than used or repaired. Gives why not, or nothing when ready.
std::optional<std::string> readyFolder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        // ENOENT alone means there is something to create. After other errors, such as a parent
        // that may not be searched, the state of the folder is unknown, so it is refused.
        if (errno != ENOENT) {
            return folder.string() + ": " + std::strerror(errno);
        }
        try {
            Files::makeFolders(folder.parent_path(), 0700);
        } catch (const std::exception& error) {
            return error.what();
        }
        // EEXIST is let through because another process may have made the folder since the first
        // lstat(). Whatever is there now still has to pass the checks below.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return folder.string() + ": " + std::strerror(errno);
        }
        // Read again because the first lstat() failed and left nothing usable in info for those
        // checks.
        if (::lstat(folder.c_str(), &info) != 0) {
            return folder.string() + ": " + std::strerror(errno);
        }
    }
    if (S_ISLNK(info.st_mode)) {
        return folder.string() + " is a link, not a folder.";
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder.string() + " is not a folder.";
    }
    if (info.st_uid != ::geteuid()) {
        return folder.string() + " belongs to another user.";
    }
    // The mode must be exactly 0700. 0750 is refused, and so is 02700, because the mask 07777
    // keeps the setuid, setgid and sticky bits in the comparison.
    if ((info.st_mode & 07777) != 0700) {
        return folder.string() + " is open to other users.";
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<> AppModel::openLinuxTerminal() {
    set(terminalNote_, std::optional<std::string>(), &AppModel::terminalNoteChanged);
    const Paths paths = env_.paths;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    // The lambda holds its own paths and a share in the runner, so both outlast the wait.
    auto statusWork = [paths, runner] { return runner->run(Machine(paths, thisMac()).status()); };
    CommandResult result = co_await runOff(std::move(statusWork));
    if (!Machine::parseStatus(result).running) {
        set(terminalNote_, std::optional<std::string>(LinuxTerminal::notRunning),
            &AppModel::terminalNoteChanged);
        co_return;
    }
    openTerminal(LinuxTerminal::machine(paths), linuxTitle, linuxTitle);
}

QCoro::Task<> AppModel::openContainerTerminal() {
    set(terminalNote_, std::optional<std::string>(), &AppModel::terminalNoteChanged);
    const Paths paths = env_.paths;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();
    auto lookWork = [paths, runner, log] { return Supervisor(paths, *runner, log).look(); };
    Supervisor::Look look = co_await runOff(std::move(lookWork));
    set(snapshot_, look.snapshot, &AppModel::snapshotChanged);
    // Asked after the new look has been stored in snapshot_; keep that order, so that the answer
    // follows the look just taken.
    if (!coreRunning()) {
        set(terminalNote_, std::optional<std::string>(LinuxTerminal::coreNotRunning),
            &AppModel::terminalNoteChanged);
        co_return;
    }
    openTerminal(LinuxTerminal::container(paths, "core"), containerTitle, containerTitle);
}

// Each stage ends with a note when it fails: the folder, the script, a missing opener. The folder
// check and the writing of the script run directly in this call, not through runOff().
void AppModel::openTerminal(const Command& command, const std::string& title,
                            const std::string& name) {
    const fs::path folder = terminalFolder(env_.paths, env_.runtimeFolder);
    std::optional<std::string> problem = readyFolder(folder);
    fs::path script;
    // The script is written only into a folder that passed readyFolder(). An exception from
    // write() joins the same problem text, so one branch below reports both.
    if (!problem) {
        try {
            script = LinuxTerminal::write(command, title, name, folder);
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    if (problem) {
        set(terminalNote_, std::optional<std::string>(terminalNotReady + *problem),
            &AppModel::terminalNoteChanged);
        return;
    }
    if (!env_.terminalOpener) {
        set(terminalNote_,
            std::optional<std::string>(std::string(terminalDidNotOpen) +
                                       "this computer has no terminal program."),
            &AppModel::terminalNoteChanged);
        return;
    }
    // The answer may come on any thread and after this model is gone: it is carried to the main
    // thread and lands only on a model that still exists.
    QPointer<AppModel> self(this);
    env_.terminalOpener->open(script, [self](const std::optional<std::string>& error) {
        if (!error) {
            return;
        }
        // The text is copied into a string of its own, as the error is only a reference and the
        // queued call runs after this callback may have returned.
        std::string note = terminalDidNotOpen + *error;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, note] {
                // Tested inside the queued call, since the model can be destroyed between queuing
                // and running.
                if (self) {
                    self->set(self->terminalNote_, std::optional<std::string>(note),
                              &AppModel::terminalNoteChanged);
                }
            },
            Qt::QueuedConnection);
    });
    append("Opened Terminal: " + title, env_.paths.appLog());
}

void AppModel::clearTerminalNote() {
    set(terminalNote_, std::optional<std::string>(), &AppModel::terminalNoteChanged);
}

} // namespace vesk

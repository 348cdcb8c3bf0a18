// Backups from the app: whether one can be made, the list, Back Up Now and deleting one.
#include "app/model/AppModel.h"
#include "app/model/OperationUpdater.h"

#include <QStandardPaths>
#include <QStringList>

namespace vesk {

namespace {

constexpr const char* backupBusy = "Backing up Vesk";

} // namespace

// Judged from the last stored snapshot alone, with no command run, so an empty snapshot gives
// false. Only the word "unhealthy" counts against a running postgres: one that is still starting,
// or reports no health at all, is enough.
bool AppModel::canSaveBackup() const {
    for (const ServiceState& service : snapshot_.services) {
        if (service.service == "postgres" && service.state == "running" &&
            service.health != "unhealthy") {
            return true;
        }
    }
    return false;
}

// The Documents folder is optional. An empty list, or a first entry that is empty, leaves it
// unset, so DataBackup is handed nothing rather than an empty path.
DataBackup AppModel::dataBackup() const {
    std::optional<std::filesystem::path> documents;
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    if (!folders.isEmpty() && !folders.first().isEmpty()) {
        documents = std::filesystem::path(folders.first().toStdString());
    }
    return DataBackup(env_.paths, documents);
}

QCoro::Task<> AppModel::backUpNow() {
    // Turned away in silence: the line from the last backup stays as it was and backupsChanged_
    // does not move.
    if (busy_ || settingUp_) {
        co_return;
    }
    set(backupLine_, std::optional<std::string>(), &AppModel::backupLineChanged);
    // Starts out as the failure "another change". A body that returns early for want of the lock
    // leaves it untouched, and the code below then reports those words as the reason.
    StackUpdater::BackupResult result{std::nullopt, anotherChange};
    auto body = [this, &result](bool locked) -> QCoro::Task<> {
        // The updater's backup runs commands in the stack on the promise that its caller holds
        // the change lock.
        if (!locked) {
            co_return;
        }
        // The work takes copies of the paths, runner, clock and log instead of reaching through
        // the model while it runs. A call set in updaterCalls_ takes the place of the real
        // updater.
        auto backupWork = [paths = env_.paths, runner = env_.runner, clock = env_.clock,
                           log = appLog(), call = updaterCalls_.backup] {
            if (call) {
                return call(DataBackup::byHandLevel);
            }
            return operationUpdater(paths, *runner, clock->blocking(), log)
                .backup(DataBackup::byHandLevel);
        };
        result = co_await runOff(std::move(backupWork));
    };
    // The body writes to result by reference, so it has to be awaited here, while this coroutine's
    // frame still holds it. An answer of false ends the method with the line cleared and
    // backupsChanged_ unchanged.
    QCoro::Task<bool> ran = operation(backupBusy, std::move(body), false);
    if (!co_await std::move(ran)) {
        co_return;
    }
    if (result.location) {
        set(backupLine_, std::optional<std::string>("Backed up."), &AppModel::backupLineChanged);
        append("Back Up Now: " + result.location->string(), env_.paths.appLog());
    } else {
        // An updater that failed without saying why still reads as a failure.
        const std::string why = result.problem.empty() ? "no backup was written." : result.problem;
        set(backupLine_, std::optional<std::string>("The backup could not be made: " + why),
            &AppModel::backupLineChanged);
        append("Back Up Now failed: " + why, env_.paths.appLog());
    }
    set(backupsChanged_, backupsChanged_ + 1, &AppModel::backupsChangedChanged);
}

void AppModel::deleteBackup(const DataBackup::Item& item) {
    // The error's text is carried out of the catch so that success and failure meet again below,
    // where backupsChanged_ rises in both cases.
    std::optional<std::string> problem;
    try {
        dataBackup().deleteItem(item);
    } catch (const std::exception& error) {
        problem = error.what();
    }
    if (problem) {
        set(backupLine_, std::optional<std::string>("The backup could not be deleted: " + *problem),
            &AppModel::backupLineChanged);
    } else {
        append("Deleted the backup " + item.url.string(), env_.paths.appLog());
    }
    set(backupsChanged_, backupsChanged_ + 1, &AppModel::backupsChangedChanged);
}

} // namespace vesk

// The update check: the pinned tools again when they differ, then a newer release of the stack.
#include "app/model/AppModel.h"

#include "core/releases/OutcomeText.h"
#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseSource.h"
#include "core/releases/ReleaseStore.h"

namespace vesk {

QCoro::Task<> AppModel::checkForUpdates() {
    const Paths paths = env_.paths;
    if (!busy_ && !settingUp_) {
        set(busy_, std::optional<std::string>(updateBusy), &AppModel::busyChanged);
        // Absent when the wait ran out or the lock file cannot be opened: the check then runs
        // without the lock, and must not change the stack under another changer.
        std::unique_ptr<FileLock> lock =
            co_await takeLockOrNil(paths.lockFile(), operationLockTimeout);

        std::vector<ToolDownload> outdated = co_await outdatedToolDownloads();
        if (!outdated.empty()) {
            std::optional<StepState> before;
            if (auto entry = steps_.find(SetupStep::tools); entry != steps_.end()) {
                before = entry->second;
            }
            std::optional<std::string> failure;
            try {
                co_await installTools();
            } catch (const ModelGone&) {
                throw;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            if (failure) {
                // The step would otherwise keep showing a download that has ended.
                if (before) {
                    setStep(SetupStep::tools, *before);
                } else if (steps_.erase(SetupStep::tools) > 0) {
                    Q_EMIT stepsChanged();
                }
                append(std::string(title(SetupStep::tools)) + " failed: " + *failure,
                       paths.appLog());
            }
        }

        // Without the lock a newer release is only verified and recorded as waiting; a later
        // check that holds the lock applies it.
        const bool running =
            lock != nullptr && desired_.setupDone && desired_.want == DesiredState::Want::running;
        std::function<StackUpdater::Outcome(bool)> standIn = updaterStandIn_;
        std::shared_ptr<ProcessRunner> runner = env_.runner;
        std::shared_ptr<ModelClock> clock = env_.clock;
        Log log = appLog();
        auto updateWork = [paths, runner, clock, log, standIn, running] {
            if (standIn) {
                return standIn(running);
            }
            ReleaseStore store{paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                               ReleaseCheck::registries()};
            StackUpdater updater(paths, *runner, std::move(store),
                                 std::make_shared<HTTPReleaseSource>(), log, clock->blocking());
            return updater.checkAndApply(running);
        };
        StackUpdater::Outcome outcome = co_await runOff(std::move(updateWork));
        append(std::string(updateBusy) + ": " + printed(outcome), paths.appLog());
        if (outcome.is<StackUpdater::Outcome::RolledBack>()) {
            watchdog_ = Watchdog();
        }
        if (lock) {
            lock->unlock();
            lock.reset();
        }
        set(busy_, std::optional<std::string>(), &AppModel::busyChanged);
        co_await refresh();
    }
    ReleaseStore store{paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                       ReleaseCheck::registries()};
    set(release_, store.current(), &AppModel::releaseChanged);
    set(previousRelease_, store.previous(), &AppModel::previousReleaseChanged);
    set(updateStatus_, store.status(), &AppModel::updateStatusChanged);
}

} // namespace vesk

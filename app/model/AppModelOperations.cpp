// The frame of the operations that change the machine or the stack, and the operations on the
// whole of an installed Vesk: start, stop, restart, going back and resizing.
#include "app/model/AppModel.h"
#include "app/model/OperationUpdater.h"

#include "core/host/MacChip.h"
#include "core/releases/OutcomeText.h"
#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseStore.h"
#include "core/stack/Stack.h"

namespace vesk {

namespace {

constexpr const char* startBusy = "Starting Vesk";
constexpr const char* stopBusy = "Stopping Vesk";
constexpr const char* goBackBusy = "Going back to the Vesk before";
constexpr const char* resizeBusy = "Resizing the Linux machine";
constexpr const char* machineStart = "Starting the Linux machine";
constexpr const char* machineStop = "Stopping the Linux machine";
constexpr const char* machineResize = "Starting the Linux machine at its new size";
constexpr const char* containersUp = "Starting Vesk's containers";
constexpr const char* containersStop = "Stopping Vesk's containers";
constexpr const char* containersRestart = "Restarting Vesk's containers";

} // namespace

QCoro::Task<bool> AppModel::operation(std::string words,
                                      std::function<QCoro::Task<>(bool locked)> body, bool look) {
    // The test and the assignment run in one turn of the main thread, so of two presses in a row
    // only the first gets past.
    if (busy_ || settingUp_) {
        co_return false;
    }
    set(busy_, std::optional<std::string>(std::move(words)), &AppModel::busyChanged);
    // A lock object that could not get the lock in time holds nothing; the operation then goes
    // ahead without it, and its body learns so.
    QCoro::Task<std::unique_ptr<FileLock>> waiting =
        takeLock(env_.paths.lockFile(), operationLockTimeout);
    std::unique_ptr<FileLock> lock = co_await std::move(waiting);
    const bool locked = lock && lock->lock(0);
    std::exception_ptr failure;
    try {
        co_await body(locked);
    } catch (const ModelGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (lock) {
        lock->unlock();
        lock.reset();
    }
    set(busy_, std::optional<std::string>(), &AppModel::busyChanged);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (look) {
        co_await refresh();
    }
    co_return true;
}

AppModel::OffWork<CommandResult> AppModel::runStep(std::string title, Command command) {
    return runOff([paths = env_.paths, runner = env_.runner, log = appLog(),
                   title = std::move(title), command = std::move(command)] {
        return Supervisor(paths, *runner, log).step(title, command);
    });
}

void AppModel::saveDesired(DesiredState desired) {
    set(desired_, std::move(desired), &AppModel::desiredChanged);
    try {
        desired_.save(env_.paths);
    } catch (const std::exception&) {
        // The daemon keeps following the old file; the model still holds the new wish.
    }
}

void AppModel::readReleaseStore(bool releases) {
    ReleaseStore store{env_.paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                       ReleaseCheck::registries()};
    if (releases) {
        set(release_, store.current(), &AppModel::releaseChanged);
        set(previousRelease_, store.previous(), &AppModel::previousReleaseChanged);
    }
    set(updateStatus_, store.status(), &AppModel::updateStatusChanged);
}

QCoro::Task<> AppModel::start() {
    auto body = [this](bool) -> QCoro::Task<> {
        DesiredState desired = desired_;
        desired.want = DesiredState::Want::running;
        saveDesired(desired);
        const Machine machine(env_.paths, thisMac());
        auto reading = runCommand(machine.status());
        CommandResult status = co_await reading;
        if (!Machine::parseStatus(status).running) {
            auto starting = runStep(machineStart, machine.start());
            co_await starting;
        }
        auto up = runStep(containersUp, Stack(env_.paths).up());
        co_await up;
    };
    QCoro::Task<bool> ran = operation(startBusy, std::move(body));
    co_await std::move(ran);
}

QCoro::Task<> AppModel::stop() {
    auto body = [this](bool) -> QCoro::Task<> {
        DesiredState desired = desired_;
        desired.want = DesiredState::Want::stopped;
        saveDesired(desired);
        auto containers = runStep(containersStop, Stack(env_.paths).stop());
        co_await containers;
        auto machine = runStep(machineStop, Machine(env_.paths, thisMac()).stop());
        co_await machine;
    };
    QCoro::Task<bool> ran = operation(stopBusy, std::move(body));
    co_await std::move(ran);
}

QCoro::Task<> AppModel::restart(std::optional<std::string> service) {
    // The name comes from Compose's list and becomes an argument of its command: anything but a
    // plain service name restarts nothing.
    if (service && !plainServiceName(*service)) {
        co_return;
    }
    const std::string busyWords = service ? "Restarting " + *service : "Restarting Vesk";
    auto body = [this, &service](bool) -> QCoro::Task<> {
        std::string title = service ? "Restarting " + *service : containersRestart;
        auto restarting = runStep(std::move(title), Stack(env_.paths).restart(service));
        co_await restarting;
    };
    QCoro::Task<bool> ran = operation(busyWords, std::move(body));
    co_await std::move(ran);
}

QCoro::Task<> AppModel::goBack() {
    auto body = [this](bool locked) -> QCoro::Task<> {
        // The updater changes the stack and the release store on the promise that its caller
        // holds the change lock; without it, the daemon may be in the middle of a change.
        std::string line = std::string("Going back: ") + anotherChange;
        if (locked) {
            auto backWork = [paths = env_.paths, runner = env_.runner, clock = env_.clock,
                             log = appLog(), call = updaterCalls_.goBack] {
                if (call) {
                    return call();
                }
                return operationUpdater(paths, *runner, clock->blocking(), log).goBack();
            };
            StackUpdater::Outcome outcome = co_await runOff(std::move(backWork));
            line = "Going back: " + printed(outcome);
        }
        append(line, env_.paths.appLog());
        watchdog_ = Watchdog();
    };
    QCoro::Task<bool> ran = operation(goBackBusy, std::move(body));
    co_await std::move(ran);
    readReleaseStore(true);
}

QCoro::Task<> AppModel::applySize() {
    auto body = [this](bool) -> QCoro::Task<> {
        const MachineSize size = size_;
        DesiredState desired = desired_;
        desired.size = size;
        saveDesired(desired);
        const Machine machine(env_.paths, thisMac());
        const Stack stack(env_.paths);
        auto containers = runStep(containersStop, stack.stop());
        co_await containers;
        auto stopping = runStep(machineStop, machine.stop());
        co_await stopping;
        auto resizing = runStep(machineResize, machine.resize(size));
        co_await resizing;
        if (desired_.want == DesiredState::Want::running) {
            auto up = runStep(containersUp, stack.up());
            co_await up;
        }
    };
    QCoro::Task<bool> ran = operation(resizeBusy, std::move(body));
    co_await std::move(ran);
}

bool AppModel::plainServiceName(std::string_view name) {
    auto plain = [](char c, bool first) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            return true;
        }
        return !first && (c == '_' || c == '.' || c == '-');
    };
    if (name.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!plain(name[i], i == 0)) {
            return false;
        }
    }
    return true;
}

} // namespace vesk

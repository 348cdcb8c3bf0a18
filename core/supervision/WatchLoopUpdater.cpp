// The watch loop's ties to the real stack updater. Nothing in the library refers to this file's
// functions but vesk-hostd's watch command, so a program that does not watch never needs the
// updater's operations.
#include "core/supervision/Supervisor.h"
#include "core/supervision/WatchLoop.h"

#include <memory>

namespace vesk {

WatchLoop::Updater WatchLoop::updaterActions(StackUpdater updater) {
    const auto kept = std::make_shared<const StackUpdater>(std::move(updater));
    return Updater{
        .healStackWithoutInstallCode = [kept] { return kept->healStackWithoutInstallCode(); },
        .checkAndApply = [kept](bool running) { kept->checkAndApply(running); },
        .applyOwnIfChanged = [kept](bool force) { return kept->applyOwnIfChanged(force); },
        .status = [kept] { return kept->store.status(); },
        .allHealthy = &StackUpdater::allHealthy,
    };
}

void Supervisor::watch(double every, const std::optional<StackUpdater>& updater) const {
    std::optional<WatchLoop::Updater> actions;
    if (updater) {
        actions = WatchLoop::updaterActions(*updater);
    }
    WatchLoop loop(*this, every, std::move(actions));
    loop.run();
}

} // namespace vesk

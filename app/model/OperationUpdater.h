#pragma once

#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseSource.h"
#include "core/releases/ReleaseStore.h"
#include "core/releases/StackUpdater.h"

#include <memory>
#include <utility>

namespace vesk {

// The stack updater of one operation of the app: its log is the app's log and its waits run on
// the model's clock. Made on the worker that runs the call.
inline StackUpdater operationUpdater(const Paths& paths, ProcessRunner& runner, Clock& clock,
                                     Log log) {
    ReleaseStore store{paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                       ReleaseCheck::registries()};
    return StackUpdater(paths, runner, std::move(store), std::make_shared<HTTPReleaseSource>(),
                        std::move(log), clock);
}

} // namespace vesk

#include "core/releases/StackUpdater.h"

#include "core/foundation/BuildSettings.h"
#include "core/stack/RegistryAccess.h"

namespace vesk {

StackUpdater::StackUpdater(Paths paths, ProcessRunner& runner, ReleaseStore store,
                           std::shared_ptr<ReleaseSource> source, Log log, Clock& clock)
    : paths(std::move(paths)), runner(runner), store(std::move(store)), source(std::move(source)),
      log(std::move(log)), clock(clock), imagesArePublic([] {
          // The registry's https address: scheme and host, no trailing "/".
          return RegistryAccess::isPublic("https://" + std::string(BuildSettings::registryHost),
                                          RegistryAccess::anonymousGet);
      }) {}

bool StackUpdater::due(const UpdateStatus& status, double now) {
    if (!status.checkedAt) {
        return true;
    }
    const double since = now - *status.checkedAt;
    // A check stamped far in the future (by a clock that was wrong then) must not hold every
    // later check back until that date; a little skew still counts as a recent check.
    return since >= checkEvery || -since > checkEvery;
}

} // namespace vesk

#include "hostd/ChangeLock.h"

#include "core/foundation/BuildSettings.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

namespace vesk::hostd {

ChangeLock::ChangeLock(const Paths& paths, FileLock::Timing timing) {
    try {
        lock_ = std::make_unique<FileLock>(paths.lockFile(), std::move(timing));
    } catch (const std::exception&) {
        // No lock file (its folder cannot be made, or something else stands in its place): the
        // lock cannot guard anything, and the person's command still runs.
    }
}

double ChangeLock::waitSeconds() {
    if constexpr (BuildSettings::testBuild) {
        if (const char* text = std::getenv("VESK_TEST_LOCK_WAIT")) {
            try {
                std::size_t used = 0;
                const double seconds = std::stod(text, &used);
                if (used == std::string(text).size() && std::isfinite(seconds) && seconds >= 0) {
                    return seconds;
                }
            } catch (const std::exception&) {
            }
        }
    }
    return wait;
}

bool ChangeLock::take(const Log& log) {
    if (!lock_ || lock_->lock(waitSeconds())) {
        return true;
    }
    log(busyLine);
    return false;
}

void ChangeLock::release() {
    if (lock_) {
        lock_->unlock();
    }
}

} // namespace vesk::hostd

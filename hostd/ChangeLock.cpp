#include "hostd/ChangeLock.h"

#include "core/foundation/BuildSettings.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <string>

namespace vesk::hostd {

ChangeLock::ChangeLock(const Paths& paths, FileLock::Timing timing) {
    // The lock's folders are made when missing, but never the home folder itself: a home that
    // is not there (root with a HOME of someone who has none) is not this command's to create,
    // and a command run there has nothing of Vesk to guard.
    std::error_code error;
    if (!std::filesystem::is_directory(paths.home(), error)) {
        return;
    }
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

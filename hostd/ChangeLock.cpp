#include "hostd/ChangeLock.h"

#include <exception>

namespace vesk::hostd {

ChangeLock::ChangeLock(const Paths& paths, FileLock::Timing timing) {
    try {
        lock_ = std::make_unique<FileLock>(paths.lockFile(), std::move(timing));
    } catch (const std::exception&) {
        // No lock file (its folder cannot be made, or something else stands in its place): the
        // lock cannot guard anything, and the person's command still runs.
    }
}

bool ChangeLock::take(const Log& log) {
    if (!lock_ || lock_->lock(wait)) {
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

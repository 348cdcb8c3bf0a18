#include "core/supervision/FileLock.h"

#include "core/foundation/Error.h"
#include "core/foundation/Files.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vesk {

FileLock::Timing FileLock::steadyTiming() {
    return {[] {
                using namespace std::chrono;
                return duration<double>(steady_clock::now().time_since_epoch()).count();
            },
            [](double seconds) {
                if (seconds > 0) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                }
            }};
}

FileLock::FileLock(const std::filesystem::path& file, Timing timing) : timing_(std::move(timing)) {
    Files::makeFolders(file.parent_path(), 0700);
    // Close-on-exec: a program the runner starts must never inherit the descriptor, or the lock
    // would outlive this process for as long as that program runs.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw Error("Vesk could not open its change lock " + file.string() + ": " +
                    std::strerror(errno));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FileLock::tryLock() {
    // Any failure counts as busy and is tried again until the deadline.
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

bool FileLock::lock(double timeout) {
    // NaN waits not at all; an endless time-out stays endless.
    const double wait = std::isnan(timeout) ? 0 : timeout;
    const double deadline = timing_.now() + wait;
    if (tryLock()) {
        return true;
    }
    while (timing_.now() < deadline) {
        timing_.sleep(pollInterval);
        if (tryLock()) {
            return true;
        }
    }
    return false;
}

void FileLock::unlock() {
    ::flock(fd_, LOCK_UN);
}

} // namespace vesk

#pragma once

#include <filesystem>
#include <functional>

namespace vesk {

// The change lock that the app and vesk-hostd share: an exclusive flock on the file `lock` in the
// support folder. Whoever is about to change the Linux machine or the stack takes it first. Two
// FileLock objects on one file exclude each other, in one process or in two; a lock never stays
// behind a holder that died, because the system closes its descriptor.
class FileLock {
public:
    // The wait's own time: a monotonic reading in seconds and a sleep. A wall clock set back
    // during a wait must not stretch it, so the default is the steady clock and a real sleep.
    struct Timing {
        std::function<double()> now;
        std::function<void(double)> sleep;
    };
    static Timing steadyTiming();

    // Makes the lock file's folder (owner-only) and opens the file, creating it empty with mode
    // 0600; an existing file keeps its mode. Throws vesk::Error when either fails.
    explicit FileLock(const std::filesystem::path& file, Timing timing = steadyTiming());
    // Closing the descriptor gives the lock up if it is still held.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // True once this object holds the lock (at once when it already does), false when `timeout`
    // seconds ran out. One try at once, then one every `pollInterval`; the deadline is checked
    // before each sleep, so a time-out of 0 is exactly one try. Blocks the calling thread.
    bool lock(double timeout);
    // Gives the lock up; nothing happens when it is not held.
    void unlock();

    int fd() const { return fd_; }

    static constexpr double pollInterval = 0.2;

    // Holds the lock for a scope: it tries to take it when made and gives it up when it ends, if
    // it was taken.
    class Guard {
    public:
        Guard(FileLock& lock, double timeout) : lock_(lock), held_(lock.lock(timeout)) {}
        ~Guard() {
            if (held_) {
                lock_.unlock();
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool held() const { return held_; }
        explicit operator bool() const { return held_; }

    private:
        FileLock& lock_;
        bool held_;
    };

private:
    bool tryLock();

    int fd_ = -1;
    Timing timing_;
};

} // namespace vesk

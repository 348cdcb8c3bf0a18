#pragma once

#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/supervision/FileLock.h"

#include <memory>

namespace vesk::hostd {

// The change lock as a command that changes something takes it: after the command has checked
// its arguments, before its operation runs, and given up as soon as the operation returns, before
// any result line.
class ChangeLock {
public:
    // How long a command waits for the app or the watch loop to finish their change.
    static constexpr double wait = 120;
    // `wait`; a test build takes VESK_TEST_LOCK_WAIT (seconds) in its place when it is set, so
    // that tests of a busy lock need not wait two minutes.
    static double waitSeconds();
    static constexpr const char* busyLine =
        "Another change to Vesk is under way; try again in a minute";

    explicit ChangeLock(const Paths& paths, FileLock::Timing timing = FileLock::steadyTiming());

    // True when the command may go on: the lock is held, or the lock file cannot be opened at all
    // (then the command goes on without it, saying nothing). False when the lock stayed busy for
    // waitSeconds(); the busy line has then been logged and the command ends with exitBusy.
    bool take(const Log& log);
    // Gives the lock up; nothing happens when it is not held.
    void release();

private:
    std::unique_ptr<FileLock> lock_;
};

} // namespace vesk::hostd

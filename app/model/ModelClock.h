#pragma once

#include "core/foundation/Clock.h"
#include "core/supervision/FileLock.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <vector>

namespace vesk {

// The model's one source of time: reading the clock, pausing a coroutine on the main thread, and
// a blocking face for the waits that run on workers. The real clock is wall time and timers; the
// tests' clock moves only when the test moves it, so nothing in them waits in real time.
class ModelClock {
public:
    virtual ~ModelClock();
    ModelClock() = default;
    ModelClock(const ModelClock&) = delete;
    ModelClock& operator=(const ModelClock&) = delete;

    // Seconds since 1970.
    virtual double now() = 0;
    // For blocking core flows on workers.
    virtual Clock& blocking() = 0;
    // For the change lock's wait on a worker.
    virtual FileLock::Timing lockTiming() = 0;

    // Suspends the calling coroutine (main thread) for `seconds`; at once for none. A wait made
    // for `owner` ends early when cancel(owner) is called.
    QCoro::Task<> sleep(double seconds, const void* owner = nullptr);
    // Ends every wait of `owner` now.
    void cancel(const void* owner);
    // How many coroutines are waiting.
    std::size_t sleeping() const { return sleepers_.size(); }

protected:
    struct Sleeper {
        std::uint64_t id;
        double wakeAt;
        const void* owner;
        std::coroutine_handle<> handle;
    };
    // Called when a coroutine starts waiting; the real clock starts its timer here.
    virtual void parked(const Sleeper&) {}
    // Resumes the sleeper when it is still waiting.
    void wake(std::uint64_t id);
    // The waiting coroutines, earliest wake first (ties in the order they began).
    const std::vector<Sleeper>& sleepers() const { return sleepers_; }

private:
    struct Awaiter;
    std::vector<Sleeper> sleepers_;
    std::uint64_t nextID_ = 1;
};

// Wall time; waits end on single-shot timers of the main thread's event loop.
class RealModelClock final : public ModelClock {
public:
    double now() override { return SystemClock::shared().now(); }
    Clock& blocking() override { return SystemClock::shared(); }
    FileLock::Timing lockTiming() override { return FileLock::steadyTiming(); }

protected:
    void parked(const Sleeper& sleeper) override;

private:
    QObject timers_;
};

} // namespace vesk

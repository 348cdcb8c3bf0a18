/*
 * Parks coroutines in a list sorted by wake time and resumes each one once. sleep() suspends
 * through the Awaiter, which stores the handle and tells parked(); the real clock then starts a
 * timer that calls wake(). Timers, cancel() and the destructor all end a wait through wake(),
 * which ignores an id no longer listed.
 */
#include "app/model/ModelClock.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vesk {

struct ModelClock::Awaiter {
    ModelClock& clock;
    double seconds;
    const void* owner;

    // Written as a negation so that NaN, like zero and negative times, does not suspend.
    bool await_ready() const noexcept { return !(seconds > 0); }
    void await_suspend(std::coroutine_handle<> handle) {
        Sleeper sleeper{clock.nextID_++, clock.now() + seconds, owner, handle};
        auto at = std::upper_bound(
            clock.sleepers_.begin(), clock.sleepers_.end(), sleeper,
            [](const Sleeper& a, const Sleeper& b) { return a.wakeAt < b.wakeAt; });
        clock.sleepers_.insert(at, sleeper);
        clock.parked(sleeper);
    }
    void await_resume() const noexcept {}
};

ModelClock::~ModelClock() {
    // Nothing may stay suspended for ever: whatever still waits ends its wait now.
    while (!sleepers_.empty()) {
        wake(sleepers_.front().id);
    }
}

QCoro::Task<> ModelClock::sleep(double seconds, const void* owner) {
    co_await Awaiter{*this, seconds, owner};
}

void ModelClock::cancel(const void* owner) {
    std::vector<std::uint64_t> ids;
    for (const Sleeper& sleeper : sleepers_) {
        if (sleeper.owner == owner) {
            ids.push_back(sleeper.id);
        }
    }
    // The ids are gathered first because each resumed coroutine may change sleepers_.
    for (std::uint64_t id : ids) {
        wake(id);
    }
}

void ModelClock::wake(std::uint64_t id) {
    auto it = std::find_if(sleepers_.begin(), sleepers_.end(),
                           [id](const Sleeper& sleeper) { return sleeper.id == id; });
    if (it == sleepers_.end()) {
        return;
    }
    std::coroutine_handle<> handle = it->handle;
    // Erased before resuming, since the coroutine may sleep again or cancel others at once.
    sleepers_.erase(it);
    handle.resume();
}

void RealModelClock::parked(const Sleeper& sleeper) {
    double seconds = std::max(0.0, sleeper.wakeAt - now());
    // Rounded up so the timer is not set short: 0.0012 seconds becomes 2 ms. The cap keeps the
    // value within int.
    auto ms = static_cast<int>(std::min(std::ceil(seconds * 1000), 2147483647.0));
    std::uint64_t id = sleeper.id;
    QTimer::singleShot(ms, Qt::PreciseTimer, &timers_, [this, id] { wake(id); });
}

} // namespace vesk

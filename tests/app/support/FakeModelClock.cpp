/*
 * Keeps one mutex-guarded time for sleeping coroutines and blocking waits alike. advance() steps
 * from one due sleeper to the next, while the blocking clock adds its wait straight to the time.
 * The mutex is not recursive, so it is released before a sleeper is woken: woken code may ask for
 * now().
 */
#include "tests/app/support/FakeModelClock.h"

namespace vesk::test {

FakeModelClock::~FakeModelClock() {
    afterWake = nullptr;
}

double FakeModelClock::now() {
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
}

void FakeModelClock::Blocking::sleep(double seconds) {
    if (seconds > 0) {
        std::lock_guard<std::mutex> guard(clock_.lock_);
        clock_.now_ += seconds;
    }
}

FileLock::Timing FakeModelClock::lockTiming() {
    return {[this] { return blocking_.now(); }, [this](double seconds) { blocking_.sleep(seconds); }};
}

std::optional<double> FakeModelClock::nextWake() const {
    if (sleepers().empty()) {
        return std::nullopt;
    }
    return sleepers().front().wakeAt;
}

void FakeModelClock::advance(double seconds) {
    double target = now() + seconds;
    // Sleepers are looked up afresh each round, so one added by woken code also wakes if due by
    // the target. From 100, advance(10) wakes sleepers at 103 and 107 and ends at 110.
    while (!sleepers().empty() && sleepers().front().wakeAt <= target) {
        const Sleeper next = sleepers().front();
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A blocking wait may already have moved the time past this wake, and time must not
            // run backwards.
            if (next.wakeAt > now_) {
                now_ = next.wakeAt;
            }
        }
        wake(next.id);
        if (afterWake) {
            afterWake();
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (target > now_) {
        now_ = target;
    }
}

} // namespace vesk::test

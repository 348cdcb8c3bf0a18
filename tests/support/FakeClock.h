#pragma once

#include "core/foundation/Clock.h"

#include <mutex>
#include <vector>

namespace vesk::test {

// Time that moves only when slept through or advanced; sleeping returns at once. The wall clock
// can also be set back or forward alone (shiftWall), as a person or a time service does, while the
// monotonic clock goes on.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start = 1'700'000'000.0) : now_(start) {}
    double now() override {
        std::lock_guard<std::mutex> guard(lock_);
        return now_;
    }
    double monotonic() override {
        std::lock_guard<std::mutex> guard(lock_);
        return monotonic_;
    }
    void sleep(double seconds) override {
        std::lock_guard<std::mutex> guard(lock_);
        sleeps_.push_back(seconds);
        if (seconds > 0) {
            now_ += seconds;
            monotonic_ += seconds;
        }
    }
    void advance(double seconds) {
        std::lock_guard<std::mutex> guard(lock_);
        now_ += seconds;
        monotonic_ += seconds;
    }
    // Moves the wall clock by `seconds` (negative: back); no time passes.
    void shiftWall(double seconds) {
        std::lock_guard<std::mutex> guard(lock_);
        now_ += seconds;
    }
    std::vector<double> sleeps() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sleeps_;
    }

private:
    mutable std::mutex lock_;
    double now_;
    double monotonic_ = 1000.0;
    std::vector<double> sleeps_;
};

} // namespace vesk::test

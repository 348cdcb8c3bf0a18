#pragma once

#include "app/model/ModelClock.h"

#include <functional>
#include <mutex>

namespace vesk::test {

// Model time that moves only when the test moves it. Coroutines that sleep are woken by
// advance(), earliest first, each at its own wake time; after each wake `afterWake` runs (the
// harness lets the woken code run on to its next wait there). Blocking waits on workers (the
// change lock's tries) move the time on at once and wake no coroutine.
class FakeModelClock final : public ModelClock {
public:
    explicit FakeModelClock(double start = 1'700'000'000.0) : blocking_(*this), now_(start) {}
    ~FakeModelClock() override;

    double now() override;
    Clock& blocking() override { return blocking_; }
    FileLock::Timing lockTiming() override;

    void advance(double seconds);
    // When the earliest sleeper wakes; absent when nothing sleeps.
    std::optional<double> nextWake() const;

    std::function<void()> afterWake;

private:
    class Blocking final : public Clock {
    public:
        explicit Blocking(FakeModelClock& clock) : clock_(clock) {}
        double now() override { return clock_.now(); }
        void sleep(double seconds) override;

    private:
        FakeModelClock& clock_;
    };

    Blocking blocking_;
    mutable std::mutex lock_;
    double now_;
};

} // namespace vesk::test

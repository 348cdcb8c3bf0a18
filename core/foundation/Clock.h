#pragma once

namespace vesk {

// Reading the time and waiting go through a Clock so that waits can be tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock seconds since 1970: for times that are stored or shown. The person or the system
    // may set this clock back or forward at any moment.
    virtual double now() = 0;
    // Seconds on a clock that only moves forward, from an arbitrary start: for waits, deadlines
    // and time gone between two moments of one process. Only differences mean anything. A clock
    // whose now() never jumps may leave this as it is.
    virtual double monotonic() { return now(); }
    virtual void sleep(double seconds) = 0;
};

class SystemClock final : public Clock {
public:
    double now() override;
    double monotonic() override;
    void sleep(double seconds) override;
    static SystemClock& shared();
};

} // namespace vesk

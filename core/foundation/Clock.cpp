#include "core/foundation/Clock.h"

#include <chrono>
#include <thread>

namespace vesk {

double SystemClock::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

} // namespace vesk

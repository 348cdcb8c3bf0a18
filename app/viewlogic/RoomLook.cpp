/*
 * Converts between slider positions and values, and places the recommendation mark and its word on
 * the strip. Steps below 1 are raised to 1 in each conversion, which keeps the divisions valid and
 * the positions consistent.
 */
#include "app/viewlogic/RoomLook.h"

#include <algorithm>
#include <cmath>

namespace vesk::RoomLook {

std::int64_t storageStep(const IntRange& range) {
    return range.upper - range.lower >= 200 ? 5 : 1;
}

std::int64_t rounded(double value) {
    return std::llround(value);
}

bool single(const IntRange& range) {
    return range.lower >= range.upper;
}

int lastPosition(const IntRange& range, std::int64_t step) {
    if (single(range)) {
        return 0;
    }
    const std::int64_t span = range.upper - range.lower;
    const std::int64_t by = std::max<std::int64_t>(step, 1);
    // Rounds up so that a last, shorter step still reaches the upper bound. A range of 10 to 23
    // with step 5 gives (13 + 4) / 5 = 3, and the positions stand for 10, 15, 20 and, clamped, 23.
    return int((span + by - 1) / by);
}

int position(const IntRange& range, std::int64_t step, std::int64_t value) {
    const std::int64_t by = std::max<std::int64_t>(step, 1);
    // In that range 22 lies 12 / 5 = 2.4 steps up and lands on position 2, which stands for 20.
    const std::int64_t p = rounded(double(range.clamp(value) - range.lower) / double(by));
    return int(std::clamp<std::int64_t>(p, 0, lastPosition(range, step)));
}

std::int64_t valueAt(const IntRange& range, std::int64_t step, int position) {
    const std::int64_t by = std::max<std::int64_t>(step, 1);
    return range.clamp(range.lower + std::int64_t(std::max(position, 0)) * by);
}

double markerX(const IntRange& range, std::int64_t recommended, double width) {
    // At least 1, so a range with a single value does not divide by zero.
    const double span = double(std::max<std::int64_t>(range.upper - range.lower, 1));
    return 9 + double(recommended - range.lower) * (width - 18) / span;
}

double wordX(double markerX, double width, double wordWidth) {
    const double inset = std::max(30.0, wordWidth / 2);
    return std::min(std::max(markerX, inset), width - inset);
}

bool offersRecommended(bool moved, const MachineSize& size, const MachineSize& recommended) {
    return moved && size != recommended;
}

} // namespace vesk::RoomLook

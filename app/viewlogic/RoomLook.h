#pragma once

#include "core/host/RoomForVesk.h"

#include <cstdint>

namespace vesk {

// The arithmetic of the room sliders. A slider runs over whole positions, one per step: position
// p stands for lower + p × step, and the last position for the upper bound.
namespace RoomLook {

// 5 when the storage range spans 200 or more, else 1.
std::int64_t storageStep(const IntRange& range);
// The nearest whole number, halves away from zero.
std::int64_t rounded(double value);

// The range holds one value only: a sentence in place of the slider.
bool single(const IntRange& range);
int lastPosition(const IntRange& range, std::int64_t step);
int position(const IntRange& range, std::int64_t step, std::int64_t value);
std::int64_t valueAt(const IntRange& range, std::int64_t step, int position);

// Where the recommendation mark sits on a strip `width` wide: 9 points in from either end.
double markerX(const IntRange& range, std::int64_t recommended, double width);
// Where the word under the mark is centred: never closer than 30 to either end, nor than half
// the word's width when the word is wider than 60, so that it never runs past an end.
double wordX(double markerX, double width, double wordWidth = 0);

// "Use recommended" after the person moved a slider off the recommendation.
bool offersRecommended(bool moved, const MachineSize& size, const MachineSize& recommended);

} // namespace RoomLook

} // namespace vesk

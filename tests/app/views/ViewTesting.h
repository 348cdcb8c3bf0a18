/*
 * Compares, mixes and prints colours for tests that check rendered pixels.
 */
#pragma once

#include "app/views/Night.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <ostream>

// Small helpers of the view tests.
namespace vesk::testing {

// Alpha is ignored. With the default tolerance 100 and 102 match, 100 and 103 do not.
inline bool near(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `top` over `bottom` at `opacity`, both opaque.
inline QColor blend(QColor top, QColor bottom, double opacity) {
    auto mix = [opacity](int t, int b) { return int(std::lround(t * opacity + b * (1 - opacity))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

} // namespace vesk::testing

// Stands in the global namespace like QColor itself, so that streaming a colour into a test
// message finds it from any namespace.
inline std::ostream& operator<<(std::ostream& out, const QColor& colour) {
    return out << colour.name(QColor::HexArgb).toStdString();
}

/*
 * Turns a palette entry into a QColor for one look, opacity included.
 */
#include "app/views/Night.h"

namespace vesk::Night {

QColor Colour::in(Look look) const {
    QColor colour = QColor::fromRgb(look == Look::dark ? dark : light);
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace vesk::Night

/*
 * Draws a push button wholly by hand, without the platform style's frame or metrics. The size
 * comes from the words and the font, and painting insets the words by the same 18 points on each
 * side, so a change to one needs the other. Colours are looked up at each paint, so a changed look
 * needs only a repaint.
 */
#include "app/views/AmberButton.h"

#include "app/views/Appearance.h"
#include "app/views/NightLabel.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

AmberButton::AmberButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(systemFont(15, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize AmberButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Words 60 wide in a font 20 high give 96 by 34; a font 25 high gives a height of 37.
    return {metrics.horizontalAdvance(text()) + 2 * 18, std::max(34, metrics.height() + 12)};
}

QSize AmberButton::minimumSizeHint() const {
    return sizeHint();
}

void AmberButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Night::Look look = Appearance::look(this);
    painter.setOpacity(isEnabled() ? 1.0 : disabledOpacity);
    QColor fill = Night::accent.in(look);
    if (isDown()) {
        fill.setAlphaF(float(pressedFill));
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(shape, fill);
    painter.setPen(Night::onAccent.in(look));
    painter.setFont(font());
    painter.drawText(rect().adjusted(18, 0, -18, 0), Qt::AlignCenter, text());
    if (hasFocus() && isEnabled()) {
        painter.setPen(QPen(Night::onAccent.in(look), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 7, 7);
    }
}

} // namespace vesk

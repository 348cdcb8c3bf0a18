/*
 * Paints rounded, bordered panels and stacks widgets on one of them. Card picks the colours for
 * its own rectangle and hands them to paintPanel, a free function that can draw the same shape for
 * other widgets.
 */
#include "app/views/Card.h"

#include "app/views/Appearance.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

void paintPanel(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border,
                qreal borderWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, fill);
    if (borderWidth > 0) {
        // The border stays inside the shape: stroke a shape inset by half the pen.
        const qreal half = borderWidth / 2;
        // For a card the width is 1, so half is 0.5: the path runs 0.5 inside the edge with radius
        // 11.5, and the outer side of the stroke meets the filled shape of radius 12.
        QPainterPath inner;
        inner.addRoundedRect(rect.adjusted(half, half, -half, -half), radius - half, radius - half);
        painter.setPen(QPen(border, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(inner);
    }
    painter.restore();
}

Card::Card(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(12);
    layout_->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::addWidget(QWidget* widget) {
    layout_->addWidget(widget);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Looked up at each paint, so a repaint after a change of appearance uses the new colours.
    const Night::Look look = Appearance::look(this);
    paintPanel(painter, QRectF(rect()), 12, Night::row.in(look), Night::separator.in(look), 1);
}

} // namespace vesk

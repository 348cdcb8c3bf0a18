/*
 * Paints a labelled switch by hand on top of QAbstractButton's press handling. A press reaches
 * nextCheckState(), which emits the wish and leaves the checked state alone; the switch moves once
 * the owner answers with setChecked(), which repaints it.
 */
#include "app/views/SwitchRow.h"

#include "app/views/Appearance.h"
#include "app/views/NightLabel.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

constexpr int trackWidth = 38;
constexpr int trackHeight = 22;

} // namespace

SwitchRow::SwitchRow(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(label);
    setAccessibleName(label);
    setFont(systemFont(13));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SwitchRow::sizeHint() const {
    const QFontMetrics metrics(font());
    // The height is the larger of 26 (the track plus 4) and the font's height plus 4, so a font 30
    // high gives 34.
    return {metrics.horizontalAdvance(text()) + 12 + trackWidth,
            std::max(trackHeight + 4, metrics.height() + 4)};
}

QSize SwitchRow::minimumSizeHint() const {
    return sizeHint();
}

// Replaces the base class's toggle. setChecked() doesn't come through here, so an owner that sets
// the state doesn't trigger `flipped` again.
void SwitchRow::nextCheckState() {
    Q_EMIT flipped(!isChecked());
}

bool SwitchRow::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void SwitchRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Night::Look look = Appearance::look(this);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    const bool on = isChecked();
    // In a row 200 wide and 26 high the track runs from x 161 to 199, starting at y 2. The 18-wide
    // knob then sits at x 179 when on and 163 when off, 2 in from the track's edge.
    const QRectF track(width() - trackWidth - 1, (height() - trackHeight) / 2.0, trackWidth,
                       trackHeight);
    QPainterPath capsule;
    capsule.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    painter.fillPath(capsule, on ? Night::accent.in(look) : Night::separator.in(look));
    const qreal knob = trackHeight - 4;
    const qreal knobX = on ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? Night::onAccent.in(look) : Night::row.in(look));
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
    painter.setPen(Night::ink.in(look));
    painter.setFont(font());
    painter.drawText(QRectF(0, 0, track.left() - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

ThinLine::ThinLine(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThinLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Night::separator.in(Appearance::look(this)));
}

} // namespace vesk

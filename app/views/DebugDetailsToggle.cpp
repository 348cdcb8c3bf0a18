/*
 * Paints a small switch whose checked state mirrors one stored user default. A click doesn't flip
 * the button itself: nextCheckState writes the opposite of the stored value, then follow copies
 * the stored value back into the checked state. The change signal of the defaults leads to the
 * same follow, so a write by another view that shares the Defaults object moves this switch too.
 */
#include "app/views/DebugDetailsToggle.h"

#include "app/views/Appearance.h"
#include "app/views/Defaults.h"
#include "app/views/NightLabel.h"
#include "core/setup/AppWords.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

const QString key = QString::fromUtf8(AppWords::debugDetailsKey.data(), qsizetype(AppWords::debugDetailsKey.size()));

constexpr int trackWidth = 26;
constexpr int trackHeight = 15;
constexpr int gap = 6;

} // namespace

DebugDetailsToggle::DebugDetailsToggle(Defaults& defaults, QWidget* parent)
    : QAbstractButton(parent), defaults_(defaults) {
    setCheckable(true);
    setText(QString::fromUtf8(AppWords::debugDetails.data(), qsizetype(AppWords::debugDetails.size())));
    setToolTip(QString::fromUtf8(AppWords::debugDetailsHelp.data(), qsizetype(AppWords::debugDetailsHelp.size())));
    setAccessibleName(text());
    setFont(systemFont(12));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    follow();
    connect(&defaults_, &Defaults::changed, this, [this](const QString& changed) {
        if (changed == key) {
            follow();
        }
    });
}

bool DebugDetailsToggle::on() const {
    return defaults_.boolValue(key, false);
}

void DebugDetailsToggle::follow() {
    // setChecked doesn't call nextCheckState, so following the default can't write it again and
    // start a loop.
    setChecked(on());
    update();
}

void DebugDetailsToggle::nextCheckState() {
    // A real change signals at once, so follow has usually run before this call returns; the call
    // below then repeats it harmlessly.
    defaults_.setBool(key, !on());
    follow();
}

bool DebugDetailsToggle::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

QSize DebugDetailsToggle::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 2 spare pixels cover the track's start at x = 1 and one pixel at the end: a text 80 wide
    // gives 26 + 6 + 80 + 2 = 114.
    return {trackWidth + gap + metrics.horizontalAdvance(text()) + 2, std::max(trackHeight + 4, metrics.height() + 4)};
}

void DebugDetailsToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Night::Look look = Appearance::look(this);
    const bool checked = isChecked();
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    const QRectF track(1, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    QPainterPath capsule;
    capsule.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    painter.fillPath(capsule, checked ? Night::accent.in(look) : Night::separator.in(look));
    const qreal knob = trackHeight - 4;
    // The knob is 11 wide and keeps 2 pixels from the track's edge: the track runs from 1 to 27,
    // so it starts at 3 when off and at 14 when on.
    const qreal knobX = checked ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(checked ? Night::onAccent.in(look) : Night::row.in(look));
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
    painter.setPen(Night::ink.in(look));
    painter.setFont(font());
    painter.drawText(QRectF(track.right() + gap, 0, width() - track.right() - gap, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace vesk

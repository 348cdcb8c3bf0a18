/*
 * Paints a turning wheel and a progress bar by hand. The wheel's timer only advances phase_ and
 * asks for a repaint; painting derives each tick's strength from that phase. Show and hide events
 * start and stop the timer, so a hidden wheel causes no wake-ups.
 */
#include "app/views/Spinner.h"

#include "app/views/Appearance.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vesk {

namespace {

constexpr int ticks = 8;

} // namespace

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Working"));
    // Eight ticks at 110 ms each make one turn take 880 ms.
    timer_.setInterval(110);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % ticks;
        update();
    });
}

void Spinner::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal side = std::min(width(), height());
    const QPointF c(width() / 2.0, height() / 2.0);
    const QColor base = Night::mute.in(Appearance::look(this));
    for (int i = 0; i < ticks; ++i) {
        QColor colour = base;
        // The newest tick is strongest; older ones fade.
        const int age = (phase_ - i + ticks) % ticks;
        // With phase_ 1, tick 3 has age (1 - 3 + 8) % 8 = 6 and alpha 0.4. The oldest, age 7,
        // keeps 0.3, so no tick vanishes.
        colour.setAlphaF(float(1.0 - age * 0.1));
        painter.save();
        painter.translate(c);
        painter.rotate(360.0 / ticks * i);
        painter.setPen(QPen(colour, std::max(1.5, side / 9), Qt::SolidLine, Qt::RoundCap));
        // At side 16 a tick runs from 3.52 to 7.04 off the centre, and its round cap of about 0.89
        // still ends within the half side of 8.
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.44));
        painter.restore();
    }
}

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
}

void ProgressLine::setFraction(double fraction) {
    // Clamped before the comparison, so 1.2 after 1.0 counts as no change.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == fraction_) {
        return;
    }
    fraction_ = fraction;
    update();
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Night::Look look = Appearance::look(this);
    const QRectF track(rect());
    const qreal radius = track.height() / 2;
    QPainterPath whole;
    whole.addRoundedRect(track, radius, radius);
    painter.fillPath(whole, Night::separator.in(look));
    if (fraction_ > 0) {
        QPainterPath done;
        // Never narrower than high, so the ends stay round: 0.01 of a 120 wide track would be 1.2,
        // and is drawn 6 wide.
        done.addRoundedRect(QRectF(track.left(), track.top(), std::max(track.height(), track.width() * fraction_),
                                   track.height()),
                            radius, radius);
        painter.fillPath(done, Night::accent.in(look));
    }
}

} // namespace vesk

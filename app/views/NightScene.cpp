/*
 * Paints the landscape from static functions of size and progress. The geometry functions compute
 * stars, ridges and arms, draw lays them over one another from the sky forwards, and paintEvent
 * passes it the widget's size and stored progress. Nothing is cached: each paint works the
 * geometry out again, and the star sequence starts afresh each time, so equal inputs give equal
 * pictures.
 */
#include "app/views/NightScene.h"

#include "app/views/Night.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace vesk {

namespace {

constexpr Night::Look anyLook = Night::Look::light; // the scene's colours are fixed

} // namespace

NightScene::NightScene(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NightScene::setProgress(double progress) {
    // Values are kept as given, not clamped: below 0 no arm is lit, above 1 all nine are.
    if (progress == progress_) {
        return;
    }
    progress_ = progress;
    update();
}

double NightScene::StarSequence::next() {
    // The unsigned state wraps at 64 bits, as the generator needs. The shift keeps the top 31
    // bits, so the result runs from 0 up to, but not including, 1.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(state_ >> 33) / double(1ULL << 31);
}

std::vector<NightScene::Star> NightScene::stars(double w, double h) {
    StarSequence sequence;
    std::vector<Star> all;
    all.reserve(starCount);
    // Each star takes three numbers in the order x, y, alpha; another order or an extra call would
    // change the whole sky. Alpha runs from 0.35 to just under 0.85.
    for (int i = 0; i < starCount; ++i) {
        Star star;
        star.x = sequence.next() * w;
        star.y = sequence.next() * h * 0.6;
        star.alpha = sequence.next() * 0.5 + 0.35;
        all.push_back(star);
    }
    return all;
}

QPainterPath NightScene::ridge(int index, double w, double h) {
    // With h = 100, ridge 0 has its base at 62, curve ends alternating between 65 and 56, and
    // control points at 54; for ridge 2 these are 86, 87.8, 82.4 and 78.
    const double base = (0.62 + 0.12 * index) * h;
    const double seg = w / 6;
    const double amp = 1 - 0.2 * index;
    const double low = base + 0.03 * h * amp;
    const double high = base - 0.06 * h * amp;
    const double controlY = base - 0.08 * h;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(0, h);
    path.lineTo(0, base);
    for (int k = 1; k <= 6; ++k) {
        path.quadTo(k * seg - seg / 2, controlY, k * seg, k % 2 == 1 ? low : high);
    }
    path.lineTo(w, h);
    path.closeSubpath();
    return path;
}

QPointF NightScene::creatureCentre(double w, double h) {
    return {w / 2, 0.74 * h};
}

std::vector<NightScene::Arm> NightScene::arms(double w, double h, double progress) {
    const QPointF c = creatureCentre(w, h);
    // A hair over the progress, so that exactly k / 9 lights k arms in spite of rounding.
    const double p = progress + 0.0001;
    std::vector<Arm> all;
    all.reserve(armCount);
    for (int i = 0; i < armCount; ++i) {
        // Angles run from 1.1 to 1.9 pi, and y grows downwards, so the arms fan out above the
        // centre from left to right. In the next line (5 * i) % 3 repeats 0, 2, 1, giving lengths
        // of 0.18, 0.28 and 0.23 of h.
        const double a = (1.1 + 0.1 * i) * std::numbers::pi;
        const double length = (0.18 + 0.05 * ((5 * i) % 3)) * h;
        Arm arm;
        arm.tip = QPointF(c.x() + std::cos(a) * length * 1.3, c.y() + std::sin(a) * length);
        arm.control = QPointF(c.x() + std::cos(a + 0.3) * length * 0.7, c.y() + std::sin(a + 0.3) * length * 0.7);
        arm.lit = p >= double(i + 1) / armCount;
        all.push_back(arm);
    }
    return all;
}

void NightScene::drawCreature(QPainter& painter, double w, double h, double progress) {
    const QPointF c = creatureCentre(w, h);
    for (const Arm& arm : arms(w, h, progress)) {
        const QColor colour = (arm.lit ? Night::lit : Night::unlit).in(anyLook);
        const double dot = arm.lit ? 7.0 : 4.5;
        QPainterPath path;
        path.moveTo(c);
        path.quadTo(arm.control, arm.tip);
        QColor stroke = colour;
        stroke.setAlphaF(0.85f);
        painter.setPen(QPen(stroke, 2.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(arm.tip, dot / 2, dot / 2);
    }
    // Drawn after the arms, so the glow covers the point where they meet.
    QRadialGradient glow(c, 22);
    QColor lit = Night::lit.in(anyLook);
    QColor clear = lit;
    clear.setAlphaF(0);
    glow.setColorAt(2.0 / 22.0, lit);
    glow.setColorAt(1.0, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(c, 14, 14);
}

void NightScene::draw(QPainter& painter, QSizeF size, double progress) {
    const double w = size.width();
    const double h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    QLinearGradient sky(QPointF(0, 0), QPointF(0, h));
    sky.setColorAt(0, Night::skyTop.in(anyLook));
    sky.setColorAt(1, Night::skyBottom.in(anyLook));
    painter.fillRect(QRectF(0, 0, w, h), sky);

    painter.setPen(Qt::NoPen);
    for (const Star& star : stars(w, h)) {
        QColor white(Qt::white);
        white.setAlphaF(float(star.alpha));
        painter.setBrush(white);
        painter.drawEllipse(QRectF(star.x, star.y, 1.6, 1.6));
    }

    // Back to front: each ridge has a lower base and covers part of the one before.
    for (int i = 0; i < 3; ++i) {
        painter.fillPath(ridge(i, w, h), Night::ridges[size_t(i)].in(anyLook));
    }

    drawCreature(painter, w, h, progress);
    painter.restore();
}

void NightScene::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, QSizeF(size()), progress_);
}

} // namespace vesk

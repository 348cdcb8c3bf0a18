/*
 * Draws the row of capsules that a StepDotsPlan describes. setStep() replaces the plan and asks
 * for a new layout as well as a repaint, since another plan can change the row's width. dotRects()
 * and sizeHint() add up the same widths and gaps separately, so a change to one must be made in
 * the other.
 */
#include "app/views/StepDots.h"

#include "app/views/Night.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

constexpr qreal dotHeight = 7;
constexpr qreal shortWidth = 7;
constexpr qreal longWidth = 18;
constexpr qreal spacing = 6;

} // namespace

StepDots::StepDots(NativeStep step, std::optional<SetupKind> kind, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStep(step, kind);
}

void StepDots::setStep(NativeStep step, std::optional<SetupKind> kind) {
    plan_ = StepDotsPlan::of(step, kind);
    setAccessibleName(plan_.spoken());
    updateGeometry();
    update();
}

std::vector<QRectF> StepDots::dotRects() const {
    std::vector<QRectF> rects;
    qreal x = 0;
    const qreal y = (height() - dotHeight) / 2;
    for (int i = 1; i <= plan_.count; ++i) {
        const qreal w = plan_.isLong(i) ? longWidth : shortWidth;
        rects.emplace_back(x, y, w, dotHeight);
        x += w + spacing;
    }
    return rects;
}

QSize StepDots::sizeHint() const {
    qreal width = 0;
    for (int i = 1; i <= plan_.count; ++i) {
        // The gap is counted before each dot but the first: three dots, one of them long, need 7 +
        // 6 + 18 + 6 + 7 = 44.
        width += (plan_.isLong(i) ? longWidth : shortWidth) + (i > 1 ? spacing : 0);
    }
    // The 2 extra pixels leave one above and one below the dots.
    return {int(std::ceil(width)), int(dotHeight) + 2};
}

void StepDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const std::vector<QRectF> rects = dotRects();
    QColor dim(Qt::white);
    dim.setAlphaF(0.3f);
    for (int i = 1; i <= int(rects.size()); ++i) {
        // The plan counts dots from 1, the vector from 0.
        const QRectF& r = rects[size_t(i - 1)];
        QPainterPath capsule;
        capsule.addRoundedRect(r, dotHeight / 2, dotHeight / 2);
        painter.fillPath(capsule, plan_.lit(i) ? Night::lit.in(Night::Look::light) : dim);
    }
}

} // namespace vesk

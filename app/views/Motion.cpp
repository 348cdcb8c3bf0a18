/*
 * Shows or removes a widget by running two animations side by side, one on its opacity and one on
 * its maximum height. A flag shared by both functions, or a duration of zero or less, skips
 * straight to the end state. Unfolding ends by lifting the height cap and the effect, while
 * folding ends by hiding the widget and passing it to deleteLater(), so callers must not keep
 * using it.
 */
#include "app/views/Motion.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

#include <climits>

namespace vesk::Motion {

namespace {

bool instantMotion = false;

} // namespace

void setInstant(bool instant) {
    instantMotion = instant;
}

bool instant() {
    return instantMotion;
}

void unfold(QWidget* widget, int ms) {
    widget->show();
    if (instantMotion || ms <= 0) {
        return;
    }
    auto* fade = new QGraphicsOpacityEffect(widget);
    fade->setOpacity(0);
    widget->setGraphicsEffect(fade);
    auto* group = new QParallelAnimationGroup(widget);
    auto* opacity = new QPropertyAnimation(fade, "opacity");
    opacity->setDuration(ms);
    opacity->setStartValue(0.0);
    opacity->setEndValue(1.0);
    opacity->setEasingCurve(QEasingCurve::OutCubic);
    // The height grows from nothing, so the content comes down from the top edge.
    auto* grow = new QPropertyAnimation(widget, "maximumHeight");
    grow->setDuration(ms);
    grow->setStartValue(0);
    // The size hint is the target because a widget only just shown may not have its laid-out
    // height yet.
    grow->setEndValue(widget->sizeHint().height());
    grow->setEasingCurve(QEasingCurve::OutCubic);
    group->addAnimation(opacity);
    group->addAnimation(grow);
    QObject::connect(group, &QParallelAnimationGroup::finished, widget, [widget] {
        // Left in place, the cap would hold the widget at the hinted height and stop it growing
        // with later content.
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        widget->setGraphicsEffect(nullptr);
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void foldAway(QWidget* widget, int ms) {
    // A widget that isn't on screen has nothing to animate, but it is still deleted.
    if (instantMotion || ms <= 0 || !widget->isVisible()) {
        widget->hide();
        widget->deleteLater();
        return;
    }
    auto* fade = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(fade);
    auto* group = new QParallelAnimationGroup(widget);
    auto* opacity = new QPropertyAnimation(fade, "opacity");
    opacity->setDuration(ms);
    opacity->setStartValue(1.0);
    opacity->setEndValue(0.0);
    opacity->setEasingCurve(QEasingCurve::OutCubic);
    auto* shrink = new QPropertyAnimation(widget, "maximumHeight");
    shrink->setDuration(ms);
    // Starting from the real height, which can differ from the hint, keeps the first frame from
    // jumping.
    shrink->setStartValue(widget->height());
    shrink->setEndValue(0);
    shrink->setEasingCurve(QEasingCurve::OutCubic);
    group->addAnimation(opacity);
    group->addAnimation(shrink);
    QObject::connect(group, &QParallelAnimationGroup::finished, widget, [widget] {
        widget->hide();
        widget->deleteLater();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace vesk::Motion

/*
 * Draws one setup page as a plain widget, with the scene strip on top, the dots laid over it and
 * the given content below; the one step passed in sets both the dots and the scene's progress, so
 * the two agree.
 */
#include "app/entry/SamplePage.h"

#include "app/views/Appearance.h"
#include "app/views/Night.h"
#include "app/views/NightScene.h"
#include "app/views/StepDots.h"

#include <QPainter>
#include <QVBoxLayout>

namespace vesk::ScreenRenderer {

// Members are initialised in the order the class declares them, so scene_ exists when dots_ takes
// it as its parent.
Page::Page(NativeStep step, QWidget* content, QWidget* parent)
    : QWidget(parent), scene_(new NightScene(this)),
      dots_(new StepDots(step, SetupKind::connected, scene_)), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    scene_->setFixedHeight(sceneHeight);
    scene_->setProgress(progress(step));
    auto* overScene = new QVBoxLayout(scene_);
    overScene->setContentsMargins(dotsPadding, dotsPadding, dotsPadding, dotsPadding);
    overScene->addStretch(1);
    overScene->addWidget(dots_, 0, Qt::AlignLeft | Qt::AlignBottom);
    layout->addWidget(scene_);

    auto* column = new QVBoxLayout();
    column->setContentsMargins(contentPadding, contentPadding, contentPadding, contentPadding);
    column->setSpacing(contentSpacing);
    content_->setParent(this);
    column->addWidget(content_);
    layout->addLayout(column);
    layout->addStretch(1);
}

double Page::progress(NativeStep step) {
    // Dot 3 gives 3 × 0.9 ÷ 9 + 0.1 = 0.4, and dot 0 still gives 0.1.
    return dotIndex(step, SetupKind::connected) * 0.9 / 9 + 0.1;
}

void Page::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Night::window.in(Appearance::look(this)));
}

} // namespace vesk::ScreenRenderer

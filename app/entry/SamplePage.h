#pragma once

#include "core/setup/NativeSetup.h"

#include <QWidget>

namespace vesk {

class NightScene;
class StepDots;

namespace ScreenRenderer {

// The setup window's frame without the window, as the screen renderer draws a page: the night
// scene (140 high, its progress at the step, the step dots of a connected setup over its
// bottom-left corner), then the content in a column padded 28 with spacing 18, then space, all on
// the window colour.
class Page : public QWidget {
    Q_OBJECT
public:
    Page(NativeStep step, QWidget* content, QWidget* parent = nullptr);

    static constexpr int sceneHeight = 140;
    static constexpr int dotsPadding = 14;
    static constexpr int contentPadding = 28;
    static constexpr int contentSpacing = 18;

    // The scene's progress for a step: its dot (of a connected setup) × 0.9 ÷ 9 + 0.1.
    static double progress(NativeStep step);

    NightScene* scene() const { return scene_; }
    StepDots* dots() const { return dots_; }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NightScene* scene_;
    StepDots* dots_;
    QWidget* content_;
};

} // namespace ScreenRenderer

} // namespace vesk

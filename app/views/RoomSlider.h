#pragma once

#include "app/views/Night.h"
#include "core/host/RoomForVesk.h"

#include <QWidget>

#include <functional>

class QSlider;

namespace vesk {

class IconTile;
class NightLabel;

// The strip under a room slider that marks the recommended value, with its word kept inside.
class RecommendationStrip : public QWidget {
    Q_OBJECT
public:
    explicit RecommendationStrip(QWidget* parent = nullptr);
    void setMark(IntRange range, std::int64_t recommended);

    double markerX() const;
    double wordX() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IntRange range_;
    std::int64_t recommended_ = 0;
};

// One of the room editor's sliders: an icon tile, the title with its caption, and a slider over
// the allowed values with the recommendation marked under it; a sentence instead when the range
// holds a single value. It reports each new value through `set` and keeps none of its own.
class RoomSlider : public QWidget {
    Q_OBJECT
public:
    RoomSlider(const QString& symbol, Night::Colour colour, const QString& title,
               std::function<void(std::int64_t)> set, QWidget* parent = nullptr);

    void setSlider(std::int64_t value, IntRange range, std::int64_t recommended, std::int64_t step,
                   const QString& words);

    std::int64_t value() const { return value_; }
    std::int64_t step() const { return step_; }
    QSlider* slider() const { return slider_; }
    RecommendationStrip* strip() const { return strip_; }
    NightLabel* single() const { return single_; }
    NightLabel* words() const { return words_; }
    // As the slider would when dragged to this position.
    void moveTo(int position);

private:
    std::function<void(std::int64_t)> set_;
    QString title_;
    std::int64_t value_ = 0;
    IntRange range_;
    std::int64_t step_ = 1;
    NightLabel* words_;
    QSlider* slider_;
    RecommendationStrip* strip_;
    NightLabel* single_;
};

} // namespace vesk

#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <vector>

class QPainter;

namespace vesk {

// The night landscape at the top of the setup window: a sky with stars, three ridges and a small
// creature whose nine arms light up one by one with `progress` (0 to 1). It moves by nothing but
// a new progress: no timer, no animation, and every draw of a size is the same picture.
class NightScene : public QWidget {
    Q_OBJECT
public:
    explicit NightScene(QWidget* parent = nullptr);

    double progress() const { return progress_; }
    void setProgress(double progress);

    struct Star {
        double x = 0;
        double y = 0;
        double alpha = 0;
        friend bool operator==(const Star&, const Star&) = default;
    };
    struct Arm {
        QPointF tip;
        QPointF control;
        bool lit = false;
    };

    static constexpr int starCount = 60;
    static constexpr int armCount = 9;

    // The fixed sequence of the stars: a 64-bit linear congruential generator that starts at 7.
    class StarSequence {
    public:
        double next();

    private:
        std::uint64_t state_ = 7;
    };

    static std::vector<Star> stars(double w, double h);
    static QPainterPath ridge(int index, double w, double h);
    static std::vector<Arm> arms(double w, double h, double progress);
    static QPointF creatureCentre(double w, double h);

    static void draw(QPainter& painter, QSizeF size, double progress);
    static void drawCreature(QPainter& painter, double w, double h, double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 0;
};

} // namespace vesk

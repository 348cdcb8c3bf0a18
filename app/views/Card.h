#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace vesk {

// A rounded panel in the row colour with a thin border; its content stacks from the top left,
// 12 points apart, 16 points inside the edge, across the full width it is given.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    void addWidget(QWidget* widget);
    QVBoxLayout* content() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
};

// Fills `rect` with a rounded rectangle of `fill` and strokes its border inside the edge.
void paintPanel(class QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                const QColor& border, qreal borderWidth);

} // namespace vesk

#pragma once

#include <QPushButton>

namespace vesk {

// The app's prominent button: semibold 15-point words on the accent colour, 18 points of space
// each side, at least 34 high. The fill drops to 80 % while pressed; a disabled button keeps its
// colours and shows at 45 %.
class AmberButton : public QPushButton {
    Q_OBJECT
public:
    explicit AmberButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr qreal pressedFill = 0.8;
    static constexpr qreal disabledOpacity = 0.45;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vesk

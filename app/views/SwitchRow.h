#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace vesk {

// A setting as a line: its label on the left and a switch on the right. The switch shows what its
// owner sets (setChecked); a press asks for the other position through `flipped` and changes
// nothing by itself, so the switch always shows the real state of what it stands for.
class SwitchRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchRow(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The position the person asked for.
    void flipped(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override;
};

// A one-point line in the separator colour, across the full width.
class ThinLine : public QWidget {
    Q_OBJECT
public:
    explicit ThinLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vesk

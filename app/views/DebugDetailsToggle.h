#pragma once

#include <QAbstractButton>

namespace vesk {

class Defaults;

// The small "Debug details" switch, bound to the user default "debugDetails" (false when
// absent). It keeps no copy: it reads the default and follows its changes.
class DebugDetailsToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit DebugDetailsToggle(Defaults& defaults, QWidget* parent = nullptr);

    bool on() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override;

private:
    void follow();

    Defaults& defaults_;
};

} // namespace vesk

#pragma once

#include "app/viewlogic/StepDotsPlan.h"

#include <QWidget>

namespace vesk {

// The row of progress dots over the night scene: capsules 7 high and 6 apart, the current one
// 18 wide, those up to it lit. It shows no text; a screen reader hears "Step i of m".
class StepDots : public QWidget {
    Q_OBJECT
public:
    StepDots(NativeStep step, std::optional<SetupKind> kind, QWidget* parent = nullptr);

    void setStep(NativeStep step, std::optional<SetupKind> kind);
    const StepDotsPlan& plan() const { return plan_; }
    // The dots' rectangles, first to last.
    std::vector<QRectF> dotRects() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StepDotsPlan plan_;
};

} // namespace vesk

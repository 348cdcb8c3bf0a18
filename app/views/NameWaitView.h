#pragma once

#include "core/setup/PublicName.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QPushButton;

namespace vesk {

struct AppContext;
class AppModel;
class NightLabel;
class ShrinkingLabel;
class Spinner;
class SymbolView;

// The wait for a newly chosen public name (the model's nameWait): the host name, then a spinner
// with the current words, or the warning with "Try Again" once the wait failed; the technical
// details on request. The phase is worked out again every second on the model's clock, so a wait
// turns to the warning when its patience runs out even when nothing new arrives.
class NameWaitView : public QWidget {
    Q_OBJECT
public:
    explicit NameWaitView(AppContext& context, QWidget* parent = nullptr);
    ~NameWaitView() override;

    // The phase shown now; working while the model has no wait.
    const NameWait::Phase& phase() const { return phase_; }
    ShrinkingLabel* host() const { return host_; }
    NightLabel* line() const { return line_; }
    QPushButton* tryAgain() const { return tryAgain_; }
    // "Show Details": checked while the details are open.
    QAbstractButton* details() const { return details_; }
    bool spinning() const;

    static constexpr double tick = 1;

Q_SIGNALS:
    // Once a second, after the phase was worked out again.
    void ticked();

private:
    void refresh();

    AppModel& model_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    NameWait::Phase phase_;
    ShrinkingLabel* host_;
    QWidget* workingRow_;
    Spinner* spinner_;
    NightLabel* workingLine_;
    QWidget* failedRow_;
    NightLabel* line_ = nullptr;
    NightLabel* failedLine_;
    QPushButton* tryAgain_;
    NightLabel* detailText_;
    QAbstractButton* details_;
};

} // namespace vesk

#pragma once

#include "core/data/Leftover.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace vesk {

class AppModel;
class LeftoverChoice;
class LogsView;
class NightLabel;
class PageTitle;
class ProgressLine;
class StepRow;
class SupportRow;
class WalkthroughPanel;
struct AppContext;

// The install's own page: how far the four install steps have come and what happens now, and
// once something went wrong what the person can do about it: the Login Items guide for a
// start-at-boot item that was switched off, the earlier install's data, a report to support, the
// debug details, "What happened?" and "Try Again". It follows the model's step states as they
// change; an operation started here keeps the page working until it returns.
class SettingUpPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingUpPage(AppContext& context, QWidget* parent = nullptr);

    bool working() const { return working_; }
    PageTitle* title() const { return title_; }
    ProgressLine* progress() const { return progress_; }
    NightLabel* line() const { return line_; }
    WalkthroughPanel* loginGuide() const { return loginGuide_; }
    LeftoverChoice* leftover() const { return leftover_; }
    SupportRow* support() const { return support_; }
    QList<StepRow*> stepRows() const { return stepRows_; }
    LogsView* logs() const { return logs_; }
    NightLabel* closeNote() const { return closeNote_; }
    QPushButton* whatHappenedButton() const { return whatHappened_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }

private:
    void refresh();
    void refreshDebug();
    // Runs a model operation and keeps the page working until it returns.
    void go(std::function<QCoro::Task<>()> operation);
    static QCoro::Task<> goTask(QPointer<SettingUpPage> page, QCoro::Task<> operation);
    void openSettingsAtDebug();

    AppContext& context_;
    AppModel& model_;
    bool working_ = false;

    PageTitle* title_;
    ProgressLine* progress_;
    NightLabel* line_;
    QVBoxLayout* guideBox_;
    WalkthroughPanel* loginGuide_ = nullptr;
    QVBoxLayout* leftoverBox_;
    LeftoverChoice* leftover_ = nullptr;
    std::optional<Leftover::Found> shownLeftover_;
    SupportRow* support_;
    QWidget* debugBox_;
    QVBoxLayout* stepsColumn_;
    QList<StepRow*> stepRows_;
    LogsView* logs_ = nullptr;
    NightLabel* closeNote_;
    QPushButton* whatHappened_;
    QPushButton* tryAgain_;
};

} // namespace vesk

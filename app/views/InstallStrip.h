#pragma once

#include "app/viewlogic/InstallProgress.h"

#include <QWidget>

namespace vesk {

class AppModel;
class NightLabel;
class ProgressLine;

// The small box at the top of the pages shown while the install runs on: a spinner, how long the
// install still takes, and a progress bar. Nothing at all once setup on the Mac is done.
class InstallStrip : public QWidget {
    Q_OBJECT
public:
    explicit InstallStrip(QWidget* parent = nullptr);
    // Follows the model's desired state and setup steps from now on.
    explicit InstallStrip(const AppModel& model, QWidget* parent = nullptr);

    void setStrip(const std::optional<InstallProgress::Strip>& strip);
    QString line() const;
    double fraction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NightLabel* line_;
    ProgressLine* bar_;
};

} // namespace vesk

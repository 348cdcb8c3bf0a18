#pragma once

#include "app/viewlogic/LogsRules.h"
#include "app/views/LogFollower.h"

#include <QSet>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace vesk {

class AppModel;
class Desktop;
class LogConsole;
struct AppContext;

// One log of the system at a time: a row with the source picker, the Follow switch, a restart
// of the picked container and the log folder, then the console. While the view is on screen a
// follower fills the console for the picked source; it stops when the view goes away.
class LogsView : public QWidget {
    Q_OBJECT
public:
    LogsView(AppContext& context, bool follow, QWidget* parent = nullptr);
    // The follower's hooks are the tests' way in.
    LogsView(AppModel& model, Desktop& desktop, bool follow, LogFollower::Hooks hooks,
             QWidget* parent = nullptr);
    ~LogsView() override;

    QString source() const { return source_; }
    bool follow() const { return follow_; }
    void setSource(const QString& id);
    void setFollow(bool follow);

    const QList<LogSource>& sources() const { return sources_; }
    LogConsole* console() const { return console_; }
    LogFollower* follower() const { return follower_; }
    QComboBox* picker() const { return picker_; }
    QCheckBox* followSwitch() const { return followSwitch_; }
    QPushButton* restartButton() const { return restart_; }
    QPushButton* folderButton() const { return folder_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void readSources();
    void updateRestart();
    void restartFollower();

    AppModel& model_;
    Desktop& desktop_;
    QString source_ = QStringLiteral("all");
    bool follow_;
    QList<LogSource> sources_;
    QSet<QString> reported_;
    QComboBox* picker_ = nullptr;
    QCheckBox* followSwitch_ = nullptr;
    QPushButton* restart_ = nullptr;
    QPushButton* folder_ = nullptr;
    LogConsole* console_ = nullptr;
    LogFollower* follower_ = nullptr;
};

// The app's "logs" window: the logs view, following.
class LogsWindow : public QWidget {
    Q_OBJECT
public:
    explicit LogsWindow(AppContext& context, QWidget* parent = nullptr);

    LogsView* view() const { return view_; }

private:
    LogsView* view_;
};

} // namespace vesk

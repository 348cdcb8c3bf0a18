#pragma once

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace vesk {

class AppModel;
class Card;
class ChecksList;
class LinuxRow;
class LogsView;
class NightLabel;
struct AppContext;

// A technical value with its name: the names in a column of their own in the soft colour, the
// value in a fixed-width font that can be selected and copied.
class DebugLine : public QWidget {
    Q_OBJECT
public:
    DebugLine(const QString& name, const QString& value, QWidget* parent = nullptr);

    QString name() const;
    QString value() const;
    void setValue(const QString& value);
    NightLabel* valueLabel() const { return value_; }

    static constexpr int nameWidth = 170;

private:
    NightLabel* name_;
    NightLabel* value_;
};

// The settings window's technical tab: Vesk's Linux machine, the containers with the technical
// buttons, every host check and the live logs. It only shows the model and calls it.
class DebugTab : public QWidget {
    Q_OBJECT
public:
    explicit DebugTab(AppContext& context, QWidget* parent = nullptr);

    // The Linux machine's state in words.
    QString machine() const;

    // The line of the given name in the machine card, or null.
    DebugLine* line(const QString& name) const;
    // Null while the host facts are unknown.
    QWidget* remoteLoginRow() const { return remoteLogin_; }
    QPushButton* sharingButton() const { return sharing_; }
    NightLabel* remoteLoginHelp() const { return remoteHelp_; }
    QWidget* services() const { return services_; }
    QPushButton* terminalButton() const { return terminal_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* goBackButton() const { return goBack_; }
    ChecksList* checks() const { return checks_; }
    LogsView* logs() const { return logs_; }
    LinuxRow* linuxRow() const { return linuxRow_; }

private:
    void refreshMachine();
    void refreshServices();
    void refreshButtons();
    void refreshChecks();

    AppContext& context_;
    AppModel& model_;
    QList<DebugLine*> lines_;
    QWidget* remoteLogin_ = nullptr;
    QPushButton* sharing_ = nullptr;
    NightLabel* remoteHelp_ = nullptr;
    DebugLine* remoteLine_ = nullptr;
    LinuxRow* linuxRow_ = nullptr;
    QWidget* services_ = nullptr;
    QPushButton* terminal_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* goBack_ = nullptr;
    Card* checksCard_ = nullptr;
    ChecksList* checks_ = nullptr;
    LogsView* logs_ = nullptr;
};

} // namespace vesk

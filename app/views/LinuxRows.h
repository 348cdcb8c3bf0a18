#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace vesk {

class AppModel;
class NightLabel;
class WindowRouter;

// The row of Vesk's Linux machine: a terminal inside it, and the way into the wipe window. When
// no terminal opened, the reason shows in orange with a way to start Vesk.
class LinuxRow : public QWidget {
    Q_OBJECT
public:
    LinuxRow(AppModel& model, WindowRouter& windows, QWidget* parent = nullptr);
    QPushButton* terminalButton() const { return terminal_; }
    QPushButton* wipeButton() const { return wipe_; }
    QPushButton* startButton() const { return start_; }
    NightLabel* note() const { return note_; }

private:
    void refresh();

    AppModel& model_;
    QPushButton* terminal_;
    QPushButton* wipe_;
    QWidget* noteRow_;
    NightLabel* note_;
    QPushButton* start_;
};

// "Send this to support" with the model's note about the last report below it.
class SupportRow : public QWidget {
    Q_OBJECT
public:
    SupportRow(AppModel& model, std::function<void()> send, QWidget* parent = nullptr);
    void setWorking(bool working);
    QPushButton* button() const { return button_; }
    NightLabel* note() const { return note_; }

private:
    void refresh();

    AppModel& model_;
    QPushButton* button_;
    NightLabel* note_;
};

} // namespace vesk

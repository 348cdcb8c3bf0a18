#pragma once

#include "core/data/KeptData.h"
#include "core/data/Leftover.h"

#include <QWidget>

#include <functional>

class QMessageBox;
class QPushButton;

namespace vesk {

class AppModel;
class DataChoice;
class Desktop;
class NightLabel;

// After a wipe, before setup is done again: what copy is kept, and whether the next setup brings
// that Vesk back or starts fresh. The choice is the model's; picking a card starts nothing.
class BringBackChoice : public QWidget {
    Q_OBJECT
public:
    BringBackChoice(AppModel& model, const KeptData::Copy& copy, QWidget* parent = nullptr);
    DataChoice* bringCard() const { return bring_; }
    DataChoice* freshCard() const { return fresh_; }

private:
    AppModel& model_;
    DataChoice* bring_;
    DataChoice* fresh_;
};

// One line about a kept copy, with showing it in the file manager and deleting it behind a
// question; why a delete failed shows below in red.
class KeptRow : public QWidget {
    Q_OBJECT
public:
    KeptRow(AppModel& model, Desktop& desktop, const KeptData::Copy& copy,
            QWidget* parent = nullptr);
    QPushButton* showButton() const { return show_; }
    QPushButton* deleteButton() const { return delete_; }
    NightLabel* problem() const { return problem_; }
    QMessageBox* question() const { return question_; }

private:
    AppModel& model_;
    KeptData::Copy copy_;
    QPushButton* show_;
    QPushButton* delete_;
    NightLabel* problem_;
    QMessageBox* question_ = nullptr;
};

// What an earlier install left in Vesk's Linux, and keeping it or starting fresh; starting fresh
// always passes through a question. Both buttons are off while the page's operation runs.
class LeftoverChoice : public QWidget {
    Q_OBJECT
public:
    LeftoverChoice(AppModel& model, const Leftover::Found& found, std::function<void()> keep,
                   std::function<void()> fresh, QWidget* parent = nullptr);
    void setWorking(bool working);
    QPushButton* keepButton() const { return keep_; }
    QPushButton* freshButton() const { return fresh_; }
    NightLabel* problem() const { return problem_; }
    QMessageBox* question() const { return question_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppModel& model_;
    std::function<void()> keepAction_;
    std::function<void()> freshAction_;
    QPushButton* keep_;
    QPushButton* fresh_;
    NightLabel* problem_;
    QMessageBox* question_ = nullptr;
};

} // namespace vesk

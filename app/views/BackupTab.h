#pragma once

#include "core/data/DataBackup.h"

#include <QWidget>

#include <optional>
#include <vector>

class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace vesk {

class AmberButton;
class AppModel;
class Disclosure;
class NightLabel;
class Spinner;
struct AppContext;

// The settings window's Data Backup tab: when the newest backup was made, Back Up Now, and under
// "More info" every backup on this computer, each with showing it in the file manager and a
// delete that asks first. The list is read from the disk afresh whenever the model changes.
class BackupTab : public QWidget {
    Q_OBJECT
public:
    explicit BackupTab(AppContext& context, QWidget* parent = nullptr);

    QPushButton* backUpButton() const;
    Spinner* spinner() const { return spinner_; }
    NightLabel* lastLine() const { return lastLine_; }
    NightLabel* backupLine() const { return backupLine_; }
    Disclosure* moreInfo() const { return more_; }
    // The backups shown, in order.
    const std::vector<DataBackup::Item>& items() const { return items_; }
    // The row's buttons of the listed backup at `index`.
    QPushButton* showButton(std::size_t index) const;
    QPushButton* deleteButton(std::size_t index) const;
    NightLabel* emptyLine() const { return empty_; }
    // The open delete question, or null.
    QMessageBox* question() const { return question_; }
    const std::optional<DataBackup::Item>& deleting() const { return deleting_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildList();
    void askToDelete(const DataBackup::Item& item);

    AppContext& context_;
    AppModel& model_;
    std::vector<DataBackup::Item> items_;
    bool listed_ = false;
    std::optional<DataBackup::Item> deleting_;
    AmberButton* backUp_;
    Spinner* spinner_;
    NightLabel* lastLine_;
    NightLabel* backupLine_;
    Disclosure* more_;
    QVBoxLayout* list_;
    NightLabel* empty_;
    std::vector<std::pair<QPushButton*, QPushButton*>> rowButtons_;
    QMessageBox* question_ = nullptr;
};

} // namespace vesk

#pragma once

#include "core/data/KeptData.h"

#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;

namespace vesk {

class AppModel;
class Card;
class KeptRow;
class NightLabel;
class SupportRow;
struct AppContext;

// The settings window's Management tab: a support report, the person's own public address for
// Vesk, and the oldest kept copy of Vesk's data, when a wipe left one.
class ManagementTab : public QWidget {
    Q_OBJECT
public:
    explicit ManagementTab(AppContext& context, QWidget* parent = nullptr);

    bool working() const { return working_; }
    SupportRow* supportRow() const { return support_; }
    NightLabel* addressText() const { return addressText_; }
    QLineEdit* addressField() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    NightLabel* addressProblem() const { return problem_; }
    // Null without a kept copy.
    Card* keptCard() const { return keptCard_; }
    KeptRow* keptRow() const { return keptRow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sendToSupport();
    void setWorking(bool working);
    void fillAddress();
    void refreshAddress();
    void refreshKept();

    AppContext& context_;
    AppModel& model_;
    bool working_ = false;
    SupportRow* support_;
    NightLabel* addressText_;
    QLineEdit* field_;
    QPushButton* save_;
    NightLabel* problem_;
    std::optional<KeptData::Copy> shown_;
    QWidget* keptHolder_;
    Card* keptCard_ = nullptr;
    KeptRow* keptRow_ = nullptr;
};

} // namespace vesk

#pragma once

#include "core/data/KeptData.h"

#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace vesk {

class AppModel;
class BringBackChoice;
class NightLabel;
struct AppContext;

// The assistant's first page: the greeting, what Vesk is, and the button on to the host checks.
// After a wipe that left setup undone it welcomes the person back, offers the kept copy of their
// Vesk when one waits, and its button reads "Start Vesk". The button only moves on; the install
// starts later.
class WelcomePage : public QWidget {
    Q_OBJECT
public:
    WelcomePage(AppContext& context, std::function<void()> next, QWidget* parent = nullptr);

    NightLabel* title() const { return title_; }
    NightLabel* lede() const { return lede_; }
    // Present after a wipe while a kept copy waits.
    BringBackChoice* bringBack() const { return bringBack_; }
    QPushButton* nextButton() const { return next_; }

private:
    void refresh();

    AppModel& model_;
    NightLabel* title_;
    NightLabel* lede_;
    QWidget* choiceBox_;
    BringBackChoice* bringBack_ = nullptr;
    std::optional<KeptData::Copy> shownCopy_;
    QPushButton* next_;
};

} // namespace vesk

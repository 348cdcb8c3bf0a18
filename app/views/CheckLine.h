#pragma once

#include "app/viewlogic/CheckLook.h"
#include "core/setup/Walkthrough.h"

#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace vesk {

class Desktop;
class NightLabel;
class SymbolView;
class WalkthroughPanel;

// One line of the host checks: the level's icon, the title, the fix text when the person has to
// act, and the button that unfolds the line's settings guide below it. The owner keeps whether
// the guide is open: the button calls `toggle`, and the owner answers with setOpen.
class CheckLine : public QWidget {
    Q_OBJECT
public:
    CheckLine(CheckResult check, std::optional<Walkthrough> walkthrough, bool open,
              std::function<void()> fixForMe, std::function<void()> toggle, Desktop& desktop,
              QWidget* parent = nullptr);

    void setOpen(bool open);

    const CheckLineLook& look() const { return look_; }
    SymbolView* icon() const { return icon_; }
    NightLabel* fixLabel() const { return fix_; }
    QPushButton* button() const { return button_; }
    // Present while the guide is unfolded.
    WalkthroughPanel* panel() const { return panel_; }

private:
    CheckResult check_;
    std::optional<Walkthrough> walkthrough_;
    std::function<void()> fixForMe_;
    Desktop& desktop_;
    CheckLineLook look_;
    SymbolView* icon_ = nullptr;
    NightLabel* fix_ = nullptr;
    QPushButton* button_ = nullptr;
    WalkthroughPanel* panel_ = nullptr;
};

} // namespace vesk

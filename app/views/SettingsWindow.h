#pragma once

#include "app/viewlogic/SettingsTab.h"
#include "core/setup/FileVaultChoice.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace vesk {

struct AppContext;
class IconTile;

// One button of the settings' tab bar: the tab's tile above its title, on a rounded highlight
// while it is the current tab (then also checked, which marks it selected for assistive tools).
class SettingsTabButton : public QAbstractButton {
    Q_OBJECT
public:
    SettingsTabButton(SettingsTab tab, bool current, QWidget* parent = nullptr);

    SettingsTab tab() const { return tab_; }
    bool current() const { return isChecked(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void nextCheckState() override {}

private:
    SettingsTab tab_;
    IconTile* tile_;
};

// The settings window: a bar of tab buttons, a line, and the current tab in a scroll area. The
// current tab comes from the user default "settingsTab" (General for anything else, and for the
// Debug tab while debug details are off); pressing a button stores its tab. A tab's view is built
// afresh each time it becomes current, so what it held (an open disclosure, a typed text) starts
// over. A change of the person's FileVault choice scrolls the FileVault card's bottom into view.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(AppContext& context, QWidget* parent = nullptr);

    static constexpr int windowWidth = 720;
    static constexpr int windowHeight = 620;

    SettingsTab current() const { return current_; }
    QList<SettingsTabButton*> buttons() const { return buttons_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The current tab's view.
    QWidget* tabView() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void buildBar();
    void buildTab();
    void fileVaultChanged();
    void scrollToFileVault();
    std::optional<std::string> stored() const;
    bool debugDetails() const;

    AppContext& context_;
    SettingsTab current_ = SettingsTab::general;
    std::vector<SettingsTab> tabs_;
    QHBoxLayout* bar_;
    QList<SettingsTabButton*> buttons_;
    QScrollArea* scroll_;
    QVBoxLayout* content_;
    QWidget* view_ = nullptr;
    std::optional<FileVaultChoice> fileVault_;
};

} // namespace vesk

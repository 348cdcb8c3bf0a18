#pragma once

#include "app/viewlogic/MenuRules.h"
#include "app/viewlogic/SettingsTab.h"
#include "app/views/AppContext.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace vesk {

class AppUpdater;
class IconTile;
class NightLabel;
class Spinner;
class SymbolView;

// The model's operations the menu starts. Each returns at once; the work runs on the main thread
// as its own task.
class MenuActions {
public:
    virtual ~MenuActions() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Every container of the stack.
    virtual void restartAll() = 0;
    virtual void openVeskAddress() = 0;
    // The app's own update check where the app updates itself, then the stack's.
    virtual void updateNow() = 0;
    virtual void checkForUpdates() = 0;
    virtual void goBack() = 0;
    virtual void applyOwnStack() = 0;
    virtual void openLinuxTerminal() = 0;
    virtual void openContainerTerminal() = 0;
    virtual void repairNow() = 0;
};

// The menu's operations on the app's model and its self-update.
class ModelMenuActions final : public MenuActions {
public:
    ModelMenuActions(AppModel& model, WindowRouter& windows, std::shared_ptr<AppUpdater> updater);

    void start() override;
    void stop() override;
    void restartAll() override;
    void openVeskAddress() override;
    void updateNow() override;
    void checkForUpdates() override;
    void goBack() override;
    void applyOwnStack() override;
    void openLinuxTerminal() override;
    void openContainerTerminal() override;
    void repairNow() override;

private:
    AppModel& model_;
    WindowRouter& windows_;
    std::shared_ptr<AppUpdater> updater_;
};

// Whether the app may quit now: the app decides, asking the person when Vesk is set up.
class QuitDecision {
public:
    virtual ~QuitDecision() = default;
    virtual void requestQuit() = 0;
};

// What a menu that is only drawn (a picture of it) is given: nothing it shows may start anything.
class InertMenuActions final : public MenuActions {
public:
    void start() override {}
    void stop() override {}
    void restartAll() override {}
    void openVeskAddress() override {}
    void updateNow() override {}
    void checkForUpdates() override {}
    void goBack() override {}
    void applyOwnStack() override {}
    void openLinuxTerminal() override {}
    void openContainerTerminal() override {}
    void repairNow() override {}
};

class InertQuitDecision final : public QuitDecision {
public:
    void requestQuit() override {}
};

// The menu window: a header with the headline, then the rows for the model's state with dividers
// at fixed places. It keeps no copy of the model; every change of a field it reads redraws it.
// It works both as the popup under the tray icon and as a small ordinary window.
class MenuView : public QWidget {
    Q_OBJECT
public:
    MenuView(AppContext& context, MenuActions& actions, QuitDecision& quit,
             QWidget* parent = nullptr);

    static constexpr int menuWidth = 320;
    static constexpr int padding = 14;
    static constexpr int spacing = 10;

    std::optional<MenuRules::Banner> banner() const;
    // The rows on screen, in order, and whether a divider stands above each.
    struct Entry {
        MenuRow row;
        bool divider;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    QList<Entry> entries() const { return entries_; }
    // The row's button (the banner's one button for `banner`); none for the address rows and for
    // rows not on screen.
    QPushButton* button(MenuRow row) const;
    QString headlineText() const;
    QString captionText() const;
    bool spinning() const;
    // The stop question while it is on screen.
    QMessageBox* stopQuestion() const;

    // Opens the settings window at `tab` (or where it was last), or the setup window before
    // setup.
    void openSettings(std::optional<SettingsTab> tab);

protected:
    // As a window of its own, the menu takes the height its content needs at its width whenever
    // that content changes (a banner arriving, the headline wrapping).
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void redrawHeader();
    void rebuildRows();
    QWidget* rowView(MenuRow row, const MenuRules::Facts& facts);
    void press(MenuRow row, const MenuRules::Facts& facts);
    void runBanner(MenuRules::BannerAction action);
    void askStop();
    void openWindow(const QString& id);
    void fitHeight();

    AppContext& context_;
    MenuActions& actions_;
    QuitDecision& quit_;
    IconTile* tile_;
    SymbolView* status_;
    NightLabel* headline_;
    NightLabel* caption_;
    Spinner* spinner_;
    QVBoxLayout* column_;
    QWidget* rows_ = nullptr;
    QList<Entry> entries_;
    QList<QPair<MenuRow, QPointer<QPushButton>>> buttons_;
    QPointer<QMessageBox> stopQuestion_;
};

} // namespace vesk

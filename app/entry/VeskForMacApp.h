#pragma once

#include "app/entry/AppDelegate.h"
#include "app/entry/AppWindows.h"
#include "app/model/AppEnvironment.h"
#include "app/views/AppContext.h"

#include <QObject>
#include <QStringList>

#include <memory>

class QWidget;

namespace vesk {

class AppEvents;
class AppModel;
class Appearance;
class Defaults;
class Desktop;
class MenuBarLabel;
class MenuView;
class ModelMenuActions;

// The app object: the one model, made before anything else, the shared services every view is
// given, the four windows by identifier, the menu window with the tray icon, and the delegate.
// It holds no logic of its own beyond this wiring.
class VeskForMacApp final : public QObject {
    Q_OBJECT
public:
    // `arguments` are the process's, its program first; a tool-mode flag among them makes the
    // model act on nothing. `defaults` none: the person's own.
    VeskForMacApp(AppEnvironment environment, QStringList arguments, AppDelegate::Hooks hooks = {},
                  std::unique_ptr<Defaults> defaults = nullptr, QObject* parent = nullptr);
    ~VeskForMacApp() override;

    // The app has started: the tray label's first appearance (which opens setup before it is
    // done, outside the tool modes), the menu window where there is no tray, and the delegate's
    // end of launching once the event loop runs.
    void start();

    // Whether one of the tool-mode flags is among the arguments.
    static bool toolMode(const QStringList& arguments);

    AppModel& model() { return *model_; }
    AppContext& context() { return *context_; }
    AppWindows& windows() { return *windows_; }
    AppDelegate& delegate() { return *delegate_; }
    MenuView& menu() { return *menu_; }
    MenuBarLabel& label() { return *label_; }
    // Where there is no tray, the menu window is an ordinary window, shown at start and on
    // every reopening.
    bool menuIsWindow() const { return menuIsWindow_; }

private:
    void showMenuWindow();

    bool toolMode_;
    std::shared_ptr<UrlOpener> urls_;
    std::shared_ptr<FileRevealer> files_;
    std::shared_ptr<AppUpdater> updater_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<Defaults> defaults_;
    std::unique_ptr<AppEvents> events_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<Appearance> appearance_;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<ModelMenuActions> actions_;
    std::unique_ptr<MenuView> menu_;
    std::unique_ptr<MenuBarLabel> label_;
    bool menuIsWindow_ = false;
};

// The program: one app per person (a later launch hands its arguments to the first and ends),
// the app object, the end of the session and SIGTERM or SIGHUP as the system quitting, then the
// event loop. Gives the process's exit status.
int runApp();

} // namespace vesk

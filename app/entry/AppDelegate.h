#pragma once

#include "app/views/AppContext.h"
#include "app/views/MenuView.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>

class QMessageBox;
class QPushButton;

namespace vesk {

// Answers what the desktop asks of the app as a whole: the end of launching (where a tool mode
// starts when asked for), the app opened again while it runs, links opened with the app, and
// quitting, where it asks the person before Vesk is stopped.
class AppDelegate final : public QObject, public QuitDecision {
    Q_OBJECT
public:
    // The notification the running app posts when it is opened again.
    static constexpr const char* showSetupName = "vesk.mac.show-setup";

    using ToolMode = std::function<QCoro::Task<>(std::filesystem::path, AppContext&)>;
    // What the delegate does to the process; tests record it instead.
    struct Hooks {
        // Ends the event loop; by default QCoreApplication::quit.
        std::function<void()> quit;
        // Ends the process with a status after a tool mode; by default QCoreApplication::exit.
        std::function<void(int)> exit;
        ToolMode measureCPU;
        ToolMode renderScreens;
        // Whether the self-update relaunches the app; by default AppUpdater::relaunching.
        std::function<bool()> relaunching;
    };

    // `arguments` are the process's, its program first.
    AppDelegate(AppContext& context, QStringList arguments, Hooks hooks = {},
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // Launching has finished: starts the CPU measure, else the screen renderer, when its flag
    // gives a folder; the process ends with status 0 after it. Otherwise nothing.
    void finishLaunching();
    // The app was opened again while it runs: posts show-setup, every time.
    void reopen();
    // Hands each link to the model in turn, after any still waiting, in the order given.
    void openLinks(const QStringList& links);
    // The person asks to quit (the Quit row, its key, the tray). While a confirmed quit stops
    // Vesk, the request only waits for that stop, after which the app ends once.
    void requestQuit() override;
    // The desktop ends the session or the system asked the app to end: quits at once, leaving
    // Vesk as it is.
    void systemQuit();

    bool quitConfirmed() const { return quitConfirmed_; }
    bool systemIsQuitting() const { return systemQuitting_; }
    // The quit question while it is on screen.
    QMessageBox* quitQuestion() const;
    // The confirmed quit waits for Vesk to stop.
    bool stopping() const { return stopping_; }

private:
    void ask();
    void quit();
    QCoro::Task<> runTool(ToolMode mode, std::filesystem::path folder);
    QCoro::Task<> drainLinks();
    QCoro::Task<> stopThenQuit();

    AppContext& context_;
    QStringList arguments_;
    Hooks hooks_;
    bool quitConfirmed_ = false;
    bool systemQuitting_ = false;
    bool stopping_ = false;
    bool quitting_ = false;
    std::deque<std::string> links_;
    bool draining_ = false;
    QPointer<QMessageBox> question_;
};

} // namespace vesk

#include "app/entry/VeskForMacApp.h"

#include "app/entry/SignalPipe.h"
#include "app/entry/SingleInstance.h"
#include "app/entry/WindowContents.h"
#include "app/model/AppModel.h"
#include "app/platform/StandardEnvironment.h"
#include "app/viewlogic/MenuRules.h"
#include "app/views/AppEvents.h"
#include "app/views/Appearance.h"
#include "app/views/Defaults.h"
#include "app/views/Desktop.h"
#include "app/views/MenuBarLabel.h"
#include "app/views/MenuView.h"
#include "core/foundation/BuildSettings.h"

#include <QApplication>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace vesk {

bool VeskForMacApp::toolMode(const QStringList& arguments) {
    return MenuRules::folderAfter(arguments, QLatin1String(CPUMeasure::flag)).has_value() ||
           MenuRules::folderAfter(arguments, QLatin1String(ScreenRenderer::flag)).has_value();
}

VeskForMacApp::VeskForMacApp(AppEnvironment environment, QStringList arguments,
                             AppDelegate::Hooks hooks, std::unique_ptr<Defaults> defaults,
                             QObject* parent)
    : QObject(parent), toolMode_(toolMode(arguments)), urls_(environment.urlOpener),
      files_(environment.fileRevealer), updater_(environment.appUpdater) {
    // The model comes first: its start-up (the desired state, the look loop) has run before
    // anything else of the app looks at it.
    environment.toolMode = environment.toolMode || toolMode_;
    model_ = std::make_unique<AppModel>(std::move(environment));
    defaults_ = defaults ? std::move(defaults) : std::make_unique<Defaults>();
    events_ = std::make_unique<AppEvents>();
    desktop_ = std::make_unique<Desktop>(*urls_, *files_);
    appearance_ = std::make_unique<Appearance>();
    windows_ = std::make_unique<AppWindows>(*appearance_);
    context_ = std::make_unique<AppContext>(
        AppContext{*model_, *defaults_, *windows_, *events_, *desktop_, *appearance_});
    windows_->setContent([this](const QString& id) { return makeWindowContent(id, *context_); });
    delegate_ = std::make_unique<AppDelegate>(*context_, arguments, std::move(hooks));
    actions_ = std::make_unique<ModelMenuActions>(*model_, *windows_, updater_);
    menu_ = std::make_unique<MenuView>(*context_, *actions_, *delegate_);
    menuIsWindow_ = !QSystemTrayIcon::isSystemTrayAvailable();
    if (!menuIsWindow_) {
        // Under the tray icon the menu drops down and goes away when the person clicks elsewhere.
        menu_->setWindowFlags(Qt::Popup);
    }
    Appearance::apply(menu_.get());
    appearance_->track(menu_.get());
    // Opened again, the menu window shows first and the label then brings the setup or the
    // settings window forward over it: connected before the label, so that the window the person
    // asked for ends on top.
    connect(events_.get(), &AppEvents::showSetup, this, [this] {
        if (menuIsWindow_) {
            showMenuWindow();
        }
    });
    const bool tool = toolMode_;
    label_ = std::make_unique<MenuBarLabel>(*context_, menu_.get(), [tool] { return tool; });
    connect(model_.get(), &AppModel::activateRequested, this, [this] { windows_->activate(); });
}

VeskForMacApp::~VeskForMacApp() {
    // The views go before the model they read.
    label_.reset();
    menu_.reset();
    delegate_.reset();
    windows_.reset();
}

void VeskForMacApp::showMenuWindow() {
    menu_->adjustSize();
    menu_->show();
    menu_->raise();
}

void VeskForMacApp::start() {
    if (menuIsWindow_ && !toolMode_) {
        showMenuWindow();
    }
    label_->appear();
    QTimer::singleShot(0, delegate_.get(), [this] { delegate_->finishLaunching(); });
}

namespace {

// A test build run by a test notes every window it opens, raises or closes in the file that
// VESK_TEST_WINDOW_TRACE names, one line each ("open setup").
void traceWindows(AppWindows& windows) {
    if constexpr (BuildSettings::testBuild) {
        const char* file = std::getenv("VESK_TEST_WINDOW_TRACE");
        if (file == nullptr || *file == '\0') {
            return;
        }
        const QString path = QString::fromLocal8Bit(file);
        auto note = [path](const QString& line) {
            QFile out(path);
            if (out.open(QIODevice::Append | QIODevice::Text)) {
                out.write((line + QLatin1Char('\n')).toUtf8());
            }
        };
        QObject::connect(&windows, &AppWindows::opened, &windows,
                         [note](const QString& id) { note(QStringLiteral("open ") + id); });
        QObject::connect(&windows, &AppWindows::raised, &windows,
                         [note](const QString& id) { note(QStringLiteral("raise ") + id); });
        QObject::connect(&windows, &AppWindows::closed, &windows,
                         [note](const QString& id) { note(QStringLiteral("close ") + id); });
    }
}

// A test build run by a script that takes pictures opens the windows that VESK_TEST_OPEN_WINDOWS
// names (identifiers separated by blanks, "wipe settings") once the app has started, as the
// person's clicks would.
void openWindowsForPictures(AppWindows& windows) {
    if constexpr (BuildSettings::testBuild) {
        const QString ids = qEnvironmentVariable("VESK_TEST_OPEN_WINDOWS");
        for (const QString& id : ids.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QTimer::singleShot(0, &windows, [&windows, id] { windows.open(id); });
        }
    }
}

} // namespace

int runApp() {
    const QStringList arguments = QCoreApplication::arguments();
    const bool tool = VeskForMacApp::toolMode(arguments);
    AppEnvironment environment = standardAppEnvironment();
    environment.toolMode = tool;
    // In place before anything else, so that an early SIGTERM already ends the app cleanly.
    SignalPipe signals_;
    const std::filesystem::path appLog = environment.paths.appLog();
    auto log = [appLog](const std::string& line) { AppModel::append(line, appLog); };

    // The tool modes run beside the person's app, never through it.
    std::unique_ptr<SingleInstance> instance;
    if (!tool) {
        instance = std::make_unique<SingleInstance>(
            SingleInstance::folderFor(environment.runtimeFolder, environment.paths), log);
        if (instance->claim() == SingleInstance::Role::later) {
            if (instance->send(SingleInstance::requestLines(arguments.mid(1)))) {
                return 0;
            }
            std::fputs("Vesk for Mac is already running, but it did not answer.\n", stderr);
            return 1;
        }
    }

    VeskForMacApp app(std::move(environment), arguments);
    traceWindows(app.windows());
    AppDelegate& delegate = app.delegate();
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::showSetup, &delegate,
                         &AppDelegate::reopen);
        QObject::connect(instance.get(), &SingleInstance::openLink, &delegate,
                         [&delegate](const QString& address) { delegate.openLinks({address}); });
    }
    // The desktop ending the session, and SIGTERM or SIGHUP, quit at once without stopping Vesk.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate] { delegate.systemQuit(); });
    QObject::connect(&signals_, &SignalPipe::received, &delegate,
                     [&delegate] { delegate.systemQuit(); });

    app.start();
    if (!tool) {
        openWindowsForPictures(app.windows());
    }
    if (!tool && arguments.size() > 1) {
        delegate.openLinks(arguments.mid(1));
    }
    const int status = QApplication::exec();
    // A later launch finds nobody listening from here on.
    instance.reset();
    return status;
}

} // namespace vesk

#include "app/entry/VeskForMacApp.h"

#include <QApplication>
#include <QStringList>

#include <cstdlib>

namespace {

// A tool mode draws its own windows offscreen; started where there is no display (a build
// machine, a terminal over SSH) it must still run, so it asks for the offscreen platform unless
// the person chose one.
void offscreenForToolModesWithoutDisplay(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (vesk::VeskForMacApp::toolMode(arguments) && unset("DISPLAY") && unset("WAYLAND_DISPLAY") &&
        unset("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    offscreenForToolModesWithoutDisplay(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk for Mac"));
    QApplication::setDesktopFileName(QStringLiteral("vesk-for-mac"));
    // The app lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    return vesk::runApp();
}

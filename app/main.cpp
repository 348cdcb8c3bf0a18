#include "app/entry/VeskForMacApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk for Mac"));
    QApplication::setDesktopFileName(QStringLiteral("vesk-for-mac"));
    // The app lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    return vesk::runApp();
}

#pragma once

#include "app/views/AppContext.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QSystemTrayIcon;
class QWidget;

namespace vesk {

// The app's icon in the desktop's tray: a letter in a circle, filled only while all is well, with
// the headline as its tool tip. Clicking it shows the menu window under the icon. It is also the
// one place that opens the setup window by itself: at start before setup is done, when the app
// is opened again, and when the stack's own setup turns out to be unfinished.
class MenuBarLabel : public QObject {
    Q_OBJECT
public:
    // `menu` is the menu window shown on a click (none: clicks do nothing). `toolMode` tells
    // whether the app runs one of its tool modes; by default it reads the process arguments.
    MenuBarLabel(AppContext& context, QWidget* menu, std::function<bool()> toolMode = {},
                 QObject* parent = nullptr);
    ~MenuBarLabel() override;

    // The label's first appearance: opens setup when it is not done, unless in a tool mode.
    void appear();
    // Opens the setup or the settings window, whichever the model's state calls for, and brings
    // the app to the front.
    void showSetup();

    QString symbol() const;
    QString text() const;
    QIcon icon() const;
    QSystemTrayIcon* tray() const { return tray_; }

    // Where the menu window goes: centred under the icon, else at the cursor, kept on the screen.
    static QPoint menuPlace(std::optional<QRect> icon, QSize menu, QRect screen, QPoint cursor);

private:
    void redraw();
    void showMenu();

    AppContext& context_;
    QPointer<QWidget> menu_;
    std::function<bool()> toolMode_;
    QSystemTrayIcon* tray_;
    // The stack's done flag as last seen, absent setup state counting as absent.
    std::optional<bool> done_;
};

} // namespace vesk

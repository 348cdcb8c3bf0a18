/*
 * Turns the model's state into a tray icon with a tool tip, and decides when the setup window
 * opens unasked. Model and look changes all lead to one redraw, which reads the headline afresh.
 * Setup changes are compared with the last done flag, so a repeated signal without a change opens
 * nothing. A click measures the menu, finds a place for it on the icon's screen, and only then
 * shows it.
 */
#include "app/views/MenuBarLabel.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/MenuRules.h"
#include "app/views/AppEvents.h"
#include "app/views/Appearance.h"
#include "app/views/Night.h"
#include "app/views/Symbols.h"
#include "app/views/WindowRouter.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

namespace vesk {

namespace {

// Gives no value both when the model has no setup state and when that state does not say whether
// it is done; neither counts as false.
std::optional<bool> stackDone(const AppModel& model) {
    return model.setup() ? model.setup()->done : std::nullopt;
}

bool readToolMode() {
    // Read afresh each time: nothing about the arguments is kept.
    return ScreenRenderer::folder().has_value() || CPUMeasure::folder().has_value();
}

} // namespace

// The done flag is read while the object is built, so a setup that is already finished or
// unfinished at start is the baseline and not a change.
MenuBarLabel::MenuBarLabel(AppContext& context, QWidget* menu, std::function<bool()> toolMode,
                           QObject* parent)
    : QObject(parent), context_(context), menu_(menu),
      toolMode_(toolMode ? std::move(toolMode) : std::function<bool()>(readToolMode)),
      tray_(new QSystemTrayIcon(this)), done_(stackDone(context.model)) {
    connect(&context_.model, &AppModel::snapshotChanged, this, &MenuBarLabel::redraw);
    connect(&context_.model, &AppModel::busyChanged, this, &MenuBarLabel::redraw);
    connect(&context_.model, &AppModel::desiredChanged, this, &MenuBarLabel::redraw);
    connect(&context_.model, &AppModel::machineStatusChanged, this, &MenuBarLabel::redraw);
    connect(&context_.model, &AppModel::repairChanged, this, &MenuBarLabel::redraw);
    connect(&context_.appearance, &Appearance::changed, this, &MenuBarLabel::redraw);
    connect(&context_.events, &AppEvents::showSetup, this, &MenuBarLabel::showSetup);
    connect(&context_.model, &AppModel::setupChanged, this, [this] {
        const std::optional<bool> now = stackDone(context_.model);
        // The new value is stored before anything is decided, so a change that opens no window,
        // such as one in a tool mode, is not seen as new at the next signal.
        const std::optional<bool> before = std::exchange(done_, now);
        if (before != now && MenuRules::setupChangeOpens(before, now, toolMode_())) {
            showSetup();
        }
    });
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                    showMenu();
                }
            });
    redraw();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_->show();
    }
}

MenuBarLabel::~MenuBarLabel() = default;

void MenuBarLabel::appear() {
    // Looks at the desired state's own setup flag, not at the stack's done flag kept in done_; the
    // two can differ.
    if (!context_.model.desired().setupDone && !toolMode_()) {
        showSetup();
    }
}

void MenuBarLabel::showSetup() {
    context_.windows.open(MenuRules::setupWindow(MenuRules::facts(context_.model)));
    context_.windows.activate();
}

QString MenuBarLabel::symbol() const {
    return context_.model.headline().ok ? QStringLiteral("v.circle.fill")
                                        : QStringLiteral("v.circle");
}

QString MenuBarLabel::text() const {
    return QStringLiteral("Vesk: ") + QString::fromStdString(context_.model.headline().text);
}

QIcon MenuBarLabel::icon() const {
    // The panel follows the desktop's look: light marks on a dark panel, dark on a light one.
    const QColor ink = Night::ink.in(Appearance::systemLook());
    QIcon icon;
    // Each size is drawn on its own rather than scaled, which keeps thin marks sharp. 32 and 44
    // are twice 16 and 22, for screens with double density.
    for (int size : {16, 22, 32, 44}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbols::draw(painter, symbol(), QRectF(0, 0, size, size), ink);
        // Painting has to end before the pixmap is handed on, so that the icon takes the finished
        // drawing.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void MenuBarLabel::redraw() {
    tray_->setIcon(icon());
    tray_->setToolTip(text());
}

QPoint MenuBarLabel::menuPlace(std::optional<QRect> icon, QSize menu, QRect screen, QPoint cursor) {
    // An icon at x 1000, y 0, 24 by 24, with a menu 300 wide gives x = 1000 + 12 - 150 = 862.
    // QRect's bottom is the last row inside, here 23, so the menu starts at 24.
    QPoint place =
        icon && icon->isValid()
            ? QPoint(icon->x() + icon->width() / 2 - menu.width() / 2, icon->bottom() + 1)
            : cursor;
    // A panel at the bottom of the screen: open above the icon instead.
    if (icon && icon->isValid() && place.y() + menu.height() > screen.bottom()) {
        // On a screen 900 high, an icon at y 876 first gives y 900; a menu 400 high would pass the
        // last row, 899, so it moves to 876 - 400 = 476.
        place.setY(icon->top() - menu.height());
    }
    // On a screen 1440 wide a menu of 300 can start at 1140 at most. The inner max keeps the upper
    // limit from falling below the lower one, which std::clamp does not allow: a menu larger than
    // the screen sticks to the left and top edges.
    place.setX(std::clamp(place.x(), screen.left(),
                          std::max(screen.left(), screen.right() - menu.width() + 1)));
    place.setY(std::clamp(place.y(), screen.top(),
                          std::max(screen.top(), screen.bottom() - menu.height() + 1)));
    return place;
}

void MenuBarLabel::showMenu() {
    if (!menu_) {
        return;
    }
    const QRect geometry = tray_->geometry();
    const QPoint cursor = QCursor::pos();
    // Some desktops do not report where the icon is; the cursor, just used for the click, then
    // picks the screen. A point on no screen falls back to the primary one.
    QScreen* screen = QGuiApplication::screenAt(geometry.isValid() ? geometry.center() : cursor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    // Sized before it is placed, since the place depends on the size, and moved before it is
    // shown, so it does not flash up elsewhere.
    menu_->adjustSize();
    const std::optional<QRect> icon =
        geometry.isValid() ? std::optional<QRect>(geometry) : std::nullopt;
    menu_->move(
        menuPlace(icon, menu_->size(), screen ? screen->availableGeometry() : QRect(), cursor));
    menu_->show();
    menu_->raise();
    menu_->activateWindow();
}

} // namespace vesk

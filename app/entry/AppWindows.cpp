/*
 * Keeps at most one listed window per identifier and tracks which one was last opened or raised
 * through open(). Opening looks the identifier up first, and only when no window exists does it
 * ask the content builder for a view and wrap it in a frame. Closing runs the frame's callback,
 * which drops the entry and then announces it. The stored pointers are weak, so a window deleted
 * elsewhere reads as closed.
 */
#include "app/entry/AppWindows.h"

#include "app/views/Appearance.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace vesk {

namespace {

void bringForward(QWidget* window) {
    // A minimized window has to be restored first; raising and activating alone would leave it
    // minimized.
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->show();
    window->raise();
    window->activateWindow();
}

// A window of the app: it leaves the router's list as soon as it closes, before it is deleted, so
// that opening its identifier again at once builds a new one.
class Frame final : public QWidget {
public:
    explicit Frame(std::function<void()> closed) : closed_(std::move(closed)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && closed_) {
            // Emptied before it is called, so the callback runs once even if another close event
            // reaches the frame before it is deleted.
            std::exchange(closed_, nullptr)();
        }
    }

private:
    std::function<void()> closed_;
};

} // namespace

AppWindows::AppWindows(Appearance& appearance, QObject* parent)
    : QObject(parent), appearance_(appearance) {}

AppWindows::~AppWindows() {
    // The frames have no parent, so they are deleted here. Frame's own close handler is no longer
    // in place by the time the base widget is destroyed, so the callback does not change windows_
    // during this loop and closed is not emitted.
    for (const QPointer<QWidget>& window : std::as_const(windows_)) {
        delete window.data();
    }
}

QString AppWindows::title(const QString& id) {
    if (id == QLatin1String("setup")) {
        return QStringLiteral("Set Up Vesk");
    }
    if (id == QLatin1String("settings")) {
        return QStringLiteral("Vesk for Mac Settings");
    }
    if (id == QLatin1String("logs")) {
        return QStringLiteral("Vesk's logs");
    }
    if (id == QLatin1String("wipe")) {
        return QStringLiteral("Remove Vesk from This Mac");
    }
    return {};
}

QWidget* AppWindows::window(const QString& id) const {
    return windows_.value(id).data();
}

QStringList AppWindows::openIds() const {
    QStringList ids;
    for (auto it = windows_.cbegin(); it != windows_.cend(); ++it) {
        if (it.value()) {
            ids << it.key();
        }
    }
    // The hash has no fixed order; sorting gives callers the same list each time.
    ids.sort();
    return ids;
}

void AppWindows::open(const QString& id) {
    if (QWidget* existing = window(id)) {
        bringForward(existing);
        front_ = existing;
        Q_EMIT raised(id);
        return;
    }
    const QString title = AppWindows::title(id);
    // An identifier without a title never reaches the builder, and without a view nothing is shown
    // or emitted.
    QWidget* content = title.isEmpty() || !content_ ? nullptr : content_(id);
    if (content == nullptr) {
        return;
    }
    auto* window = new Frame([this, id] {
        // Removed before the signal, so a slot that opens the same identifier again gets a new
        // window.
        windows_.remove(id);
        Q_EMIT closed(id);
    });
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(content);
    const bool logs = id == QLatin1String("logs");
    // The logs window is the person's to size; the others take whatever size their view allows.
    column->setSizeConstraint(logs ? QLayout::SetDefaultConstraint : QLayout::SetMinAndMaxSize);
    Appearance::apply(window);
    appearance_.track(window);
    windows_.insert(id, window);
    if (logs) {
        // Each dimension takes the larger value: a minimum hint of 1000 × 400 gives 1000 × 560.
        window->resize(logsSize.expandedTo(window->minimumSizeHint()));
    } else {
        window->adjustSize();
        // Centred on the screen.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect place(QPoint(), window->size());
            // The available area leaves out the menu bar and Dock. A 400 × 300 window in an area
            // of 1440 × 900 at 0, 0 lands at 520, 300.
            place.moveCenter(screen->availableGeometry().center());
            window->move(place.topLeft());
        }
    }
    bringForward(window);
    front_ = window;
    Q_EMIT opened(id);
}

void AppWindows::close(const QString& id) {
    if (QWidget* existing = window(id)) {
        // Goes through the close event rather than deleting, so the entry is removed and closed is
        // emitted.
        existing->close();
    }
}

void AppWindows::activate() {
    QWidget* window = front_.data();
    // The last opened window may be gone or hidden; any visible one then stands in, and with none
    // visible nothing happens.
    if (window == nullptr || !window->isVisible()) {
        for (const QPointer<QWidget>& open : std::as_const(windows_)) {
            if (open && open->isVisible()) {
                window = open.data();
            }
        }
    }
    if (window != nullptr) {
        bringForward(window);
    }
}

} // namespace vesk

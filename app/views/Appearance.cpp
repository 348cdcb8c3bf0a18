/*
 * Settles whether a window is drawn light or dark and turns the answer into a Qt palette. A forced
 * look is stored as a dynamic property on the top-level window, so the static methods work without
 * an instance. The instance holds the list of tracked windows and filters the application's
 * events; when the application palette changes, it reapplies the palette to the tracked windows
 * still alive and then emits the signal.
 */
#include "app/views/Appearance.h"

#include <QApplication>
#include <QEvent>

namespace vesk {

namespace {

constexpr const char* forcedProperty = "veskAppearance";

} // namespace

Appearance::Appearance(QObject* parent) : QObject(parent) {
    // Built before the QApplication exists, the object gets no filter, and its tracked windows
    // would not follow palette changes.
    if (qApp != nullptr) {
        qApp->installEventFilter(this);
    }
}

Night::Look Appearance::lookNamed(QStringView name) {
    return name == u"dark" ? Night::Look::dark : Night::Look::light;
}

Night::Look Appearance::systemLook() {
    // Reads the application's palette, not a window's, so the palettes that apply sets on windows
    // never feed back into this answer. A window grey of 48 out of 255 has lightness 0.19 and
    // reads dark; exactly 0.5 reads light.
    const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Window);
    return window.lightnessF() < 0.5 ? Night::Look::dark : Night::Look::light;
}

std::optional<Night::Look> Appearance::forced(const QWidget* window) {
    if (window == nullptr) {
        return std::nullopt;
    }
    const QVariant value = window->property(forcedProperty);
    // A property that was never set comes back as an invalid variant, which is how "not forced"
    // differs from a stored name.
    if (!value.isValid()) {
        return std::nullopt;
    }
    return lookNamed(value.toString());
}

Night::Look Appearance::look(const QWidget* widget) {
    if (widget != nullptr) {
        if (auto forcedLook = forced(widget->window())) {
            return *forcedLook;
        }
    }
    const QByteArray named = qgetenv("VESK_APPEARANCE");
    if (!named.isEmpty()) {
        return lookNamed(QString::fromUtf8(named));
    }
    return systemLook();
}

void Appearance::force(QWidget* window, std::optional<Night::Look> look) {
    if (window == nullptr) {
        return;
    }
    window = window->window();
    if (look) {
        window->setProperty(forcedProperty,
                            *look == Night::Look::dark ? QStringLiteral("dark") : QStringLiteral("light"));
    } else {
        // Setting an invalid variant removes a dynamic property, so forced finds nothing again.
        window->setProperty(forcedProperty, QVariant());
    }
    apply(window);
}

QPalette Appearance::palette(Night::Look look) {
    QPalette p;
    const QColor window = Night::window.in(look);
    const QColor row = Night::row.in(look);
    const QColor separator = Night::separator.in(look);
    const QColor ink = Night::ink.in(look);
    const QColor mute = Night::mute.in(look);
    const QColor accent = Night::accent.in(look);
    const QColor onAccent = Night::onAccent.in(look);
    // The disabled group differs from the others only in its three text roles, which turn mute.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Base, row);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Button, row);
        p.setColor(group, QPalette::Light, row);
        p.setColor(group, QPalette::Midlight, separator);
        p.setColor(group, QPalette::Mid, separator);
        p.setColor(group, QPalette::Dark, separator);
        p.setColor(group, QPalette::Shadow, separator);
        p.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? mute : ink);
        p.setColor(group, QPalette::Text, group == QPalette::Disabled ? mute : ink);
        p.setColor(group, QPalette::ButtonText, group == QPalette::Disabled ? mute : ink);
        p.setColor(group, QPalette::PlaceholderText, mute);
        p.setColor(group, QPalette::BrightText, onAccent);
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, onAccent);
        p.setColor(group, QPalette::Link, accent);
        p.setColor(group, QPalette::LinkVisited, accent);
        p.setColor(group, QPalette::ToolTipBase, row);
        p.setColor(group, QPalette::ToolTipText, ink);
    }
    return p;
}

void Appearance::apply(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window = window->window();
    window->setPalette(palette(look(window)));
    // Custom widgets read the look when they paint; a palette that happens to be unchanged would
    // not repaint them on its own.
    window->update();
    for (QWidget* child : window->findChildren<QWidget*>()) {
        child->update();
    }
}

void Appearance::track(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window = window->window();
    // Tracking the same window twice keeps one entry but applies the palette again.
    if (!windows_.contains(window)) {
        windows_.append(window);
    }
    apply(window);
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees events bound for other objects too, so the target is
    // compared as well as the type.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        // A QPointer turns null when its window is destroyed; those entries are dropped here.
        windows_.removeAll(nullptr);
        for (const QPointer<QWidget>& window : windows_) {
            apply(window);
        }
        Q_EMIT changed();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vesk

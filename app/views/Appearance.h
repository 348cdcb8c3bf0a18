#pragma once

#include "app/views/Night.h"

#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QStringView>
#include <QWidget>

#include <optional>

namespace vesk {

// Decides whether a window is drawn light or dark, and keeps the palettes of the app's windows in
// step with that decision. Custom widgets ask `look(this)` whenever they paint; standard widgets
// take their colours from the palette that `apply` gives their window.
//
// The decision, first match: a look forced on the widget's top-level window (the screen renderer
// and the CPU measure draw both looks this way); the environment variable VESK_APPEARANCE when
// set; the application palette's window colour (lightness below half reads dark).
class Appearance : public QObject {
    Q_OBJECT
public:
    explicit Appearance(QObject* parent = nullptr);

    static Night::Look look(const QWidget* widget);
    // The look an appearance's name stands for: only "dark" is dark; any other name is light.
    static Night::Look lookNamed(QStringView name);
    // The look the application palette gives, without any forced value or environment.
    static Night::Look systemLook();

    // Forces a look on a top-level window (absent: follow the desktop again), gives it the
    // palette of that look and repaints it.
    static void force(QWidget* window, std::optional<Night::Look> look);
    static std::optional<Night::Look> forced(const QWidget* window);

    // Gives a window the palette of its current look.
    static void apply(QWidget* window);
    static QPalette palette(Night::Look look);

    // Keeps a window's palette following the desktop's palette from now on.
    void track(QWidget* window);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QPointer<QWidget>> windows_;
};

} // namespace vesk

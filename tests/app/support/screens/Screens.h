#pragma once

#include "app/views/Night.h"

#include <QImage>
#include <QString>

class QWidget;

namespace vesk::Screens {

// The folder the pictures go to: screens/ in the build folder.
QString folder();

// Draws a widget's whole window in one look at device pixel ratio 1. The widget is laid out
// first: at `width` (and the height it needs there) when given, else at its preferred size.
QImage render(QWidget& widget, Night::Look look, int width = 0);

struct Pair {
    QImage light;
    QImage dark;
};

// Draws the widget light and dark and keeps both as "<name>-light.png" and "<name>-dark.png" in
// the screens folder.
Pair grab(QWidget& widget, const QString& name, int width = 0);

} // namespace vesk::Screens

/*
 * Draws a widget's whole window into images, once in the light look and once in the dark, and
 * saves both as PNG files. Each pass forces the look first, then lays the window out, then paints,
 * because a look can change sizes. The window stays in the dark look after grab().
 */
#include "tests/app/support/screens/Screens.h"

#include "app/views/Appearance.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QWidget>

namespace vesk::Screens {

QString folder() {
    return QStringLiteral(VESK_SCREENS_DIR);
}

namespace {

// View test programs draw offscreen, also when they are run outside CTest or listed by the build
// (which has no display and does not pass CTest's environment). Set before main makes the
// application object.
[[maybe_unused]] const bool drawsOffscreen = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return true;
}();

void layOut(QWidget& window, int width) {
    if (!window.isVisible()) {
        // Must be set before show(): the window then counts as visible and gets a real layout
        // without appearing on a display.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
    }
    QCoreApplication::processEvents();
    if (QLayout* layout = window.layout()) {
        layout->activate();
    }
    if (width > 0) {
        const int height = window.hasHeightForWidth() ? window.heightForWidth(width) : window.sizeHint().height();
        // The minimum height wins over a smaller wanted one: at width 400, a wanted height of 250
        // and a minimum of 300 give 400 by 300. With no positive width, the window takes its size
        // hint instead.
        window.resize(width, std::max(height, window.minimumSizeHint().height()));
    } else if (window.size() != window.sizeHint() && window.sizeHint().isValid()) {
        window.adjustSize();
    }
    QCoreApplication::processEvents();
}

} // namespace

QImage render(QWidget& widget, Night::Look look, int width) {
    QWidget& window = *widget.window();
    Appearance::force(&window, look);
    layOut(window, width);
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    // One image pixel per window unit, so image sizes do not depend on the screen's scaling.
    image.setDevicePixelRatio(1);
    image.fill(Night::window.in(look));
    QPainter painter(&image);
    window.render(&painter);
    painter.end();
    return image;
}

Pair grab(QWidget& widget, const QString& name, int width) {
    // Braced initialisers run left to right, so light is always drawn before dark.
    Pair pair{render(widget, Night::Look::light, width), render(widget, Night::Look::dark, width)};
    QDir().mkpath(folder());
    pair.light.save(folder() + QLatin1Char('/') + name + QStringLiteral("-light.png"));
    pair.dark.save(folder() + QLatin1Char('/') + name + QStringLiteral("-dark.png"));
    return pair;
}

} // namespace vesk::Screens

/*
 * Renders a widget's whole window into an image and stores images as PNG through a temporary file,
 * so a failed write leaves the old picture in place.
 */
#include "app/entry/ToolPictures.h"

#include "app/views/Appearance.h"
#include "app/views/Night.h"

#include <QPainter>
#include <QSaveFile>
#include <QWidget>

namespace vesk::ToolPictures {

QImage draw(QWidget& widget) {
    QWidget& window = *widget.window();
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    // A new QImage has uninitialised pixels, so the background must be filled before the window
    // draws.
    image.fill(Night::window.in(Appearance::look(&window)));
    QPainter painter(&image);
    window.render(&painter);
    painter.end();
    return image;
}

bool save(const QImage& image, const QString& file) {
    if (image.isNull()) {
        return false;
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (!image.save(&out, "PNG")) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace vesk::ToolPictures

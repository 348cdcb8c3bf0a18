#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace vesk::ToolPictures {

// The whole window of `widget` drawn at device pixel ratio 1 (a pixel per point), on the window
// colour of the window's look.
QImage draw(QWidget& widget);
// Writes the picture as PNG, replacing the file whole; false when it could not.
bool save(const QImage& image, const QString& file);

} // namespace vesk::ToolPictures

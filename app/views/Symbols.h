#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace vesk {

// The app's own symbols, drawn as paths: one painter keyed by the symbol names the views use
// ("checkmark.circle.fill", "v.circle", "sparkles", ...). A ".fill" symbol is a solid shape with
// its mark cut out, so whatever lies beneath shows through the mark.
namespace Symbols {

enum class Weight { regular, medium, semibold, bold };

// Every name the painter knows.
QStringList names();
bool has(const QString& name);

// The symbol's filled area in a 100 × 100 box; empty for an unknown name.
QPainterPath path(const QString& name, Weight weight = Weight::regular);

// Draws the symbol centred in the largest square that fits `rect`. Returns false, drawing
// nothing, for an unknown name.
bool draw(QPainter& painter, const QString& name, const QRectF& rect, const QColor& colour,
          Weight weight = Weight::regular);

} // namespace Symbols

} // namespace vesk

/*
 * Paints a symbol in white over a rounded, softly shaded square. The tile stores the symbol and an
 * unresolved colour; the actual shade is looked up at each paint from the widget's current look,
 * so setTile only has to store and ask for a repaint.
 */
#include "app/views/IconTile.h"

#include "app/views/Appearance.h"
#include "app/views/Symbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vesk {

IconTile::IconTile(const QString& symbol, Night::Colour colour, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), colour_(colour) {
    setFixedSize(size, size);
    // Decoration only: the text beside a tile says what it means.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void IconTile::setTile(const QString& symbol, Night::Colour colour) {
    symbol_ = symbol;
    colour_ = colour;
    update();
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal size = std::min(width(), height());
    const QRectF tile(0, 0, size, size);
    const QColor base = colour_.in(Appearance::look(this));
    // A gentle top-to-bottom gradient of the colour: a little lighter at the top.
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    // lighter(118) multiplies the colour's HSV value by 1.18.
    gradient.setColorAt(0, base.lighter(118));
    gradient.setColorAt(1, base);
    QPainterPath shape;
    shape.addRoundedRect(tile, 0.25 * size, 0.25 * size);
    painter.fillPath(shape, gradient);
    // The corner and the glyph scale with the tile. At 32 points the radius is 8 and the glyph
    // 15.36, starting at 16 - 7.68 = 8.32 from the left and the top.
    const qreal glyph = 0.48 * size;
    const QRectF glyphRect(tile.center().x() - glyph / 2, tile.center().y() - glyph / 2, glyph, glyph);
    Symbols::draw(painter, symbol_, glyphRect, Qt::white, Symbols::Weight::semibold);
}

} // namespace vesk

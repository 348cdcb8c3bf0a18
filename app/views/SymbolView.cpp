/*
 * Keeps a symbol's name, colour and weight and passes them to Symbols::draw at each paint,
 * resolving the colour for the current look; a name Symbols doesn't know leaves the widget blank.
 */
#include "app/views/SymbolView.h"

#include "app/views/Appearance.h"

#include <QPainter>

namespace vesk {

SymbolView::SymbolView(const QString& name, Night::Colour colour, int size, Symbols::Weight weight,
                       QWidget* parent)
    : QWidget(parent), name_(name), colour_(colour), weight_(weight) {
    setFixedSize(size, size);
}

void SymbolView::setSymbol(const QString& name, Night::Colour colour) {
    name_ = name;
    colour_ = colour;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Symbols::draw(painter, name_, QRectF(rect()), colour_.in(Appearance::look(this)), weight_);
}

} // namespace vesk

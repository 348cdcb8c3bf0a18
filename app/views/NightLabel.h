#pragma once

#include "app/views/Night.h"

#include <QFont>
#include <QLabel>

namespace vesk {

// The system font at a pixel size and weight.
QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
// The desktop's fixed-width font at a pixel size, for technical values and logs.
QFont monoFont(qreal pixelSize);

// A line of text in a palette colour: the colour is read from the window's look each time the
// label paints, so a switch between light and dark needs no rebuild. Wraps by default.
class NightLabel : public QLabel {
    Q_OBJECT
public:
    NightLabel(const QString& text, Night::Colour colour, qreal pixelSize,
               QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);

    void setColour(Night::Colour colour);
    Night::Colour colour() const { return colour_; }
    // Lets the person select and copy the text.
    void setSelectable(bool selectable);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Night::Colour colour_;
};

} // namespace vesk

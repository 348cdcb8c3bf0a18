#include "app/views/NightLabel.h"

#include "app/views/Appearance.h"

#include <QFontDatabase>

namespace vesk {

QFont systemFont(qreal pixelSize, QFont::Weight weight) {
    QFont font;
    // Fractional sizes (12.5) round to whole pixels; 1 point is 1 pixel here.
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    font.setWeight(weight);
    return font;
}

QFont monoFont(qreal pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    return font;
}

NightLabel::NightLabel(const QString& text, Night::Colour colour, qreal pixelSize, QFont::Weight weight,
                       QWidget* parent)
    : QLabel(text, parent), colour_(colour) {
    setFont(systemFont(pixelSize, weight));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The height follows the width it is given (never shorter than the wrapped text), not the
    // label's own preferred width, which would keep a long line two lines tall.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred, QSizePolicy::Label);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWordWrap(true);
}

void NightLabel::setColour(Night::Colour colour) {
    colour_ = colour;
    update();
}

void NightLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
}

void NightLabel::paintEvent(QPaintEvent* event) {
    const QColor wanted = colour_.in(Appearance::look(this));
    if (palette().color(QPalette::WindowText) != wanted || palette().color(QPalette::Text) != wanted) {
        QPalette p = palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(group, QPalette::WindowText, wanted);
            p.setColor(group, QPalette::Text, wanted);
        }
        setPalette(p);
    }
    QLabel::paintEvent(event);
}

} // namespace vesk

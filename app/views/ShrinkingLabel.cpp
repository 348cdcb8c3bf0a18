/*
 * Keeps the full text and the full-size font apart from what the label shows, because refit()
 * overwrites the label's own text and font with what fit() picks. New texts and resizes both lead
 * to refit(). The size hint uses the full pair, so a shrunken label still asks for its full width.
 */
#include "app/views/ShrinkingLabel.h"

#include <QFontMetrics>

namespace vesk {

ShrinkingLabel::ShrinkingLabel(const QString& text, Night::Colour colour, qreal pixelSize,
                               QFont::Weight weight, QWidget* parent)
    : NightLabel(text, colour, pixelSize, weight, parent), full_(text), fullFont_(font()) {
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Ignored lets a layout make the label narrower than its hint, which is what brings the
    // shrinking about.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    refit();
}

void ShrinkingLabel::setFullText(const QString& text) {
    full_ = text;
    setAccessibleName(text);
    refit();
    updateGeometry();
}

QSize ShrinkingLabel::sizeHint() const {
    const QFontMetrics metrics(fullFont_);
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(full_) + m.left() + m.right() + 2,
            metrics.height() + m.top() + m.bottom()};
}

QSize ShrinkingLabel::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

std::pair<int, QString> ShrinkingLabel::fit(const QString& text, const QFont& font, int width) {
    const int full = font.pixelSize();
    // Half the size, rounded up: from 13 the sizes 13 down to 7 are tried before the text is cut.
    const int least = std::max(1, (full + 1) / 2);
    QFont trying = font;
    for (int size = full; size >= least; --size) {
        trying.setPixelSize(size);
        if (QFontMetrics(trying).horizontalAdvance(text) <= width) {
            return {size, text};
        }
    }
    trying.setPixelSize(least);
    return {least, QFontMetrics(trying).elidedText(text, Qt::ElideRight, std::max(0, width))};
}

void ShrinkingLabel::resizeEvent(QResizeEvent* event) {
    NightLabel::resizeEvent(event);
    refit();
}

void ShrinkingLabel::refit() {
    // These 2 pixels are the ones sizeHint() adds, so at the hinted width the text keeps its full
    // size.
    const auto [size, words] = fit(full_, fullFont_, contentsRect().width() - 2);
    QFont shown = fullFont_;
    shown.setPixelSize(size);
    if (font() != shown) {
        setFont(shown);
    }
    if (text() != words) {
        setText(words);
    }
}

} // namespace vesk

#pragma once

#include "app/views/NightLabel.h"

namespace vesk {

// One line of text that never wraps: when its width is too small for the text, the type shrinks,
// down to half its size, and only then is the line cut short with an ellipsis.
class ShrinkingLabel : public NightLabel {
    Q_OBJECT
public:
    ShrinkingLabel(const QString& text, Night::Colour colour, qreal pixelSize,
                   QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // The size the text is drawn at now.
    int shownPixelSize() const { return font().pixelSize(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The pixel size and words that fit `width`: the largest size from `pixelSize` down to half
    // of it at which the whole text fits, else half the size with the text cut short.
    static std::pair<int, QString> fit(const QString& text, const QFont& font, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();

    QString full_;
    QFont fullFont_;
};

} // namespace vesk

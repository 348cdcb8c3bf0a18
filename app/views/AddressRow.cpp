/*
 * Builds two kinds of one-line row: a value with a copy button, and a name with a status mark. In
 * the address row the full text lives in two places: `value_` feeds the copy button, and the
 * label's `full_` feeds what is drawn. Shortening therefore changes only the label's visible text,
 * never what is copied. The status row is fixed once it is built.
 */
#include "app/views/AddressRow.h"

#include "app/views/Appearance.h"
#include "app/views/Desktop.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"
#include "app/views/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr qreal captionSize = 10;
constexpr qreal calloutSize = 12;

// A small borderless button showing one of the app's symbols in the look's secondary colour.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(const QString& symbol, int size) : symbol_(symbol), size_(size) {
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button, but a click does not move the keyboard focus to it.
        setFocusPolicy(Qt::TabFocus);
    }
    // Leaves 4 pixels on each side, which `paintEvent` takes off again: a symbol of 14 gives a
    // button of 22 and a drawing area of 14.
    QSize sizeHint() const override { return QSize(size_ + 8, size_ + 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Looked up on each paint, so the colours follow a change between light and dark.
        const Night::Look look = Appearance::look(this);
        if (isDown()) {
            QColor pressed = Night::ink.in(look);
            pressed.setAlphaF(0.12);
            painter.setPen(Qt::NoPen);
            painter.setBrush(pressed);
            painter.drawRoundedRect(QRectF(rect()), 5, 5);
        }
        const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
        Symbols::draw(painter, symbol_, area, (isDown() ? Night::ink : Night::soft).in(look));
    }

private:
    QString symbol_;
    int size_;
};

} // namespace

// The value on one line: the whole text is kept, and what is drawn is shortened in the middle to
// the label's width, so that the start and the end of an address stay visible.
class AddressRow::ValueLabel : public NightLabel {
public:
    explicit ValueLabel(const QString& text)
        : NightLabel(text, Night::ink, calloutSize), full_(text) {
        setFont(monoFont(calloutSize));
        setWordWrap(false);
        // With `Ignored` the layout gives the label whatever width is free, so a long address
        // cannot force the row wider; the minimum of 40 keeps it from vanishing.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(40);
    }
    QSize sizeHint() const override {
        // Measured from the full text, not the shortened one, so the hint does not shrink along
        // with what is drawn.
        return QSize(fontMetrics().horizontalAdvance(full_) + 2, NightLabel::sizeHint().height());
    }
    QSize minimumSizeHint() const override {
        return QSize(40, NightLabel::minimumSizeHint().height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        NightLabel::resizeEvent(event);
        // Shortening starts from `full_` each time, so a row made wider again gets its letters
        // back. Starting from the current text would lose them for good.
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, width());
        // Setting a label's text asks for a new layout, so it is skipped when nothing changed.
        if (shown != text()) {
            setText(shown);
        }
    }

private:
    QString full_;
};

AddressRow::AddressRow(Desktop& desktop, const QString& label, std::optional<QString> value,
                       const QString& empty, QWidget* parent)
    : QWidget(parent), desktop_(desktop), value_(std::move(value)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    auto* caption = new NightLabel(label, SystemColour::secondary, captionSize);
    caption->setWordWrap(false);
    column->addWidget(caption);
    // `empty` goes only to the label and never into `value_`, so the placeholder cannot be copied.
    valueLabel_ = new ValueLabel(value_.value_or(empty));
    valueLabel_->setSelectable(true);
    column->addWidget(valueLabel_);
    row->addLayout(column, 1);
    // The click handler dereferences `value_`, which is sound because the button exists only when
    // there is a value. An empty string that is present still counts as one. Without a value
    // `copy_` stays null, so callers of `copyButton()` must check it.
    if (value_) {
        copy_ = new SymbolButton(QStringLiteral("doc.on.doc"), 14);
        copy_->setToolTip(QStringLiteral("Copy"));
        copy_->setAccessibleName(QStringLiteral("Copy ") + label);
        connect(copy_, &QAbstractButton::clicked, this, [this] { desktop_.copy(*value_); });
        row->addWidget(copy_, 0, Qt::AlignVCenter);
    }
}

QString AddressRow::shownValue() const {
    // Before the first resize this is still the full text, because shortening happens in
    // `resizeEvent`.
    return valueLabel_->text();
}

StatusRow::StatusRow(const QString& name, bool ok, const QString& detail, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    symbol_ =
        ok ? new SymbolView(QStringLiteral("checkmark.circle.fill"), SystemColour::green, 14)
           : new SymbolView(QStringLiteral("exclamationmark.circle"), SystemColour::orange, 14);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* nameLabel = new NightLabel(name, Night::ink, calloutSize);
    nameLabel->setWordWrap(false);
    row->addWidget(nameLabel);
    row->addStretch(1);
    auto* detailLabel = new NightLabel(detail, SystemColour::secondary, calloutSize);
    detailLabel->setWordWrap(false);
    row->addWidget(detailLabel);
    // Gives a screen reader the row as one phrase, such as "Disk: 20 GB free" for the name "Disk"
    // and the detail "20 GB free".
    setAccessibleName(name + QStringLiteral(": ") + detail);
}

} // namespace vesk

/*
 * Small widgets and helpers for a sign-in page. SymbolLine and CodeRow arrange child widgets and
 * pass text through to them, while QuietLink sizes and paints itself. Two free functions let a
 * coroutine run on by itself and bind the Return keys to a callback.
 */
#include "app/views/PlanPieces.h"

#include "app/viewlogic/PlanLook.h"
#include "app/views/AmberButton.h"
#include "app/views/Appearance.h"
#include "app/views/Field.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

void letRun(QCoro::Task<> task) {
    // A QCoro task starts running when it is called, and destroying its handle does not cancel it.
    // The local handle dies at the end of this function while the coroutine goes on, so whatever
    // it refers to must outlive it.
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

void pressOnReturn(QWidget* page, std::function<void()> press) {
    // The main Return key and the keypad's Enter are different keys in Qt, so each needs its own
    // shortcut. The page owns both, and they end with it.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, page);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, page, press);
    }
}

QuietLink::QuietLink(const QString& title, qreal pixelSize, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(systemFont(pixelSize));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuietLink::sizeHint() const {
    // The size policy is fixed, so this is the link's actual size in a layout, with 2 pixels to
    // spare each way.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

void QuietLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Night::accent.in(Appearance::look(this)));
    // Disabled is tested first and wins over pressed.
    painter.setOpacity(!isEnabled() ? 0.45 : isDown() ? 0.7 : 1.0);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

SymbolLine::SymbolLine(const QString& symbol, const QString& text, Night::Colour colour,
                       qreal pixelSize, QFont::Weight weight, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    text_ = new NightLabel(text, colour, pixelSize, weight);
    // Rounded to whole pixels: text of 12.5 gives 13.5 and so a side of 14.
    const int side = int(std::lround(pixelSize + 1));
    symbol_ = new SymbolView(symbol, colour, side);
    // The symbol sits on the middle of the first line.
    const int lineHeight = QFontMetrics(text_->font()).height();
    symbol_->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget;
    auto* holding = new QVBoxLayout(holder);
    // With a line height of 18 and a side of 14 the symbol moves down by 2. A symbol taller than
    // the line gets no margin instead of a negative one.
    holding->setContentsMargins(0, std::max(0, (lineHeight - side) / 2), 0, 0);
    holding->addWidget(symbol_);
    // Takes up the height left over, so the symbol stays at the top when the text wraps.
    holding->addStretch(1);
    row->addWidget(holder, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
}

void SymbolLine::setText(const QString& text) {
    text_->setText(text);
}

QString SymbolLine::text() const {
    return text_->text();
}

QString SymbolLine::symbol() const {
    return symbol_->symbol();
}

CodeRow::CodeRow(const QString& code, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    field_ = new Field(QString(PlanLook::codeLabel), QString(PlanLook::codePrompt), false);
    field_->setText(code);
    finish_ = new AmberButton(QString(PlanLook::finish));
    row->addWidget(field_, 1, Qt::AlignBottom);
    row->addWidget(finish_, 0, Qt::AlignBottom);
}

QString CodeRow::code() const {
    return field_->text();
}

} // namespace vesk

/*
 * Supplies the small widgets and helpers that several pages build on. The painted pieces look up
 * their colours at paint time from the widget's look, and take their size from fixed policies and
 * font metrics, so a page's layout needs no numbers for them.
 */
#include "app/views/IdentityParts.h"

#include "app/views/Appearance.h"
#include "app/views/Night.h"
#include "app/views/NightLabel.h"

#include <QPainter>

namespace vesk::IdentityParts {

QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    return column;
}

QPushButton* borderedButton(const QString& text) {
    auto* button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setFont(systemFont(14));
    // Room around the words, as a large control has: the desktop style's own margins are tight.
    button->setMinimumSize(QFontMetrics(button->font()).horizontalAdvance(text) + 32, 32);
    return button;
}

LinkButton::LinkButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setFont(systemFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Fixed in both directions, so a layout does not stretch the link and the clickable area stays
    // around its words.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Night::accent.in(Appearance::look(this)));
    // Disabled is tested first, so it wins over pressed.
    painter.setOpacity(!isEnabled() ? 0.45 : isDown() ? 0.7 : 1.0);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Night::separator.in(Appearance::look(this)));
}

} // namespace vesk::IdentityParts

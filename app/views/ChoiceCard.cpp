/*
 * Draws a selectable card and the small capsule that can sit beside its title. The card keeps its
 * selection in the button's checked state, but a click does not change it: the click is signalled
 * and the owner answers with setSelected, which updates the checked state and the radio mark
 * together. Size queries go to the inner layout with a floor of 44, and painting reads the checked
 * state for the border.
 */
#include "app/views/ChoiceCard.h"

#include "app/views/Appearance.h"
#include "app/views/Card.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vesk {

namespace {

const QString selectedMark = QStringLiteral("largecircle.fill.circle");
const QString plainMark = QStringLiteral("circle");

} // namespace

Badge::Badge(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(systemFont(11, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Leaves 6 at each side of the text and 1 above and below. An empty text still gives a width of
// 12, so the capsule stays visible.
QSize Badge::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 12, metrics.height() + 2};
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Night::Look look = Appearance::look(this);
    const QRectF r(rect());
    QPainterPath capsule;
    // A radius of half the height makes both ends full half circles.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, Night::separator.in(look));
    painter.setPen(Night::soft.in(look));
    painter.setFont(font());
    painter.drawText(r, Qt::AlignCenter, text_);
}

ChoiceCard::ChoiceCard(const QString& title, const QString& detail, std::optional<QString> badge, bool selected,
                       QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(selected);
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(title);
    setAccessibleDescription(detail);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    mark_ = new SymbolView(selected ? selectedMark : plainMark, selected ? Night::accent : Night::mute, 16);
    row->addWidget(mark_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = new NightLabel(title, Night::ink, 14, QFont::DemiBold);
    // The title stays on one line at its natural width at most, so the badge follows it directly
    // and the stretch takes the rest.
    title_->setWordWrap(false);
    title_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    titleRow->addWidget(title_, 0, Qt::AlignVCenter);
    if (badge) {
        badge_ = new Badge(*badge);
        titleRow->addWidget(badge_, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    detail_ = new NightLabel(detail, Night::soft, 12.5);
    column->addWidget(detail_);
    column->addStretch(1);
    row->addLayout(column, 1);

    // The child widgets let mouse events through, so a press on the text or the mark reaches the
    // card itself. The badge is handled apart because it may be null.
    for (QWidget* child : {static_cast<QWidget*>(mark_), static_cast<QWidget*>(title_),
                           static_cast<QWidget*>(detail_)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (badge_ != nullptr) {
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// Calling setChecked directly would change the border but leave the old radio mark, so selection
// changes have to come through here.
void ChoiceCard::setSelected(bool selected) {
    setChecked(selected);
    mark_->setSymbol(selected ? selectedMark : plainMark, selected ? Night::accent : Night::mute);
    update();
}

bool ChoiceCard::hasBadge() const {
    return badge_ != nullptr;
}

QSize ChoiceCard::sizeHint() const {
    QSize hint = layout()->sizeHint();
    // A layout 38 high gives 44, one 60 high stays 60.
    return {hint.width(), std::max(44, hint.height())};
}

QSize ChoiceCard::minimumSizeHint() const {
    QSize hint = layout()->minimumSize();
    return {hint.width(), std::max(44, hint.height())};
}

bool ChoiceCard::hasHeightForWidth() const {
    return true;
}

// The detail wraps, so a narrower card needs more height; the layout works it out for the width
// offered.
int ChoiceCard::heightForWidth(int width) const {
    return std::max(44, layout()->totalHeightForWidth(width));
}

// The corners outside the rounded panel count as part of the button too.
bool ChoiceCard::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void ChoiceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Night::Look look = Appearance::look(this);
    const bool on = isChecked();
    paintPanel(painter, QRectF(rect()), 10, Night::row.in(look),
               on ? Night::accent.in(look) : Night::separator.in(look), on ? 2 : 1);
    // The dotted focus ring sits 3 inside the edge, clear of the border even when that is 2 wide.
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen focus(Night::accent.in(look), 1, Qt::DotLine);
        painter.setPen(focus);
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 8, 8);
    }
}

} // namespace vesk

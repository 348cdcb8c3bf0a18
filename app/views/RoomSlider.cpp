/*
 * Shows one value of a range as a slider with a caption and a mark at the recommended value. The
 * owner pushes value, range, step and words in through setSlider(); a move by the person goes out
 * through the callback, and the new value is expected back by another setSlider(). The slider
 * itself counts whole positions from 0, which RoomLook turns into values and back.
 */
#include "app/views/RoomSlider.h"

#include "app/viewlogic/RoomLook.h"
#include "app/views/Appearance.h"
#include "app/views/IconTile.h"
#include "app/views/NightLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace vesk {

RecommendationStrip::RecommendationStrip(QWidget* parent) : QWidget(parent) {
    setFixedHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RecommendationStrip::setMark(IntRange range, std::int64_t recommended) {
    range_ = range;
    recommended_ = recommended;
    update();
}

// Worked out from the current width on each call, so the mark follows a resize without any stored
// position.
double RecommendationStrip::markerX() const {
    return RoomLook::markerX(range_, recommended_, width());
}

double RecommendationStrip::wordX() const {
    return RoomLook::wordX(markerX(), width());
}

QSize RecommendationStrip::sizeHint() const {
    return {200, 22};
}

void RecommendationStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Night::Look look = Appearance::look(this);
    const double x = markerX();
    // The mark is 2 wide and centred on x: at x = 50 it covers 49 to 51.
    painter.fillRect(QRectF(x - 1, 0, 2, 6), Night::accent.in(look));
    const QString word = QString::fromUtf8(RoomForVesk::recommendedWord.data(),
                                           qsizetype(RoomForVesk::recommendedWord.size()));
    painter.setFont(systemFont(10.5));
    const QFontMetricsF metrics(painter.font());
    const QRectF box(0, 0, metrics.horizontalAdvance(word), metrics.height());
    painter.setPen(Night::mute.in(look));
    // This is the middle of the word, not its left edge. The measured width goes in because the
    // room a word needs at either end depends on it.
    const double centre = RoomLook::wordX(markerX(), width(), box.width());
    // With a centre of 100 and a word 60 wide the box starts at 70. Vertically it is centred on
    // 14, so a word 14 high runs from 7 to 21, below the mark and inside the strip's 22.
    painter.drawText(box.translated(centre - box.width() / 2, 14 - box.height() / 2),
                     Qt::AlignCenter, word);
}

RoomSlider::RoomSlider(const QString& symbol, Night::Colour colour, const QString& title,
                       std::function<void(std::int64_t)> set, QWidget* parent)
    : QWidget(parent), set_(std::move(set)), title_(title) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new IconTile(symbol, colour, 32), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    auto* name = new NightLabel(title, Night::ink, 14, QFont::DemiBold);
    name->setWordWrap(false);
    head->addWidget(name);
    head->addStretch(1);
    words_ = new NightLabel(QString(), Night::soft, 13);
    words_->setWordWrap(false);
    head->addWidget(words_);
    column->addLayout(head);

    slider_ = new QSlider(Qt::Horizontal);
    slider_->setAccessibleName(title);
    // Mouse and keyboard moves both arrive here, as positions and not as values.
    connect(slider_, &QSlider::valueChanged, this, &RoomSlider::moveTo);
    column->addWidget(slider_);
    strip_ = new RecommendationStrip;
    column->addWidget(strip_);
    single_ =
        new NightLabel(QStringLiteral("This Mac has room for exactly this."), Night::mute, 12);
    column->addWidget(single_);
    row->addLayout(column, 1);
}

void RoomSlider::setSlider(std::int64_t value, IntRange range, std::int64_t recommended,
                           std::int64_t step, const QString& words) {
    value_ = value;
    range_ = range;
    step_ = step;
    words_->setText(words);
    slider_->setAccessibleDescription(words);
    const bool single = RoomLook::single(range);
    slider_->setVisible(!single);
    strip_->setVisible(!single);
    single_->setVisible(single);
    // Both setRange() and setValue() can emit valueChanged, which would report the model's own
    // value back as a move by the person. The block lasts until the function returns.
    const QSignalBlocker quiet(slider_);
    // The range goes first, since QSlider clamps a value to the range it has at that moment.
    slider_->setRange(0, RoomLook::lastPosition(range, step));
    slider_->setValue(RoomLook::position(range, step, value));
    strip_->setMark(range, recommended);
}

// Uses the range and step of the last setSlider() call and leaves value_ alone, so value() changes
// when the owner answers with setSlider().
void RoomSlider::moveTo(int position) {
    const std::int64_t v = RoomLook::valueAt(range_, step_, position);
    if (set_) {
        set_(v);
    }
}

} // namespace vesk

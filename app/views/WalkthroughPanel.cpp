/*
 * Shows numbered instructions in two forms: NumberedSteps, a list that can be refilled, and
 * WalkthroughPanel, a card built once with the steps on the left and the actions on the right.
 * Both make their lines from NumberedStep. In the panel, whether a `fixForMe` callback was given
 * decides which buttons exist and which one is amber; presses go to that callback or to the
 * Desktop.
 */
#include "app/views/WalkthroughPanel.h"

#include "app/viewlogic/CheckLook.h"
#include "app/views/AmberButton.h"
#include "app/views/Appearance.h"
#include "app/views/Desktop.h"
#include "app/views/NightLabel.h"
#include "core/setup/PowerFix.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

} // namespace

NumberedStep::NumberedStep(int number, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    number_ = new NightLabel(QString::number(number), Night::accent, 12, QFont::Bold);
    number_->setWordWrap(false);
    // A fixed width with right alignment lines up the last digits, as with 9 above 10, and starts
    // the texts at the same x.
    number_->setFixedWidth(16);
    number_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    text_ = new NightLabel(text, Night::soft, 13);
    // The number's smaller text sits on the step's first baseline.
    const int drop = QFontMetrics(text_->font()).ascent() - QFontMetrics(number_->font()).ascent();
    // With ascents of 13 for the text and 12 for the number, the number moves down by 1. A
    // negative drop is held at 0.
    number_->setContentsMargins(0, std::max(drop, 0), 0, 0);
    row->addWidget(number_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
}

NumberedSteps::NumberedSteps(const QStringList& steps, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Needs the layout installed above, because setSteps() adds its rows through layout().
    setSteps(steps);
}

void NumberedSteps::setSteps(const QStringList& steps) {
    for (NumberedStep* step : steps_) {
        // Deleting a row also takes it out of the layout and the parent. The list is cleared right
        // after, or it would hold dangling pointers at the next call.
        delete step;
    }
    steps_.clear();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        auto* step = new NumberedStep(int(i + 1), steps[i], this);
        steps_.append(step);
        layout()->addWidget(step);
    }
}

// The panel keeps the walkthrough by moving it, so the body reads walkthrough_ and not the emptied
// parameter. `desktop` is held by reference in the button's handler and must outlive the panel.
WalkthroughPanel::WalkthroughPanel(Walkthrough walkthrough, Desktop& desktop, QWidget* trailing,
                                   std::function<void()> fixForMe, QWidget* parent)
    : QWidget(parent), walkthrough_(std::move(walkthrough)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(18);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(new NightLabel(QString::fromStdString(walkthrough_.title), Night::ink, 14,
                                   QFont::DemiBold));
    for (std::size_t i = 0; i < walkthrough_.steps.size(); ++i) {
        auto* step =
            new NumberedStep(int(i + 1), QString::fromStdString(walkthrough_.steps[i]));
        numbers_.append(step->number());
        left->addWidget(step);
    }
    left->addWidget(new NightLabel(QStringLiteral("This ticks itself when you come back here."),
                                   Night::mute, 12));
    left->addStretch(1);
    row->addLayout(left, 1);

    auto* rightBox = new QWidget;
    // 200 wide, or wider when a button's title needs it, so no title is cut.
    rightBox->setMinimumWidth(200);
    // Keeps the box at its preferred width, so extra room goes to the steps, which have the
    // stretch.
    rightBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* right = new QVBoxLayout(rightBox);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(8);
    const QString url = QString::fromStdString(walkthrough_.url);
    // Copies the address, as the handler runs long after this constructor's locals are gone.
    auto openPane = [&desktop, url] {
        // A text that is no address does nothing.
        if (ChecksListLook::address(url.toStdString())) {
            desktop.open(url);
        }
    };
    const QString paneTitle = QString::fromStdString(walkthrough_.button);
    // An empty function tests false. With a fix on offer, its button is the amber one and the
    // settings button is plain; otherwise the settings button takes the amber.
    if (fixForMe) {
        fix_ = new AmberButton(text(PowerFix::button));
        fix_->setToolTip(text(PowerFix::help));
        connect(fix_, &QPushButton::clicked, this,
                [fixForMe = std::move(fixForMe)] { fixForMe(); });
        auto* note =
            new NightLabel(QStringLiteral("Asks for your Mac's password once."), Night::mute, 11.5);
        note->setAlignment(Qt::AlignRight);
        settings_ = new QPushButton(paneTitle);
        // The order here is the order on screen, from top to bottom.
        actions_ = {fix_, note, settings_};
    } else {
        settings_ = new AmberButton(paneTitle);
        actions_ = {settings_};
    }
    connect(settings_, &QPushButton::clicked, this, openPane);
    for (QWidget* action : actions_) {
        // The note takes the column's width and keeps its words at the trailing edge.
        right->addWidget(action, 0,
                         qobject_cast<QPushButton*>(action) ? Qt::AlignRight : Qt::Alignment());
    }
    if (trailing) {
        // Adding it to the layout makes the box its parent, so the panel then deletes it.
        right->addWidget(trailing, 0, Qt::AlignRight);
    }
    right->addStretch(1);
    row->addWidget(rightBox);
}

void WalkthroughPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    // A pen 1 wide is centred on the path; the inset of half a point keeps it within the widget,
    // from 0 to 1 at the left edge, where it would otherwise be half cut off.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const Night::Look look = Appearance::look(this);
    painter.fillPath(shape, Night::window.in(look));
    // A hairline keeps the panel apart from a page of the same colour.
    painter.setPen(QPen(Night::separator.in(look), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace vesk

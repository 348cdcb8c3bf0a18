/*
 * Shows one check result and folds a settings guide in and out beneath it. The constructor builds
 * the fixed row and ends in setOpen(), which owns everything that changes later: the button's
 * words and the panel. CheckLineLook::of decides from the check, the presence of a walkthrough and
 * the open state what is shown.
 */
#include "app/views/CheckLine.h"

#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"
#include "app/views/WalkthroughPanel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

// look_ is computed from the members check_ and walkthrough_, because the parameters have been
// moved from by then. This needs look_ to stay declared after them in the class.
CheckLine::CheckLine(CheckResult check, std::optional<Walkthrough> walkthrough, bool open,
                     std::function<void()> fixForMe, std::function<void()> toggle, Desktop& desktop,
                     QWidget* parent)
    : QWidget(parent), check_(std::move(check)), walkthrough_(std::move(walkthrough)),
      fixForMe_(std::move(fixForMe)), desktop_(desktop),
      look_(CheckLineLook::of(check_, walkthrough_.has_value(), open)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    icon_ = new SymbolView(
        look_.symbol, look_.tint == CheckLineLook::Tint::good ? Night::good : Night::needs, 18);
    icon_->setAccessibleName(look_.accessibleLabel);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(
        new NightLabel(QString::fromStdString(check_.title), Night::ink, 15, QFont::Medium));
    if (look_.fix) {
        fix_ = new NightLabel(*look_.fix, Night::soft, 13);
        words->addWidget(fix_);
    }
    row->addLayout(words, 1);

    // Whether there is a button is settled here once; setOpen() only changes its words.
    if (look_.button) {
        button_ = new QPushButton(*look_.button);
        button_->setAccessibleDescription(
            QStringLiteral("Shows how to change it, under this line"));
        connect(button_, &QPushButton::clicked, this, [toggle = std::move(toggle)] {
            if (toggle) {
                toggle();
            }
        });
        row->addWidget(button_, 0, Qt::AlignVCenter);
    }
    column->addLayout(row);
    setOpen(open);
}

void CheckLine::setOpen(bool open) {
    look_ = CheckLineLook::of(check_, walkthrough_.has_value(), open);
    if (button_ && look_.button) {
        button_->setText(*look_.button);
    }
    // panel_ also records what is shown, so a repeated setOpen(true) builds no second panel.
    if (look_.panel && !panel_) {
        panel_ = new WalkthroughPanel(*walkthrough_, desktop_, nullptr, fixForMe_);
        panel_->hide();
        layout()->addWidget(panel_);
        Motion::unfold(panel_);
    } else if (!look_.panel && panel_) {
        Motion::foldAway(panel_);
        // Cleared at once, so panel() gives null from here on and the next opening builds a new
        // panel.
        panel_ = nullptr;
    }
}

} // namespace vesk

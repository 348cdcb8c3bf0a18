/*
 * Builds a stack of text blocks with folding parts from a list of check results. The constructor
 * does the whole build in one pass: a result for which ChecksListLook::block returns a look
 * becomes a title, a fix text and, where the look has them, a button and a folding explanation.
 * Afterwards the lookups read maps filled during that pass, button clicks go to the Desktop, and
 * folding an explanation updates the set of open ids. The folding widget keeps its state in its
 * header button, so a click and a call take the same path.
 */
#include "app/views/ChecksList.h"

#include "app/viewlogic/CheckLook.h"
#include "app/views/Appearance.h"
#include "app/views/Desktop.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The callout size of the list's text.
constexpr qreal callout = 12;
constexpr int indent = 22;

Night::Colour tintColour(ChecksListLook::Tint tint) {
    switch (tint) {
    case ChecksListLook::Tint::orange:
        return SystemColour::orange;
    case ChecksListLook::Tint::red:
        return SystemColour::red;
    case ChecksListLook::Tint::primary:
        // Leaves the switch for the ink return at the end, which also catches a value outside the
        // named ones.
        break;
    }
    return Night::ink;
}

// A symbol and a title on one line, the symbol in the title's colour.
QWidget* symbolLabel(const QString& symbol, Night::Colour colour, const QString& title) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* mark = new SymbolView(symbol, colour, 14);
    mark->setObjectName(QStringLiteral("symbol"));
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(new NightLabel(title, colour, callout), 1);
    return line;
}

// Text and disclosures take the width that is left and wrap in it; a button keeps its own width.
QWidget* indented(QWidget* widget, int above = 0) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(indent, above, 0, 0);
    if (qobject_cast<QPushButton*>(widget)) {
        row->addWidget(widget, 0, Qt::AlignLeft);
    } else {
        row->addWidget(widget, 1);
    }
    return box;
}

} // namespace

Disclosure::Disclosure(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), header_(new QToolButton), content_(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    header_->setText(title);
    header_->setCheckable(true);
    header_->setAutoRaise(true);
    tint();
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setArrowType(Qt::RightArrow);
    header_->setFont(systemFont(callout));
    column->addWidget(header_, 0, Qt::AlignLeft);
    column->addWidget(content_);
    // Hidden explicitly, so showing the parent later does not bring the content up. This matches
    // the header, which starts unchecked.
    content_->hide();
    // The header's checked state drives the arrow, the content and the outgoing signal together,
    // whether it changed by a click or through setOpen.
    connect(header_, &QToolButton::toggled, this, [this](bool open) {
        header_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content_->setVisible(open);
        Q_EMIT toggled(open);
    });
}

void Disclosure::tint() {
    // A title with its arrow, never a raised or pressed button.
    header_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 1px 0; "
                       "color: %1; }")
            .arg(Night::ink.in(Appearance::look(this)).name()));
}

// The constructor tints before the widget sits in its window; tinting again on show picks up the
// look that holds there.
void Disclosure::showEvent(QShowEvent* event) {
    tint();
    QWidget::showEvent(event);
}

void Disclosure::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        tint();
    }
    QWidget::changeEvent(event);
}

bool Disclosure::isOpen() const {
    return header_->isChecked();
}

// Setting the state the header already has emits nothing, so a repeated call does not signal
// toggled again.
void Disclosure::setOpen(bool open) {
    header_->setChecked(open);
}

ChecksList::ChecksList(std::vector<CheckResult> checks, Desktop& desktop, QWidget* parent)
    : QWidget(parent), checks_(std::move(checks)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // Walks the member, because the parameter has already been moved from.
    for (const CheckResult& check : checks_) {
        const auto look = ChecksListLook::block(check);
        // A check without a look gets no block and no entry in blocks_, but it still appears in
        // the closed list at the end.
        if (!look) {
            continue;
        }
        const QString id = QString::fromStdString(check.id);
        blocks_.append(id);
        auto* block = new QVBoxLayout;
        block->setSpacing(1);
        block->addWidget(
            symbolLabel(look->symbol, tintColour(look->tint), QString::fromStdString(check.title)));
        block->addWidget(indented(
            new NightLabel(QString::fromStdString(check.fix), SystemColour::secondary, callout)));
        if (look->action) {
            // Relies on block giving an action only for a check that has an actionTitle, as the
            // title is read without a test. The same holds below for more and moreTitle.
            auto* button = new QPushButton(QString::fromStdString(*check.actionTitle));
            button->setFont(systemFont(11));
            // Copied into a string the handler owns, since look ends with this pass of the loop.
            // The Desktop is held by reference and has to outlive the list.
            const QString address = look->action->toString();
            connect(button, &QPushButton::clicked, this,
                    [&desktop, address] { desktop.open(address); });
            actions_.insert(id, button);
            block->addWidget(indented(button, 2));
        }
        if (look->more) {
            auto* text = new NightLabel(QString::fromStdString(*check.more),
                                        SystemColour::secondary, callout);
            text->setContentsMargins(0, 2, 0, 0);
            auto* more = new Disclosure(QString::fromStdString(*check.moreTitle), text);
            // Keeps openIds in step with the explanations. The closing "Everything" disclosure is
            // not connected here, so its state never enters the set.
            connect(more, &Disclosure::toggled, this, [this, id](bool open) {
                if (open) {
                    open_.insert(id);
                } else {
                    open_.remove(id);
                }
            });
            mores_.insert(id, more);
            block->addWidget(indented(more, 2));
        }
        column->addLayout(block);
    }

    // Runs over the full list again in the given order, fine checks included, and uses ink for
    // each line instead of the tint.
    auto* all = new QWidget;
    auto* list = new QVBoxLayout(all);
    list->setContentsMargins(indent, 0, 0, 0);
    list->setSpacing(2);
    for (const CheckResult& check : checks_) {
        list->addWidget(symbolLabel(ChecksListLook::plainSymbol(check.level), Night::ink,
                                    QString::fromStdString(check.title)));
    }
    everything_ = new Disclosure(QStringLiteral("Everything that was checked"), all);
    column->addWidget(everything_);
}

QStringList ChecksList::blocks() const {
    return blocks_;
}

QPushButton* ChecksList::actionButton(const QString& id) const {
    return actions_.value(id, nullptr);
}

Disclosure* ChecksList::more(const QString& id) const {
    return mores_.value(id, nullptr);
}

} // namespace vesk

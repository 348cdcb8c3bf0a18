/*
 * Shows what is recorded about the agent so far and takes an optional nickname for it. The model's
 * setup state drives the page: each change runs follow, which sets the title, replaces the
 * record's lines and dims Next while the setup is working. Next, by click or by Return, sends the
 * trimmed nickname to the model; the page does not move on by itself.
 */
#include "app/views/BornPage.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/IdentityLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Field.h"
#include "app/views/IdentityParts.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/SetupMessage.h"
#include "core/foundation/Text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

namespace vesk {

using IdentityParts::words;

BornLine::BornLine(const QString& label, const QString& value, bool big, QWidget* parent)
    : QWidget(parent), big_(big) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    label_ = new NightLabel(label, Night::mute, 14);
    // The same fixed width in each line makes the values start in one column.
    label_->setFixedWidth(80);
    value_ = big ? new NightLabel(value, Night::accent, 24, QFont::Bold) : new NightLabel(value, Night::ink, 15);
    value_->setSelectable(true);
    // Both on the first baseline: the label moves down by the difference of the ascents.
    const int drop = QFontMetrics(value_->font()).ascent() - QFontMetrics(label_->font()).ascent();
    label_->setContentsMargins(0, std::max(0, drop), 0, 0);
    row->addWidget(label_, 0, Qt::AlignTop);
    row->addWidget(value_, 1, Qt::AlignTop);
}

QString BornLine::label() const {
    return label_->text();
}

QString BornLine::value() const {
    return value_->text();
}

BornPage::BornPage(AppContext& context, QString nickname, QWidget* parent)
    : QWidget(parent), model_(context.model) {
    QVBoxLayout* column = IdentityParts::pageColumn(this);
    title_ = new PageTitle(QString());
    column->addWidget(title_);
    record_ = new QWidget;
    recordLines_ = new QVBoxLayout(record_);
    recordLines_->setContentsMargins(0, 0, 0, 0);
    recordLines_->setSpacing(8);
    column->addWidget(record_);
    alone_ = new Lede(words(IdentityLook::onItsOwn));
    column->addWidget(alone_);
    column->addWidget(new Lede(words(IdentityLook::nicknameLede)));
    nickname_ = new Field(QStringLiteral("Nickname (optional)"), QStringLiteral("e.g. Juniper"), false);
    nickname_->setMaximumWidth(360);
    nickname_->setText(nickname);
    column->addWidget(nickname_);
    column->addWidget(new SetupMessage(model_));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    next_ = new AmberButton(QStringLiteral("Next"));
    next_->setDefault(true);
    buttons->addWidget(next_);
    column->addLayout(buttons);

    connect(next_, &QPushButton::clicked, this, [this] {
        // Keeps a second request from starting while one is under way, whatever the button's
        // state.
        if (!model_.setupWorking()) {
            IdentityParts::launch(model_.nameVesk(Text::trimSpaces(nickname_->text().toStdString())));
        }
    });
    connect(&model_, &AppModel::setupChanged, this, &BornPage::follow);
    connect(&model_, &AppModel::setupWorkingChanged, this, &BornPage::follow);
    follow();
}

void BornPage::follow() {
    const std::optional<SetupState>& setup = model_.setup();
    title_->setText(words(IdentityLook::bornTitle(setup)));
    const std::vector<IdentityLook::BornLineLook> looks = IdentityLook::bornLines(setup);
    // The lines are deleted at once, not later, so that lines() never returns old ones beside the
    // new. The widget has to be read from its item before the item goes.
    while (QLayoutItem* item = recordLines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const IdentityLook::BornLineLook& look : looks) {
        recordLines_->addWidget(new BornLine(QString::fromStdString(look.label),
                                             QString::fromStdString(look.value), look.big));
    }
    // An empty record would still take up the column's spacing, so it is hidden as a whole.
    record_->setVisible(!looks.empty());
    alone_->setVisible(!IdentityLook::isBorn(setup));
    next_->setEnabled(!model_.setupWorking());
}

QString BornPage::title() const {
    return title_->text();
}

QList<BornLine*> BornPage::lines() const {
    // Adding a line to the layout makes it a child of the record widget, which is why a search of
    // the direct children finds them.
    return record_->findChildren<BornLine*>(Qt::FindDirectChildrenOnly);
}

void BornPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs at each showing, and the field's present text goes in with the setup, so what is
    // already typed takes part in the choice.
    nickname_->setText(QString::fromStdString(
        IdentityLook::nicknamePrefill(nickname_->text().toStdString(), model_.setup())));
}

void BornPage::keyPressEvent(QKeyEvent* event) {
    // Return presses Next wherever the focus is on the page; a dimmed Next takes nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() does nothing on a disabled button, but the key is accepted all the same, so it
        // does not travel on to the parent widgets.
        next_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vesk

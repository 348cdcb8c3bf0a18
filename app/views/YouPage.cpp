/*
 * Builds two setup pages over the same model: a form for a name and an e-mail address, and a
 * waiting page with a spinner. Each constructor lays out its widgets, connects the model's change
 * signals to follow(), then calls follow() once, so the texts are right before a signal arrives.
 * On the form, Continue and Return both end in submit(), which hands the trimmed fields to the
 * model and launches what it gives back.
 */
#include "app/views/YouPage.h"

#include "app/model/AppModel.h"
#include "app/platform/AccountName.h"
#include "app/viewlogic/IdentityLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Field.h"
#include "app/views/IdentityParts.h"
#include "app/views/InstallStrip.h"
#include "app/views/PageTitle.h"
#include "app/views/SetupMessage.h"
#include "app/views/Spinner.h"
#include "core/foundation/Text.h"
#include "core/setup/NativeWords.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

namespace vesk {

using IdentityParts::words;

namespace {

// Works on a copy of the text, so the field on screen keeps what was typed.
std::string trimmed(const Field& field) {
    return Text::trimSpaces(field.text().toStdString());
}

} // namespace

YouPage::YouPage(AppContext& context, std::function<void()> back, QWidget* parent)
    : QWidget(parent), model_(context.model) {
    QVBoxLayout* column = IdentityParts::pageColumn(this);
    column->addWidget(new InstallStrip(model_));
    column->addWidget(new PageTitle(words(NativeWords::youTitle)));
    lede_ = new Lede(QString());
    column->addWidget(lede_);

    auto* names = new QHBoxLayout;
    names->setSpacing(12);
    first_ = new Field(QStringLiteral("First name"), QString(), false);
    last_ = new Field(QStringLiteral("Last name"), QString(), false);
    names->addWidget(first_, 1, Qt::AlignVCenter);
    names->addWidget(last_, 1, Qt::AlignVCenter);
    column->addLayout(names);
    email_ = new Field(QStringLiteral("Email"), QStringLiteral("you@example.com"), false);
    column->addWidget(email_);
    column->addWidget(new SetupMessage(model_));

    auto* buttons = new QHBoxLayout;
    back_ = IdentityParts::borderedButton(QStringLiteral("Back"));
    buttons->addWidget(back_);
    buttons->addStretch(1);
    continue_ = new AmberButton(QStringLiteral("Continue"));
    continue_->setDefault(true);
    buttons->addWidget(continue_);
    column->addLayout(buttons);

    // The lambda owns the callback, which therefore lives as long as the connection. Calling an
    // empty std::function would throw, hence the test.
    connect(back_, &QPushButton::clicked, this, [back = std::move(back)] {
        if (back) {
            back();
        }
    });
    connect(continue_, &QPushButton::clicked, this, &YouPage::submit);
    connect(&model_, &AppModel::desiredChanged, this, &YouPage::follow);
    connect(&model_, &AppModel::setupWorkingChanged, this, &YouPage::follow);
    follow();
}

void YouPage::follow() {
    // While no setup kind is chosen, the sentence is the one for connected.
    lede_->setText(words(NativeWords::youLede(model_.desired().setupKind.value_or(SetupKind::connected))));
    continue_->setEnabled(!model_.setupWorking());
}

void YouPage::submit() {
    // Continue is dimmed only once follow() has run, so the model is asked again here before a
    // second submission can start.
    if (model_.setupWorking()) {
        return;
    }
    IdentityParts::launch(model_.submitYou(trimmed(*first_), trimmed(*last_), trimmed(*email_)));
}

void YouPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const IdentityLook::YouFields now{first_->text().toStdString(), last_->text().toStdString(),
                                      email_->text().toStdString()};
    // Only the first name decides, and it is tested untrimmed: with "Ada" or even a single space
    // in it, an empty last name or e-mail stays empty.
    if (!now.first.empty()) {
        return;
    }
    // All three fields are overwritten with the result, so what is already typed goes in too, for
    // prefill to take into account.
    const IdentityLook::YouFields filled =
        IdentityLook::prefill(now, model_.waitingYou(), AccountName::fullName());
    first_->setText(QString::fromStdString(filled.first));
    last_->setText(QString::fromStdString(filled.last));
    email_->setText(QString::fromStdString(filled.email));
}

void YouPage::keyPressEvent(QKeyEvent* event) {
    // Return presses Continue wherever the focus is on the page; a dimmed Continue takes nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        continue_->click();
        // Accepted even when the click did nothing, so Return does not travel on to the parent
        // widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

StartingPage::StartingPage(AppContext& context, QWidget* parent) : QWidget(parent), model_(context.model) {
    QVBoxLayout* column = IdentityParts::pageColumn(this);
    column->addWidget(new InstallStrip(model_));
    title_ = new PageTitle(QString());
    column->addWidget(title_);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new Spinner(16), 0, Qt::AlignVCenter);
    lede_ = new Lede(QString());
    row->addWidget(lede_, 1, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(new SetupMessage(model_));
    connect(&model_, &AppModel::waitingYouChanged, this, &StartingPage::follow);
    follow();
}

void StartingPage::follow() {
    // Only whether answers wait matters here, not what they say; one flag picks both texts, so
    // title and sentence agree.
    const bool waiting = model_.waitingYou().has_value();
    title_->setText(words(IdentityLook::startingPageTitle(waiting)));
    lede_->setText(words(IdentityLook::startingPageLede(waiting)));
}

QString StartingPage::title() const {
    return title_->text();
}

QString StartingPage::lede() const {
    return lede_->text();
}

} // namespace vesk

/*
 * Runs the page where a person enters an emailed code, asks for another one or changes the
 * address. Typed text passes through codeChanged, where CodeEntry decides what the field shows and
 * whether a code is sent without a press of Confirm. Requests are launched as coroutines on the
 * model, and its change signals lead to follow, which sets the texts and the Confirm button again.
 * The row for another address has its own state, changing_, which is shown by showChanging.
 */
#include "app/views/EmailPage.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/CodeEntry.h"
#include "app/viewlogic/IdentityLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Field.h"
#include "app/views/IdentityParts.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/SetupMessage.h"
#include "app/views/SymbolView.h"
#include "core/setup/NativeWords.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace vesk {

using IdentityParts::LinkButton;
using IdentityParts::words;

namespace {

// Sends the other address; once the stack has answered, the row stays open only when it
// refused, so that the typed address can be corrected.
QCoro::Task<> changeThenClose(AppModel& model, std::string address, QPointer<EmailPage> page,
                              std::function<void(bool)> close) {
    // The address is a by-value parameter, so it lives in the coroutine's frame; a reference to
    // the caller's temporary string would dangle after the first suspension. The model is only
    // referenced and must outlive the request.
    auto changing = model.emailChange(std::move(address));
    co_await changing;
    // The page may be destroyed while the answer is awaited. The QPointer is null then, and
    // nothing is left to close.
    if (page) {
        close(model.setupProblem().has_value());
    }
}

} // namespace

EmailPage::EmailPage(AppContext& context, QWidget* parent) : QWidget(parent), model_(context.model) {
    QVBoxLayout* column = IdentityParts::pageColumn(this);
    column->addWidget(new PageTitle(words(NativeWords::emailTitle)));
    lede_ = new Lede(QString());
    column->addWidget(lede_);

    problemRow_ = new QWidget;
    auto* problemLine = new QHBoxLayout(problemRow_);
    problemLine->setContentsMargins(0, 0, 0, 0);
    problemLine->setSpacing(6);
    problemLine->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Night::needs, 13), 0,
                           Qt::AlignTop);
    problem_ = new NightLabel(QString(), Night::needs, 13);
    problemLine->addWidget(problem_, 1);
    column->addWidget(problemRow_);

    code_ = new Field(QStringLiteral("The 6-digit code"), QStringLiteral("123456"), false);
    code_->setMaximumWidth(260);
    column->addWidget(code_);
    column->addWidget(new SetupMessage(model_));

    changeRow_ = new QWidget;
    auto* changeLine = new QHBoxLayout(changeRow_);
    changeLine->setContentsMargins(0, 0, 0, 0);
    changeLine->setSpacing(10);
    newEmail_ = new Field(QStringLiteral("Your email"), QStringLiteral("you@example.com"), false);
    changeLine->addWidget(newEmail_, 1, Qt::AlignBottom);
    sendThere_ = IdentityParts::borderedButton(QStringLiteral("Send the Code There"));
    changeLine->addWidget(sendThere_, 0, Qt::AlignBottom);
    column->addWidget(changeRow_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    resend_ = new LinkButton(QStringLiteral("Send a new code"));
    change_ = new LinkButton(QStringLiteral("Change email"));
    buttons->addWidget(resend_, 0, Qt::AlignVCenter);
    buttons->addWidget(change_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    confirm_ = new AmberButton(QStringLiteral("Confirm"));
    confirm_->setDefault(true);
    buttons->addWidget(confirm_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    column->addWidget(new IdentityParts::Divider);
    auto* independentRow = new QHBoxLayout;
    independentRow->addWidget(
        new NightLabel(QStringLiteral("The email does not come, or Quayside cannot be reached?"), Night::mute, 12.5),
        1);
    independent_ = new LinkButton(QStringLiteral("Go on as an Independent Vesk"));
    independentRow->addWidget(independent_, 0, Qt::AlignVCenter);
    column->addLayout(independentRow);

    connect(code_, &Field::textChanged, this, &EmailPage::codeChanged);
    connect(confirm_, &QPushButton::clicked, this, [this] {
        const std::string code = code_->text().toStdString();
        // Asks the same question as follow does for the button's enabled state, but with the text
        // as it is now. lastSent_ plays no part here, so Confirm can send the same code a second
        // time.
        if (CodeEntry::confirms(code, model_.setupWorking().has_value())) {
            sendCode(code);
        }
    });
    connect(resend_, &QAbstractButton::clicked, this, [this] { IdentityParts::launch(model_.emailResend()); });
    connect(change_, &QAbstractButton::clicked, this, &EmailPage::flipChanging);
    connect(sendThere_, &QPushButton::clicked, this, &EmailPage::sendThere);
    connect(independent_, &QAbstractButton::clicked, this,
            [this] { IdentityParts::launch(model_.emailGoIndependent()); });
    // The three signals can share a slot because follow reads everything afresh from the model,
    // whichever of them came and in whatever order.
    connect(&model_, &AppModel::setupChanged, this, &EmailPage::follow);
    connect(&model_, &AppModel::setupProblemChanged, this, &EmailPage::follow);
    connect(&model_, &AppModel::setupWorkingChanged, this, &EmailPage::follow);
    showChanging();
    follow();
}

QAbstractButton* EmailPage::resendButton() const {
    return resend_;
}

QAbstractButton* EmailPage::changeButton() const {
    return change_;
}

QAbstractButton* EmailPage::independentButton() const {
    return independent_;
}

void EmailPage::follow() {
    const std::optional<SetupState>& setup = model_.setup();
    lede_->setText(QString::fromStdString(IdentityLook::emailLede(setup)));
    const std::optional<std::string> problem =
        IdentityLook::emailProblem(setup, model_.setupProblem().has_value());
    problem_->setText(problem ? QString::fromStdString(*problem) : QString());
    problemRow_->setVisible(problem.has_value());
    // Depends on the typed text as well as on the model, which is why codeChanged calls follow
    // too.
    confirm_->setEnabled(CodeEntry::confirms(code_->text().toStdString(), model_.setupWorking().has_value()));
}

void EmailPage::codeChanged(const QString& typed) {
    // What the field held before the person's edit: a text written back below is no edit of its
    // own, so its pass compares with the text before the paste, not with the pasted text.
    const QString previous = shown_;
    // Suppose the field was empty, "123 456" is pasted and the step answers "123456". The texts
    // differ, so the field is rewritten and shown_ stays empty. The second pass compares "123456"
    // with the empty text, and if the step now leaves it as it is, that pass records it and may
    // send. The step must accept its own output unchanged, or the rewriting would not end.
    const CodeEntry::Step step = CodeEntry::step(previous.toStdString(), typed.toStdString(), lastSent_,
                                                 model_.setupWorking().has_value());
    const QString show = QString::fromStdString(step.show);
    if (show != typed) {
        // The write comes back through this slot as a change of its own, which decides the send;
        // this pass ends here so that one paste never sends twice.
        code_->setText(show);
        return;
    }
    // Reached only when the field shows what the step wants, so shown_ holds settled text and not
    // a raw paste.
    shown_ = typed;
    if (step.send) {
        sendCode(*step.send);
    }
    follow();
}

void EmailPage::sendCode(const std::string& code) {
    // Recorded before the request starts and whatever its answer, so that the next step already
    // knows which code went out.
    lastSent_ = code;
    IdentityParts::launch(model_.emailCode(code));
    follow();
}

void EmailPage::flipChanging() {
    changing_ = !changing_;
    // Filled in on both opening and closing, so an address typed but not sent is dropped when the
    // person keeps the old one.
    newEmail_->setText(QString::fromStdString(IdentityLook::changeRowAddress(model_.setup())));
    showChanging();
}

void EmailPage::sendThere() {
    // The address goes as typed: the stack judges it and says what is wrong.
    QPointer<EmailPage> self(this);
    IdentityParts::launch(changeThenClose(model_, newEmail_->text().toStdString(), self, [self](bool refused) {
        if (self) {
            // A refusal leaves the row open with the typed address untouched; otherwise the row
            // closes and the link reads "Change email" again. The page is checked here as well
            // because this function holds its own QPointer.
            self->changing_ = refused;
            self->showChanging();
        }
    }));
}

void EmailPage::showChanging() {
    changeRow_->setVisible(changing_);
    change_->setText(changing_ ? QStringLiteral("Keep this email") : QStringLiteral("Change email"));
    // The two labels differ in width, so the layout is told to ask for the link's size again.
    change_->updateGeometry();
}

void EmailPage::keyPressEvent(QKeyEvent* event) {
    // Return presses Confirm wherever the focus is on the page; a dimmed Confirm takes nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        confirm_->click();
        // Accepted even when Confirm is dimmed and the click did nothing, so the key doesn't
        // travel on to a parent that might act on Return itself.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vesk

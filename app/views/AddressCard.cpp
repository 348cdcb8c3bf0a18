/*
 * Builds all the card's rows once, then lets `refresh` decide from the model which one shows.
 * Model signals, a copy and a finished e-mail request all end in `refresh`, which reads the state
 * afresh, so no handler updates a widget itself. The name wait and the own-name choice are made
 * only when first needed: the wait view is discarded when its wait ends, while the choice is kept
 * and merely hidden. The shared `alive_` flag lets an e-mail request outlast the card without
 * touching it.
 */
#include "app/views/AddressCard.h"

#include "app/viewlogic/AddressLook.h"
#include "app/views/AddressPage.h"
#include "app/views/AppContext.h"
#include "app/views/Card.h"
#include "app/views/ChooseOwnName.h"
#include "app/views/Desktop.h"
#include "app/views/NameWaitView.h"
#include "app/views/NightLabel.h"
#include "app/views/QrMatrix.h"
#include "app/views/SetupMessage.h"
#include "app/views/ShrinkingLabel.h"
#include "app/views/Spinner.h"
#include "core/setup/NativeWords.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

// Starts a task nobody waits for. A QCoro task begins running when it is called, and dropping its
// handle does not stop it, so the coroutine runs on to its end.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

// A bordered button of the large size that Return never presses.
QPushButton* largeButton(const QString& title) {
    auto* button = new QPushButton(title);
    // In a dialog, push buttons are auto-default unless told otherwise, and Return could then
    // press one of these.
    button->setAutoDefault(false);
    button->setMinimumHeight(32);
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(title) + 28);
    return button;
}

// Asks the stack to e-mail the address and shows where it went; an answer that arrives after the
// card is gone is dropped.
QCoro::Task<> emailing(AppModel& model, std::shared_ptr<bool> alive,
                       std::function<void(std::optional<std::string>)> show) {
    std::optional<std::string> sentTo;
    try {
        // The task stays in a named local so that it lives across the suspension below.
        auto asking = model.emailAddress();
        sentTo = co_await asking;
    } catch (...) {
        // A failed request never calls `show`, so the line about an earlier e-mail stays as it
        // was.
        co_return;
    }
    // `alive` is this coroutine's own share of the flag, so it can be read even after the card is
    // destroyed. The test must come after the wait and before `show`, whose callback uses the
    // card.
    if (*alive) {
        show(sentTo);
    }
}

} // namespace

AddressCard::AddressCard(AppContext& context, QWidget* parent)
    : AddressCard(context, std::nullopt, parent) {}

AddressCard::AddressCard(AppContext& context, const std::optional<DrawnName>& drawn,
                         QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
    // These values are only stored here; `refresh` hands them to the own-name choice when it
    // creates it, so they must be set before the first refresh at the end of the constructor.
    if (drawn) {
        typed_ = drawn->typed;
        verdict_ = drawn->verdict;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    card_ = new Card;
    column->addWidget(card_);

    // The address row.
    addressRow_ = new QWidget;
    auto* row = new QHBoxLayout(addressRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    left->setAlignment(Qt::AlignTop);
    address_ = new ShrinkingLabel(QString(), Night::accent, 26, QFont::Bold);
    address_->setSelectable(true);
    left->addWidget(address_);
    keepsWorking_ = new NightLabel(QString(), Night::mute, 12.5);
    left->addWidget(keepsWorking_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    copy_ = largeButton(QStringLiteral("Copy"));
    email_ = largeButton(QStringLiteral("Email It to Me"));
    buttons->addWidget(copy_);
    buttons->addWidget(email_);
    buttons->addStretch(1);
    left->addLayout(buttons);
    sentTo_ = new NightLabel(QString(), Night::good, 12.5);
    left->addWidget(sentTo_);
    left->addWidget(new NightLabel(text(NativeWords::phoneHint), Night::soft, 12.5));
    row->addLayout(left, 1);
    // The code starts empty and gets its address from `refresh`.
    code_ = new QRCode(QString());
    row->addWidget(code_, 0, Qt::AlignTop);
    card_->addWidget(addressRow_);

    // The waiting row.
    waitingRow_ = new QWidget;
    auto* waiting = new QHBoxLayout(waitingRow_);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(10);
    waiting->addWidget(new Spinner(16), 0, Qt::AlignVCenter);
    waitingLine_ = new NightLabel(QString(), Night::soft, 14);
    waiting->addWidget(waitingLine_, 1, Qt::AlignVCenter);
    card_->addWidget(waitingRow_);

    message_ = new SetupMessage(model_);
    column->addWidget(message_);

    connect(copy_, &QPushButton::clicked, this, [this] {
        // The address is read from the model at the moment of the click, not from the label, whose
        // text has gone through `AddressLook::shown`. Without an address the click does nothing.
        if (const std::optional<std::string> full = AddressLook::address(model_.setup())) {
            context_.desktop.copy(QString::fromStdString(*full));
            copied_ = true;
            refresh();
        }
    });
    connect(email_, &QPushButton::clicked, this, &AddressCard::email);
    connect(&model_, &AppModel::setupChanged, this, &AddressCard::refresh);
    connect(&model_, &AppModel::nameWaitChanged, this, &AddressCard::refresh);
    connect(&model_, &AppModel::setupWorkingChanged, this, &AddressCard::refresh);
    // Has to come last, since `refresh` uses nearly every widget made above.
    refresh();
}

AddressCard::~AddressCard() {
    *alive_ = false;
}

void AddressCard::email() {
    // While the model is at work on a setup request, a second one is not started. The button is
    // disabled then too, but this also covers a call that arrives before the next refresh.
    if (model_.setupWorking()) {
        return;
    }
    launch(emailing(model_, alive_, [this](std::optional<std::string> sentTo) {
        // An answer without an address clears the line, so an older "Sent to" does not remain.
        sentToAddress_ =
            sentTo ? std::optional<QString>(QString::fromStdString(*sentTo)) : std::nullopt;
        refresh();
    }));
}

void AddressCard::refresh() {
    const std::optional<SetupState>& setup = model_.setup();
    switch (AddressLook::cardShows(setup, model_.nameWait())) {
    case AddressLook::CardShows::nameWait:
        shows_ = Shows::nameWait;
        break;
    case AddressLook::CardShows::address:
        shows_ = Shows::address;
        break;
    case AddressLook::CardShows::waiting:
        shows_ = Shows::waiting;
        break;
    }

    // The wait view lives only while there is a wait, so its clock stops with it.
    if (shows_ == Shows::nameWait && !nameWait_) {
        nameWait_ = new NameWaitView(context_);
        card_->addWidget(nameWait_);
        connect(nameWait_, &NameWaitView::ticked, this, &AddressCard::waitTicked);
    } else if (shows_ != Shows::nameWait && nameWait_) {
        // `deleteLater` waits for the event loop, so the view is hidden at once and can still
        // finish a signal it is sending. Clearing the pointer lets the next wait create a new view
        // and makes `nameWait()` report none.
        nameWait_->hide();
        nameWait_->deleteLater();
        nameWait_ = nullptr;
    }
    addressRow_->setHidden(shows_ != Shows::address);
    waitingRow_->setHidden(shows_ != Shows::waiting);

    const std::optional<std::string> full = AddressLook::address(setup);
    address_->setFullText(QString::fromStdString(AddressLook::shown(full.value_or(""))));
    if (full) {
        const QString whole = QString::fromStdString(*full);
        // The accessible name serves as the record of which address is drawn, so refreshes for
        // other reasons do not set the code again. The prefix must match the one `QRCode` puts
        // there, or the comparison would never find them equal.
        if (code_->accessibleName() != QStringLiteral("QR code of ") + whole) {
            code_->setText(whole);
        }
    }
    const std::optional<std::string> keeps = AddressLook::keepsWorkingLine(setup);
    keepsWorking_->setText(QString::fromStdString(keeps.value_or("")));
    keepsWorking_->setHidden(!keeps);
    copy_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    email_->setEnabled(!model_.setupWorking().has_value());
    sentTo_->setText(sentToAddress_
                         ? QStringLiteral("Sent to ") + *sentToAddress_ + QLatin1Char('.')
                         : QString());
    sentTo_->setHidden(!sentToAddress_);
    waitingLine_->setText(QString::fromStdString(AddressLook::waitingLine(setup)));

    // The choice keeps what was typed while the card switches between the address and a wait.
    const bool offered = AddressLook::offersOwnName(setup);
    // Created at most once, and appended below the message. When it is no longer offered it is
    // hidden, not deleted; the null check covers an install that has not been offered it yet.
    if (offered && !choose_) {
        choose_ = new ChooseOwnName(context_, typed_, verdict_);
        layout()->addWidget(choose_);
    }
    if (choose_) {
        choose_->setVisible(offered);
    }
}

} // namespace vesk

/*
 * Keeps one set of widgets for two AI companies and redraws it from the model and the page's own
 * state. choose() puts in the words that depend on the company alone, then calls refresh(), which
 * asks BrainLook::look for what depends on the setup state, the field's text and pastingOther_.
 * Four change signals of the model and edits of the field lead back to refresh(). Clicks and
 * Return meet in the check button's handler, which works out the look afresh before it sends the
 * typed key or has the kept one checked again.
 */
#include "app/views/BrainPage.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/BrainLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Card.h"
#include "app/views/ChoiceCard.h"
#include "app/views/Desktop.h"
#include "app/views/Field.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/PlanPieces.h"
#include "app/views/SetupMessage.h"
#include "app/views/Spinner.h"
#include "app/views/WalkthroughPanel.h"
#include "core/setup/NativeWords.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

} // namespace

// company_ starts at Anthropic, so the choose() call at the end sees no change of company and does
// not clear the model's setup problem. Texts created empty here are filled in by that same call,
// which therefore has to come after the widgets it writes to.
BrainPage::BrainPage(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), company_(BrainLook::anthropic) {
    AppModel& model = context_.model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    title_ = new PageTitle(QString());
    column->addWidget(title_);
    column->addWidget(new Lede(text(NativeWords::brainLede)));

    auto* companies = new QHBoxLayout;
    companies->setSpacing(10);
    const BrainLook::Company anthropicWords = BrainLook::company(BrainLook::anthropic);
    const BrainLook::Company openaiWords = BrainLook::company(BrainLook::openai);
    anthropic_ = new ChoiceCard(anthropicWords.cardTitle, anthropicWords.cardDetail, std::nullopt, true);
    openai_ = new ChoiceCard(openaiWords.cardTitle, openaiWords.cardDetail, std::nullopt, false);
    connect(anthropic_, &ChoiceCard::clicked, this, [this] { choose(BrainLook::anthropic); });
    connect(openai_, &ChoiceCard::clicked, this, [this] { choose(BrainLook::openai); });
    companies->addWidget(anthropic_, 1);
    companies->addWidget(openai_, 1);
    column->addLayout(companies);

    auto* keyCard = new Card;
    auto* guideRow = new QHBoxLayout;
    guideRow->setSpacing(18);
    guide_ = new NumberedSteps;
    guideRow->addWidget(guide_, 1, Qt::AlignTop);
    console_ = new QPushButton;
    // company_ is read at the click, so this one connection serves whichever company is chosen by
    // then.
    connect(console_, &QPushButton::clicked, this, [this] {
        // A company without a usable address opens nothing.
        if (std::optional<QUrl> page = BrainLook::company(company_).console) {
            context_.desktop.open(page->toString());
        }
    });
    guideRow->addWidget(console_, 0, Qt::AlignTop);
    keyCard->content()->addLayout(guideRow);

    notice_ = new QWidget;
    auto* noticeColumn = new QVBoxLayout(notice_);
    noticeColumn->setContentsMargins(0, 0, 0, 0);
    noticeColumn->setSpacing(6);
    noticeLine_ = new SymbolLine(QStringLiteral("key.fill"), QString(), Night::ink, 13.5);
    noticeColumn->addWidget(noticeLine_);
    differentKey_ = new QuietLink(QStringLiteral("Use a different key"));
    // pastingOther_ has no change signal of its own, so refresh() is called by hand once it is
    // set. Refreshes set off by the two lines before it would still see the old flag.
    connect(differentKey_, &QuietLink::clicked, this, [this] {
        context_.model.clearSetupProblem();
        field_->setText(QString());
        pastingOther_ = true;
        refresh();
    });
    noticeColumn->addWidget(differentKey_, 0, Qt::AlignLeft);
    keyCard->addWidget(notice_);

    // The key is hidden as it is typed, and a password-mode edit lets nothing copy or drag it out.
    field_ = new Field(QString(), QString(), true);
    // The label is looked up among the Field's children and can be null, so choose() tests it
    // before use.
    fieldLabel_ = field_->findChild<NightLabel*>();
    // The text is an input to BrainLook::look, so an edit can change what the button offers.
    connect(field_, &Field::textChanged, this, [this] { refresh(); });
    connect(field_->edit(), &QLineEdit::returnPressed, this, [this] { press(); });
    keyCard->addWidget(field_);
    column->addWidget(keyCard);

    // refresh() shows and hides this wrapper, which leaves the visibility of SetupMessage itself
    // alone.
    message_ = new QWidget;
    auto* messageBox = new QVBoxLayout(message_);
    messageBox->setContentsMargins(0, 0, 0, 0);
    messageBox->addWidget(new SetupMessage(model));
    column->addWidget(message_);

    auto* actions = new QHBoxLayout;
    checking_ = new QWidget;
    auto* checkingRow = new QHBoxLayout(checking_);
    checkingRow->setContentsMargins(0, 0, 0, 0);
    checkingRow->addWidget(new Spinner(16));
    checkingWords_ = new NightLabel(QString(), Night::soft, 13);
    checkingWords_->setWordWrap(false);
    checkingRow->addWidget(checkingWords_);
    actions->addWidget(checking_);
    actions->addStretch(1);
    check_ = new AmberButton(QString());
    connect(check_, &QPushButton::clicked, this, [this] {
        const BrainLook::Look look = BrainLook::look(context_.model.setup(), context_.model.setupWorking(),
                                                     company_, field_->text(), pastingOther_);
        // The look is worked out at the click instead of being remembered from the last refresh(),
        // so a click that the present state no longer allows does nothing.
        if (!look.buttonEnabled) {
            return;
        }
        if (look.checkKey) {
            // The key goes as it was typed or pasted: a blank in it is the person's to keep.
            letRun(context_.model.sendKey(company_, field_->text().toStdString()));
        } else {
            letRun(context_.model.checkKeyAgain(company_));
        }
    });
    actions->addWidget(check_);
    column->addLayout(actions);
    column->addStretch(1);

    // Return presses "Check Key" wherever the focus is on the page; "Check Again" never.
    pressOnReturn(this, [this] { press(); });

    // These signals can share one slot because refresh() reads the whole state again and does not
    // care which part changed.
    connect(&model, &AppModel::setupChanged, this, [this] { refresh(); });
    connect(&model, &AppModel::setupWorkingChanged, this, [this] { refresh(); });
    connect(&model, &AppModel::setupProblemChanged, this, [this] { refresh(); });
    connect(&model, &AppModel::setupNoticeChanged, this, [this] { refresh(); });
    choose(BrainLook::anthropic);
    // Entering the page is no choice of the person's: the problem of an earlier call stays.
}

// Gives null for a name that is neither of the two companies, so a caller with an unchecked name
// has to test the result.
ChoiceCard* BrainPage::companyCard(const std::string& company) const {
    return company == BrainLook::anthropic ? anthropic_ : company == BrainLook::openai ? openai_ : nullptr;
}

// Choosing the selected company again rewrites the same words but keeps the setup problem; only a
// real change of company clears it.
void BrainPage::choose(const std::string& company) {
    if (company != company_) {
        // If clearing makes the model emit setupProblemChanged, refresh() runs here with the old
        // company_. The refresh() at the end of choose() then draws the new one.
        context_.model.clearSetupProblem();
    }
    company_ = company;
    const BrainLook::Company words = BrainLook::company(company_);
    anthropic_->setSelected(company_ == BrainLook::anthropic);
    openai_->setSelected(company_ == BrainLook::openai);
    guide_->setSteps(words.guide);
    console_->setText(words.consoleButton);
    if (fieldLabel_) {
        fieldLabel_->setText(words.fieldLabel);
    }
    field_->edit()->setPlaceholderText(words.prompt);
    field_->edit()->setAccessibleName(words.fieldLabel);
    refresh();
}

// Only reads the model and writes to widgets. It must not set the field's text, since the field's
// textChanged signal calls refresh() again.
void BrainPage::refresh() {
    const AppModel& model = context_.model;
    const BrainLook::Look look =
        BrainLook::look(model.setup(), model.setupWorking(), company_, field_->text(), pastingOther_);
    title_->setText(look.title);
    notice_->setVisible(look.notice);
    noticeLine_->setText(look.noticeText);
    field_->setVisible(look.field);
    // An empty message takes no room in the column.
    message_->setVisible(look.field && (model.setupProblem() || model.setupNotice()));
    checking_->setVisible(look.checking);
    checkingWords_->setText(look.checkingText);
    check_->setText(look.buttonTitle);
    // In a dialog Qt clicks the default button on Return, so the button is the default only while
    // it would send a key, in step with the test in press().
    check_->setDefault(look.checkKey);
    check_->setEnabled(look.buttonEnabled);
}

// Return acts only when a typed key is ready to go. It goes through click() so that the button's
// handler stays the single place where a key is sent.
void BrainPage::press() {
    const BrainLook::Look look = BrainLook::look(context_.model.setup(), context_.model.setupWorking(),
                                                 company_, field_->text(), pastingOther_);
    if (look.checkKey && look.buttonEnabled) {
        check_->click();
    }
}

} // namespace vesk

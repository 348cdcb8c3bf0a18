/*
 * Builds the sign-in page once, with all its rows and cards, and from then on only shows, hides
 * and enables them. What is seen follows from four inputs: the model's setup, its working state,
 * the code in the field and the confirmingSkip_ flag. PlanLook::page turns these into one look,
 * which refresh applies and the press and button handlers ask again before acting. Operations on
 * the model are started and let go; their effect comes back through the model's change signals,
 * which call refresh.
 */
#include "app/views/PlanPage.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/PlanLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Card.h"
#include "app/views/Desktop.h"
#include "app/views/Field.h"
#include "app/views/IconTile.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/PlanPieces.h"
#include "app/views/SetupMessage.h"
#include "app/views/Spinner.h"
#include "app/views/SymbolView.h"
#include "app/views/WalkthroughPanel.h"
#include "core/setup/AIAccounts.h"
#include "core/setup/NativeWords.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace vesk {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

// The skip, then the confirmation closes, whatever the stack said: the choice is kept on this
// computer either way.
QCoro::Task<> skipThenClose(AppModel& model, QPointer<PlanPage> page,
                            std::function<void()> close) {
    // The page may be destroyed while this waits. close captures the bare page pointer, so it may
    // run only if the QPointer still holds the page. The model is held by reference and must
    // outlive the task.
    co_await model.skipPlan();
    if (page) {
        close();
    }
}

} // namespace

// Creates every widget in the order it appears on the page. refresh uses nearly all the member
// pointers, so nothing may call it before the last of them is set.
PlanPage::PlanPage(AppContext& context, QString code, bool confirmingSkip, QWidget* parent)
    : QWidget(parent), context_(context), confirmingSkip_(confirmingSkip) {
    AppModel& model = context_.model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new PageTitle(text(NativeWords::planTitle)));
    column->addWidget(new Lede(text(NativeWords::planLede)));

    auto* planCard = new Card;
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    tile_ = new IconTile(QStringLiteral("sparkles"), Night::pink, 44);
    header->addWidget(tile_);
    auto* wordsBox = new QWidget;
    auto* words = new QVBoxLayout(wordsBox);
    words->setContentsMargins(0, 0, 0, 0);
    words->setSpacing(2);
    words->addWidget(new NightLabel(QString(PlanLook::planName), Night::ink, 16, QFont::DemiBold));
    words->addWidget(new NightLabel(QString(PlanLook::recommended), Night::soft, 13));
    header->addWidget(wordsBox, 1);
    // Fixed in width below, so that the words beside it, which have the stretch, take up the spare
    // room.
    signedIn_ = new SymbolLine(QStringLiteral("checkmark.circle.fill"), QString(PlanLook::signedIn),
                               Night::good, 14, QFont::DemiBold);
    signedIn_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    header->addWidget(signedIn_, 0, Qt::AlignVCenter);
    planCard->content()->addLayout(header);

    // Holds the steps, the code box and the start row, so hiding this one widget hides all three,
    // whatever their own flags say.
    below_ = new QWidget;
    auto* belowColumn = new QVBoxLayout(below_);
    belowColumn->setContentsMargins(0, 0, 0, 0);
    belowColumn->setSpacing(12);
    QStringList stepTexts;
    for (std::string_view step : NativeWords::planSteps) {
        stepTexts.append(text(step));
    }
    steps_ = new NumberedSteps(stepTexts);
    belowColumn->addWidget(steps_);

    codeBox_ = new QWidget;
    auto* codeColumn = new QVBoxLayout(codeBox_);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->setSpacing(8);
    codeRow_ = new CodeRow(code);
    // CodeRow has already put the starting code in the field, so connecting only now keeps that
    // first text from calling refresh while later members are still unset.
    connect(codeRow_->field(), &Field::textChanged, this, [this] { refresh(); });
    connect(codeRow_->field()->edit(), &QLineEdit::returnPressed, this, [this] { press(); });
    connect(codeRow_->finishButton(), &QPushButton::clicked, this, [this] {
        // The look is worked out anew at the click instead of relying on the button's enabled
        // state from the last refresh.
        const PlanLook::Page look = PlanLook::page(context_.model.setup(), context_.model.setupWorking(),
                                                   codeRow_->code(), confirmingSkip_);
        if (look.finishEnabled) {
            // The field keeps the text as typed; PlanLook::codeToSend makes from it what goes to
            // the model.
            letRun(context_.model.sendPlanCode(PlanLook::codeToSend(codeRow_->code())));
        }
    });
    codeColumn->addWidget(codeRow_);
    openAgain_ = new QuietLink(QString(PlanLook::openAgain));
    connect(openAgain_, &QuietLink::clicked, this, [this] { openAgain(); });
    codeColumn->addWidget(openAgain_, 0, Qt::AlignLeft);
    belowColumn->addWidget(codeBox_);

    startRow_ = new QWidget;
    auto* start = new QHBoxLayout(startRow_);
    start->setContentsMargins(0, 0, 0, 0);
    starting_ = new QWidget;
    auto* startingRow = new QHBoxLayout(starting_);
    startingRow->setContentsMargins(0, 0, 0, 0);
    startingRow->addWidget(new Spinner(16), 0, Qt::AlignTop);
    startingRow->addWidget(new NightLabel(QString(PlanLook::startingWords), Night::mute, 12.5), 1);
    start->addWidget(starting_, 1);
    start->addStretch(0);
    signIn_ = new AmberButton(QString(PlanLook::signIn));
    signIn_->setDefault(true);
    connect(signIn_, &QPushButton::clicked, this, [this] {
        // The same check as for the code: a sign-in starts only if the state at this moment allows
        // it.
        const PlanLook::Page look = PlanLook::page(context_.model.setup(), context_.model.setupWorking(),
                                                   codeRow_->code(), confirmingSkip_);
        if (look.signInEnabled) {
            letRun(context_.model.startPlanSignIn());
        }
    });
    start->addWidget(signIn_, 0, Qt::AlignVCenter);
    belowColumn->addWidget(startRow_);
    planCard->addWidget(below_);
    column->addWidget(planCard);

    note_ = new SymbolLine(QStringLiteral("info.circle"), QString(), Night::soft, 12.5);
    column->addWidget(note_);

    // Gets the model itself; refresh does not touch it.
    message_ = new SetupMessage(model);
    column->addWidget(message_);

    skipRow_ = new QWidget;
    auto* skipping = new QHBoxLayout(skipRow_);
    skipping->setContentsMargins(0, 0, 0, 0);
    skipping->addWidget(new SymbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                       QString(AIAccounts::costWarning), Night::soft, 12.5),
                        1);
    skipLink_ = new QuietLink(text(NativeWords::skipLink));
    // Only opens the question. Nothing reaches the model until the button in the card is clicked.
    connect(skipLink_, &QuietLink::clicked, this, [this] {
        confirmingSkip_ = true;
        refresh();
    });
    skipping->addWidget(skipLink_, 0, Qt::AlignVCenter);
    column->addWidget(skipRow_);

    skipCard_ = new Card;
    skipCard_->addWidget(new SymbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                        text(NativeWords::skipQuestion), Night::needs, 15,
                                        QFont::DemiBold));
    skipCard_->addWidget(new NightLabel(text(NativeWords::skipWarning), Night::soft, 13));
    auto* skipButtons = new QHBoxLayout;
    skipButtons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    // Neither button in this card may become a dialog's default by taking the focus; refresh gives
    // that role to the sign-in or finish button.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { closeSkip(); });
    skipButtons->addWidget(cancel_);
    skip_ = new QPushButton(text(NativeWords::skipButton));
    skip_->setAutoDefault(false);
    skip_->setMinimumHeight(32);
    connect(skip_, &QPushButton::clicked, this, [this] {
        // The QPointer guards the closure, which captures this: skipThenClose calls it only while
        // the page exists.
        letRun(skipThenClose(context_.model, QPointer<PlanPage>(this), [this] { closeSkip(); }));
    });
    skipButtons->addWidget(skip_);
    skipCard_->content()->addLayout(skipButtons);
    column->addWidget(skipCard_);
    column->addStretch(1);

    // Return presses the page's amber button: "Sign In with Claude", or "Finish Sign-In" while
    // the stack waits for the code.
    pressOnReturn(this, [this] { press(); });

    // The look depends on both the setup and the working state, so a change in either has to
    // refresh. With this as the context, the connections end with the page.
    connect(&model, &AppModel::setupChanged, this, [this] { refresh(); });
    connect(&model, &AppModel::setupWorkingChanged, this, [this] { refresh(); });
    // Gives the widgets their first visibility and enabled state; it has to stay after all of them
    // are created.
    refresh();
}

// Applies the whole look each time instead of toggling single parts, so it can run after any
// change and as often as needed.
void PlanPage::refresh() {
    const AppModel& model = context_.model;
    const PlanLook::Page look =
        PlanLook::page(model.setup(), model.setupWorking(), codeRow_->code(), confirmingSkip_);
    signedIn_->setVisible(look.signedIn);
    below_->setVisible(look.steps);
    codeBox_->setVisible(look.codeRow);
    codeRow_->finishButton()->setEnabled(look.finishEnabled);
    // The default role moves with the visible row: the finish button has it while the code row
    // shows, and the sign-in button while the start row shows.
    codeRow_->finishButton()->setDefault(look.codeRow);
    startRow_->setVisible(look.startRow);
    starting_->setVisible(look.startingLine);
    signIn_->setEnabled(look.signInEnabled);
    signIn_->setDefault(look.startRow);
    note_->setVisible(look.note);
    // Set even while the note is hidden, so the words are right as soon as it appears.
    note_->setText(text(look.longNote ? NativeWords::chatGPTNotYet : NativeWords::chatGPTNotYetShort));
    skipRow_->setVisible(look.skipRow);
    skipCard_->setVisible(look.skipCard);
}

// Goes through click so that the keyboard takes the same path, with the same checks, as the mouse.
// The code row comes first; the start row gets its turn only if the code row is hidden or its code
// cannot be sent yet. If neither is ready, nothing happens.
void PlanPage::press() {
    const PlanLook::Page look = PlanLook::page(context_.model.setup(), context_.model.setupWorking(),
                                               codeRow_->code(), confirmingSkip_);
    if (look.codeRow && look.finishEnabled) {
        codeRow_->finishButton()->click();
    } else if (look.startRow && look.signInEnabled) {
        signIn_->click();
    }
}

void PlanPage::openAgain() {
    const AppModel& model = context_.model;
    // Without a setup, a plan or a non-empty address there is nothing to open, and the click is
    // dropped without a note. An address that is there but yields no page is reported to the model
    // further down.
    if (!model.setup() || !model.setup()->plan || !model.setup()->plan->address ||
        model.setup()->plan->address->empty()) {
        return;
    }
    // The address comes from the stack: only a page the browser may be sent to is opened, so a
    // file or a program's own scheme never is.
    if (std::optional<std::string> page = model.planSignInPage()) {
        context_.desktop.open(QString::fromStdString(*page));
    } else {
        context_.model.noteIgnoredAddress();
    }
}

// Shared by Cancel and by a finished skip; the flag must change before refresh, which reads it.
void PlanPage::closeSkip() {
    confirmingSkip_ = false;
    refresh();
}

} // namespace vesk

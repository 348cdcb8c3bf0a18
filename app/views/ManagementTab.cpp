/*
 * Builds the tab's three parts and keeps each in step with the model in its own way. The support
 * report runs as a coroutine with working_ as its lock; the address part splits into the typed
 * text, which is filled only when the tab is built or shown, and the status around it, which
 * follows the model's signals. The kept copy is read from disk on each look, and its card is
 * rebuilt only when a different copy is to be shown.
 */
#include "app/views/ManagementTab.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/ManagementLook.h"
#include "app/views/AppContext.h"
#include "app/views/Card.h"
#include "app/views/IconTile.h"
#include "app/views/KeptChoices.h"
#include "app/views/LinuxRows.h"
#include "app/views/NightLabel.h"
#include "core/stack/StackFiles.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The report runs on; the tab may be gone when it ends, the model never is.
QCoro::Task<> sendReport(AppModel& model, QPointer<ManagementTab> tab,
                         std::function<void(ManagementTab*)> done) {
    // The arguments live in the coroutine's frame, so the weak pointer and the callback survive
    // the wait. The pointer turns null if the tab is deleted meanwhile, and the callback is then
    // skipped.
    auto sending = model.sendToSupport();
    co_await sending;
    if (tab) {
        done(tab.data());
    }
}

NightLabel* cardTitle(const QString& text) {
    auto* title = new NightLabel(text, Night::ink, 15, QFont::DemiBold);
    title->setWordWrap(false);
    return title;
}

} // namespace

ManagementTab::ManagementTab(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Help and support.
    auto* help = new Card;
    auto* helpRow = new QHBoxLayout;
    helpRow->setSpacing(12);
    helpRow->addWidget(new IconTile(QStringLiteral("person.2.fill"), Night::orange, 44), 0,
                       Qt::AlignVCenter);
    auto* helpTexts = new QVBoxLayout;
    helpTexts->setSpacing(2);
    helpTexts->addWidget(cardTitle(QStringLiteral("Help and support")));
    helpTexts->addWidget(
        new NightLabel(ManagementLook::supportText(model_.supportAddress()), Night::soft, 12.5));
    helpRow->addLayout(helpTexts, 1);
    help->content()->addLayout(helpRow);
    support_ = new SupportRow(model_, [this] { sendToSupport(); });
    help->addWidget(support_);
    column->addWidget(help);

    // The person's own address.
    auto* own = new Card;
    own->addWidget(cardTitle(QStringLiteral("Your own address for Vesk")));
    addressText_ = new NightLabel(QString(), Night::soft, 12.5);
    own->addWidget(addressText_);
    auto* fieldRow = new QHBoxLayout;
    field_ = new QLineEdit;
    field_->setPlaceholderText(QStringLiteral("https://"));
    fieldRow->addWidget(field_, 1, Qt::AlignVCenter);
    save_ = new QPushButton(QStringLiteral("Save"));
    // Keeps the button from becoming a dialog's default by gaining focus; Return in the field is
    // connected on its own below.
    save_->setAutoDefault(false);
    fieldRow->addWidget(save_, 0, Qt::AlignVCenter);
    own->content()->addLayout(fieldRow);
    problem_ = new NightLabel(QString(), Night::needs, 12);
    own->addWidget(problem_);
    column->addWidget(own);
    // The text goes to the model as typed: the model trims it and lets only a plain https address
    // reach the stack's settings.
    auto save = [this] {
        // Return in the field arrives even while the Save button is disabled, so the busy check
        // has to be here as well.
        if (!model_.busy()) {
            model_.savePublicAddress(field_->text().toStdString());
        }
    };
    connect(save_, &QPushButton::clicked, this, save);
    connect(field_, &QLineEdit::returnPressed, this, save);

    // The kept copy, when a wipe left one.
    keptHolder_ = new QWidget;
    auto* keptColumn = new QVBoxLayout(keptHolder_);
    keptColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(keptHolder_);

    for (auto signal : {&AppModel::relayAddressChanged, &AppModel::busyChanged,
                        &AppModel::publicAddressProblemChanged}) {
        connect(&model_, signal, this, &ManagementTab::refreshAddress);
    }
    for (auto signal : {&AppModel::backupsChangedChanged, &AppModel::keptProblemChanged}) {
        connect(&model_, signal, this, &ManagementTab::refreshKept);
    }
    // The signals report only later changes, so the first state is read by hand, after the widgets
    // these calls write to exist.
    refreshAddress();
    fillAddress();
    refreshKept();
}

void ManagementTab::showEvent(QShowEvent* event) {
    // A spontaneous show comes from the window system, for example when a minimised window
    // returns. Refilling then would wipe an address that is typed but not yet saved.
    if (!event->spontaneous()) {
        fillAddress();
        refreshKept();
    }
    QWidget::showEvent(event);
}

void ManagementTab::sendToSupport() {
    if (working_) {
        return;
    }
    // Set before the report starts: a QCoro task runs at once up to its first wait, so one that
    // ended without waiting would otherwise clear the flag first and leave the tab working for
    // good.
    setWorking(true);
    sendReport(model_, this, [](ManagementTab* tab) { tab->setWorking(false); });
}

void ManagementTab::setWorking(bool working) {
    working_ = working;
    support_->setWorking(working);
}

void ManagementTab::fillAddress() {
    // Reads the address saved in the stack's files, not the one the model reports as the relay
    // address. With none saved the field is emptied and its placeholder shows.
    field_->setText(QString::fromStdString(StackFiles::publicAddress(model_.paths()).value_or("")));
}

// Leaves the field alone on purpose: it runs on every busy change, and rewriting the text there
// would disturb someone typing.
void ManagementTab::refreshAddress() {
    addressText_->setText(ManagementLook::addressText(model_.relayAddress()));
    save_->setEnabled(!model_.busy());
    const std::optional<std::string>& problem = model_.publicAddressProblem();
    problem_->setText(problem ? QString::fromStdString(*problem) : QString());
    problem_->setVisible(problem.has_value());
}

void ManagementTab::refreshKept() {
    std::optional<KeptData::Copy> copy =
        ManagementLook::shownCopy(KeptData(model_.paths()).copies());
    // Compares with the copy on show, so the same copy keeps its card, and with it any question
    // open on its row. With a card and no copy left, the two differ and the card is removed below.
    if (keptCard_ && copy == shown_) {
        return;
    }
    if (!keptCard_ && !copy) {
        keptHolder_->setVisible(false);
        return;
    }
    if (keptCard_) {
        keptCard_->hide();
        // Hidden at once but deleted later, because this can run while a signal from the row is
        // still being handled. Both pointers are cleared here so that nothing reaches the old card
        // in between.
        keptCard_->deleteLater();
        keptCard_ = nullptr;
        keptRow_ = nullptr;
    }
    shown_ = copy;
    keptHolder_->setVisible(copy.has_value());
    if (!copy) {
        return;
    }
    keptCard_ = new Card;
    keptRow_ = new KeptRow(model_, context_.desktop, *copy);
    keptCard_->addWidget(keptRow_);
    keptHolder_->layout()->addWidget(keptCard_);
    // A copy deleted from its row leaves the card: look again once the question is answered.
    connect(keptRow_->deleteButton(), &QPushButton::clicked, this, [this] {
        KeptRow* row = keptRow_;
        if (row && row->question()) {
            // This slot was connected after the row was built, so it runs after any slot the row's
            // constructor put on the same button. The zero timer puts the new look after all
            // handlers of the answer, when a deletion made by them shows on disk.
            connect(row->question(), &QDialog::finished, this,
                    [this] { QTimer::singleShot(0, this, &ManagementTab::refreshKept); });
        }
    });
}

} // namespace vesk

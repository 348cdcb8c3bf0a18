/*
 * Offers the choices about an earlier Vesk's data: bringing a kept copy back, showing or deleting
 * such a copy, and keeping or clearing a leftover. The widgets do no work on the data themselves:
 * clicks go to the model, the desktop or callbacks from the owner, and problems come back through
 * model signals into a red label. Both destructive buttons first open a question, and only its
 * confirmation goes on to the deletion.
 */
#include "app/views/KeptChoices.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/WipeLook.h"
#include "app/views/DataChoice.h"
#include "app/views/Desktop.h"
#include "app/views/NightLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString q(const std::optional<std::string>& words) {
    return words ? QString::fromStdString(*words) : QString();
}

// An empty text counts as no problem, so the label takes no room in either case.
void showProblem(NightLabel* label, const std::optional<std::string>& words) {
    label->setText(q(words));
    label->setVisible(words.has_value() && !words->empty());
}

} // namespace

BringBackChoice::BringBackChoice(AppModel& model, const KeptData::Copy& copy, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(8);
    const QString folder = QString::fromStdString(LinuxWipe(model.paths()).tilde(copy.folder));
    column->addWidget(
        new NightLabel(WipeLook::bringBackSentence(copy, folder, QLocale()), Night::ink, 12.5));
    bring_ = new DataChoice(
        QStringLiteral("Bring back your Vesk"),
        QStringLiteral(
            "The new Linux gets this Vesk's memory database, workspace, code and libraries, "
            "identity, settings and keys back, and it carries on as itself. A Connected Vesk "
            "keeps its Quayside registration."),
        QStringLiteral("arrow.uturn.backward.circle"), model.bringBack(), false);
    fresh_ = new DataChoice(
        QStringLiteral("Start fresh"),
        QStringLiteral(
            "A new Vesk is born in the new Linux. The kept copy stays on this Mac until you "
            "delete it, so you can still bring that Vesk back by hand."),
        QStringLiteral("sparkles"), !model.bringBack(), false);
    column->addWidget(bring_);
    column->addWidget(fresh_);
    // A click only tells the model. The selection moves when bringBackChanged arrives, and both
    // cards are then set from the same value, so exactly one is selected.
    connect(bring_, &DataChoice::clicked, this, [this] { model_.chooseBringBack(true); });
    connect(fresh_, &DataChoice::clicked, this, [this] { model_.chooseBringBack(false); });
    connect(&model, &AppModel::bringBackChanged, this, [this] {
        bring_->setSelected(model_.bringBack());
        fresh_->setSelected(!model_.bringBack());
    });
}

KeptRow::KeptRow(AppModel& model, Desktop& desktop, const KeptData::Copy& copy, QWidget* parent)
    : QWidget(parent), model_(model), copy_(copy) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new NightLabel(WipeLook::keptRowText(copy, QLocale()), Night::ink, 12.5), 1);
    show_ = new QPushButton(QStringLiteral("Show in Finder"));
    delete_ = new QPushButton(QStringLiteral("Delete this copy…"));
    row->addWidget(show_, 0, Qt::AlignVCenter);
    row->addWidget(delete_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    problem_ = new NightLabel(QString(), SystemColour::red, 12.5);
    column->addWidget(problem_);
    // Shown once by hand, since the signal below reports only later changes and a problem may
    // already be there.
    showProblem(problem_, model.keptProblem());

    // desktop is captured by reference and has to outlive this row.
    connect(show_, &QPushButton::clicked, this, [this, &desktop] { desktop.reveal(copy_.folder); });
    connect(delete_, &QPushButton::clicked, this, [this] {
        // Only one question at a time: while it is open, another click does nothing. The finished
        // handler clears question_ however the dialog ends, so a later click can ask again.
        if (question_) {
            return;
        }
        question_ = askBeforeDestroying(this, QStringLiteral("Delete the kept copy of your Vesk?"),
                                        WipeLook::keptDeleteMessage(copy_),
                                        QStringLiteral("Delete the copy"),
                                        [this] { model_.deleteKept(copy_); });
        connect(question_, &QDialog::finished, this, [this] { question_ = nullptr; });
    });
    connect(&model, &AppModel::keptProblemChanged, this,
            [this] { showProblem(problem_, model_.keptProblem()); });
}

// found is used only for the sentence at the top. The two callbacks are moved into the widget, and
// either may be empty.
LeftoverChoice::LeftoverChoice(AppModel& model, const Leftover::Found& found,
                               std::function<void()> keep, std::function<void()> fresh,
                               QWidget* parent)
    : QWidget(parent), model_(model), keepAction_(std::move(keep)), freshAction_(std::move(fresh)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new NightLabel(QString::fromStdString(found.why()), Night::ink, 12.5));
    auto* row = new QHBoxLayout;
    keep_ = new QPushButton(QStringLiteral("Keep my Vesk"));
    keep_->setDefault(true);
    fresh_ = new QPushButton(QStringLiteral("Start fresh"));
    // With auto-default off, Return on this button does not click it, and the key is left to
    // keyPressEvent below.
    fresh_->setAutoDefault(false);
    row->addWidget(keep_);
    row->addWidget(fresh_);
    row->addStretch(1);
    column->addLayout(row);
    problem_ = new NightLabel(QString(), SystemColour::red, 12.5);
    column->addWidget(problem_);
    showProblem(problem_, model.leftoverProblem());

    connect(keep_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a missing callback makes the button do
        // nothing.
        if (keepAction_) {
            keepAction_();
        }
    });
    connect(fresh_, &QPushButton::clicked, this, [this] {
        if (question_) {
            return;
        }
        question_ = askBeforeDestroying(
            this, QStringLiteral("Start fresh?"),
            QStringLiteral(
                "The earlier Vesk's chats, memory and settings are deleted from this Mac. A "
                "copy of its database is kept in Vesk's backups first, when it can be."),
            QStringLiteral("Delete the earlier Vesk and start fresh"), [this] {
                // Checked again at confirmation, because setWorking may have disabled the button
                // while the question was open; the deletion must not start beside work already
                // running.
                if (freshAction_ && fresh_->isEnabled()) {
                    freshAction_();
                }
            });
        connect(question_, &QDialog::finished, this, [this] { question_ = nullptr; });
    });
    connect(&model, &AppModel::leftoverProblemChanged, this,
            [this] { showProblem(problem_, model_.leftoverProblem()); });
}

// These enabled flags also act as the lock for the other ways in: Return tests keep_ and the
// confirmed question tests fresh_. Both have to be set here together.
void LeftoverChoice::setWorking(bool working) {
    keep_->setEnabled(!working);
    fresh_->setEnabled(!working);
}

void LeftoverChoice::keyPressEvent(QKeyEvent* event) {
    // Return keeps the earlier Vesk, the safe way; it never starts fresh.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && keep_->isEnabled()) {
        // Goes through click so that Return takes the same path as the mouse, including the check
        // for an empty callback.
        keep_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vesk

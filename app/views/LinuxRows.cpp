/*
 * Two rows turn button presses into model calls or a passed-in callback, and show the model's
 * notes as they change. Neither row keeps state of its own: each refresh reads the model again,
 * run once at the end of the constructor and then on the model's signals. A press therefore shows
 * its outcome by way of the model, not by the click handler touching the labels.
 */
#include "app/views/LinuxRows.h"

#include "app/model/AppModel.h"
#include "app/views/NightLabel.h"
#include "app/views/WindowRouter.h"
#include "core/setup/SetupWords.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

// The window router is captured by reference in the wipe button's handler, so it must outlive this
// row.
LinuxRow::LinuxRow(AppModel& model, WindowRouter& windows, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* title =
        new NightLabel(QStringLiteral("Vesk's Linux machine"), Night::ink, 12.5, QFont::Medium);
    // Unwrapped, the title stays on one line, and the stretch after it pushes both buttons to the
    // right.
    title->setWordWrap(false);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    terminal_ = new QPushButton(QStringLiteral("Open Linux terminal"));
    wipe_ = new QPushButton(QStringLiteral("Wipe Vesk's Linux…"));
    row->addWidget(terminal_);
    row->addWidget(wipe_);
    column->addLayout(row);

    // The note and its start button share one container, so refresh shows or hides them together
    // and an absent note leaves no gap.
    noteRow_ = new QWidget;
    auto* noteLine = new QHBoxLayout(noteRow_);
    noteLine->setContentsMargins(0, 0, 0, 0);
    noteLine->setSpacing(10);
    note_ = new NightLabel(QString(), SystemColour::orange, 12.5);
    noteLine->addWidget(note_, 1);
    start_ = new QPushButton(
        QString::fromUtf8(SetupWords::startVesk.data(), qsizetype(SetupWords::startVesk.size())));
    noteLine->addWidget(start_, 0, Qt::AlignVCenter);
    column->addWidget(noteRow_);

    connect(terminal_, &QPushButton::clicked, this, [this] { model_.openLinuxTerminal(); });
    connect(wipe_, &QPushButton::clicked, this, [this, &windows] {
        // Every opening starts the wipe window at its first page.
        model_.prepareWipe();
        windows.open(QStringLiteral("wipe"));
        windows.activate();
    });
    connect(start_, &QPushButton::clicked, this, [this] {
        // Clearing comes first: done after start, it could wipe a note set by the new attempt.
        model_.clearTerminalNote();
        model_.start();
    });
    connect(&model, &AppModel::busyChanged, this, &LinuxRow::refresh);
    connect(&model, &AppModel::terminalNoteChanged, this, &LinuxRow::refresh);
    refresh();
}

// While the model is busy, wiping and starting are off, but the terminal button stays usable.
void LinuxRow::refresh() {
    const bool busy = model_.busy().has_value();
    wipe_->setEnabled(!busy);
    start_->setEnabled(!busy);
    const std::optional<std::string>& note = model_.terminalNote();
    note_->setText(note ? QString::fromStdString(*note) : QString());
    // A note that is present but empty counts as no note, which hides the start button too.
    noteRow_->setVisible(note.has_value() && !note->empty());
}

SupportRow::SupportRow(AppModel& model, std::function<void()> send, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    button_ = new QPushButton(QStringLiteral("Send this to support"));
    row->addWidget(button_);
    row->addStretch(1);
    column->addLayout(row);
    note_ = new NightLabel(QString(), SystemColour::secondary, 12.5);
    column->addWidget(note_);
    connect(button_, &QPushButton::clicked, this, [send = std::move(send)] {
        // An empty callback is accepted; the press then does nothing.
        if (send) {
            send();
        }
    });
    connect(&model, &AppModel::supportNoteChanged, this, &SupportRow::refresh);
    refresh();
}

// Touches only the button; refresh never changes its enabled state, so the owner must call this
// again with false when the work ends.
void SupportRow::setWorking(bool working) {
    button_->setEnabled(!working);
}

// Runs on note changes, so a new support address reaches the tooltip with the next note, not at
// once.
void SupportRow::refresh() {
    // The address is read each time the row is drawn afresh.
    button_->setToolTip(
        QStringLiteral("Makes a report of what Vesk for Mac saw, with no keys, passwords "
                       "or codes in it, and puts it in a new email to ") +
        QString::fromStdString(model_.supportAddress()) + QStringLiteral("."));
    const std::optional<std::string>& note = model_.supportNote();
    note_->setText(note ? QString::fromStdString(*note) : QString());
    note_->setVisible(note.has_value() && !note->empty());
}

} // namespace vesk

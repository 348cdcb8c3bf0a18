/*
 * Lays out the tab once, then mirrors the model into it: three model signals lead to refresh(),
 * which rereads everything it shows and so doesn't depend on which signal came or in what order. A
 * press on the button goes the other way, through updateNowPressed() to the app's updater and the
 * model.
 */
#include "app/views/UpdatesTab.h"

#include "app/model/AppModel.h"
#include "app/platform/AppUpdater.h"
#include "app/viewlogic/UpdatesLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/IconTile.h"
#include "app/views/NightLabel.h"
#include "app/views/Spinner.h"
#include "app/views/WindowRouter.h"
#include "core/releases/StackRelease.h"
#include "core/setup/AppWords.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace vesk {

namespace {

// Passes the length along because a string_view need not end in a null character.
QString q(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

constexpr qreal calloutSize = 12;

// Starts work that nobody awaits: the handle is dropped on return while the QCoro coroutine runs
// on. Its end, or an exception from it, is not seen here.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

} // namespace

UpdatesTab::UpdatesTab(AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(new IconTile(QStringLiteral("arrow.down.circle.fill"), Night::blue, 44), 0,
                       Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        new NightLabel(QString::fromUtf8(UpdatesLook::title), Night::ink, 15, QFont::DemiBold));
    texts->addWidget(new NightLabel(QString::fromUtf8(UpdatesLook::promise), Night::soft, 12.5));
    heading->addLayout(texts, 1);
    column->addLayout(heading);

    note_ = new NightLabel(QString(), Night::soft, calloutSize);
    column->addWidget(note_);

    auto* versionRow = new QHBoxLayout;
    version_ = new NightLabel(QString::fromStdString(UpdatesLook::versionLine(AppInfo::version)),
                              Night::mute, calloutSize);
    version_->setWordWrap(false);
    versionRow->addWidget(version_, 0, Qt::AlignVCenter);
    versionRow->addStretch(1);
    spinner_ = new Spinner(16);
    versionRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    updateNow_ = new AmberButton(q(AppWords::updateNow));
    // In a QDialog, Enter can press an auto-default button; without this, Enter in another field
    // could start an update.
    updateNow_->setAutoDefault(false);
    versionRow->addWidget(updateNow_, 0, Qt::AlignVCenter);
    column->addLayout(versionRow);

    connect(updateNow_, &QPushButton::clicked, this, &UpdatesTab::updateNowPressed);
    AppModel& model = context_.model;
    // The list compiles because the three signals share one signature; one with other parameters
    // needs its own connect.
    for (auto signal :
         {&AppModel::updateStatusChanged, &AppModel::busyChanged, &AppModel::desiredChanged}) {
        connect(&model, signal, this, &UpdatesTab::refresh);
    }
    // Must come after the widgets are made, since refresh() uses them unchecked.
    refresh();
}

void UpdatesTab::refresh() {
    const AppModel& model = context_.model;
    const UpdateStatus& status = model.updateStatus();
    note_->setText(QString::fromStdString(status.note));
    note_->setVisible(UpdatesLook::showsNote(status));
    note_->setColour(UpdatesLook::noteNeedsThePerson(status) ? Night::needs : Night::soft);
    // spins() gets the busy value itself and can tell kinds of work apart, while the button's rule
    // learns only whether there is one.
    spinner_->setVisible(UpdatesLook::spins(model.busy()));
    updateNow_->setEnabled(
        UpdatesLook::updateNowEnabled(model.busy().has_value(), model.desired().setupDone));
}

void UpdatesTab::updateNowPressed() {
    AppModel& model = context_.model;
    const std::shared_ptr<AppUpdater>& updater = model.environment().appUpdater;
    // A missing or unconfigured updater skips just the app's own check; the model's check below
    // runs either way. The credential is refreshed before checkNow() so that the check starts
    // after it.
    if (updater && updater->configured()) {
        model.refreshUpdaterCredential();
        context_.windows.activate();
        updater->checkNow();
    }
    launch(model.checkForUpdates());
}

} // namespace vesk

/*
 * Shows the state of the install and offers repairs when a step fails. Every watched model signal
 * leads to refresh(), which sets the fixed widgets anew and adds or drops the login guide, the
 * leftover question and the debug rows as the state asks. The debug setting goes through
 * refreshDebug(), which handles the logs and then calls refresh(). Buttons start model operations
 * through go(), which sets working_, and goTask() clears it when the operation returns.
 */
#include "app/views/SettingUpPage.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/SettingUpLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/DebugDetailsToggle.h"
#include "app/views/Defaults.h"
#include "app/views/KeptChoices.h"
#include "app/views/LinuxRows.h"
#include "app/views/LogsView.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/Spinner.h"
#include "app/views/StepRow.h"
#include "app/views/WalkthroughPanel.h"
#include "app/views/WindowRouter.h"
#include "core/setup/AppWords.h"
#include "core/setup/Walkthrough.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString debugKey() {
    return QString::fromUtf8(AppWords::debugDetailsKey.data(),
                             qsizetype(AppWords::debugDetailsKey.size()));
}

QVBoxLayout* box(QWidget* owner, int spacing = 0) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Takes a widget off the page at once but deletes it later. A button inside the leftover row can
// lead through go() and refresh() to this very row, so deleting it directly would destroy an
// object whose signal is still being handled.
void drop(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

SettingUpPage::SettingUpPage(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
    QVBoxLayout* column = box(this, 18);

    title_ = new PageTitle(QString());
    column->addWidget(title_);
    progress_ = new ProgressLine;
    progress_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(progress_);
    line_ = new NightLabel(QString(), Night::soft, 14);
    line_->setSelectable(true);
    column->addWidget(line_);

    auto* guideHolder = new QWidget;
    guideBox_ = box(guideHolder);
    column->addWidget(guideHolder);
    auto* leftoverHolder = new QWidget;
    leftoverBox_ = box(leftoverHolder);
    column->addWidget(leftoverHolder);

    // The outer lambda handles the click and the inner one makes the task, so the operation starts
    // inside go(), after working_ is set.
    support_ = new SupportRow(model_, [this] { go([this] { return model_.sendToSupport(); }); });
    column->addWidget(support_);

    debugBox_ = new QWidget;
    QVBoxLayout* debugColumn = box(debugBox_, 8);
    auto* stepsHolder = new QWidget;
    stepsColumn_ = box(stepsHolder, 8);
    debugColumn->addWidget(stepsHolder);
    column->addWidget(debugBox_);
    closeNote_ = new NightLabel(SettingUpLook::closeNote, Night::mute, 12.5);
    column->addWidget(closeNote_);

    auto* row = new QHBoxLayout;
    row->addWidget(new DebugDetailsToggle(context.defaults), 0, Qt::AlignVCenter);
    row->addStretch(1);
    whatHappened_ = new QPushButton(QStringLiteral("What happened?"));
    whatHappened_->setAutoDefault(false);
    row->addWidget(whatHappened_, 0, Qt::AlignVCenter);
    tryAgain_ = new AmberButton(QStringLiteral("Try Again"));
    tryAgain_->setDefault(true);
    row->addWidget(tryAgain_, 0, Qt::AlignVCenter);
    column->addLayout(row);

    connect(whatHappened_, &QPushButton::clicked, this, &SettingUpPage::openSettingsAtDebug);
    connect(tryAgain_, &QPushButton::clicked, this, [this] {
        // Asks the same question that refresh() uses for the button's enabled state, but with the
        // values at the moment of the click.
        if (SettingUpLook::tryAgainEnabled(working_, model_.busy().has_value())) {
            go([this] { return model_.repairNow(); });
        }
    });
    // The signals share one member pointer type, which lets a plain list hold them.
    for (auto signal :
         {&AppModel::stepsChanged, &AppModel::bootItemChanged, &AppModel::factsChanged,
          &AppModel::leftoverChanged, &AppModel::busyChanged}) {
        connect(&model_, signal, this, &SettingUpPage::refresh);
    }
    connect(&context.defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == debugKey()) {
            refreshDebug();
        }
    });
    refresh();
    refreshDebug();
}

void SettingUpPage::refresh() {
    const auto& steps = model_.steps();
    title_->setText(SettingUpLook::title(steps));
    progress_->setFraction(SettingUpLook::fraction(steps));
    line_->setText(SettingUpLook::line(steps));

    // parts() decides from the steps, the boot item and the presence of facts and leftover which
    // optional pieces show; the rest of refresh() carries that out.
    const SettingUpLook::Parts parts = SettingUpLook::parts(
        steps, model_.bootItem(), model_.facts().has_value(), model_.leftover().has_value());

    // The guide is built when first needed and kept through later refreshes, so it is not reset by
    // each step change. The facts are dereferenced here, so parts.loginGuide must be true only
    // when they exist.
    if (parts.loginGuide && !loginGuide_) {
        loginGuide_ = new WalkthroughPanel(Walkthrough::loginItems(model_.facts()->macOSMajor),
                                           context_.desktop);
        guideBox_->addWidget(loginGuide_);
    } else if (!parts.loginGuide && loginGuide_) {
        drop(loginGuide_);
        loginGuide_ = nullptr;
    }
    // Hides the holder too, because an empty visible holder would still take the column's spacing
    // of 18.
    guideBox_->parentWidget()->setVisible(loginGuide_ != nullptr);

    // The leftover row keeps its own question open while the same leftover waits.
    if (model_.leftover() != shownLeftover_) {
        // The copy is what the next refresh compares with. A different leftover replaces the row,
        // a vanished one removes it, and two empty values count as equal and change nothing.
        shownLeftover_ = model_.leftover();
        if (leftover_) {
            drop(leftover_);
            leftover_ = nullptr;
        }
        if (shownLeftover_) {
            leftover_ = new LeftoverChoice(
                model_, *shownLeftover_, [this] { go([this] { return model_.keepLeftover(); }); },
                [this] { go([this] { return model_.startFresh(); }); });
            leftoverBox_->addWidget(leftover_);
        }
    }
    leftoverBox_->parentWidget()->setVisible(leftover_ != nullptr);
    if (leftover_) {
        leftover_->setWorking(working_);
    }

    support_->setVisible(parts.failure);
    support_->setWorking(working_);
    whatHappened_->setVisible(parts.failure);
    tryAgain_->setVisible(parts.failure);
    tryAgain_->setEnabled(SettingUpLook::tryAgainEnabled(working_, model_.busy().has_value()));

    // These rows hold no input from the person, so they are thrown away and built again on each
    // refresh; with the debug setting off the list stays empty.
    for (StepRow* row : stepRows_) {
        drop(row);
    }
    stepRows_.clear();
    if (context_.defaults.boolValue(debugKey())) {
        for (SetupStep step : allSetupSteps) {
            auto found = steps.find(step);
            // A step the model has no entry for yet is shown as waiting.
            auto* row =
                new StepRow(step, found != steps.end() ? found->second : StepState::waiting());
            const std::string_view raw = rawValue(step);
            row->setObjectName(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
            stepsColumn_->addWidget(row);
            stepRows_.append(row);
        }
    }
}

// Creates the log view when the debug setting goes on and drops it when it goes off. The closing
// refresh() is what builds or clears the step rows, since they depend on the same setting.
void SettingUpPage::refreshDebug() {
    const bool on = context_.defaults.boolValue(debugKey());
    debugBox_->setVisible(on);
    closeNote_->setVisible(!on);
    if (on && !logs_) {
        logs_ = new LogsView(context_, true);
        logs_->setFixedHeight(220);
        debugBox_->layout()->addWidget(logs_);
    } else if (!on && logs_) {
        drop(logs_);
        logs_ = nullptr;
    }
    refresh();
}

// working_ is set and shown before the operation is called, so the buttons already reflect it
// while the operation's first part runs. The functions passed in are plain lambdas that return the
// model's task, so `operation` itself may go away when go() returns.
void SettingUpPage::go(std::function<QCoro::Task<>()> operation) {
    working_ = true;
    refresh();
    goTask(QPointer<SettingUpPage>(this), operation());
}

// Static, with a guarded pointer instead of `this`, because the page can be deleted while the
// operation is still running. The pointer is then null and the result touches nothing.
QCoro::Task<> SettingUpPage::goTask(QPointer<SettingUpPage> page, QCoro::Task<> operation) {
    co_await std::move(operation);
    if (page) {
        page->working_ = false;
        page->refresh();
    }
}

// Both settings are written before the window opens, because it works out its tab from them while
// it is being built. An already open window follows through the change signal.
void SettingUpPage::openSettingsAtDebug() {
    context_.defaults.setBool(debugKey(), true);
    context_.defaults.setValue(QStringLiteral("settingsTab"), QStringLiteral("debug"));
    context_.windows.open(QStringLiteral("settings"));
    context_.windows.activate();
}

} // namespace vesk

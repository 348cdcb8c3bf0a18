/*
 * Builds the settings tab once as a column of cards and hidden slots, then keeps it in step with
 * the model. The model's signals lead to refresh, which sets the switches and creates or drops the
 * parts that come and go, leaving a part alone while its condition holds. User actions go to the
 * model or the login item, and the widgets are then set from the state those report. Only the
 * login status, the open check and the running Apply are kept here, since the model is not asked
 * for them.
 */
#include "app/views/GeneralTab.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/GeneralLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Card.h"
#include "app/views/CheckLine.h"
#include "app/views/DebugDetailsToggle.h"
#include "app/views/FileVaultChoiceView.h"
#include "app/views/NightLabel.h"
#include "app/views/RoomEditor.h"
#include "app/views/SettingsPieces.h"
#include "app/views/SwitchRow.h"
#include "app/views/WalkthroughPanel.h"
#include "app/views/WipeView.h"
#include "core/setup/AppWords.h"
#include "core/setup/NativeWords.h"
#include "core/setup/Walkthrough.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString q(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

constexpr qreal calloutSize = 12;

// Lets a model operation, already under way, run to its end without waiting for it here: a
// task let go frees itself when it finishes.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

// A part of the tab that comes and goes: hidden (taking no room nor spacing) while empty.
QWidget* slot(int spacing) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    holder->hide();
    return holder;
}

// Takes the pointer by reference so that the caller's member becomes null, which refresh reads as
// "not shown"; a null pointer is left alone. Unparenting takes the widget out of its layout at
// once, while deleteLater keeps the object alive until control is back in the event loop, in case
// one of its own signals led here.
void drop(QWidget*& widget) {
    if (widget) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
        widget = nullptr;
    }
}

} // namespace

// opensAtLogin_ is read from loginItem_, so loginItem_ must stay declared before it in the class:
// members are initialised in the order of declaration.
GeneralTab::GeneralTab(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), opensAtLogin_(loginItem_.status()) {
    AppModel& model = context_.model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // 1. What Vesk is.
    column->addWidget(new NightLabel(q(AppWords::story), Night::mute, 13));

    // 2. Starting with the Mac, opening at login, debug details.
    auto* startCard = new Card;
    start_ = new SwitchRow(QStringLiteral("Vesk starts with the Mac"));
    // The handler only starts the work. Where the switch ends up is decided by refresh, from the
    // boot item the model reports.
    connect(start_, &SwitchRow::flipped, this, [this](bool on) {
        if (on) {
            launch(context_.model.run(SetupStep::boot));
        } else {
            launch(context_.model.removeBootDaemon());
        }
    });
    startCard->addWidget(start_);
    auto* guideHolder = slot(0);
    loginGuideSlot_ = static_cast<QVBoxLayout*>(guideHolder->layout());
    startCard->addWidget(guideHolder);
    startCard->addWidget(new ThinLine);
    login_ = new SwitchRow(QStringLiteral("Open Vesk for Mac at login"));
    login_->setToolTip(QStringLiteral("Vesk for Mac keeps Vesk running and updated; keep it on."));
    connect(login_, &SwitchRow::flipped, this, &GeneralTab::changeLogin);
    startCard->addWidget(login_);
    menuProblem_ = new NightLabel(QString(), Night::needs, calloutSize);
    menuProblem_->hide();
    startCard->addWidget(menuProblem_);
    startCard->addWidget(new ThinLine);
    startCard->content()->addWidget(new DebugDetailsToggle(context_.defaults), 0, Qt::AlignLeft);
    column->addWidget(startCard);

    // 3. The checks that still need the person.
    checksSlot_ = slot(0);
    column->addWidget(checksSlot_);

    // 4. The public address, for a connected Vesk.
    addressSlot_ = slot(16);
    column->addWidget(addressSlot_);

    // 5. The Claude plan, once the stack's setup is done.
    planSlot_ = slot(0);
    column->addWidget(planSlot_);

    // 6. What happens after a power cut.
    auto* fileVaultCard = new Card;
    fileVault_ = new FileVaultChoiceView(model, context_.desktop);
    fileVaultCard->addWidget(fileVault_);
    column->addWidget(fileVaultCard);

    // 7. The Linux machine's size.
    auto* roomCard = new Card;
    room_ = new RoomEditor(model, true);
    roomCard->addWidget(room_);
    applyRow_ = new QWidget;
    auto* applyLine = new QHBoxLayout(applyRow_);
    applyLine->setContentsMargins(0, 0, 0, 0);
    applyLine->addWidget(
        new NightLabel(QString::fromUtf8(GeneralLook::applyNote), Night::soft, calloutSize), 1,
        Qt::AlignVCenter);
    apply_ = new AmberButton(QStringLiteral("Apply"));
    apply_->setAutoDefault(false);
    applyLine->addWidget(apply_, 0, Qt::AlignVCenter);
    connect(apply_, &QPushButton::clicked, this, [this] {
        // Set before the launch because the coroutine starts running at once. If applySize ended
        // without suspending, applyAndWait would already have cleared the flag, and setting it
        // afterwards would leave Apply disabled.
        applying_ = true;
        refreshApply();
        launch(applyAndWait(context_.model, QPointer<GeneralTab>(this)));
    });
    roomCard->addWidget(applyRow_);
    column->addWidget(roomCard);

    // 8. Removing Vesk from this Mac.
    remove_ = new RemoveSection(model, context_.windows);
    column->addWidget(remove_);

    // One list works for these signals because they share a single member pointer type; a signal
    // with other parameters needs its own connect. Connecting and the first refresh come last, as
    // refresh uses the switches, slots and Apply row built above.
    for (auto signal :
         {&AppModel::bootItemChanged, &AppModel::factsChanged, &AppModel::checksChanged,
          &AppModel::setupChanged, &AppModel::desiredChanged, &AppModel::sizeChanged,
          &AppModel::busyChanged}) {
        connect(&model, signal, this, &GeneralTab::refresh);
    }
    refresh();
}

void GeneralTab::refresh() {
    const AppModel& model = context_.model;
    const BootItem::State item = model.bootItem();
    start_->setChecked(GeneralLook::startsWithMac(item));

    // The facts are dereferenced below whenever guide is true, so loginItemsGuide has to answer
    // false when it is told there are none.
    const bool guide = GeneralLook::loginItemsGuide(item, model.facts().has_value());
    const std::optional<Walkthrough> steps =
        guide ? std::optional(Walkthrough::loginItems(model.facts()->macOSMajor)) : std::nullopt;
    // The guide is dropped when it is no longer wanted or when its steps changed; in the second
    // case the next block builds the new one in the same call. An equal walkthrough keeps its
    // panel.
    if (loginGuide_ && (!steps || loginGuide_->walkthrough() != *steps)) {
        // drop takes a QWidget*&, which cannot bind to a WalkthroughPanel* member, so a local
        // pointer is passed and the member is cleared by hand.
        QWidget* old = loginGuide_;
        drop(old);
        loginGuide_ = nullptr;
    }
    if (steps && !loginGuide_) {
        loginGuide_ = new WalkthroughPanel(*steps, context_.desktop);
        loginGuideSlot_->addWidget(loginGuide_);
    }
    loginGuideSlot_->parentWidget()->setVisible(loginGuide_ != nullptr);

    // Uses the status kept from the constructor or the last changeLogin; a model signal does not
    // ask the login item again.
    login_->setChecked(opensAtLogin_ == LoginItem::Status::enabled);

    refreshChecks();

    // The card stands for the title too: both are made and dropped together, so testing
    // addressCard_ is enough. A refresh that finds the answer unchanged touches neither.
    const bool address = GeneralLook::showsAddress(model.setup());
    if (address && !addressCard_) {
        auto* title = new NightLabel(q(NativeWords::addressTitle), Night::ink, 17, QFont::Bold);
        addressTitle_ = title;
        addressCard_ = makeAddressCard(context_);
        addressSlot_->layout()->addWidget(addressTitle_);
        addressSlot_->layout()->addWidget(addressCard_);
    } else if (!address && addressCard_) {
        drop(addressTitle_);
        drop(addressCard_);
    }
    addressSlot_->setVisible(addressCard_ != nullptr);

    const bool plan = GeneralLook::showsPlan(model.setup());
    if (plan && !planCard_) {
        planCard_ = makeAgentsPlanCard(context_);
        planSlot_->layout()->addWidget(planCard_);
    } else if (!plan && planCard_) {
        drop(planCard_);
    }
    planSlot_->setVisible(planCard_ != nullptr);

    refreshApply();
}

void GeneralTab::refreshChecks() {
    const AppModel& model = context_.model;
    std::vector<CheckResult> needs = GeneralLook::needsThePerson(model.checks());
    const bool withFacts = model.facts().has_value();
    // Whether facts exist is compared as well, because walkthroughs are made only with facts. If
    // the same two checks were shown without facts and facts then arrive, needs is equal but
    // withFacts goes from false to true, and the lines are rebuilt with their walkthroughs. With
    // no card up, the rest runs each time and builds nothing for an empty list.
    if (checksCard_ && needs == shownChecks_ && withFacts == shownWithFacts_) {
        return;
    }
    drop(checksCard_);
    // The heading and the lines are children of the dropped card, so these pointers must go with
    // it or they would dangle once it is deleted.
    checksHeading_ = nullptr;
    checkLines_.clear();
    shownChecks_ = needs;
    shownWithFacts_ = withFacts;
    if (!needs.empty()) {
        auto* card = new Card;
        checksHeading_ =
            new NightLabel(QString::fromStdString(GeneralLook::checksHeading(needs.size())),
                           Night::ink, 15, QFont::DemiBold);
        card->addWidget(checksHeading_);
        for (const CheckResult& check : needs) {
            std::optional<Walkthrough> walkthrough;
            if (model.facts()) {
                walkthrough = Walkthrough::forCheck(check, *model.facts());
            }
            // Copied because check refers into the local needs, while the callback below lives as
            // long as the line.
            const std::string id = check.id;
            // Comparing openCheck_ with the id lets an open line come back open after a rebuild;
            // an empty openCheck_ equals no id.
            auto* line = new CheckLine(
                check, walkthrough, openCheck_ == id, {},
                [this, id] {
                    // openCheck_ holds a single id, so setting each line from it closes the one
                    // open before. The lines are matched by object name, which is why the id is
                    // set as the name below.
                    openCheck_ = GeneralLook::toggled(openCheck_, id);
                    for (CheckLine* each : checkLines_) {
                        each->setOpen(openCheck_ == each->objectName().toStdString());
                    }
                },
                context_.desktop);
            line->setObjectName(QString::fromStdString(id));
            card->addWidget(line);
            checkLines_.append(line);
        }
        checksCard_ = card;
        checksSlot_->layout()->addWidget(card);
    }
    checksSlot_->setVisible(checksCard_ != nullptr);
}

void GeneralTab::refreshApply() {
    const AppModel& model = context_.model;
    applyRow_->setVisible(GeneralLook::showsApply(model.desired().size, model.size()));
    // applying_ covers this tab's own request from click to finish, while busy brings in work the
    // model reports from elsewhere.
    apply_->setEnabled(GeneralLook::applyEnabled(applying_, model.busy().has_value()));
}

void GeneralTab::changeLogin(bool on) {
    const std::optional<std::string> refusal =
        on ? loginItem_.registerItem() : loginItem_.unregister();
    // The status is read again after the request and not assumed from it. If on was asked for and
    // the status is now requiresApproval, loginProblem is told so and the switch goes back to off
    // at the end.
    opensAtLogin_ = loginItem_.status();
    const std::optional<HostFacts>& facts = context_.model.facts();
    const std::optional<std::string> problem =
        GeneralLook::loginProblem(on, refusal, opensAtLogin_ == LoginItem::Status::requiresApproval,
                                  facts ? std::optional(facts->macOSMajor) : std::nullopt);
    menuProblem_->setText(problem ? QString::fromStdString(*problem) : QString());
    menuProblem_->setVisible(problem.has_value());
    login_->setChecked(opensAtLogin_ == LoginItem::Status::enabled);
}

// Static, with the tab in a QPointer, because the coroutine can outlive the tab; the pointer is
// tested after the await, when the tab may be gone. The model is held by reference and must live
// until the resize ends.
QCoro::Task<> GeneralTab::applyAndWait(AppModel& model, QPointer<GeneralTab> tab) {
    co_await model.applySize();
    if (tab) {
        tab->applying_ = false;
        tab->refreshApply();
    }
}

} // namespace vesk

/*
 * Builds the room controls once and afterwards rewrites them in place from the model. A card click
 * or a slider move writes to the model and then calls refresh(), which reads the kind, its plan
 * and the current size back and hands them to the cards, sliders and sentences. The model's change
 * signals lead to the same refresh(), so a size changed elsewhere shows up here too. The editor's
 * own state is moved_, which helps decide whether the way back to the recommendation is offered.
 */
#include "app/views/RoomEditor.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/RoomLook.h"
#include "app/views/Appearance.h"
#include "app/views/ChoiceCard.h"
#include "app/views/IdentityParts.h"
#include "app/views/NightLabel.h"
#include "app/views/RoomSlider.h"
#include "app/views/SymbolView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

using IdentityParts::LinkButton;

} // namespace

RoomEditor::RoomEditor(AppModel& model, bool compact, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // `compact` changes the heading's size, 17 instead of 26, and nothing else on the editor.
    heading_ =
        new NightLabel(text(RoomForVesk::heading), Night::ink, compact ? 17 : 26, QFont::Bold);
    column->addWidget(heading_);
    column->addWidget(
        new NightLabel(text(RoomForVesk::kindQuestion), Night::ink, 14, QFont::DemiBold));

    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    // kinds_[i] belongs to allComputerKinds[i]. refresh() relies on that pairing to find the
    // selected card, and kinds_ has three slots, so the list of kinds may not grow past three on
    // its own.
    for (std::size_t i = 0; i < allComputerKinds.size(); ++i) {
        const ComputerKind kind = allComputerKinds[i];
        kinds_[i] = new ChoiceCard(text(title(kind)), text(detail(kind)), std::nullopt, false);
        connect(kinds_[i], &ChoiceCard::clicked, this, [this, kind] {
            // Cleared before the model is told, because a signal sent from inside chooseKind()
            // runs refresh() at once and that reads moved_.
            moved_ = false;
            model_.chooseKind(kind);
            refresh();
        });
        // The three cards share the row equally where their titles allow; a card never gets
        // narrower than its title, which does not wrap.
        QSizePolicy policy = kinds_[i]->sizePolicy();
        // Ignored keeps the size hint out of the layout's sums, so the equal stretch factors
        // divide the row. The explicit minimum width then sets the lower bound.
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        kinds_[i]->setSizePolicy(policy);
        kinds_[i]->setMinimumWidth(kinds_[i]->minimumSizeHint().width());
        cards->addWidget(kinds_[i], 1);
    }
    column->addLayout(cards);

    memory_ = new RoomSlider(QStringLiteral("memorychip"), Night::pink, QStringLiteral("Memory"),
                             [this](std::int64_t v) {
                                 // The order is processors, memory, storage; an empty argument
                                 // stands for a part this slider does not set.
                                 model_.setRoom(std::nullopt, v, std::nullopt);
                                 // A refresh() set off by setRoom() itself still sees the old
                                 // moved_, so slid() sets the flag and refreshes once more.
                                 slid();
                             });
    column->addWidget(memory_);

    tight_ = new QWidget;
    auto* tightRow = new QHBoxLayout(tight_);
    tightRow->setContentsMargins(0, 0, 0, 0);
    tightRow->setSpacing(6);
    tightRow->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Night::needs, 14), 0,
        Qt::AlignTop);
    tightWords_ = new NightLabel(QString(), Night::needs, 12.5);
    tightRow->addWidget(tightWords_, 1);
    column->addWidget(tight_);

    processors_ = new RoomSlider(QStringLiteral("cpu"), Night::indigo, QStringLiteral("Processors"),
                                 [this](std::int64_t v) {
                                     model_.setRoom(v, std::nullopt, std::nullopt);
                                     slid();
                                 });
    column->addWidget(processors_);
    storage_ = new RoomSlider(QStringLiteral("internaldrive"), Night::teal,
                              QStringLiteral("Storage"), [this](std::int64_t v) {
                                  model_.setRoom(std::nullopt, std::nullopt, v);
                                  slid();
                              });
    column->addWidget(storage_);

    auto* foot = new QHBoxLayout;
    whatHappens_ = new NightLabel(QString(), Night::soft, 12.5);
    foot->addWidget(whatHappens_, 1, Qt::AlignTop);
    useRecommended_ = new LinkButton(text(RoomForVesk::useRecommended));
    connect(useRecommended_, &QAbstractButton::clicked, this, [this] {
        moved_ = false;
        // Goes the same way as a click on the card of the current kind, so both ways back to a
        // recommendation share one path.
        model_.chooseKind(model_.kind());
        refresh();
    });
    foot->addWidget(useRecommended_, 0, Qt::AlignTop);
    column->addLayout(foot);

    connect(&model_, &AppModel::sizeChanged, this, &RoomEditor::refresh);
    connect(&model_, &AppModel::desiredChanged, this, &RoomEditor::refresh);
    connect(&model_, &AppModel::factsChanged, this, &RoomEditor::refresh);
    // The labels are built empty and the sliders without a range; this first call fills them.
    refresh();
}

void RoomEditor::slid() {
    moved_ = true;
    refresh();
}

void RoomEditor::refresh() {
    const ComputerKind kind = model_.kind();
    // The ranges, recommendation and sentences come from this one plan, so after a change of kind
    // they move together.
    const RoomForVesk plan = model_.room(kind);
    const MachineSize& size = model_.size();
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
        kinds_[i]->setSelected(allComputerKinds[i] == kind);
    }
    // Pushing values in here does not come back as a slider move, because setSlider() blocks the
    // slider's signals. Without that, refresh() and setRoom() would call each other.
    memory_->setSlider(size.memoryGiB, plan.memoryRange, plan.recommended.memoryGiB, 1,
                       QString::fromStdString(plan.memoryWords(size.memoryGiB)));
    processors_->setSlider(size.cpus, plan.cpuRange, plan.recommended.cpus, 1,
                           QString::fromStdString(plan.processorWords(size.cpus)));
    // Memory and processors go in steps of 1, while the storage step is worked out from the range.
    storage_->setSlider(size.diskGiB, plan.diskRange, plan.recommended.diskGiB,
                        RoomLook::storageStep(plan.diskRange),
                        QString::fromStdString(plan.storageWords(size.diskGiB)));
    const std::optional<std::string> tight = plan.memoryTight();
    // Hides the whole row, so the warning triangle goes with its words when the plan has nothing
    // to say about memory.
    tight_->setVisible(tight.has_value());
    tightWords_->setText(tight ? QString::fromStdString(*tight) : QString());
    whatHappens_->setText(QString::fromStdString(plan.whatHappens(size)));
    useRecommended_->setVisible(RoomLook::offersRecommended(moved_, size, plan.recommended));
}

} // namespace vesk

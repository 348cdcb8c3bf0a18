#include "app/views/AgentsPlanCard.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/PlanLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Field.h"
#include "app/views/IconTile.h"
#include "app/views/NightLabel.h"
#include "app/views/PlanPieces.h"
#include "app/views/SetupMessage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

AgentsPlanCard::AgentsPlanCard(AppContext& context, QWidget* parent)
    : AgentsPlanCard(context, QString(), parent) {}

AgentsPlanCard::AgentsPlanCard(AppContext& context, QString code, QWidget* parent)
    : Card(parent), context_(context) {
    AppModel& model = context_.model;
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    tile_ = new IconTile(QStringLiteral("sparkles"), Night::pink, 32);
    header->addWidget(tile_);
    // The words in a widget of their own, so the wrapped second line gets the height it needs.
    auto* wordsBox = new QWidget;
    auto* words = new QVBoxLayout(wordsBox);
    words->setContentsMargins(0, 0, 0, 0);
    words->setSpacing(2);
    words->addWidget(new NightLabel(QString(PlanLook::agentsTitle), Night::ink, 15, QFont::DemiBold));
    line_ = new NightLabel(QString(), Night::soft, 13);
    words->addWidget(line_);
    header->addWidget(wordsBox, 1);
    signIn_ = new QPushButton(QString(PlanLook::signIn));
    // No key presses it: Return in the settings belongs to nothing on this card.
    signIn_->setAutoDefault(false);
    connect(signIn_, &QPushButton::clicked, this, [this] {
        if (PlanLook::card(context_.model.setup(), context_.model.setupWorking(), codeRow_->code())
                .signInEnabled) {
            letRun(context_.model.startPlanSignIn());
        }
    });
    header->addWidget(signIn_);
    content()->addLayout(header);

    codeRow_ = new CodeRow(code);
    codeRow_->finishButton()->setAutoDefault(false);
    connect(codeRow_->field(), &Field::textChanged, this, [this] { refresh(); });
    connect(codeRow_->finishButton(), &QPushButton::clicked, this, [this] {
        if (PlanLook::card(context_.model.setup(), context_.model.setupWorking(), codeRow_->code())
                .finishEnabled) {
            letRun(context_.model.sendPlanCode(PlanLook::codeToSend(codeRow_->code())));
        }
    });
    addWidget(codeRow_);
    addWidget(new SetupMessage(model));
    // The card's content keeps to the top with a stretch rather than the layout's own top
    // alignment: an aligned layout is sized by its unwrapped width, which cut the wrapped second
    // line off when the sign-in button shares the row.
    content()->setAlignment(Qt::Alignment());
    content()->addStretch(1);

    connect(&model, &AppModel::setupChanged, this, [this] { refresh(); });
    connect(&model, &AppModel::setupWorkingChanged, this, [this] { refresh(); });
    refresh();
}

void AgentsPlanCard::refresh() {
    const AppModel& model = context_.model;
    const PlanLook::Card look = PlanLook::card(model.setup(), model.setupWorking(), codeRow_->code());
    line_->setText(look.line);
    signIn_->setVisible(look.signInButton);
    signIn_->setEnabled(look.signInEnabled);
    codeRow_->setVisible(look.codeRow);
    codeRow_->finishButton()->setEnabled(look.finishEnabled);
}

} // namespace vesk

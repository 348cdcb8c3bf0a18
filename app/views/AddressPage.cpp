/*
 * Lays out the public address page and keeps Continue in step with the name wait. The address card
 * does the showing; the page only listens to the model and to the card's `waitTicked`, and
 * recomputes one thing, whether Continue may be pressed. Pressing it starts `addressSeen` on the
 * model without waiting for the result.
 */
#include "app/views/AddressPage.h"

#include "app/viewlogic/AddressLook.h"
#include "app/views/AddressCard.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/PageTitle.h"
#include "core/setup/NativeWords.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

// The handle is dropped at once; a QCoro task that has started runs on without it.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

} // namespace

AddressPage::AddressPage(AppContext& context, std::optional<DrawnName> drawn, QWidget* parent)
    : QWidget(parent), model_(context.model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new PageTitle(text(NativeWords::addressTitle)));
    column->addWidget(new Lede(text(NativeWords::addressLede)));
    card_ = new AddressCard(context, drawn);
    column->addWidget(card_);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    continue_ = new AmberButton(QStringLiteral("Continue"));
    // Return presses it.
    continue_->setDefault(true);
    continue_->setAutoDefault(true);
    bottom->addWidget(continue_, 0, Qt::AlignVCenter);
    column->addLayout(bottom);

    connect(continue_, &QPushButton::clicked, this, [this] { launch(model_.addressSeen()); });
    connect(&model_, &AppModel::nameWaitChanged, this, &AddressPage::refresh);
    connect(&model_, &AppModel::setupChanged, this, &AddressPage::refresh);
    // The check depends on the current time, which can change its answer with no model signal, so
    // the card's ticks must trigger it as well.
    connect(card_, &AddressCard::waitTicked, this, &AddressPage::refresh);
    refresh();
}

void AddressPage::refresh() {
    // The time comes from the environment's clock, the same source for each refresh.
    continue_->setEnabled(!AddressLook::settingUp(model_.nameWait(), model_.setup(),
                                                  model_.environment().clock->now()));
}

} // namespace vesk

/*
 * Shows the FileVault choice as a row of cards under a heading, with a walkthrough below them
 * while the computed look asks for one. A click on a card only calls the model; the model's
 * desired and facts signals lead back to refresh, which works out a new look and compares it with
 * the one shown last. Cards and guide are compared apart, so a change in one leaves the other's
 * widgets in place.
 */
#include "app/views/FileVaultChoiceView.h"

#include "app/model/AppModel.h"
#include "app/views/ChoiceCard.h"
#include "app/views/IconTile.h"
#include "app/views/NightLabel.h"
#include "app/views/WalkthroughPanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

bool sameCards(const FileVaultLook& a, const FileVaultLook& b) {
    return a.cards == b.cards;
}

} // namespace

FileVaultChoiceView::FileVaultChoiceView(AppModel& model, Desktop& desktop, QWidget* parent)
    : QWidget(parent), model_(model), desktop_(desktop) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new IconTile(QStringLiteral("powerplug.fill"), Night::orange, 32), 0,
                    Qt::AlignVCenter);
    auto* heading = new NightLabel(text(FileVaultChoice::heading), Night::ink, 17, QFont::DemiBold);
    heading->setWordWrap(false);
    head->addWidget(heading, 1, Qt::AlignVCenter);
    column_->addLayout(head);
    column_->addWidget(new NightLabel(text(FileVaultChoice::sentence), Night::soft, 13.5));
    cardRow_ = new QHBoxLayout;
    cardRow_->setSpacing(10);
    column_->addLayout(cardRow_);

    connect(&model_, &AppModel::desiredChanged, this, &FileVaultChoiceView::refresh);
    connect(&model_, &AppModel::factsChanged, this, &FileVaultChoiceView::refresh);
    refresh();
}

void FileVaultChoiceView::refresh() {
    const std::optional<FileVaultChoice> chosen = model_.desired().fileVault;
    const FileVaultLook look =
        FileVaultLook::of(chosen, model_.fileVaultNow(), model_.fileVaultNeedsChange());

    // The default look_ may equal the first real look, so built_ forces the first build. After
    // that, cards are rebuilt only when they differ.
    if (!built_ || !sameCards(look, look_)) {
        // A card is replaced after its own click; it goes once the click is over.
        for (ChoiceCard* card : cards_) {
            card->hide();
            card->deleteLater();
        }
        cards_.clear();
        for (const FileVaultLook::Card& c : look.cards) {
            auto* card = new ChoiceCard(c.title, c.detail, c.badge, c.selected);
            // The handler runs long after this loop, so it holds its own copy of the choice and
            // not a reference into look, which is local to this call.
            const FileVaultChoice choice = c.choice;
            connect(card, &ChoiceCard::clicked, this,
                    [this, choice] { model_.chooseFileVault(choice); });
            cardRow_->addWidget(card, 1);
            cards_.append(card);
        }
    }
    if (look.guideTo != look_.guideTo || !built_) {
        if (guide_) {
            guide_->hide();
            guide_->deleteLater();
            guide_ = nullptr;
        }
        // A change from one target to another removes the old guide above and builds the new one
        // here; a change to no target only removes it.
        if (look.guideTo) {
            guide_ = new WalkthroughPanel(Walkthrough::fileVault(*look.guideTo), desktop_);
            guide_->setObjectName(QString::fromUtf8(guideIdentity));
            column_->addWidget(guide_);
        }
    }
    // Stored last, because both comparisons above need the previous look.
    look_ = look;
    built_ = true;
}

} // namespace vesk

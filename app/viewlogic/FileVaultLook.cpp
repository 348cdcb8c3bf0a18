/*
 * Builds one card per FileVault choice from the person's choice and the Mac's current state, then
 * decides whether a guide is open. The badge follows the Mac while the selection follows the
 * person, so the two can sit on different cards.
 */
#include "app/viewlogic/FileVaultLook.h"

namespace vesk {

FileVaultLook FileVaultLook::of(std::optional<FileVaultChoice> chosen,
                                std::optional<FileVaultChoice> now, bool needsChange) {
    FileVaultLook look;
    // Without a choice of the person's own, the card that matches the Mac reads as chosen.
    const std::optional<FileVaultChoice> shown = chosen ? chosen : now;
    // cards has room for two entries, so allCases must not outgrow it.
    for (std::size_t i = 0; i < FileVaultChoice::allCases.size(); ++i) {
        const FileVaultChoice choice = FileVaultChoice::allCases[i];
        Card& card = look.cards[i];
        card.choice = choice;
        card.title = QString::fromUtf8(choice.title().data(), qsizetype(choice.title().size()));
        card.detail = QString::fromUtf8(choice.detail().data(), qsizetype(choice.detail().size()));
        if (now && *now == choice) {
            card.badge = QStringLiteral("Now");
        }
        card.selected = shown && *shown == choice;
    }
    if (needsChange && chosen) {
        look.guideTo = *chosen;
    }
    return look;
}

} // namespace vesk

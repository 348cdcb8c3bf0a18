#pragma once

#include "core/setup/FileVaultChoice.h"

#include <QString>

#include <array>
#include <optional>

namespace vesk {

// What the choice of FileVault for after a power cut shows: one card per choice, and the guide to
// change FileVault while the Mac does not match a choice the person made.
struct FileVaultLook {
    struct Card {
        FileVaultChoice choice = FileVaultChoice::on;
        QString title;
        QString detail;
        // "Now" on the card that matches the Mac.
        std::optional<QString> badge;
        bool selected = false;

        friend bool operator==(const Card&, const Card&) = default;
    };

    std::array<Card, 2> cards;
    // The guide's target; absent when no guide shows.
    std::optional<FileVaultChoice> guideTo;

    // `chosen` is the person's choice, `now` the Mac's state as a choice (either unknown).
    static FileVaultLook of(std::optional<FileVaultChoice> chosen,
                            std::optional<FileVaultChoice> now, bool needsChange);
};

} // namespace vesk

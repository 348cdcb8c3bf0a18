#pragma once

#include "core/setup/NativeSetup.h"

#include <QString>

#include <optional>

namespace vesk {

// What the progress dots over the night scene show for a page: `count` dots, those up to
// `index` lit, the one at `index` long. Index 0 (the welcome page) lights none.
struct StepDotsPlan {
    int count = 0;
    int index = 0;

    // Dots are numbered from 1.
    bool lit(int dot) const { return dot <= index; }
    bool isLong(int dot) const { return dot == index; }
    // What a screen reader says for the row.
    QString spoken() const;

    static StepDotsPlan of(NativeStep step, std::optional<SetupKind> kind);

    friend bool operator==(const StepDotsPlan&, const StepDotsPlan&) = default;
};

} // namespace vesk

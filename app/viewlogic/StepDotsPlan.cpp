/*
 * Turns a setup step and the optional setup kind into dot numbers and their spoken form.
 */
#include "app/viewlogic/StepDotsPlan.h"

namespace vesk {

QString StepDotsPlan::spoken() const {
    // Otherwise this would read like "Step 0 of 5".
    if (index == 0) {
        return QStringLiteral("Before setup");
    }
    return QStringLiteral("Step %1 of %2").arg(index).arg(count);
}

StepDotsPlan StepDotsPlan::of(NativeStep step, std::optional<SetupKind> kind) {
    return StepDotsPlan{.count = dots(kind), .index = dotIndex(step, kind)};
}

} // namespace vesk

#pragma once

#include "core/releases/AppliedStack.h"

#include <string>
#include <vector>

namespace vesk {

// What putting a stack file together for a release came to.
struct StackChoice {
    // The compose file and applied.json were written.
    bool ok = false;
    // The compose file chosen; the release's when nothing could be chosen.
    AppliedStack::Source source = AppliedStack::Source::release;
    // As in AppliedStack.
    std::vector<std::string> refused;
    // Empty when ok; otherwise the one sentence saying why nothing was put in place.
    std::string why;

    bool operator==(const StackChoice&) const = default;
};

} // namespace vesk

#pragma once

#include "core/releases/OutcomeText.h"

namespace vesk::hostd {

// The daemon prints outcomes and quoted names in the core's one written form, which the app's log
// shares.
using vesk::printed;
using vesk::quotedText;

} // namespace vesk::hostd

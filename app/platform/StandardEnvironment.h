#pragma once

#include "app/model/AppEnvironment.h"

namespace vesk {

// The app's own environment: the person's home, the real runner and clock, this system's desktop
// layers, the start-at-boot item's real place and the effective user's login name.
AppEnvironment standardAppEnvironment();

} // namespace vesk

#pragma once

#include "core/foundation/Paths.h"
#include "core/releases/StackRelease.h"
#include "core/stack/StackFiles.h"

namespace vesk::StackFiles {

// Whether the stack files on disk are not those of this release, for the repair the menu offers.
// A release with a protected core puts its compose file together itself, so only the record of
// that choice (applied.json, which must read) and the compose file's presence count; for any other
// release, the compose file must be the release's compose text byte for byte. Files that cannot be
// read count as differing. Never fails.
bool differs(const StackRelease& release, const Paths& paths);

} // namespace vesk::StackFiles

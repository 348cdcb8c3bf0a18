#include "core/supervision/StackDiffers.h"

#include "core/releases/AppliedStack.h"

#include <filesystem>
#include <system_error>

namespace vesk::StackFiles {

bool differs(const StackRelease& release, const Paths& paths) {
    if (release.kind != StackRelease::releaseKind) {
        return differs(release.compose, paths);
    }
    if (!AppliedStack::load(paths)) {
        return true;
    }
    // A compose file that cannot even be looked at counts as missing.
    std::error_code error;
    return !std::filesystem::exists(paths.stackFile(), error);
}

} // namespace vesk::StackFiles

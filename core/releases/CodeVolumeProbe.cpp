// Whether the code volume exists. The release check run defines this probe with its other
// commands; this weak copy, the very same command, lets the stack choice stand on its own until
// both are built together, and gives way to that definition without a clash.

#include "core/releases/StackUpdater.h"

#include "core/stack/Stack.h"

namespace vesk {

__attribute__((weak)) bool StackUpdater::codeVolumeExists() const {
    return runner.run(Stack(paths).docker({"volume", "inspect", codeVolume}, 30)).ok();
}

} // namespace vesk

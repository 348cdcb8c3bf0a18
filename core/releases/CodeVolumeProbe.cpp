// Whether the code volume exists: `docker volume inspect vesk_code`. The release check run defines
// this probe among its own commands; this weak definition is the same command for a program that
// links the stack choice without it, and gives way to that definition wherever both are linked.

#include "core/releases/StackUpdater.h"

#include "core/stack/Stack.h"

namespace vesk {

__attribute__((weak)) bool StackUpdater::codeVolumeExists() const {
    return runner.run(Stack(paths).docker({"volume", "inspect", codeVolume}, 30)).ok();
}

} // namespace vesk

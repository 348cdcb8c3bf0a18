#pragma once

#include "core/stack/ServiceState.h"

#include <string>
#include <string_view>
#include <vector>

namespace vesk::StartProgress {

// The words shown while a freshly started stack comes up: how many expected parts are ready, and
// when the worker is not healthy yet and its log says so, that it is installing Claude Code.
std::string describe(const std::vector<ServiceState>& services, std::string_view workerLog,
                     const std::vector<std::string>& expected);

} // namespace vesk::StartProgress

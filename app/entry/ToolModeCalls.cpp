#include "app/entry/ToolModeCalls.h"

namespace vesk::ToolModeCalls {

QCoro::Task<> measureCPU(std::filesystem::path, AppContext&) {
    co_return;
}

QCoro::Task<> renderScreens(std::filesystem::path, AppContext&) {
    co_return;
}

} // namespace vesk::ToolModeCalls

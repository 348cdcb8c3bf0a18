/*
 * Passes each tool mode on to its runner as a coroutine and waits for it; `folder` comes by value,
 * so the coroutine's frame owns it.
 */
#include "app/entry/ToolModeCalls.h"

#include "app/entry/CPUMeasure.h"
#include "app/entry/ScreenRenderer.h"

namespace vesk::ToolModeCalls {

QCoro::Task<> measureCPU(std::filesystem::path folder, AppContext& context) {
    co_await CPUMeasure::run(QString::fromStdString(folder.string()), context);
}

QCoro::Task<> renderScreens(std::filesystem::path folder, AppContext& context) {
    co_await ScreenRenderer::run(QString::fromStdString(folder.string()), context);
}

} // namespace vesk::ToolModeCalls

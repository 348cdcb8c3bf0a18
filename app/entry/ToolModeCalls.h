#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>

namespace vesk {

struct AppContext;

// The app's two tool modes as the delegate starts them: each writes into `folder` and returns
// when done; the delegate then ends the process.
namespace ToolModeCalls {

QCoro::Task<> measureCPU(std::filesystem::path folder, AppContext& context);
QCoro::Task<> renderScreens(std::filesystem::path folder, AppContext& context);

} // namespace ToolModeCalls

} // namespace vesk

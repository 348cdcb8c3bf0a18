#include "app/model/AppModel.h"

#include "core/setup/PowerFix.h"

namespace vesk {

QCoro::Task<std::optional<std::string>> AppModel::fixPower(bool power, bool sleep) {
    // Without facts the computer counts as a desktop.
    const bool laptop = facts_ && (facts_->isLaptop.value_or(false) || facts_->sleep.hasBattery);
    const std::string script = PowerFix::script(laptop, power, sleep);
    if (script.empty()) {
        co_return std::nullopt;
    }
    // The prompt names exactly what the script changes.
    const std::string prompt = PowerFix::prompt(power && !laptop, sleep);
    std::optional<std::string> refused;
    try {
        co_await runAsAdmin(script, prompt);
    } catch (const SetupError& error) {
        refused = error.description();
    }
    if (refused) {
        co_return refused;
    }
    append("Fix It for Me: " + script, env_.paths.appLog());
    co_await refreshChecks();
    co_return std::nullopt;
}

} // namespace vesk

#include "app/model/AppModel.h"

#include "core/setup/FirstRun.h"
#include "core/stack/Stack.h"

namespace vesk {

QCoro::Task<std::optional<std::string>> AppModel::firstRunPage(std::optional<std::string> next) {
    // The code signs the browser in: it goes into the address and nowhere else, never a log.
    Command command = Stack(env_.paths).firstRunCode();
    CommandResult result = co_await runCommand(command);
    if (!result.ok()) {
        co_return std::nullopt;
    }
    std::optional<std::string> code = FirstRun::code(result.output);
    // A port outside 1 to 65535 is never narrowed into an int, where it could wrap onto another
    // local port: no page then.
    std::int64_t port = this->port();
    if (!code || port < 1 || port > 65535) {
        co_return std::nullopt;
    }
    co_return FirstRun::setupPage(static_cast<int>(port), *code, next);
}

} // namespace vesk

// The texts of the logs window: a log as it is now, and the command that follows it.
#include "app/model/AppModel.h"

#include "core/stack/Stack.h"

namespace vesk {

namespace {

constexpr std::int64_t fileBytes = 60000;
constexpr int allLines = 100;
constexpr int serviceLines = 400;
constexpr const char* noLog = "No log yet.";

} // namespace

QCoro::Task<std::string> AppModel::logs(std::string source) {
    if (source == "app") {
        co_return tail(env_.paths.appLog(), fileBytes);
    }
    if (source == "hostd") {
        co_return tail(env_.paths.daemonLog(), fileBytes);
    }
    const bool all = source == "all";
    // The name comes from Compose's list and becomes an argument of its command.
    if (!all && !plainServiceName(source)) {
        co_return noLog;
    }
    std::optional<std::string> service = all ? std::nullopt : std::optional<std::string>(source);
    Command command = Stack(env_.paths).logs(service, all ? allLines : serviceLines);
    auto reading = runCommand(std::move(command));
    CommandResult result = co_await reading;
    if (result.ok()) {
        co_return result.output;
    }
    co_return result.error.empty() ? std::string(noLog) : result.error;
}

std::optional<Command> AppModel::followLogs(const std::string& source) const {
    if (source == "app" || source == "hostd") {
        const std::filesystem::path file =
            source == "app" ? env_.paths.appLog() : env_.paths.daemonLog();
        // -F follows the file again when it is made or replaced.
        return Command("/usr/bin/tail", {"-n", "400", "-F", file.string()});
    }
    if (source == "all") {
        return Stack(env_.paths).followLogs(std::nullopt, allLines);
    }
    if (!plainServiceName(source)) {
        return std::nullopt;
    }
    return Stack(env_.paths).followLogs(source, serviceLines);
}

} // namespace vesk

#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"

#include <mutex>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {

// Commands show as their text in test failures.
inline void PrintTo(const Command& command, std::ostream* out) {
    *out << command.description();
}

} // namespace vesk

namespace vesk::test {

// Collects log lines from any thread.
class LogLines {
public:
    Log log() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(lines_, {});
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// One container as `docker compose ps --format json` prints it, one object a line.
inline std::string psLine(const std::string& service, const std::string& state = "running",
                          const std::string& health = "healthy", int exitCode = 0) {
    return nlohmann::json{{"Service", service},
                          {"Name", "vesk-" + service + "-1"},
                          {"State", state},
                          {"Health", health},
                          {"Status", "Up 2 minutes"},
                          {"ExitCode", exitCode}}
               .dump() +
           "\n";
}

// Matches a compose command by its first argument after the project name ("up", "ps", ...).
inline bool isCompose(const Command& command, const std::string& verb) {
    const auto& a = command.arguments;
    for (size_t i = 0; i + 2 < a.size(); ++i) {
        if (a[i] == "--project-name") {
            return a[0] == "compose" && a[i + 2] == verb;
        }
    }
    return false;
}

inline bool isDockerInfo(const Command& command) {
    return !command.arguments.empty() && command.arguments[0] == "info";
}

inline bool isColima(const Command& command, const std::string& verb) {
    return command.executable.filename() == "colima" && !command.arguments.empty() &&
           command.arguments[0] == verb;
}

} // namespace vesk::test

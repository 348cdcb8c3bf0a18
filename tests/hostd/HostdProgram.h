#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/ProcessRunner.h"
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The built vesk-hostd, run as a child process over a temporary home.
namespace vesk::test {

// The environment of a run: the home, the system's search path and the sanitizers' settings;
// nothing else of the test's own.
inline std::map<std::string, std::string> hostdEnvironment(const TempHome& home) {
    std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                   {"PATH", "/usr/bin:/bin"}};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment[name] = value;
        }
    }
    return environment;
}

inline CommandResult runHostd(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& environment,
                              double timeout = 60) {
    return SystemRunner::runBlocking(Command(VESK_HOSTD, args, environment, timeout));
}

inline CommandResult runHostd(const TempHome& home, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& extra = {}) {
    auto environment = hostdEnvironment(home);
    for (const auto& [name, value] : extra) {
        environment[name] = value;
    }
    return runHostd(args, environment);
}

// The message of a log line ("2025-01-31T09:15:00Z message"), or a test failure naming the line
// when it has no such shape.
inline std::string logMessage(const std::string& line) {
    static const std::regex shape(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z (.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, shape)) {
        ADD_FAILURE() << "not a log line: " << line;
        return "";
    }
    return match[7];
}

} // namespace vesk::test

#pragma once

#include "core/stack/ServiceState.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Why Docker Compose did not bring the stack's containers up: which part stopped and what it said,
// as one sentence for the log and a longer message for the person. Plain text work only.
struct StartFailure {
    // The Compose service that stopped, when it could be told.
    std::optional<std::string> service;
    // One sentence on why the containers did not start.
    std::string reason;
    // The service's own last log lines, cleaned.
    std::vector<std::string> lines;

    // The service that Compose's output blames: the first of three patterns that matches wins,
    // whatever the position of the other patterns' matches.
    static std::optional<std::string> serviceIn(std::string_view composeOutput);

    // The log's lines without the container prefix and time stamp that Compose's logs command
    // adds, empty ones dropped, runs of equal lines folded into "<line> (<count> times)", and only
    // the last `most` kept.
    static std::vector<std::string> ownLines(std::string_view log, int most);

    // The failure for a service (with its log) or, without one, for Compose's own last line.
    static StartFailure explain(std::string_view upOutput,
                                const std::optional<std::string>& service, std::string_view log);

    // What the person is shown: the reason, what Try again does, and the last lines.
    std::string message() const;

    // The first one-shot service of the list that exited with a code other than 0.
    static std::optional<ServiceState> failedOneShot(const std::vector<ServiceState>& services);

    // Lines kept by explain.
    static constexpr int linesKept = 8;

    bool operator==(const StartFailure&) const = default;
};

} // namespace vesk

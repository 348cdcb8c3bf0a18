#include "core/supervision/StartFailure.h"

#include "core/foundation/Text.h"
#include "core/stack/StackFiles.h"
#include "core/foundation/Text.h"

#include <utility>

namespace vesk {

namespace {

// Tried in this order; group 1 is the service.
const char* const servicePatterns[] = {
    // A service that others waited on exited with an error.
    R"re(service "([A-Za-z0-9_.-]+)" didn't complete successfully)re",
    // A dependency container (project-service-number) became unhealthy or exited.
    R"re(dependency failed to start: container [A-Za-z0-9_.-]+?-([A-Za-z0-9_.-]+?)-\d+ (?:is unhealthy|exited))re",
    // A container line of Compose's progress output that ends in Error.
    R"re([Cc]ontainer [A-Za-z0-9_.]+?-([A-Za-z0-9_.-]+?)-\d+\s+Error)re",
};

// What Compose's logs command puts before each line: the container's name and a bar, then the
// time stamp.
const char* const cleaningPatterns[] = {
    R"re(^[A-Za-z0-9_.-]+\s*\|\s?)re",
    R"re(^\d{4}-\d{2}-\d{2}T[0-9:.]+Z?\s+)re",
};

// Fixed patterns compile once; one that does not compile is left out.
template <size_t N> std::vector<Text::Regex> compileAll(const char* const (&patterns)[N]) {
    std::vector<Text::Regex> all;
    for (const char* text : patterns) {
        if (auto pattern = Text::Regex::make(text)) {
            all.push_back(std::move(*pattern));
        }
    }
    return all;
}

constexpr std::string_view codeInstall = "code-install";
constexpr std::string_view noInstallCode = "no install code to fetch it with";
constexpr std::string_view freeWordReason =
    "The part that fetches Vesk's code was started without the free install word. Vesk's code is "
    "free: no account or install code is needed";
constexpr std::string_view freeWord = "free install word";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

std::optional<std::string> StartFailure::serviceIn(std::string_view composeOutput) {
    static const std::vector<Text::Regex> patterns = compileAll(servicePatterns);
    for (const Text::Regex& pattern : patterns) {
        if (auto name = pattern.firstGroup(composeOutput, 1)) {
            return name;
        }
    }
    return std::nullopt;
}

std::vector<std::string> StartFailure::ownLines(std::string_view log, int most) {
    static const std::vector<Text::Regex> cleaners = compileAll(cleaningPatterns);
    std::vector<std::pair<std::string, int>> runs;
    for (std::string line : Text::lines(log)) {
        for (const Text::Regex& cleaner : cleaners) {
            line = cleaner.replace(line, "", false).text;
        }
        line = Text::trimBlanks(line);
        if (line.empty()) {
            continue;
        }
        if (!runs.empty() && runs.back().first == line) {
            ++runs.back().second;
        } else {
            runs.emplace_back(std::move(line), 1);
        }
    }
    const size_t keep = most > 0 ? std::min(runs.size(), static_cast<size_t>(most)) : 0;
    std::vector<std::string> kept;
    for (size_t i = runs.size() - keep; i < runs.size(); ++i) {
        const auto& [line, count] = runs[i];
        kept.push_back(count == 1 ? line : line + " (" + std::to_string(count) + " times)");
    }
    return kept;
}

StartFailure StartFailure::explain(std::string_view upOutput,
                                   const std::optional<std::string>& service,
                                   std::string_view log) {
    std::vector<std::string> lines = ownLines(log, linesKept);
    if (!service) {
        const std::vector<std::string> said = Text::lines(upOutput);
        const std::string last = said.empty() ? std::string() : Text::trimBlanks(said.back());
        return {std::nullopt, last.empty() ? "Docker did not say why." : "Docker said: " + last,
                std::move(lines)};
    }

    const std::string prefix = *service + ": ";
    std::optional<std::string> saidLine;
    for (auto it = lines.rbegin(); it != lines.rend() && !saidLine; ++it) {
        if (Text::startsWith(*it, prefix)) {
            saidLine = it->substr(prefix.size());
        }
    }
    if (!saidLine && !lines.empty()) {
        saidLine = lines.back();
    }

    if (*service == codeInstall) {
        bool missingWord = false;
        for (const std::string& line : lines) {
            missingWord = missingWord || contains(line, noInstallCode);
        }
        if (missingWord) {
            std::vector<std::string> rest;
            for (std::string& line : lines) {
                if (!contains(line, noInstallCode)) {
                    rest.push_back(std::move(line));
                }
            }
            return {std::string(codeInstall), std::string(freeWordReason), std::move(rest)};
        }
    }
    std::string reason = saidLine && !saidLine->empty()
                             ? "The part called " + *service + " stopped. It said: " + *saidLine
                             : "The part called " + *service + " stopped, and printed nothing.";
    return {service, std::move(reason), std::move(lines)};
}

std::string StartFailure::message() const {
    std::string text = "Vesk's containers did not start. " + reason;
    if (!Text::endsWith(reason, ".")) {
        text += ".";
    }
    if (service == codeInstall && contains(reason, freeWord)) {
        text += " Press Try again: setup gives it the free word and starts it again, and keeps "
                "your data.";
    } else {
        text += " Press Try again: it starts them again from where they stopped, and keeps your "
                "data.";
    }
    const bool onlyLineInReason = lines.size() == 1 && contains(reason, lines.front());
    if (!lines.empty() && !onlyLineInReason) {
        text += "\n\nIts last lines:\n";
        for (size_t i = 0; i < lines.size(); ++i) {
            text += (i == 0 ? "" : "\n") + lines[i];
        }
    }
    return text;
}

std::optional<ServiceState> StartFailure::failedOneShot(const std::vector<ServiceState>& services) {
    for (const ServiceState& service : services) {
        if (service.state == "exited" && service.exitCode != 0 &&
            StackFiles::oneShot().count(service.service) != 0) {
            return service;
        }
    }
    return std::nullopt;
}

} // namespace vesk

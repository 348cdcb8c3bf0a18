#include "core/stack/ServiceState.h"

#include "core/foundation/Json.h"
#include "core/foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk {

namespace {

std::string defaultName(const std::string& service) {
    return "vesk-" + service + "-1";
}

std::string textOr(const json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Compose writes an integer; a number in another form counts by its whole part.
std::int64_t exitCodeOf(const json& entry) {
    auto it = entry.find("ExitCode");
    if (it == entry.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    if (it->is_number_float()) {
        double value = std::trunc(it->get<double>());
        if (std::isfinite(value) && value >= -9.2e18 && value <= 9.2e18) {
            return static_cast<std::int64_t>(value);
        }
    }
    return 0;
}

std::optional<ServiceState> fromEntry(const json& entry) {
    auto service = entry.find("Service");
    if (service == entry.end() || !service->is_string()) {
        return std::nullopt;
    }
    return ServiceState(service->get<std::string>(), textOr(entry, "Name"),
                        Text::lower(textOr(entry, "State")), Text::lower(textOr(entry, "Health")),
                        textOr(entry, "Status"), exitCodeOf(entry));
}

} // namespace

ServiceState::ServiceState(std::string service, std::string name, std::string state,
                           std::string health, std::string status, std::int64_t exitCode)
    : service(std::move(service)), name(std::move(name)), state(std::move(state)),
      health(std::move(health)), status(std::move(status)), exitCode(exitCode) {
    if (this->name.empty()) {
        this->name = defaultName(this->service);
    }
}

bool ServiceState::isUp() const {
    return state == "running" && health != "unhealthy";
}

bool ServiceState::finishedCleanly() const {
    return state == "exited" && exitCode == 0;
}

nlohmann::json ServiceState::toJson() const {
    return {{"service", service}, {"name", name},     {"state", state},
            {"health", health},   {"status", status}, {"exitCode", exitCode}};
}

std::optional<ServiceState> ServiceState::fromJson(const nlohmann::json& value) {
    JsonReader reader(value);
    ServiceState decoded;
    decoded.service = reader.string("service");
    decoded.name = reader.string("name");
    decoded.state = reader.string("state");
    decoded.health = reader.string("health");
    decoded.status = reader.string("status");
    decoded.exitCode = reader.integer("exitCode");
    if (!reader.ok()) {
        return std::nullopt;
    }
    return decoded;
}

std::vector<ServiceState> ServiceState::parseList(std::string_view output) {
    const std::string trimmed = Text::trim(output);
    if (trimmed.empty()) {
        return {};
    }
    std::vector<json> entries;
    bool readAsArray = false;
    if (trimmed.front() == '[') {
        auto whole = parseJson(trimmed);
        if (whole && whole->is_array() &&
            std::all_of(whole->begin(), whole->end(),
                        [](const json& e) { return e.is_object(); })) {
            entries.assign(whole->begin(), whole->end());
            readAsArray = true;
        }
    }
    if (!readAsArray) {
        // One object a line, cut at line feeds only: Compose writes NEL and the Unicode line and
        // paragraph separators unescaped inside texts (labels, commands), and a CR before the
        // line feed is white space to the JSON reader.
        for (const auto& line : Text::split(trimmed, '\n')) {
            auto value = parseJson(line);
            if (value && value->is_object()) {
                entries.push_back(std::move(*value));
            }
        }
    }
    std::vector<ServiceState> states;
    for (const auto& entry : entries) {
        if (auto state = fromEntry(entry)) {
            states.push_back(std::move(*state));
        }
    }
    std::stable_sort(states.begin(), states.end(),
                     [](const auto& a, const auto& b) { return a.service < b.service; });
    return states;
}

} // namespace vesk

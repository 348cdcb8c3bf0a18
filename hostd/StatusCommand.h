#pragma once

#include "core/stack/ServiceState.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::hostd {

// What `status` prints: one look at the Linux machine and the containers, and what the person
// wants.
struct Out {
    bool machineRunning = false;
    bool dockerReachable = false;
    std::string want; // "running" or "stopped"
    std::vector<ServiceState> services;

    nlohmann::json toJson() const;
    bool operator==(const Out&) const = default;
};

// JSON text with the keys of every object sorted, each key and each list entry on its own line,
// every level indented by two more blanks and " : " between a key and its value; no line end after
// the last brace. An empty object or list is written "{}" or "[]".
std::string prettyJson(const nlohmann::json& value);

// The text `status` prints, without its line end.
std::string statusJson(const Out& out);

} // namespace vesk::hostd

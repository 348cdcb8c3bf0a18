#pragma once

#include "core/stack/ServiceState.h"

#include <vector>

namespace vesk {

// What one look at the Linux machine and the containers saw.
struct Snapshot {
    bool machineRunning = false;
    // Docker inside the machine answers.
    bool dockerReachable = false;
    // The stack's containers in the order Docker Compose listed them; empty when Docker does not
    // answer.
    std::vector<ServiceState> services;

    bool operator==(const Snapshot&) const = default;
};

} // namespace vesk

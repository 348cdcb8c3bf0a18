#pragma once

#include "app/model/AppModel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <string>
#include <vector>

namespace vesk::test {

// A computer for the look: the pinned tools installed, a scripted runner that answers Docker,
// Colima, launchctl and the stack's probes as the case says, and the model made idle with its
// first look out of the way.
struct LookMac {
    bool dockerUp = true;
    bool machineRunning = true;
    // compose ps output.
    std::string services;
    std::string relayOutput;
};

// Every expected service running and healthy.
inline const char* healthyServices =
    R"([{"Service":"core","Name":"vesk-core-1","State":"running","Health":"healthy"},)"
    R"({"Service":"keyproxy","Name":"vesk-keyproxy-1","State":"running","Health":"healthy"},)"
    R"({"Service":"postgres","Name":"vesk-postgres-1","State":"running","Health":"healthy"},)"
    R"({"Service":"worker","Name":"vesk-worker-1","State":"running","Health":""}])";

void script(FakeRunner& runner, const LookMac& mac);

// Each command as a short word: info, ps, status, print, disabled, firstRun, claude, codex,
// relay, up, restart, start; anything else as its description.
std::string kind(const Command& command);
// The kinds of the commands run from `from` on.
std::vector<std::string> kindsSince(const FakeRunner& runner, std::size_t from);

} // namespace vesk::test

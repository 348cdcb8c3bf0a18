#pragma once

#include "core/host/HostFacts.h"

#include <cstdint>

namespace vesk::test {

// A Mac that passes every host check: a 16 GB desktop on a recent macOS with room to spare.
inline HostFacts soundMac() {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    HostFacts facts;
    facts.macOSMajor = 15;
    facts.macOSMinor = 1;
    facts.appleSilicon = true;
    facts.virtualizationAvailable = true;
    facts.memoryBytes = 16 * gib;
    facts.cpuCount = 8;
    facts.freeDiskBytes = 100 * gib;
    facts.fileVaultOn = false;
    facts.restartsAfterPowerFailure = true;
    facts.isLaptop = false;
    facts.sleep.acSleepMinutes = 0;
    facts.remoteLoginOn = true;
    facts.appPath = "/Applications/Vesk for Mac.app";
    facts.userName = "anna";
    return facts;
}

} // namespace vesk::test

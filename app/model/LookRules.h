#pragma once

#include "core/host/BootItem.h"
#include "core/setup/AIAccounts.h"
#include "core/setup/FirstRun.h"
#include "core/setup/NativeSetup.h"
#include "core/supervision/Repair.h"

#include <cstdint>
#include <optional>
#include <string>

// When each part of the model's look runs. Each rule reads the fields as they stand when the look
// reaches it; `looks` is the model's count of looks (before this look is counted for the machine
// status, after it for the rest). Spreading the slower reads over the count keeps a look cheap.
namespace vesk::LookRules {

// No status came with the look (Docker answered): ask the machine while it is not known to run,
// and on every twelfth look to refresh its size.
bool readsMachineStatus(bool machineRunning, std::int64_t looks);
// The model keeps Vesk running itself only while the start-at-boot item does not, setup is done
// and no operation runs.
bool runsWatchdog(BootItem::State bootItem, bool setupDone, bool busy);
// The stack's setup state: on every look until it is settled (done, and a connected install's
// address seen), then every 120th look.
bool readsSetup(bool setupDone, bool busy, bool dockerReachable,
                const std::optional<SetupState>& setup, bool addressSeen, std::int64_t looks);
// Every sixth look, the first-run page, the AI accounts and the addresses are due.
bool sixthLook(bool setupDone, bool busy, bool dockerReachable, std::int64_t looks);
bool checksFirstRun(bool setupAPIMissing, const FirstRunState& firstRun);
// Until the API account and a plan are known, then every 120th look.
bool readsAccounts(bool setupAPIMissing, const AIAccounts& accounts, std::int64_t looks);
// While no relay address is known, then every 60th look.
bool readsAddresses(const std::optional<std::string>& relayAddress, std::int64_t looks);
// At most every six hours, only when set up, idle and nothing is to repair.
bool checksForUpdates(bool setupDone, bool busy, const Repair& repair,
                      std::optional<double> lastLook, double now);

inline constexpr double updateEvery = 21600;

} // namespace vesk::LookRules

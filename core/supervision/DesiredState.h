#pragma once

#include "core/foundation/Json.h"
#include "core/foundation/Paths.h"
#include "core/host/RoomForVesk.h"
#include "core/setup/FileVaultChoice.h"
#include "core/setup/NativeSetup.h"

#include <optional>
#include <string_view>

namespace vesk {

// What the person wants of Vesk and what setup has already settled, kept in state.json. It is the
// only way the person's wish reaches vesk-hostd, which reads it at the start of every pass.
struct DesiredState {
    enum class Want { running, stopped };

    Want want = Want::stopped;
    bool setupDone = false;
    // The Linux machine's size chosen for this Mac.
    std::optional<MachineSize> size;
    // True once this install has started the stack: an earlier install's leftover data is looked
    // for only before that.
    std::optional<bool> startedStack;
    // When Vesk's Linux was last wiped (seconds since 1970); cleared when Vesk starts again.
    std::optional<double> wipedAt;
    std::optional<ComputerKind> computerKind;
    std::optional<FileVaultChoice> fileVault;
    // The last stop came from quitting the app.
    std::optional<bool> stoppedByQuit;
    // The person chose to run the agents on the API key with no plan.
    std::optional<bool> agentsWithoutPlan;
    std::optional<SetupKind> setupKind;
    // A connected install's public address has been shown during setup.
    std::optional<bool> addressSeen;

    // The state on disk; the default (stopped, not set up) whenever no valid file can be read.
    // Never fails, logs nothing and leaves the file alone.
    static DesiredState load(const Paths& paths);
    // Writes the whole record as state.json, atomically and owner-only, making the support folder
    // first. Throws vesk::Error; the old file stays whole after a failure.
    void save(const Paths& paths) const;

    // The JSON object: `want` and `setupDone` always, each optional member only when present.
    json toJson() const;
    // The whole record or nothing: a missing required member, a wrong type, a float where an
    // integer belongs or an unknown enumeration text makes it unreadable. A null member is absent;
    // unknown members are ignored.
    static std::optional<DesiredState> fromJson(const json& value);

    bool operator==(const DesiredState&) const = default;
};

// "running" or "stopped".
std::string_view rawValue(DesiredState::Want want);
// Exactly one of the two texts; anything else is no wish.
std::optional<DesiredState::Want> wantFromRawValue(std::string_view text);

} // namespace vesk

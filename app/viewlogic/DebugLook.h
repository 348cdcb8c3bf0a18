#pragma once

#include "core/host/BootItem.h"
#include "core/host/Machine.h"
#include "core/host/RoomForVesk.h"
#include "core/releases/StackRelease.h"
#include "core/stack/ServiceState.h"

#include <QString>

#include <optional>

// What the settings window's technical tab shows: the Linux machine in words, one line per
// container and which of the technical buttons are there and can be pressed.
namespace vesk::DebugLook {

// "stopped", or "running" followed by the processor count and the memory in whole GB when the
// machine reports them ("running, 4 cores, 8 GB"). Memory rounds to the nearest GiB, halves up.
QString machine(const Machine::Status& status);

// "4 cores, 8 GB memory, 60 GB disk".
QString size(const MachineSize& size);

// The start-at-boot item's state in words.
QString startAtBoot(BootItem::State state);

// "on", "off", or "unknown" when it could not be told.
QString remoteLogin(std::optional<bool> on);

// The value of an optional line, or `absent`.
QString orElse(const std::optional<std::string>& value, const QString& absent);

// One container's line: green when it runs and is not unhealthy, or when it ended its one-shot
// work with exit code 0; the detail is "done" for the latter, else its health, else its state.
struct ServiceLine {
    QString name;
    bool ok = false;
    QString detail;
    bool operator==(const ServiceLine&) const = default;
};
ServiceLine service(const ServiceState& state);

// The technical buttons under the container lines.
struct PartsButtons {
    bool terminalEnabled = false;
    // Applying the install's own stack file: only for a current release with a protected core.
    bool applyShown = false;
    bool applyEnabled = false;
    // "Go back to <release>": only while a previous release is kept.
    std::optional<QString> goBackTitle;
    bool goBackEnabled = false;
    bool operator==(const PartsButtons&) const = default;
};
PartsButtons partsButtons(bool coreRunning, bool busy, const std::optional<StackRelease>& release,
                          const std::optional<StackRelease>& previous);

} // namespace vesk::DebugLook

/*
 * Turns machine, container and release state into the words and button flags of a technical panel.
 * The functions are independent of each other and keep no state, so each result depends on its
 * arguments alone. Missing values are either left out of the text or given a word of their own.
 */
#include "app/viewlogic/DebugLook.h"

#include <QStringList>

#include <cmath>

namespace vesk::DebugLook {

QString machine(const Machine::Status& status) {
    if (!status.running) {
        return QStringLiteral("stopped");
    }
    QStringList parts{QStringLiteral("running")};
    if (status.cpus) {
        parts << QString::number(*status.cpus) + QStringLiteral(" cores");
    }
    // A reading that is not a number says nothing about the memory.
    if (status.memoryGiB && std::isfinite(*status.memoryGiB)) {
        // std::round takes halves away from zero, so 7.5 shows as 8 GB. The finite check has to
        // come first, because casting an infinity or NaN to an integer is undefined.
        parts << QString::number(static_cast<qint64>(std::round(*status.memoryGiB))) +
                     QStringLiteral(" GB");
    }
    return parts.join(QStringLiteral(", "));
}

QString size(const MachineSize& size) {
    return QString::number(size.cpus) + QStringLiteral(" cores, ") +
           QString::number(size.memoryGiB) + QStringLiteral(" GB memory, ") +
           QString::number(size.diskGiB) + QStringLiteral(" GB disk");
}

QString startAtBoot(BootItem::State state) {
    switch (state) {
    case BootItem::State::on:
        return QStringLiteral("on");
    case BootItem::State::off:
        return QStringLiteral("off");
    case BootItem::State::switchedOff:
        return QStringLiteral("switched off in Login Items");
    case BootItem::State::notLoaded:
        return QStringLiteral("not running");
    }
    // Reached only by a value outside the listed cases; without it such a value would run off the
    // end of the function.
    return QStringLiteral("not running");
}

QString remoteLogin(std::optional<bool> on) {
    if (!on) {
        return QStringLiteral("unknown");
    }
    return *on ? QStringLiteral("on") : QStringLiteral("off");
}

QString orElse(const std::optional<std::string>& value, const QString& absent) {
    return value ? QString::fromStdString(*value) : absent;
}

ServiceLine service(const ServiceState& state) {
    // Both parts are needed: a container that exited with code 1 is not done, so its line is not
    // ok and, with no health text, reads "exited".
    const bool done = state.state == "exited" && state.exitCode == 0;
    ServiceLine line;
    line.name = QString::fromStdString(state.service);
    line.ok = (state.state == "running" && state.health != "unhealthy") || done;
    // The order matters: done hides any health text left from the run, and health hides the plain
    // state. A running container with health "starting" is ok and reads "starting".
    line.detail = done                   ? QStringLiteral("done")
                  : !state.health.empty() ? QString::fromStdString(state.health)
                                          : QString::fromStdString(state.state);
    return line;
}

PartsButtons partsButtons(bool coreRunning, bool busy, const std::optional<StackRelease>& release,
                          const std::optional<StackRelease>& previous) {
    PartsButtons buttons;
    buttons.terminalEnabled = coreRunning;
    buttons.applyShown = release && release->isGuarded();
    // Built on applyShown, so the button can't be enabled while it is hidden.
    buttons.applyEnabled = buttons.applyShown && !busy;
    // Without a previous release the title stays absent and the button disabled, whatever busy
    // says.
    if (previous) {
        buttons.goBackTitle = QStringLiteral("Go back to ") + QString::fromStdString(previous->name());
        buttons.goBackEnabled = !busy;
    }
    return buttons;
}

} // namespace vesk::DebugLook

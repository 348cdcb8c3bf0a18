/*
 * Builds the log picker's entries from a snapshot, decides which entry may be restarted, points a
 * follow command at the end of its log and trims long console text. Listing and restarting apply
 * the same plain-name test, so a name that was left out of the list is also refused a restart.
 */
#include "app/viewlogic/LogsRules.h"

#include "app/model/AppModel.h"

namespace vesk::LogsRules {

Sources sources(const Snapshot& snapshot) {
    Sources result;
    result.list.append({QStringLiteral("all"), QStringLiteral("All containers")});
    for (const ServiceState& service : snapshot.services) {
        const QString name = QString::fromStdString(service.service);
        if (!AppModel::plainServiceName(service.service)) {
            if (!result.leftOut.contains(name)) {
                result.leftOut.append(name);
            }
            continue;
        }
        const LogSource source{name, name};
        if (!result.list.contains(source)) {
            result.list.append(source);
        }
    }
    result.list.append({QStringLiteral("hostd"), QStringLiteral("Start at boot and watchdog")});
    result.list.append({QStringLiteral("app"), QStringLiteral("Vesk for Mac")});
    return result;
}

bool canRestart(const QString& source, bool busy) {
    if (busy || source == u"all" || source == u"hostd" || source == u"app") {
        return false;
    }
    return AppModel::plainServiceName(source.toStdString());
}

Command fromTheEnd(Command command) {
    auto& arguments = command.arguments;
    for (const char* flag : {"--tail", "-n"}) {
        for (size_t i = 0; i < arguments.size(); ++i) {
            // Each flag gets its own pass that stops at its first match, so "--tail 200 -f"
            // becomes "--tail 0 -f". A flag in last place has no value to replace and stays as it
            // is.
            if (arguments[i] == flag) {
                if (i + 1 < arguments.size()) {
                    arguments[i + 1] = "0";
                }
                break;
            }
        }
    }
    return command;
}

QString keptForShow(const QString& text) {
    if (text.size() <= consoleLimit) {
        return text;
    }
    qsizetype start = text.size() - consoleKeep;
    // A text of 450000 units is cut at 150000. If a low surrogate stands there, the cut moves to
    // 150001, so the result never opens with half a character.
    if (text.at(start).isLowSurrogate()) {
        ++start;
    }
    return text.mid(start);
}

} // namespace vesk::LogsRules

/*
 * Turns the stored text into a tab the bar can show: `current` parses it with `fromRaw`, then
 * keeps the result only if `shown` lists it. Both walk the same `all` array, so a tab left out of
 * it could be neither parsed nor offered.
 */
#include "app/viewlogic/SettingsTab.h"

#include "core/data/DataBackup.h"
#include "core/setup/AppWords.h"

#include <algorithm>

namespace vesk::SettingsTabs {

std::optional<SettingsTab> fromRaw(std::string_view raw) {
    for (SettingsTab tab : all) {
        if (rawValue(tab) == raw) {
            return tab;
        }
    }
    return std::nullopt;
}

std::string_view title(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return "General";
    case SettingsTab::updates:
        return "Updates";
    case SettingsTab::backup:
        return DataBackup::heading;
    case SettingsTab::management:
        return AppWords::managementTab;
    case SettingsTab::debug:
        return AppWords::debugDetails;
    }
    // Reached only by a value outside the enum, since each named tab returns above.
    return "General";
}

std::vector<SettingsTab> shown(bool debugDetails) {
    std::vector<SettingsTab> tabs;
    for (SettingsTab tab : all) {
        if (tab != SettingsTab::debug || debugDetails) {
            tabs.push_back(tab);
        }
    }
    return tabs;
}

SettingsTab current(const std::optional<std::string>& stored, bool debugDetails) {
    const std::optional<SettingsTab> named = stored ? fromRaw(*stored) : std::nullopt;
    const std::vector<SettingsTab> tabs = shown(debugDetails);
    // Stored "debug" with debug details off parses but is not in the list, so General shows, which
    // `shown` never filters out.
    if (named && std::find(tabs.begin(), tabs.end(), *named) != tabs.end()) {
        return *named;
    }
    return SettingsTab::general;
}

} // namespace vesk::SettingsTabs

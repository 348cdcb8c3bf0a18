#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The settings window's tabs. Another window opens settings at a tab by storing the tab's raw
// value under `SettingsTabs::key` before opening it.
enum class SettingsTab { general, updates, backup, management, debug };

namespace SettingsTabs {

inline constexpr std::string_view key = "settingsTab";

constexpr std::string_view rawValue(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return "general";
    case SettingsTab::updates:
        return "updates";
    case SettingsTab::backup:
        return "backup";
    case SettingsTab::management:
        return "management";
    case SettingsTab::debug:
        return "debug";
    }
    return "general";
}

// Every tab, in the order of the tab bar.
inline constexpr SettingsTab all[] = {SettingsTab::general, SettingsTab::updates,
                                      SettingsTab::backup, SettingsTab::management,
                                      SettingsTab::debug};

// The tab a raw value names, exactly (case counts); absent for any other text.
std::optional<SettingsTab> fromRaw(std::string_view raw);

// The tab's title on its button.
std::string_view title(SettingsTab tab);

// The tabs the bar offers: all of them, the Debug tab only while debug details are on.
std::vector<SettingsTab> shown(bool debugDetails);

// The tab that shows for the stored value: the tab it names when the bar offers it, else
// General. The stored value itself is never rewritten, so a stored Debug tab comes back when
// debug details are turned on again.
SettingsTab current(const std::optional<std::string>& stored, bool debugDetails);

} // namespace SettingsTabs

} // namespace vesk

#pragma once

#include <optional>
#include <string_view>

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

} // namespace SettingsTabs

} // namespace vesk

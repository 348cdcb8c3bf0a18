#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// The app's own login item: an entry "vesk-for-mac.desktop" in the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart, ~/.config/autostart by default) that starts this program when the
// person signs in.
class LoginItem {
public:
    // As the desktop sees the item. Linux asks for no approval, so `requiresApproval` never
    // occurs here; it is kept so that callers handle every answer a login-item service can give.
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    static constexpr const char* fileName = "vesk-for-mac.desktop";

    // The item of this program (/proc/self/exe) in the person's autostart folder.
    LoginItem();
    // The item of `program` in `folder`; no program means this program's path could not be read.
    LoginItem(std::filesystem::path folder, std::optional<std::filesystem::path> program);

    // Enabled when the entry is there, starts this program and is not hidden; not found when the
    // program's path cannot be read; else not registered.
    Status status() const;
    // Writes the entry (atomically). Absent when done, else the system's words for the failure.
    std::optional<std::string> registerItem() const;
    // Removes the entry; nothing to remove is done too. Absent when done, else the system's words.
    std::optional<std::string> unregister() const;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path entry() const { return folder_ / fileName; }

    // $XDG_CONFIG_HOME/autostart when that is an absolute path, else ~/.config/autostart.
    static std::filesystem::path autostartFolder();
    // The path of the running program; absent when it cannot be read.
    static std::optional<std::filesystem::path> thisProgram();
    // The Exec value that starts `program` with no arguments, quoted and escaped as desktop
    // entries ask, so that any path (blanks, quotes, dollars, percent signs) runs as itself.
    static std::string execValue(const std::filesystem::path& program);
    // The whole entry for `program`.
    static std::string entryText(const std::filesystem::path& program);

private:
    std::filesystem::path folder_;
    std::optional<std::filesystem::path> program_;
};

} // namespace vesk

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// What the installed app carries with it.
class AppBundle {
public:
    virtual ~AppBundle() = default;
    // The release document the app falls back on when the release store has none; absent when
    // this app carries none.
    virtual std::optional<std::filesystem::path> releaseDocument() const = 0;
    // The vesk-hostd program the start-at-boot item runs.
    virtual std::filesystem::path hostdPath() const = 0;
    // The address support reports go to, when the app's packaging names one.
    virtual std::optional<std::string> supportEmail() const = 0;
    // The self-update feed's address and the public key its updates are signed with; empty
    // unless the app's packaging names them, and then self-update stays off.
    virtual std::string updateFeed() const { return {}; }
    virtual std::string updateKey() const { return {}; }
};

} // namespace vesk

#pragma once

#include <optional>
#include <string>

namespace vesk {

// The app's self-update: where the app is packaged with an update feed, it looks for and installs
// newer versions of the app itself.
class AppUpdater {
public:
    // The registry sign-in the update feed may ask for, and the one host it belongs to.
    struct Credential {
        std::string host;
        // The whole Authorization header value ("Basic ...").
        std::string authorization;
        bool operator==(const Credential&) const = default;
    };

    virtual ~AppUpdater() = default;
    // Whether self-update runs at all in this app.
    virtual bool configured() const = 0;
    // Hands the updater the current credential (none clears it). The updater sends it only on
    // https requests to the credential's own host, never to any other address the feed names.
    // Does nothing when self-update is not configured.
    virtual void refreshCredential(const std::optional<Credential>& credential) = 0;
};

// This build's updater: self-update is not configured on Linux, where the system's packages bring
// new versions of the app.
class UnconfiguredAppUpdater final : public AppUpdater {
public:
    bool configured() const override { return false; }
    void refreshCredential(const std::optional<Credential>&) override {}
};

} // namespace vesk

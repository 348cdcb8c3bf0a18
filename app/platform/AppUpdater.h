#pragma once

#include "core/foundation/Paths.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk {

class AppBundle;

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

        // Whether a request to this address carries the credential: https to its own host only.
        // A redirect to another address is asked again, so the credential never follows it there.
        bool appliesTo(const std::string& address) const;
    };

    virtual ~AppUpdater() = default;
    // Whether self-update runs at all in this app.
    virtual bool configured() const = 0;
    // Hands the updater the current credential (none clears it). The updater sends it only on
    // https requests to the credential's own host, never to any other address the feed names.
    // Does nothing when self-update is not configured.
    virtual void refreshCredential(const std::optional<Credential>& credential) = 0;
    // Looks for a newer version of the app now, at the person's request, showing the result in
    // the updater's own window. Does nothing when self-update is not configured.
    virtual void checkNow() = 0;

    // Set once the updater announced that it relaunches the app to finish an update: quitting
    // then asks nothing. Never set back.
    static inline std::atomic<bool> relaunching{false};
};

// A self-update framework: fetches and verifies the feed, shows its own windows, installs and
// relaunches. Linux has none (the system's packages bring new versions of the app).
class SelfUpdateBackend {
public:
    // What the framework asks of the app while it runs.
    struct Answers {
        // Called when the framework is about to relaunch the app.
        std::function<void()> willRelaunch;
        // Whether scheduled checks may remind the person gently; always yes.
        bool gentleReminders = true;
    };

    virtual ~SelfUpdateBackend() = default;
    // Starts the framework's scheduled checks against the feed, trusting updates signed with the
    // key.
    virtual void start(const std::string& feed, const std::string& publicKey, Answers answers) = 0;
    // The credential every feed request carries where Credential::appliesTo allows it; none
    // clears it.
    virtual void setCredential(const std::optional<AppUpdater::Credential>& credential) = 0;
    // The framework's own check for updates, with its own window.
    virtual void checkForUpdates() = 0;
};

// The app's updater over a framework: configured only when there is a framework and the app's
// packaging names both the feed address and the public key. Unconfigured, every member does
// nothing. The credential is this computer's sign-in to the container registry, handed over with
// the registry's host; its value is never logged.
class BackendAppUpdater final : public AppUpdater {
public:
    // Starts the framework when configured, with the current credential already handed over.
    BackendAppUpdater(Paths paths, const AppBundle& bundle,
                      std::shared_ptr<SelfUpdateBackend> backend);

    bool configured() const override { return configured_; }
    void refreshCredential(const std::optional<Credential>& credential) override;
    // Reads the registry sign-in again and hands it over (or clears it).
    void refreshCredential();
    void checkNow() override;

private:
    Paths paths_;
    std::shared_ptr<SelfUpdateBackend> backend_;
    bool configured_ = false;
};

} // namespace vesk

/*
 * Connects the app to a self-update framework and keeps it supplied with the registry sign-in. The
 * constructor decides once whether updating is configured, and every later call returns early if
 * it is not. The credential is read from the stack before the framework starts and again before
 * each check the person asks for.
 */
#include "app/platform/AppUpdater.h"

#include "app/platform/AppBundle.h"
#include "core/foundation/Http.h"
#include "core/foundation/Text.h"
#include "core/stack/Stack.h"

namespace vesk {

bool AppUpdater::Credential::appliesTo(const std::string& address) const {
    std::optional<UrlParts> parts = parseUrl(address);
    // An address that does not parse, or an empty host, never matches. Host names are compared
    // without regard to case.
    return parts && parts->scheme == "https" && !host.empty() &&
           Text::lowerAscii(parts->host) == Text::lowerAscii(host);
}

BackendAppUpdater::BackendAppUpdater(Paths paths, const AppBundle& bundle,
                                     std::shared_ptr<SelfUpdateBackend> backend)
    : paths_(std::move(paths)), backend_(std::move(backend)) {
    const std::string feed = bundle.updateFeed();
    const std::string key = bundle.updateKey();
    configured_ = backend_ && !feed.empty() && !key.empty();
    if (!configured_) {
        return;
    }
    // The very first feed request already carries the credential.
    refreshCredential();
    SelfUpdateBackend::Answers answers;
    // Sets a static flag and captures nothing, so it does not depend on this object's lifetime.
    answers.willRelaunch = [] { relaunching = true; };
    backend_->start(feed, key, std::move(answers));
}

void BackendAppUpdater::refreshCredential(const std::optional<Credential>& credential) {
    if (!configured_) {
        return;
    }
    backend_->setCredential(credential);
}

void BackendAppUpdater::refreshCredential() {
    if (!configured_) {
        return;
    }
    std::optional<Credential> credential;
    if (std::optional<std::string> authorization = Stack(paths_).registryAuthorization()) {
        credential = Credential{Stack::registry(), *authorization};
    }
    // Without a sign-in this passes none, which clears a credential handed over earlier.
    backend_->setCredential(credential);
}

void BackendAppUpdater::checkNow() {
    if (!configured_) {
        return;
    }
    refreshCredential();
    backend_->checkForUpdates();
}

} // namespace vesk

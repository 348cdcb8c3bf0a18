/*
 * Checks when the updater hands its work to a self-update framework, which credential it passes on
 * and how an announced relaunch is remembered. Each test fills a Bundle with a feed and a key and
 * gives it to the updater together with a backend that records its calls. The updater already
 * talks to the backend while it is being constructed, so the bundle and the sign-in must be ready
 * before that.
 */
#include "app/platform/AppUpdater.h"

#include "core/stack/Stack.h"
#include "app/platform/AppBundle.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::TempHome;
using Credential = AppUpdater::Credential;

// A self-update framework that records what the app asked of it.
class FakeBackend final : public SelfUpdateBackend {
public:
    // One list for all three methods, so a test can check their order against each other; the
    // credentials' values are kept separately below.
    std::vector<std::string> calls;
    std::vector<std::optional<Credential>> credentials;
    // Kept from start() so that a test can play the framework's part and call back into the app.
    Answers answers;

    void start(const std::string& feed, const std::string& key, Answers given) override {
        calls.push_back("start " + feed + " " + key);
        answers = std::move(given);
    }
    void setCredential(const std::optional<Credential>& credential) override {
        calls.push_back("credential");
        credentials.push_back(credential);
    }
    void checkForUpdates() override { calls.push_back("check"); }
};

// Only the feed and the key matter here; the other answers are empty.
class Bundle final : public AppBundle {
public:
    std::string feed, key;
    std::optional<std::filesystem::path> releaseDocument() const override { return {}; }
    std::filesystem::path hostdPath() const override { return {}; }
    std::optional<std::string> supportEmail() const override { return {}; }
    std::string updateFeed() const override { return feed; }
    std::string updateKey() const override { return key; }
};

// TempHome writes to paths inside the home, so the full path is made relative first. The auth text
// is the one expected after "Basic " in the credential.
void signIn(const TempHome& home) {
    home.write(std::filesystem::relative(home.paths().dockerConfig() / "config.json", home.path()),
               R"({"auths":{")" + Stack::registry() + R"(":{"auth":"cGF0OnRva2Vu"}}})", 0600);
}

TEST(AppUpdaterTest, SelfUpdateRunsOnlyWithAFrameworkAFeedAndAKey) {
    struct Case {
        const char* feed;
        const char* key;
        bool backend;
        bool configured;
    };
    const Case cases[] = {
        {"https://updates.vesk.invalid/appcast.xml", "pk", true, true},
        {"https://updates.vesk.invalid/appcast.xml", "", true, false},
        {"", "pk", true, false},
        {"", "", true, false},
        {"https://updates.vesk.invalid/appcast.xml", "pk", false, false},
    };
    for (const Case& c : cases) {
        TempHome home;
        signIn(home);
        Bundle bundle;
        bundle.feed = c.feed;
        bundle.key = c.key;
        auto backend = std::make_shared<FakeBackend>();
        BackendAppUpdater updater(home.paths(), bundle, c.backend ? backend : nullptr);
        EXPECT_EQ(updater.configured(), c.configured) << c.feed << " / " << c.key;
        // Both calls are made in the unconfigured cases too, to show that they then ask nothing of
        // the framework.
        updater.refreshCredential();
        updater.checkNow();
        if (!c.configured) {
            EXPECT_TRUE(backend->calls.empty());
            continue;
        }
        // The credential is there before the first feed request.
        EXPECT_EQ(backend->calls,
                  (std::vector<std::string>{
                      "credential", std::string("start ") + c.feed + " " + c.key, "credential",
                      "credential", "check"}));
    }
}

TEST(AppUpdaterTest, TheRegistrySignInGoesWithItsHostAndGoesAwayAfterSignOut) {
    TempHome home;
    signIn(home);
    Bundle bundle;
    bundle.feed = "https://updates.vesk.invalid/appcast.xml";
    bundle.key = "pk";
    auto backend = std::make_shared<FakeBackend>();
    BackendAppUpdater updater(home.paths(), bundle, backend);
    const Credential signedIn{Stack::registry(), "Basic cGF0OnRva2Vu"};
    // No refresh has been asked for yet, so this credential comes from the constructor alone.
    EXPECT_EQ(backend->credentials.back(), signedIn);

    std::filesystem::remove(home.paths().dockerConfig() / "config.json");
    // The sign-in is read again here. With the file gone, the framework is told that there is no
    // credential, so it does not keep the old one.
    updater.refreshCredential();
    EXPECT_EQ(backend->credentials.back(), std::nullopt);

    // It rides only on https requests to the registry's own host.
    const std::string host = Stack::registry();
    EXPECT_TRUE(signedIn.appliesTo("https://" + host + "/v2/vesk/app/manifests/latest"));
    // Each address fails in its own way: plain http, a longer host name that merely begins with
    // the registry's, another host, and text that is no address.
    for (const std::string& other :
         {"http://" + host + "/feed", "https://" + host + ".evil.example/feed",
          std::string("https://updates.vesk.invalid/appcast.xml"), std::string("not an address")}) {
        EXPECT_FALSE(signedIn.appliesTo(other)) << other;
    }
}

TEST(AppUpdaterTest, ARelaunchAnnouncedByTheFrameworkIsRemembered) {
    TempHome home;
    Bundle bundle;
    bundle.feed = "https://updates.vesk.invalid/appcast.xml";
    bundle.key = "pk";
    auto backend = std::make_shared<FakeBackend>();
    BackendAppUpdater updater(home.paths(), bundle, backend);
    EXPECT_TRUE(backend->answers.gentleReminders);
    // The flag is static and shared by all updaters, so this check relies on no earlier test
    // having left it set.
    EXPECT_FALSE(AppUpdater::relaunching);
    backend->answers.willRelaunch();
    EXPECT_TRUE(AppUpdater::relaunching);
    AppUpdater::relaunching = false; // the flag outlives this test's updater
}

} // namespace
} // namespace vesk

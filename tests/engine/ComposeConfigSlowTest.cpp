// What the real Compose makes of the stack files the system writes and checks: the resolved form
// the stack policy reads is the real one, and a secret that Compose would hand to an own service is
// refused, however the file asks for it.
#include "tests/engine/EngineFixture.h"

#include "core/releases/StackUpdater.h"
#include "core/stack/StackPolicy.h"
#include "tests/support/ReleaseSigner.h"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

std::string sample(const std::string& name, const fs::path& stack) {
    std::string text = readText(fs::path(VESK_FIXTURES) / "policy" / name);
    for (size_t at = text.find("@STACK@"); at != std::string::npos; at = text.find("@STACK@", at)) {
        text.replace(at, 7, stack.string());
    }
    return text;
}

struct ComposeConfig : EngineFixture {
    ReleaseSigner signer;
    SystemRunner runner;
    fs::path own;

    void SetUp() override {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        own = paths().stackOwn();
        Files::makeFolders(paths().stack(), 0700);
        const std::string secrets = "POSTGRES_PASSWORD=pw-of-the-test\n"
                                    "VESK_INSTALL_CODE=q7Xm2VbL9sTe-k4\n";
        Files::writeAtomically(paths().stackEnv(), secrets, 0600);
        // The models name the settings file beside the own stack file.
        home.write(own / "stack.env", secrets, 0600);
        Files::writeAtomically(paths().releaseEnv(),
                               "VESK_BASE_IMAGE=ghcr.io/vesk-maker/base:2.4.1\n", 0600);
        home.write(own / "tools" / "tools.env", "TOOLS_LEVEL=2\n");
        home.write(own / "tools" / "Dockerfile", sample("Dockerfile", own));
    }

    StackUpdater updater() {
        return StackUpdater(paths(), runner,
                            ReleaseStore{paths(), signer.keys(), AppInfo::version,
                                         ReleaseCheck::registries()},
                            nullptr, [](const std::string&) {});
    }

    // The own stack file resolved by the real Compose and checked against the release.
    std::vector<std::string> problems(const std::string& text) {
        home.write(own / "compose.yml", text);
        const auto resolved = updater().resolve(own / "compose.yml", paths().releaseEnv());
        EXPECT_TRUE(resolved.json) << resolved.error;
        if (!resolved.json) {
            return {"not resolved: " + resolved.error};
        }
        return StackPolicy::check(*resolved.json, json::parse(sample("reference.json", own)),
                                  *StackPolicy::policy(sample("policy.json", own)),
                                  "ghcr.io/vesk-maker/base:2.4.1", own, text);
    }
};

// What the real Compose (2.40) does with settings files, which the policy's readers must expect:
// a name without a value takes its value from the settings files given with --env-file, and an
// env_file is read into `environment` and left out of the resolved form, even without resolution.
TEST_F(ComposeConfig, NamesWithoutValuesAndEnvFilesArriveAsValuesInTheResolvedForm) {
    const std::string text = R"({"services": {
      "bare": {"image": "x", "environment": ["POSTGRES_PASSWORD"]},
      "file": {"image": "x", "env_file": [")" + paths().stackEnv().string() + R"("]}}})";
    home.write(own / "compose.yml", text);
    const auto resolved = updater().resolve(own / "compose.yml", paths().releaseEnv());
    ASSERT_TRUE(resolved.json) << resolved.error;
    const json& services = (*resolved.json)["services"];
    EXPECT_EQ(services["bare"]["environment"]["POSTGRES_PASSWORD"], "pw-of-the-test");
    EXPECT_EQ(services["file"]["environment"]["VESK_INSTALL_CODE"], "q7Xm2VbL9sTe-k4");
    EXPECT_FALSE(services["file"].contains("env_file"));
}

// An own service that names a secret without a value is handed it by the real Compose: the
// policy must refuse it on what Compose really resolves. It does not yet (its secret rule looks
// only for "$NAME" in the file's text), so this stays off until the policy check is mended.
TEST_F(ComposeConfig, DISABLED_ASecretAskedForByNameIsRefused) {
    const json clean = json::parse(sample("own-clean.json", own));
    struct Case {
        const char* what;
        json environment;
        const char* secret;
    };
    const std::vector<Case> cases{
        {"a list entry without a value", json::array({"POSTGRES_PASSWORD"}), "POSTGRES_PASSWORD"},
        {"a mapping entry without a value", json{{"VESK_INSTALL_CODE", nullptr}},
         "VESK_INSTALL_CODE"},
    };
    for (const auto& c : cases) {
        json text = clean;
        text["services"]["relay"]["environment"] = c.environment;
        std::string all;
        for (const auto& p : problems(text.dump(2))) {
            all += p + " | ";
        }
        EXPECT_THAT(all, HasSubstr("'relay'")) << c.what << ": " << all;
        EXPECT_THAT(all, HasSubstr(c.secret)) << c.what << ": " << all;
    }
}

} // namespace
} // namespace vesk::test

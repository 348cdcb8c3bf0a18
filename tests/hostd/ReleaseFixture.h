#pragma once

#include "core/foundation/BuildSettings.h"
#include "core/releases/ReleaseStore.h"
#include "tests/hostd/HostdProgram.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/StandInMac.h"

#include <gtest/gtest.h>

namespace vesk::test {

// A home with the stand-in Mac and a release store that the built program trusts: a test build
// trusts the tests' release key.
struct ReleaseFixture : ::testing::Test {
    TempHome home;
    StandInMac mac{home};
    ReleaseSigner signer;
    ReleaseStore store{home.paths(), signer.keys(), AppInfo::version, ReleaseCheck::registries()};

    void SetUp() override {
        if (!BuildSettings::testBuild) {
            GTEST_SKIP() << "only a test build trusts the tests' release key";
        }
    }

    // A base release whose stack runs the four services the system expects, each with a health
    // check; or, `withoutWorker`, one that runs the one-shot code-init in the worker's place.
    static nlohmann::json release(std::int64_t version, const std::string& level,
                                  bool withoutWorker = false) {
        nlohmann::json payload = ReleasePayload::base(version);
        payload["level"] = level;
        const auto image = [&](const char* key) {
            return payload["images"][key].get<std::string>();
        };
        std::string compose = "services:\n";
        for (const auto& [service, key] : std::vector<std::pair<std::string, std::string>>{
                 {"core", "base"}, {"keyproxy", "base"}, {"postgres", "postgres"}}) {
            compose += "  " + service + ":\n    image: " + image(key.c_str()) +
                       "\n    restart: unless-stopped\n    healthcheck:\n      test: [\"CMD\", "
                       "\"true\"]\n";
        }
        compose += withoutWorker
                       ? "  code-init:\n    image: " + image("code") + "\n    restart: \"no\"\n"
                       : "  worker:\n    image: " + image("code") +
                             "\n    restart: unless-stopped\n    healthcheck:\n      test: "
                             "[\"CMD\", \"true\"]\n";
        payload["compose"] = compose;
        ReleasePayload::reseal(payload);
        return payload;
    }

    std::string document(const nlohmann::json& payload) const { return signer.document(payload); }
    void makeCurrent(const nlohmann::json& payload) const { store.makeCurrent(document(payload)); }

    // The stack of this release up and healthy on a running machine, the call log empty.
    void running(const nlohmann::json& payload) {
        mac.makeMachine();
        mac.writeStack(payload["compose"].get<std::string>());
        mac.startStack();
        mac.clearCalls();
    }
};

// The output of a run split into its log lines' messages (first) and its result lines (after the
// last log line); a log line after a result line fails the test.
struct Printed {
    std::vector<std::string> logged;
    std::vector<std::string> results;
};

inline Printed printedLines(const std::string& output) {
    static const std::regex logLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ .*)");
    Printed printed;
    for (const auto& line : linesOf(output)) {
        if (std::regex_match(line, logLine)) {
            EXPECT_TRUE(printed.results.empty()) << "a log line after the result: " << line;
            printed.logged.push_back(logMessage(line));
        } else {
            printed.results.push_back(line);
        }
    }
    EXPECT_TRUE(output.empty() || output.back() == '\n');
    return printed;
}

} // namespace vesk::test

#pragma once

#include "core/foundation/Files.h"
#include "core/foundation/ProcessRunner.h"
#include "core/stack/Stack.h"
#include "tests/support/RealEngine.h"
#include "tests/support/TempHome.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace vesk::test {

// A home whose Linux machine is a real engine (tests/support/RealEngine), not yet started. Where
// no engine can run here the test fails saying why; outside CI (CI unset) it is skipped instead,
// so that a developer without root still runs the rest.
// How long one vesk-hostd command may take on the real engine: a wipe or a bring-back starts and
// stops engines and containers, which a busy machine makes slow.
inline constexpr double engineCommandTimeout = 900;

struct EngineFixture : ::testing::Test {
    TempHome home;
    std::unique_ptr<RealEngine> engine;

    void SetUp() override {
        if (const auto why = RealEngine::unavailable()) {
            if (std::getenv("CI") == nullptr) {
                GTEST_SKIP() << "no real engine here: " << *why;
            }
            FAIL() << "The real engine cannot run here: " << *why;
        }
        engine = std::make_unique<RealEngine>(home);
    }

    Paths paths() const { return home.paths(); }

    CommandResult run(const Command& command) const { return SystemRunner::runBlocking(command); }

    // The stack's database service on the test PostgreSQL image, published as the public image
    // the releases name, with its password and user from stack.env.
    static constexpr const char* stackEnv =
        "POSTGRES_USER=vesk\nPOSTGRES_DB=vesk\nPOSTGRES_PASSWORD=secret-of-the-test\n";

    // A stack in Compose's JSON form (as the stack choice writes it) with a database and a core
    // service on the test images, pulled by digest from the local registry.
    std::string databaseStack() {
        const std::string postgres = engine->publish("postgres", "pgvector/pgvector:pg15");
        const std::string core = engine->publish("service", "ghcr.io/vesk-maker/core:2.4.1");
        return R"({
  "name": "vesk",
  "services": {
    "postgres": {"image": ")" + postgres + R"(", "restart": "unless-stopped",
                 "env_file": [")" + paths().stackEnv().string() + R"("],
                 "healthcheck": {"test": ["CMD-SHELL", "pg_isready -U vesk -d vesk"],
                                 "interval": "1s", "retries": 60},
                 "volumes": [{"type": "volume", "source": "pgdata",
                              "target": "/var/lib/postgresql/data"}]},
    "core": {"image": ")" + core + R"(", "restart": "unless-stopped",
             "depends_on": {"postgres": {"condition": "service_healthy"}},
             "volumes": [{"type": "volume", "source": "data", "target": "/var/lib/vesk"}]}
  },
  "volumes": {"pgdata": {"name": "vesk_pgdata"}, "data": {"name": "vesk_data"}}
})";
    }

    void writeStack(const std::string& compose, const std::string& env = stackEnv) const {
        Files::makeFolders(paths().stack(), 0700);
        Files::writeAtomically(paths().stackFile(), compose, 0600);
        Files::writeAtomically(paths().stackEnv(), env, 0600);
    }

    // compose up on the stack's files, then a wait until every service is healthy (the limit only
    // a guard against a hang, long enough for a machine under full load).
    void startStack() const {
        const CommandResult up = run(Stack(paths()).up());
        ASSERT_TRUE(up.ok()) << up.error << up.output;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < until) {
            const auto look = engine->docker({"compose", "-f", paths().stackFile().string(), "ps",
                                              "--format", "{{.Service}} {{.Health}}"});
            if (look.ok() && look.output.find("starting") == std::string::npos &&
                look.output.find("unhealthy") == std::string::npos && !look.output.empty()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        FAIL() << "the stack did not become healthy";
    }

    // psql in the postgres service; its output without the row count.
    std::string psql(const std::string& sql) const {
        const CommandResult result = run(Stack(paths()).compose(
            {"exec", "-T", "postgres", "psql", "-U", "vesk", "-d", "vesk", "-tA",
             "-v", "ON_ERROR_STOP=1", "-c", sql},
            std::nullopt, 60));
        EXPECT_TRUE(result.ok()) << sql << ": " << result.error;
        return result.output;
    }
};

} // namespace vesk::test

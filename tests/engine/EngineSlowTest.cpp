// The real engine itself: the stand-in colima starts and stops it, the system's tools reach it at
// the Linux machine's socket, and everything it runs ends with it.
#include "tests/engine/EngineFixture.h"

#include "core/foundation/ProcessRunner.h"
#include "core/host/Machine.h"
#include "core/stack/Stack.h"

#include <fstream>

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using Engine = EngineFixture;

CommandResult colima(const Paths& paths, const std::vector<std::string>& arguments) {
    return SystemRunner::runBlocking(
        Command(paths.tool("colima"), arguments, paths.toolEnvironment(), 120));
}

TEST_F(Engine, ColimaStartsAndStopsTheEngineAtTheMachinesSocket) {
    const Paths paths = home.paths();
    EXPECT_NE(colima(paths, {"status", "--json", "--profile", "vesk"}).status, 0);
    EXPECT_FALSE(engine->docker({"info"}).ok());

    ASSERT_TRUE(colima(paths, {"start", "--profile", "vesk", "--activate=false"}).ok())
        << engine->log();
    const auto info = engine->docker({"info", "--format", "{{.ServerVersion}}"});
    ASSERT_TRUE(info.ok()) << info.error;
    EXPECT_FALSE(info.output.empty());
    EXPECT_TRUE(colima(paths, {"status", "--json", "--profile", "vesk"}).ok());
    // The Compose plugin is the pinned v2 one, found through the system's own config folder.
    const auto compose = engine->docker({"compose", "version", "--short"});
    EXPECT_TRUE(compose.ok()) << compose.error;
    EXPECT_EQ(compose.output.rfind("2.", 0), 0u) << compose.output;

    // A running container goes with the engine; a new start finds it stopped, not lost.
    engine->load("base");
    engine->mustDocker(
        {"run", "-d", "--init", "--name", "sleeper", "vesk-test/base:1", "sleep", "600"});
    ASSERT_TRUE(colima(paths, {"stop", "--profile", "vesk"}).ok());
    EXPECT_FALSE(engine->docker({"info"}).ok());
    EXPECT_FALSE(std::filesystem::exists(paths.dockerSocket()));
    ASSERT_TRUE(colima(paths, {"start", "--profile", "vesk"}).ok()) << engine->log();
    EXPECT_EQ(engine->mustDocker({"inspect", "--format", "{{.State.Status}}", "sleeper"}),
              "exited\n");

    ASSERT_TRUE(colima(paths, {"delete", "--force", "--data", "--profile", "vesk"}).ok());
    ASSERT_TRUE(colima(paths, {"start", "--profile", "vesk"}).ok()) << engine->log();
    EXPECT_FALSE(engine->docker({"inspect", "sleeper"}).ok());
}

// Images pinned by digest come from the local registry, under the maker's registry host and the
// public one, as release documents name them.
TEST_F(Engine, PullsImagesByDigestFromTheLocalRegistry) {
    engine->start();
    const std::string core = engine->publish("service", "ghcr.io/vesk-maker/core:2");
    const std::string postgres = engine->publish("postgres", "pgvector/pgvector:pg15");
    EXPECT_THAT(core, ::testing::MatchesRegex("ghcr.io/vesk-maker/core:2@sha256:[0-9a-f]{64}"));
    for (const auto& reference : {core, postgres}) {
        const auto pulled = engine->docker({"pull", reference});
        EXPECT_TRUE(pulled.ok()) << reference << ": " << pulled.error;
    }
    // An image the registry does not hold is refused, as a real registry refuses it.
    const auto missing = engine->docker(
        {"pull", "ghcr.io/vesk-maker/none@sha256:" + std::string(64, '0')});
    EXPECT_FALSE(missing.ok());
}

} // namespace
} // namespace vesk::test

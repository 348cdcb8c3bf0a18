// Keeping or removing an earlier install's data, and the support report, from the model against
// the stand-in Mac with a real PostgreSQL behind the postgres service.
#include "app/model/AppModel.h"
#include "core/foundation/Base64.h"
#include "core/supervision/KnownSecrets.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace leftover_stand_in_slow_test {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// An earlier install's stack: its database and the volumes it leaves behind.
const std::string stackFile = R"(services:
  postgres:
    image: postgres:16.4
    restart: unless-stopped
    volumes: ["pgdata:/var/lib/postgresql/data"]
  core:
    image: ghcr.io/vesk-maker/core:2.4.1
    restart: unless-stopped
    volumes: ["code:/code", "data:/data"]
volumes:
  pgdata:
  code:
  data:
)";

const std::string password = "9f86d081884c7d659a2feaa0c55ad015";
const std::string installCode = "ic_7Hq2Lw9Zx4Rt6Yp1";
const char* const freshFailedWords =
    "The earlier Vesk could not be removed. Press Start fresh again, or Send this to support.";

class LeftoverStandIn : public ::testing::Test {
protected:
    test::ModelWorld world;
    test::StandInMac mac{world.home};
    const test::PostgresServer& server = test::PostgresServer::shared();
    AppModel* model = nullptr;
    int setupRuns = 0;
    const Leftover::Found found = Leftover::Found::volumes({"vesk_code", "vesk_pgdata"});

    void SetUp() override {
        mac.makeMachine();
        mac.useDatabase(server);
        mac.writeStack(stackFile, "POSTGRES_PASSWORD=" + password +
                                      "\nVESK_INSTALL_CODE=" + installCode + "\n");
        mac.startStack();
        server.execute("vesk", "create table chats (id int primary key, said text);"
                               "insert into chats values (1, 'hello');");
        // A volume the stack file does not name, as a bring-back leaves one.
        mac.volume("vesk_keys");
        world.runner = std::make_shared<SystemRunner>();
    }
    void TearDown() override { server.execute("postgres", "alter role vesk with password null"); }

    // The model that found the earlier data; the setup run it starts is counted at its check
    // step, which then stops it.
    AppModel& make() {
        model = &world.make();
        AppModelAccess access(*model);
        access.leftover(found);
        access.standIn(SetupStep::check, [this]() -> QCoro::Task<> {
            ++setupRuns;
            co_return;
        });
        return *model;
    }

    void expectNoPasswordInTheLogs() {
        for (const test::Call& call : mac.calls()) {
            EXPECT_THAT(call.line(), Not(HasSubstr(password)));
            for (const auto& [name, value] : call.environment) {
                EXPECT_THAT(value, Not(HasSubstr(password))) << name;
            }
        }
        for (const std::string& line : world.appLog()) {
            EXPECT_THAT(line, Not(HasSubstr(password)));
        }
    }
};

TEST_F(LeftoverStandIn, KeepingGivesTheEarlierDatabaseThisPasswordAndCarriesOn) {
    const std::string hash = "select coalesce(rolpassword, '') from pg_authid where rolname = 'vesk'";
    const std::string before = server.query("postgres", hash);
    AppModel& model = make();
    test::finish(model, model.keepLeftover());

    EXPECT_NE(server.query("postgres", hash), before);
    EXPECT_THAT(server.query("postgres", hash), StartsWith("SCRAM-SHA-256$"));
    EXPECT_EQ(server.rows("vesk", "public.chats"), std::vector<std::string>{"1|hello"});
    expectNoPasswordInTheLogs();
    EXPECT_EQ(DesiredState::load(world.paths()).startedStack, true);
    EXPECT_FALSE(model.leftover().has_value());
    EXPECT_FALSE(model.leftoverProblem().has_value());
    EXPECT_EQ(model.steps().at(SetupStep::stack), StepState::waiting());
    EXPECT_EQ(setupRuns, 1);
    EXPECT_FALSE(model.settingUp());
    EXPECT_THAT(world.appLog(),
                Contains("Keep my Vesk: the earlier database now takes this install's password"));
}

TEST_F(LeftoverStandIn, StartingFresh) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        // "saved", "not saved" or "" for no backup line.
        std::string backup;
        bool removed;
    };
    const Case cases[] = {
        {"the database answers", {}, "saved", true},
        {"the backup fails", {Fault::fails("pg_dump", 1, "pg_dump: error: no room")}, "not saved",
         true},
        {"the database does not start",
         {Fault::fails("up --detach postgres", 1, "no such image")},
         "",
         true},
        {"the database image cannot be downloaded",
         {Fault::fails("pull --quiet postgres", 1, "no network")},
         "saved",
         true},
        {"a volume cannot be removed",
         {Fault::fails("volume rm", 1, "volume is in use").every()},
         "saved",
         false},
        {"the second listing fails",
         {Fault::fails("volume ls", 1, "Cannot connect to the Docker daemon", 2)},
         "saved",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mac.clearFaults();
        mac.startStack();
        mac.volume("vesk_keys");
        fs::remove_all(world.paths().backups());
        fs::remove(world.paths().stateFile());
        fs::remove(world.paths().appLog());
        setupRuns = 0;
        for (const Fault& fault : c.faults) {
            mac.fault(fault);
        }
        AppModel& model = make();
        auto task = model.startFresh();
        test::settle(model);
        if (!task.isReady()) {
            // The database never answered: 24 checks on the model's clock.
            world.clock->advance(120);
        }
        test::finish(model, std::move(task));

        std::vector<std::string> backupLines;
        for (const std::string& line : world.appLog()) {
            if (line.starts_with("Start fresh: ")) {
                backupLines.push_back(line);
            }
        }
        if (c.backup == "saved") {
            std::vector<fs::path> saved;
            for (const auto& entry : fs::directory_iterator(world.paths().backups())) {
                saved.push_back(entry.path());
            }
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_TRUE(saved[0].filename().string().ends_with("-before-start-fresh.dump"));
            EXPECT_THAT(backupLines, ElementsAre("Start fresh: the earlier database is saved at " +
                                                 saved[0].string()));
        } else if (c.backup == "not saved") {
            ASSERT_EQ(backupLines.size(), 1u);
            EXPECT_THAT(backupLines[0],
                        StartsWith("Start fresh: the earlier database could not be saved ("));
            EXPECT_THAT(backupLines[0], HasSubstr("no room"));
            EXPECT_TRUE(backupLines[0].ends_with(")"));
        } else {
            EXPECT_THAT(backupLines, IsEmpty());
        }
        // The removal ran in every case.
        EXPECT_THAT(world.appLog(), Contains(StartsWith("Removing the earlier Vesk: docker")));
        if (c.removed) {
            EXPECT_THAT(mac.volumes(), Not(Contains(StartsWith("vesk_"))));
            EXPECT_EQ(DesiredState::load(world.paths()).startedStack, true);
            EXPECT_FALSE(model.leftover().has_value());
            EXPECT_FALSE(model.leftoverProblem().has_value());
            EXPECT_EQ(model.steps().at(SetupStep::stack), StepState::waiting());
            EXPECT_EQ(setupRuns, 1);
        } else {
            EXPECT_EQ(model.leftoverProblem(), freshFailedWords);
            EXPECT_EQ(model.steps().at(SetupStep::stack), StepState::failed(freshFailedWords));
            EXPECT_EQ(model.leftover(), found);
            EXPECT_FALSE(DesiredState::load(world.paths()).startedStack.has_value());
            EXPECT_EQ(setupRuns, 0);
        }
        EXPECT_FALSE(model.settingUp());
    }
}

TEST_F(LeftoverStandIn, TheSupportReportCarriesNoSecretTheSystemKnowsOrLogs) {
    const std::string firstRunCode = "Zq4Wm8Kd2Rn6Tv9Bx3Hc";
    const std::string registryToken = "ghp_Xk2Lm9Qw4Rt7Yp1Zs6Vb8Nc3Df5Gh0Jk";
    const std::string claudeKey = "sk-ant-api03-" + std::string(40, 'a') + "Bc9_xYz";
    const std::string openAIKey = "sk-proj-" + std::string(30, 'Q') + "w7E";
    world.home.write(fs::relative(world.paths().dockerConfig() / "config.json", world.home.path()),
                     R"({"auths":{"ghcr.io":{"auth":")" +
                         Base64::encode("vesk-maker:" + registryToken) + "\"}}}",
                     0600);
    const std::vector<std::string> lines{
        "Keep my Vesk: psql -c \"alter role vesk with password '" + password + "'\"",
        "VESK_INSTALL_CODE=" + installCode,
        "Opened http://127.0.0.1:8420/setup?code=" + firstRunCode + "&next=%2F",
        "first-run code " + firstRunCode,
        "docker login ghcr.io --password " + registryToken,
        "ANTHROPIC_API_KEY=" + claudeKey,
        "{\"openai_api_key\": \"" + openAIKey + "\"}",
    };
    std::string planted;
    for (const std::string& line : lines) {
        planted += "2025-01-31T09:15:00Z " + line + "\n";
    }
    world.home.write(fs::relative(world.paths().appLog(), world.home.path()), planted);
    world.home.write(fs::relative(world.paths().daemonLog(), world.home.path()), planted);
    mac.addLogs("core", lines);
    mac.addLogs("postgres", {"FATAL: password authentication failed; tried " + password});
    mac.fault(Fault::answers("cat /data/first-run-code", firstRunCode + "\n").every());
    // The machine's status fails: its section is there all the same.
    mac.fault(Fault::fails("status --json", 1, "colima is not running").every());

    AppModel& model = world.make();
    test::finish(model, model.sendToSupport());

    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(world.paths().logs())) {
        if (entry.path().filename().string().starts_with("Vesk support report ")) {
            reports.push_back(entry.path());
        }
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(test::modeOf(reports[0]), 0600u);
    const std::string report = test::readText(reports[0]);
    EXPECT_THAT(report, HasSubstr("\n== The Linux machine\n"));
    EXPECT_THAT(report, HasSubstr("colima is not running"));
    EXPECT_THAT(report, HasSubstr("\n== Vesk's containers\n"));
    EXPECT_THAT(report, HasSubstr("\n== Vesk's containers' logs, the last 150 lines of each\n"));
    EXPECT_THAT(report, HasSubstr("password authentication failed"));
    // The first-run code is known only from the running stack, and is taken out as known.
    EXPECT_THAT(report, HasSubstr("first-run code [removed]"));
    for (const std::string& secret : {password, installCode, firstRunCode, registryToken}) {
        for (std::size_t at = 0; at + KnownSecrets::piece <= secret.size(); ++at) {
            EXPECT_THAT(report, Not(HasSubstr(secret.substr(at, KnownSecrets::piece))))
                << "a piece of " << secret.substr(0, 4);
        }
    }
    for (const std::string& key : {claudeKey, openAIKey}) {
        EXPECT_THAT(report, Not(HasSubstr(key.substr(8))));
    }
}

} // namespace
} // namespace leftover_stand_in_slow_test
} // namespace vesk

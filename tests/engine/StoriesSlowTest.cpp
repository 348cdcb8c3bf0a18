// The system's main stories on the real engine: what `vesk-hostd status` sees, and a backup and
// restore of a real database (through `vesk-hostd restore`).
#include "tests/engine/EngineFixture.h"

#include "core/foundation/Json.h"
#include "core/releases/StackUpdater.h"
#include "tests/hostd/HostdProgram.h"
#include "tests/support/ReleaseSigner.h"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Stories : EngineFixture {
    ReleaseSigner signer;
    std::vector<std::string> logged;
    SystemRunner runner;

    StackUpdater updater() {
        return StackUpdater(paths(), runner,
                            ReleaseStore{paths(), signer.keys(), AppInfo::version,
                                         ReleaseCheck::registries()},
                            nullptr, [this](const std::string& line) { logged.push_back(line); });
    }
};

TEST_F(Stories, StatusSeesTheMachineTheEngineAndEachServicesHealth) {
    auto printed = [&] {
        const auto run = runHostd(home, {"status"}, {}, engineCommandTimeout);
        EXPECT_EQ(run.status, 0) << run.error;
        return parseJson(run.output).value_or(nlohmann::json::object());
    };
    auto json = printed();
    EXPECT_EQ(json["machineRunning"], false);
    EXPECT_EQ(json["dockerReachable"], false);

    engine->start();
    writeStack(databaseStack());
    startStack();
    json = printed();
    EXPECT_EQ(json["machineRunning"], true);
    EXPECT_EQ(json["dockerReachable"], true);
    std::vector<std::string> seen;
    for (const auto& service : json["services"]) {
        seen.push_back(service.value("service", "") + " " + service.value("state", "") + " " +
                       service.value("health", ""));
    }
    EXPECT_THAT(seen, ElementsAre("core running healthy", "postgres running healthy"));

    engine->mustDocker({"stop", "vesk-core-1"});
    json = printed();
    ASSERT_EQ(json["services"].size(), 2u);
    EXPECT_EQ(json["services"][0]["state"], "exited");
}

TEST_F(Stories, ABackupOfTheRealDatabaseComesBackAndADamagedOneChangesNothing) {
    engine->start();
    writeStack(databaseStack());
    startStack();
    psql("create table people (id int primary key, name text);"
         "insert into people values (1, 'Ann'), (2, 'Jörg'), (3, 'Zoë');");
    const std::string seeded = psql("select * from people order by id");
    ASSERT_EQ(seeded, "1|Ann\n2|Jörg\n3|Zoë\n");

    const auto made = updater().backup("by-hand");
    ASSERT_TRUE(made.location) << made.problem;
    EXPECT_THAT(readText(*made.location), StartsWith("PGDMP"));

    // What a newer release's migration would add goes with the restore, through vesk-hostd.
    psql("delete from people where id = 2; insert into people values (4, 'Late');"
         "create table later (id int); create sequence later_numbers;");
    const auto restored = runHostd(home, {"restore", made.location->string()}, {}, engineCommandTimeout);
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_THAT(restored.output, HasSubstr("Put back " + made.location->filename().string() +
                                           "; Vesk starts again on it."));
    startStack();
    EXPECT_EQ(psql("select * from people order by id"), seeded);
    EXPECT_EQ(psql("select count(*) from pg_class where relname in ('later', 'later_numbers')"),
              "0\n");
    const std::string databases = "select datname from pg_database where not datistemplate order by 1";
    EXPECT_EQ(psql(databases), "postgres\nvesk\n");

    // A damaged dump is refused by pg_restore; the database stays as it was.
    psql("insert into people values (5, 'Kept');");
    const std::string before = psql("select * from people order by id");
    std::string bytes = readText(*made.location);
    bytes.resize(bytes.size() / 2);
    const fs::path damaged = home.write("damaged.dump", bytes, 0600);
    const auto refused = updater().restore(damaged);
    EXPECT_FALSE(refused.restored);
    EXPECT_THAT(refused.sentence, HasSubstr("pg_restore"));
    startStack();
    EXPECT_EQ(psql("select * from people order by id"), before);
    EXPECT_EQ(psql(databases), "postgres\nvesk\n");
}

} // namespace
} // namespace vesk::test

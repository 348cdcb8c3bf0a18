// Backups and restore end to end on the stand-in Mac, with a real PostgreSQL behind the postgres
// service: what comes back, what a damaged dump leaves, and what a failed command or a kill at
// each step leaves behind.

#include "core/releases/StackUpdater.h"

#include "core/foundation/Files.h"
#include "core/foundation/Json.h"
#include "core/foundation/Text.h"
#include "tests/support/CrashHelper.h"
#include "tests/support/FakeClock.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>

#include "tests/support/StandInMac.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The stack in use, as the stack choice writes it: Compose's JSON form.
const std::string databaseStack = R"({
  "name": "vesk",
  "services": {
    "postgres": {"image": "postgres:16.4", "restart": "unless-stopped",
                 "volumes": [{"type": "volume", "source": "pgdata",
                              "target": "/var/lib/postgresql/data"}]},
    "core": {"image": "ghcr.io/vesk-maker/core:2.4.1", "restart": "unless-stopped",
             "volumes": [{"type": "volume", "source": "data", "target": "/data"}]},
    "worker": {"image": "ghcr.io/vesk-maker/base:2.4.1", "restart": "unless-stopped"}
  },
  "volumes": {"pgdata": {"name": "vesk_pgdata"}, "data": {"name": "vesk_data"}}
})";

// A stack without a database: its relay keeps its data in a volume of its own.
const std::string volumeStack = R"({
  "name": "vesk",
  "services": {
    "core": {"image": "ghcr.io/vesk-maker/core:2.4.1", "restart": "unless-stopped",
             "volumes": [{"type": "volume", "source": "data", "target": "/data"}]},
    "relay": {"image": "caddy:2.8", "restart": "unless-stopped",
              "volumes": [{"type": "volume", "source": "relay", "target": "/srv"}]}
  },
  "volumes": {"data": {"name": "vesk_data"}, "relay": {"name": "vesk_relay"}}
})";

const char* const older = "20250101-000000-2.1.1.dump";
const char* const old = "20250102-000000-2.1.2.dump";

using Tables = std::map<std::string, std::vector<std::string>>;

const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// A home with the stand-in Mac, its stack running, two good backups from before, and an updater.
struct Stand {
    test::TempHome home;
    test::StandInMac mac{home};
    const test::PostgresServer& server = test::PostgresServer::shared();
    test::FakeClock clock{1738314900};
    SystemRunner runner;
    std::vector<std::string> logged;

    explicit Stand(const std::string& compose = databaseStack) {
        mac.makeMachine();
        mac.useDatabase(server);
        mac.writeStack(compose, "VESK_PORT=8420\n");
        mac.startStack();
        server.execute("vesk", "create table people (id int primary key, name text);"
                               "insert into people values (1, 'Ann'), (2, 'Jörg'), (3, 'Zoë');"
                               "create table chats (id serial primary key, person int references "
                               "people(id), said text);"
                               "insert into chats (person, said) values (1, 'hello'), (2, 'hi');");
        for (const char* name : {older, old}) {
            home.write(paths().backups() / name, std::string("PGDMP ") + name, 0600);
        }
        // The release in use names the base image of the throw-away copy containers.
        home.write(paths().support() / "releases" / "current.json",
                   signer().document(test::ReleasePayload::guarded()));
    }

    Paths paths() const { return home.paths(); }
    StackUpdater updater(ProcessRunner& with) {
        return StackUpdater(paths(), with,
                            ReleaseStore{paths(), signer().keys(), AppInfo::version,
                                         ReleaseCheck::registries()},
                            nullptr, [this](const std::string& line) { logged.push_back(line); },
                            clock);
    }
    StackUpdater updater() { return updater(runner); }

    Tables tables() const {
        Tables all;
        for (const auto& table : server.tables("vesk")) {
            all[table] = server.rows("vesk", table);
        }
        return all;
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(paths().backups())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    bool running(const std::string& service) const {
        const auto container = mac.serviceContainer(service);
        return container && container->state == "running";
    }
    std::string lastCall() const { return mac.callLines().back(); }
};

// --- A database backup and its restore ---

TEST(DatabaseRestore, BringsBackTheSameTablesAndRows) {
    Stand stand;
    const Tables seeded = stand.tables();
    ASSERT_EQ(seeded.size(), 2u);

    const auto made = stand.updater().backup("by-hand");
    ASSERT_TRUE(made.location) << made.problem;
    EXPECT_EQ(made.location->filename(), "20250131-091500-by-hand.dump");
    EXPECT_THAT(test::readText(*made.location), StartsWith("PGDMP"));
    EXPECT_EQ(stand.entries(), (std::set<std::string>{old, "20250131-091500-by-hand.dump"}));

    stand.server.execute("vesk", "delete from chats; update people set name = 'changed';"
                                 "insert into people values (9, 'new')");
    const auto restored = stand.updater().restore(*made.location);
    EXPECT_EQ(restored, (StackUpdater::RestoreResult{
                            true, "Put back 20250131-091500-by-hand.dump; Vesk starts again on "
                                  "it."}));
    EXPECT_EQ(stand.tables(), seeded);
    // Only the services the stack has were stopped, and every one runs again.
    EXPECT_EQ(stand.mac.callsMatching(" stop").at(0).arguments.back(), "worker");
    EXPECT_TRUE(stand.running("core"));
    EXPECT_TRUE(stand.running("worker"));
    EXPECT_THAT(stand.lastCall(), HasSubstr("up --detach --remove-orphans"));
}

TEST(DatabaseRestore, ADamagedDumpLeavesTheDatabaseExactlyAsItWas) {
    Stand stand;
    const auto made = stand.updater().backup("by-hand");
    ASSERT_TRUE(made.location) << made.problem;
    stand.server.execute("vesk", "delete from chats where id = 1; insert into people values (7, 'x')");
    const Tables now = stand.tables();

    // Cut short on the Mac's disk.
    const std::string whole = test::readText(*made.location);
    const fs::path damaged = stand.paths().backups() / "20250131-091500-damaged.dump";
    stand.home.write(damaged, whole.substr(0, whole.size() * 3 / 5), 0600);
    auto result = stand.updater().restore(damaged);
    EXPECT_FALSE(result.restored);
    EXPECT_THAT(result.sentence, StartsWith("The backup could not be put back: "));
    EXPECT_EQ(stand.tables(), now);
    EXPECT_THAT(stand.lastCall(), HasSubstr("up --detach --remove-orphans"));

    // Cut short on its way into the container.
    stand.mac.fault(Fault::halfCopies(R"(compose .* cp )"));
    result = stand.updater().restore(*made.location);
    EXPECT_FALSE(result.restored);
    EXPECT_EQ(stand.tables(), now);
    EXPECT_TRUE(stand.running("core"));
}

// --- Failed commands ---

TEST(BackupFaults, AFailedCommandLeavesNoEntryKeepsTheGoodOnesAndStartsTheStack) {
    struct Case {
        const char* pattern;
        bool saved; // the backup still succeeds (a clean-up failure is ignored)
    };
    const Case database[] = {
        {R"(exec -T postgres pg_dump)", false},
        {R"(cp postgres:/tmp/vesk-backup\.dump)", false},
        {R"(exec -T postgres rm -f /tmp/vesk-backup\.dump)", true},
    };
    for (const auto& c : database) {
        Stand stand;
        const auto before = stand.entries();
        stand.mac.fault(Fault::fails(c.pattern, 1, "it broke"));
        const auto made = stand.updater().backup("by-hand");
        EXPECT_EQ(made.location.has_value(), c.saved) << c.pattern;
        if (c.saved) {
            EXPECT_THAT(test::readText(*made.location), StartsWith("PGDMP")) << c.pattern;
        } else {
            EXPECT_THAT(made.problem, HasSubstr("it broke")) << c.pattern;
            EXPECT_EQ(stand.entries(), before) << c.pattern;
        }
        // Again without the fault, a minute later: the two newest whole backups are left.
        stand.mac.clearFaults();
        stand.clock.advance(60);
        ASSERT_TRUE(stand.updater().backup("by-hand").location) << c.pattern;
        EXPECT_EQ(stand.entries(),
                  (std::set<std::string>{c.saved ? "20250131-091500-by-hand.dump" : old,
                                         "20250131-091600-by-hand.dump"}))
            << c.pattern;
    }

    const Case volumes[] = {
        {R"(compose .* stop$)", false},
        {R"(docker create --name vesk-backup-vesk_relay)", false},
        {R"(docker cp vesk-backup-vesk_relay:/v)", false},
        {R"(docker rm -f vesk-backup-vesk_relay)", true},
        {R"(compose .* up --detach)", true},
    };
    for (const auto& c : volumes) {
        Stand stand(volumeStack);
        stand.mac.writeFile("vesk_relay", "site/index.html", "<p>mine</p>");
        const auto before = stand.entries();
        stand.mac.fault(Fault::fails(c.pattern, 1, "it broke"));
        const auto made = stand.updater().backup("by-hand");
        EXPECT_EQ(made.location.has_value(), c.saved) << c.pattern;
        if (!c.saved) {
            EXPECT_THAT(made.problem, HasSubstr("it broke")) << c.pattern;
            EXPECT_EQ(stand.entries(), before) << c.pattern;
            EXPECT_TRUE(stand.running("relay")) << c.pattern;
        }
        EXPECT_THAT(stand.lastCall(), HasSubstr("up --detach --remove-orphans")) << c.pattern;
        stand.mac.clearFaults();
        stand.clock.advance(60);
        const auto again = stand.updater().backup("by-hand");
        ASSERT_TRUE(again.location) << c.pattern;
        EXPECT_EQ(stand.entries(),
                  (std::set<std::string>{c.saved ? "20250131-091500-by-hand" : old,
                                         "20250131-091600-by-hand"}))
            << c.pattern;
        EXPECT_EQ(test::readText(*again.location / "vesk_relay" / "site" / "index.html"),
                  "<p>mine</p>")
            << c.pattern;
        EXPECT_TRUE(stand.running("relay")) << c.pattern;
        EXPECT_FALSE(stand.mac.container("vesk-backup-vesk_relay")) << c.pattern;
    }
}

TEST(RestoreFaults, AFailedCommandNeverLeavesHalfARestoreAndStartsTheStack) {
    struct Case {
        const char* pattern;
        bool restored;
    };
    const Case cases[] = {
        {R"(compose .* stop core worker$)", true},
        {R"(compose .* cp .*vesk-restore\.dump)", false},
        {R"(exec -T postgres pg_restore)", false},
        {R"(exec -T postgres rm -f /tmp/vesk-restore\.dump)", true},
        {R"(compose .* up --detach)", true},
    };
    for (const auto& c : cases) {
        Stand stand;
        const Tables backedUp = stand.tables();
        const auto made = stand.updater().backup("by-hand");
        ASSERT_TRUE(made.location);
        stand.server.execute("vesk", "update people set name = 'later'");
        const Tables later = stand.tables();

        stand.mac.fault(Fault::fails(c.pattern, 1, "it broke"));
        const auto result = stand.updater().restore(*made.location);
        EXPECT_EQ(result.restored, c.restored) << c.pattern;
        EXPECT_EQ(stand.tables(), c.restored ? backedUp : later) << c.pattern;
        EXPECT_THAT(stand.lastCall(), HasSubstr("up --detach --remove-orphans")) << c.pattern;
        if (std::string(c.pattern).find("up") != std::string::npos) {
            EXPECT_THAT(result.sentence, HasSubstr("but Vesk did not start again: it broke"));
        }
    }
}

// --- A kill at every step ---

TEST(BackupCrashes, AKillAtAnyStepLeavesOnlyWholeBackupsUnderTheirNamesAndTheRerunConverges) {
    for (const bool volumes : {false, true}) {
        const int steps = volumes ? 6 : 3; // stop, rm, create, cp, rm, up / dump, cp, rm
        for (int step = 1; step <= steps; ++step) {
            for (const auto when : {test::CrashWhen::beforeCommand, test::CrashWhen::afterCommand}) {
                const std::string label = std::string(volumes ? "volumes" : "database") +
                                          " step " + std::to_string(step) +
                                          (when == test::CrashWhen::beforeCommand ? " before"
                                                                                  : " after");
                Stand stand(volumes ? volumeStack : databaseStack);
                stand.mac.writeFile("vesk_relay", "site/index.html", "<p>mine</p>");
                const auto before = stand.entries();
                const auto crash = test::runCrashing(
                    [&](ProcessRunner& runner) { stand.updater(runner).backup("by-hand"); }, step,
                    when);
                ASSERT_TRUE(crash.crashed) << label;
                // Whatever the kill left is hidden; every named entry is one from before.
                std::set<std::string> named;
                for (const auto& name : stand.entries()) {
                    if (!Text::startsWith(name, ".")) {
                        named.insert(name);
                    }
                }
                EXPECT_EQ(named, before) << label;

                const auto made = stand.updater().backup("by-hand");
                ASSERT_TRUE(made.location) << label << ": " << made.problem;
                const std::string name =
                    volumes ? "20250131-091500-by-hand" : "20250131-091500-by-hand.dump";
                EXPECT_EQ(stand.entries(), (std::set<std::string>{old, name})) << label;
                if (volumes) {
                    EXPECT_EQ(test::readText(*made.location / "vesk_relay/site/index.html"),
                              "<p>mine</p>")
                        << label;
                    EXPECT_TRUE(stand.running("relay")) << label;
                    EXPECT_FALSE(stand.mac.container("vesk-backup-vesk_relay")) << label;
                } else {
                    EXPECT_THAT(test::readText(*made.location), StartsWith("PGDMP")) << label;
                }
            }
        }
    }
}

TEST(RestoreCrashes, AKillAtAnyStepLeavesTheOldOrTheRestoredDatabaseAndTheRerunConverges) {
    for (int step = 1; step <= 5; ++step) {
        for (const auto when : {test::CrashWhen::beforeCommand, test::CrashWhen::afterCommand}) {
            const std::string label = "step " + std::to_string(step) +
                                      (when == test::CrashWhen::beforeCommand ? " before" : " after");
            Stand stand;
            const Tables backedUp = stand.tables();
            const auto made = stand.updater().backup("by-hand");
            ASSERT_TRUE(made.location);
            stand.server.execute("vesk", "delete from chats; update people set name = 'later'");
            const Tables later = stand.tables();

            const auto crash = test::runCrashing(
                [&](ProcessRunner& runner) { stand.updater(runner).restore(*made.location); },
                step, when);
            ASSERT_TRUE(crash.crashed) << label;
            const Tables now = stand.tables();
            EXPECT_TRUE(now == backedUp || now == later) << label;
            // pg_restore is the third command: only once it has run is the data back.
            EXPECT_EQ(now == backedUp, step > 3 || (step == 3 && when == test::CrashWhen::afterCommand))
                << label;

            const auto result = stand.updater().restore(*made.location);
            EXPECT_TRUE(result.restored) << label << ": " << result.sentence;
            EXPECT_EQ(stand.tables(), backedUp) << label;
            EXPECT_TRUE(stand.running("core")) << label;
            EXPECT_TRUE(stand.running("worker")) << label;
        }
    }
}

// --- The own stack folder, read out of the code volume for real ---

TEST(OwnStackFromTheCodeVolume, ArrivesWhole) {
    test::TempHome home;
    test::StandInMac mac(home);
    mac.makeMachine();
    mac.writeFile("vesk_code", "deploy/stack/compose.yml", "services: {}\n");
    mac.writeFile("vesk_code", "deploy/stack/tools/Dockerfile", "FROM scratch\n");
    mac.writeFile("vesk_code", "deploy/stack/tools/run.sh", "#!/bin/sh\n", 0755);
    mac.writeFile("vesk_code", "src/main.py", "print(1)\n");
    SystemRunner runner;
    test::FakeClock clock;
    const StackUpdater updater(home.paths(), runner,
                               ReleaseStore{home.paths(), {}, AppInfo::version,
                                            ReleaseCheck::registries()},
                               nullptr, nullptr, clock);
    const fs::path into = home.paths().stackOwn();
    ASSERT_TRUE(updater.readOwnStack("ghcr.io/vesk-maker/base:2.4.1", into));
    EXPECT_EQ(test::readText(into / "compose.yml"), "services: {}\n");
    EXPECT_EQ(test::readText(into / "tools/Dockerfile"), "FROM scratch\n");
    EXPECT_EQ(test::modeOf(into / "tools/run.sh"), 0700u);
    EXPECT_EQ(test::modeOf(into / "compose.yml"), 0600u);
    EXPECT_FALSE(fs::exists(into / "src"));
    EXPECT_EQ(StackUpdater::folderHash(into),
              StackUpdater::folderHash(mac.volume("vesk_code") / "deploy" / "stack"));
}

} // namespace
} // namespace vesk

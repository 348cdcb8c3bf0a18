// Backups and restore end to end on the stand-in Mac, with a real PostgreSQL behind the postgres
// service: what comes back (exactly the backup's database, nothing made after it), what a damaged
// dump leaves, and what a failed command or a kill at each step leaves behind.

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

// Both names sort by their stamp, `older` before `old`. A successful backup keeps the two newest
// entries, so one new backup pushes out `older`, and a second one pushes out `old` as well.
const char* const older = "20250101-000000-2.1.1.dump";
const char* const old = "20250102-000000-2.1.2.dump";

using Tables = std::map<std::string, std::vector<std::string>>;

// Built on the first call and shared by every stand. The same object signs current.json and
// supplies the keys the release store checks it with, so the two always match.
const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// A home with the stand-in Mac, its stack running, two good backups from before, and an updater.
struct Stand {
    // Members are built in this order: the Mac is made from the home, so the home has to come
    // first.
    test::TempHome home;
    test::StandInMac mac{home};
    const test::PostgresServer& server = test::PostgresServer::shared();
    // This is 2025-01-31 09:15:00 UTC, hence the 20250131-091500 in the expected names. Time moves
    // only when a test advances the clock, so two backups without an advance get the same name.
    test::FakeClock clock{1738314900};
    SystemRunner runner;
    // Filled by the log function of each updater this stand hands out, so lines of a backup and of
    // a later restore pile up here until a test clears them.
    std::vector<std::string> logged;

    // The seeding creates its tables without "if not exists", so it needs a vesk database that
    // does not have them yet. It must also come after useDatabase and startStack, and before any
    // dump is taken.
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
            // These hold nothing but the PGDMP mark and their own name. That is enough for listing
            // and pruning, but neither could be loaded, so no test restores them.
            home.write(paths().backups() / name, std::string("PGDMP ") + name, 0600);
        }
        // The release in use names the base image of the throw-away copy containers.
        home.write(paths().support() / "releases" / "current.json",
                   signer().document(test::ReleasePayload::guarded()));
    }

    Paths paths() const { return home.paths(); }
    // Makes a fresh updater on each call, so nothing is carried over between a failed or killed
    // run and its rerun except what is on disk and in the database. The crash tests pass their own
    // runner here. The log function points back at this stand, so the updater must not outlive it.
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
    // Hidden names are listed too: a partial copy left behind by a failed backup shows up here and
    // breaks a comparison with the entries from before.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(paths().backups())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // A container that does not exist counts as not running.
    bool running(const std::string& service) const {
        const auto container = mac.serviceContainer(service);
        return container && container->state == "running";
    }
    // Needs at least one recorded call, as back() of an empty list is undefined.
    std::string lastCall() const { return mac.callLines().back(); }

    // The live database as pg_dump writes it: equal texts are the same schema, data and
    // sequence positions.
    std::string dumped() const {
        SystemRunner direct;
        const CommandResult dump = direct.run(
            server.client("pg_dump", {"-d", "vesk", "--restrict-key=sameInEveryDump"}));
        // An ASSERT cannot be used in a function that returns a value, so a failed dump is
        // reported here and the test goes on with what output there is.
        EXPECT_TRUE(dump.ok()) << dump.error;
        return dump.output;
    }
    // A backup of the seeded database in this stand's backups folder. Every stand seeds the same
    // database, so the first stand that asks makes the dump and later ones get a copy of it.
    fs::path seededBackup() {
        // Call this before the test changes any data: the first stand that asks dumps its database
        // as it is at that moment, and every later stand gets those bytes. That first call also
        // runs a real backup with its pruning while later calls only write the file, so the two
        // leave different entries in the folder.
        static std::string bytes;
        const fs::path backup = paths().backups() / "20250131-091500-by-hand.dump";
        if (bytes.empty()) {
            const auto made = updater().backup("by-hand");
            EXPECT_EQ(made.location, backup) << made.problem;
            bytes = test::readText(backup);
        } else {
            home.write(backup, bytes, 0600);
        }
        return backup;
    }
    // Objects that a newer release's migration could have made after the backup.
    void addLaterObjects() const {
        // One object of each kind: table, sequence, function and extension. The backup knows none
        // of them, so cleaning up only what the dump lists would leave all four; they vanish
        // because the restore loads a new database and swaps it in.
        server.execute("vesk", "create table later (id int);"
                               "create sequence later_numbers;"
                               "create function later_answer() returns int language sql as "
                               "'select 42';"
                               "create extension citext;");
    }
    // Gives the names in alphabetical order joined by commas. With nothing found string_agg yields
    // null, which coalesce turns into an empty text.
    std::string laterObjects() const {
        return server.query(
            "vesk", "select coalesce(string_agg(name, ',' order by name), '') from ("
                    "select relname::text as name from pg_class where relname in "
                    "('later', 'later_numbers') "
                    "union all select proname::text from pg_proc where proname = 'later_answer' "
                    "union all select extname::text from pg_extension where extname = 'citext' "
                    ") found");
    }
};

// A leftover vesk__restoring or vesk__replaced would make the list longer, so comparing with this
// also proves that the restore cleaned up after itself.
const std::vector<std::string> onlyTheLiveDatabase{"postgres", "vesk"};

// --- A database backup and its restore ---

TEST(DatabaseRestore, PutsBackExactlyTheBackupsDatabase) {
    Stand stand;
    const Tables seeded = stand.tables();
    // Guards the later comparison: had the seeding made no tables, an empty database would count
    // as rightly restored.
    ASSERT_EQ(seeded.size(), 2u);
    const std::string backedUp = stand.dumped();

    const auto made = stand.updater().backup("by-hand");
    ASSERT_TRUE(made.location) << made.problem;
    EXPECT_EQ(made.location->filename(), "20250131-091500-by-hand.dump");
    EXPECT_THAT(test::readText(*made.location), StartsWith("PGDMP"));
    // Three backups existed for a moment; pruning to two removed `older`.
    EXPECT_EQ(stand.entries(), (std::set<std::string>{old, "20250131-091500-by-hand.dump"}));

    // The chats go first and person 9 comes before the chat that refers to it, because of the
    // foreign key. The new chat also moves the id sequence from 2 to 3, which a comparison of rows
    // alone would miss and the comparison of dumps catches.
    stand.server.execute("vesk", "delete from chats; update people set name = 'changed';"
                                 "insert into people values (9, 'new');"
                                 "insert into chats (person, said) values (9, 'later')");
    stand.addLaterObjects();
    ASSERT_EQ(stand.laterObjects(), "citext,later,later_answer,later_numbers");

    // Drops the line the backup logged, so that the count below covers the restore alone.
    stand.logged.clear();
    const auto restored = stand.updater().restore(*made.location);
    EXPECT_EQ(restored, (StackUpdater::RestoreResult{
                            true, "Put back 20250131-091500-by-hand.dump; Vesk starts again on "
                                  "it."}));
    EXPECT_EQ(stand.tables(), seeded);
    // An empty text means that none of the four later objects came through the swap.
    EXPECT_EQ(stand.laterObjects(), "");
    EXPECT_EQ(stand.dumped(), backedUp);
    EXPECT_EQ(stand.server.databases(), onlyTheLiveDatabase);
    // The live database is now a newly created one under the old name, so its owner has to be
    // checked again: it must belong to the role vesk, as PostgreSQL lets only an owner or a
    // superuser rename or drop it next time.
    EXPECT_EQ(stand.server.query("postgres", "select pg_get_userbyid(datdba) from pg_database "
                                             "where datname = 'vesk'"),
              "vesk");
    // Every command was said before it ran; only the services the stack has were stopped, and
    // every one runs again.
    EXPECT_EQ(stand.logged.size(), 9u);
    for (const auto& line : stand.logged) {
        EXPECT_THAT(line, StartsWith("Restoring 20250131-091500-by-hand.dump: docker compose "));
    }
    // This stack has core and worker but no guard. Naming a service that Compose does not know
    // would fail the command, so the list must end with worker.
    EXPECT_EQ(stand.mac.callsMatching(" stop").at(0).arguments.back(), "worker");
    EXPECT_TRUE(stand.running("core"));
    EXPECT_TRUE(stand.running("worker"));
    EXPECT_THAT(stand.lastCall(), HasSubstr("up --detach --remove-orphans"));
}

// The dump is loaded into a separate database and the names are swapped only after a complete
// load, so a load that breaks off never touches the live data.
TEST(DatabaseRestore, ADamagedOrHalfCopiedDumpLeavesTheDatabaseExactlyAsItWas) {
    Stand stand;
    const fs::path backup = stand.seededBackup();
    stand.server.execute("vesk", "delete from chats where id = 1; insert into people values (7, 'x')");
    stand.addLaterObjects();
    // Taken after the changes: the failed restore must keep these, not bring back the seeded
    // state.
    const std::string now = stand.dumped();

    // Cut short on the Mac's disk, or on its way into the container.
    const std::string whole = test::readText(backup);
    const fs::path damaged = stand.paths().backups() / "20250131-091500-damaged.dump";
    // Keeps the first 60 percent, so 10000 bytes would become 6000. The PGDMP mark at the start
    // survives, and the damage shows only once pg_restore reads the file.
    stand.home.write(damaged, whole.substr(0, whole.size() * 3 / 5), 0600);
    for (const bool halfCopied : {false, true}) {
        // The first round restores the file cut on disk with no fault set. The second takes the
        // whole backup and lets the copy into the container stop half way.
        if (halfCopied) {
            stand.mac.fault(Fault::halfCopies(R"(compose .* cp )"));
        }
        const auto result = stand.updater().restore(halfCopied ? backup : damaged);
        EXPECT_FALSE(result.restored) << halfCopied;
        EXPECT_THAT(result.sentence, StartsWith("The backup could not be put back: ")) << halfCopied;
        // Shows that the load was the step that failed; a refusal or a failed copy would not name
        // pg_restore.
        EXPECT_THAT(result.sentence, HasSubstr("pg_restore")) << halfCopied;
        EXPECT_EQ(stand.dumped(), now) << halfCopied;
        EXPECT_EQ(stand.server.databases(), onlyTheLiveDatabase) << halfCopied;
        EXPECT_THAT(stand.lastCall(), HasSubstr("up --detach --remove-orphans")) << halfCopied;
        EXPECT_TRUE(stand.running("core")) << halfCopied;
    }
}

// Sets up the state in which vesk__replaced exists and vesk does not. Dropping vesk__replaced as a
// leftover would then destroy the only copy of the live data, so the restore has to rename it back
// before anything else.
TEST(DatabaseRestore, ALiveDatabaseMovedAsideByHandTakesItsNameBackFirst) {
    Stand stand;
    const std::string backedUp = stand.dumped();
    const fs::path backup = stand.seededBackup();
    stand.server.execute("vesk", "insert into people values (8, 'moved')");
    const std::string moved = stand.dumped();
    // Sent through the postgres database, since PostgreSQL refuses to rename the database a
    // session is connected to.
    stand.server.execute("postgres", "alter database vesk rename to vesk__replaced");

    // A dump that fails still leaves the live name holding the database it held.
    stand.mac.fault(Fault::fails("exec -T postgres pg_restore", 1, "it broke"));
    // The rename back comes before the load, so by the time pg_restore fails the data with person
    // 8 is already under its live name again.
    EXPECT_FALSE(stand.updater().restore(backup).restored);
    EXPECT_EQ(stand.server.databases(), onlyTheLiveDatabase);
    EXPECT_EQ(stand.dumped(), moved);

    stand.mac.clearFaults();
    // The failed restore gave the database its name back, so it has to be moved aside once more
    // for the round that succeeds.
    stand.server.execute("postgres", "alter database vesk rename to vesk__replaced");
    EXPECT_TRUE(stand.updater().restore(backup).restored);
    EXPECT_EQ(stand.server.databases(), onlyTheLiveDatabase);
    // Person 8 is gone: the database that took its name back was then replaced by the backup's.
    EXPECT_EQ(stand.dumped(), backedUp);
}

// --- Failed commands ---

TEST(BackupFaults, AFailedCommandLeavesNoEntryKeepsTheGoodOnesAndStartsTheStack) {
    // Each pattern is matched against the command line and picks the one step that fails.
    struct Case {
        const char* pattern;
        bool saved; // the backup still succeeds (a clean-up failure is ignored)
    };
    // The three commands of a database backup in their order. By the time the dump inside the
    // container is removed, the copy on the Mac is complete, so that last failure costs nothing.
    const Case database[] = {
        {R"(exec -T postgres pg_dump)", false},
        {R"(cp postgres:/tmp/vesk-backup\.dump)", false},
        {R"(exec -T postgres rm -f /tmp/vesk-backup\.dump)", true},
    };
    for (const auto& c : database) {
        // A new stand for each case, so no leftover of one fault can help or spoil the next.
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
        // Moves the stamp from 091500 to 091600. Without it the second backup would take the name
        // of the first, and the two could not be told apart.
        stand.clock.advance(60);
        ASSERT_TRUE(stand.updater().backup("by-hand").location) << c.pattern;
        // If the faulty run saved its backup, that one and the new one are the two newest. If not,
        // `old` from before still fills the second place.
        EXPECT_EQ(stand.entries(),
                  (std::set<std::string>{c.saved ? "20250131-091500-by-hand.dump" : old,
                                         "20250131-091600-by-hand.dump"}))
            << c.pattern;
    }

    // Only vesk_relay is copied, as core's volume is not part of a backup. The stop pattern ends
    // in $ because a volume backup stops the whole stack and names no service. A stack that does
    // not start again does not undo the saved copy.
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
            // Checked only for the failures that lose the backup: in the `up` case the start
            // itself is what fails, so relay may well be down until the next run.
            EXPECT_TRUE(stand.running("relay")) << c.pattern;
        }
        // The start is tried last in every case, also when the stop failed and when the start is
        // the command that fails.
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
        // Holds after a failed `docker rm` too, because the next backup removes a container of
        // that name before it creates its own.
        EXPECT_FALSE(stand.mac.container("vesk-backup-vesk_relay")) << c.pattern;
    }
}

// The swap divides the cases: a failure up to and including it leaves the later data live, and a
// failure after it no longer undoes the restore. A failed stop is the exception before the swap,
// as the restore carries on without it.
TEST(RestoreFaults, AFailedCommandNeverLeavesHalfARestoreOrAnExtraDatabaseAndStartsTheStack) {
    struct Case {
        const char* pattern;
        bool restored;
        std::vector<std::string> databases = onlyTheLiveDatabase;
    };
    const Case cases[] = {
        {R"(compose .* stop core worker$)", true},
        {R"(pg_database WHERE datname IN)", false},
        {R"(compose .* cp .*vesk-restore\.dump)", false},
        {R"(CREATE DATABASE vesk__restoring)", false},
        {R"(exec -T postgres pg_restore)", false},
        {R"(RENAME TO vesk__replaced)", false},
        // The old database stays beside the live one until the next restore drops it.
        {R"(DROP DATABASE IF EXISTS vesk__replaced)", true, {"postgres", "vesk", "vesk__replaced"}},
        {R"(exec -T postgres rm -f /tmp/vesk-restore\.dump)", true},
        {R"(compose .* up --detach)", true},
    };
    for (const auto& c : cases) {
        Stand stand;
        // The order of the next lines matters: the reference text and the backup are taken from
        // the seeded data, and only then is the database changed.
        const std::string backedUp = stand.dumped();
        const fs::path backup = stand.seededBackup();
        stand.server.execute("vesk", "update people set name = 'later'");
        stand.addLaterObjects();
        const std::string later = stand.dumped();

        stand.mac.fault(Fault::fails(c.pattern, 1, "it broke"));
        const auto result = stand.updater().restore(backup);
        EXPECT_EQ(result.restored, c.restored) << c.pattern;
        EXPECT_EQ(stand.dumped(), c.restored ? backedUp : later) << c.pattern;
        EXPECT_EQ(stand.server.databases(), c.databases) << c.pattern;
        EXPECT_THAT(stand.lastCall(), HasSubstr("up --detach --remove-orphans")) << c.pattern;
        if (!c.restored) {
            EXPECT_EQ(result.sentence, "The backup could not be put back: it broke") << c.pattern;
        }
        // Of all the patterns only the one for the start contains "up"; "dump" does not, as its
        // letters are u, m, p.
        if (std::string(c.pattern).find("up") != std::string::npos) {
            EXPECT_THAT(result.sentence, HasSubstr("but Vesk did not start again: it broke"));
        }

        // What is left beside the live database goes with the next restore.
        if (c.databases != onlyTheLiveDatabase) {
            stand.mac.clearFaults();
            EXPECT_TRUE(stand.updater().restore(backup).restored) << c.pattern;
            EXPECT_EQ(stand.dumped(), backedUp) << c.pattern;
            EXPECT_EQ(stand.server.databases(), onlyTheLiveDatabase) << c.pattern;
        }
    }
}

// --- A kill at every step ---

TEST(BackupCrashes, AKillAtAnyStepLeavesOnlyWholeBackupsUnderTheirNamesAndTheRerunConverges) {
    // Runs 18 kills: three steps for the database and six for the volumes, each once before and
    // once after the command.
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
                // The stand's updater gets the crashing runner, so the kill hits the real sequence
                // of commands. The rerun below uses the ordinary runner.
                const auto crash = test::runCrashing(
                    [&](ProcessRunner& runner) { stand.updater(runner).backup("by-hand"); }, step,
                    when);
                // Also guards the step counts: with fewer commands than assumed the kill would
                // never come, and the round would prove nothing.
                ASSERT_TRUE(crash.crashed) << label;
                // Whatever the kill left is hidden; every named entry is one from before.
                std::set<std::string> named;
                // A name starting with a dot is a copy still in the making. Listing and pruning
                // pass it by, so it may remain after a kill.
                for (const auto& name : stand.entries()) {
                    if (!Text::startsWith(name, ".")) {
                        named.insert(name);
                    }
                }
                // True even for a kill after the last command: the final name is given, and older
                // backups are pruned, only once all commands are through.
                EXPECT_EQ(named, before) << label;

                // The clock has not moved, so the rerun aims at the very same name and must cope
                // with the partial copy or container the killed run left there.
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
    // stop, look, copy, make the new database, load it, swap, drop the old one, clean, start.
    // Nothing happens between two commands, so a kill after one leaves what a kill before the
    // next does: each step is killed before it runs, and the last one also after.
    const int steps = 9;
    // Number of the swap in the list above; it decides which database a kill leaves live.
    const int swap = 6;
    // Ten rounds: one to nine kill before that step, and the tenth kills after step nine.
    for (int step = 1; step <= steps + 1; ++step) {
        const bool last = step > steps;
        const auto when = last ? test::CrashWhen::afterCommand : test::CrashWhen::beforeCommand;
        const std::string label = last ? "after the last step" : "before step " + std::to_string(step);
        Stand stand;
        const std::string backedUp = stand.dumped();
        const fs::path backup = stand.seededBackup();
        stand.server.execute("vesk", "delete from chats; update people set name = 'later'");
        stand.addLaterObjects();
        const std::string later = stand.dumped();

        const auto crash = test::runCrashing(
            [&](ProcessRunner& runner) { stand.updater(runner).restore(backup); },
            last ? steps : step, when);
        ASSERT_TRUE(crash.crashed) << label;
        // The live name always holds a whole database: only once the swap has run is it the
        // backup's.
        ASSERT_THAT(stand.server.databases(), ::testing::Contains("vesk")) << label;
        // A kill before step 6 still finds the later data, as the swap has not run. A kill before
        // step 7 finds the backup's.
        EXPECT_EQ(stand.dumped(), step > swap ? backedUp : later) << label;

        // The rerun clears what the kill left: a half-loaded vesk__restoring is dropped before a
        // new one is made, and a vesk__replaced beside the live database is dropped after the
        // look.
        const auto result = stand.updater().restore(backup);
        EXPECT_TRUE(result.restored) << label << ": " << result.sentence;
        EXPECT_EQ(stand.dumped(), backedUp) << label;
        EXPECT_EQ(stand.server.databases(), onlyTheLiveDatabase) << label;
        EXPECT_TRUE(stand.running("core")) << label;
        EXPECT_TRUE(stand.running("worker")) << label;
    }
}

// --- The own stack folder, read out of the code volume for real ---

TEST(OwnStackFromTheCodeVolume, ArrivesWhole) {
    // Only deploy/stack of the code volume should arrive, with its subfolder, so src/main.py is
    // there to show that nothing beside it is taken.
    test::TempHome home;
    test::StandInMac mac(home);
    mac.makeMachine();
    mac.writeFile("vesk_code", "deploy/stack/compose.yml", "services: {}\n");
    mac.writeFile("vesk_code", "deploy/stack/tools/Dockerfile", "FROM scratch\n");
    mac.writeFile("vesk_code", "deploy/stack/tools/run.sh", "#!/bin/sh\n", 0755);
    mac.writeFile("vesk_code", "src/main.py", "print(1)\n");
    SystemRunner runner;
    test::FakeClock clock;
    // Has no signing keys and no log function: the image is passed to readOwnStack directly, so no
    // release has to be read for it.
    const StackUpdater updater(home.paths(), runner,
                               ReleaseStore{home.paths(), {}, AppInfo::version,
                                            ReleaseCheck::registries()},
                               nullptr, nullptr, clock);
    const fs::path into = home.paths().stackOwn();
    ASSERT_TRUE(updater.readOwnStack("ghcr.io/vesk-maker/base:2.4.1", into));
    EXPECT_EQ(test::readText(into / "compose.yml"), "services: {}\n");
    EXPECT_EQ(test::readText(into / "tools/Dockerfile"), "FROM scratch\n");
    // The script was 0755 in the volume. Its owner keeps the right to run it, while group and
    // others lose all access; plain files end up as 0600.
    EXPECT_EQ(test::modeOf(into / "tools/run.sh"), 0700u);
    EXPECT_EQ(test::modeOf(into / "compose.yml"), 0600u);
    EXPECT_FALSE(fs::exists(into / "src"));
    // The hashes agree although run.sh is 0755 in the volume and 0700 in the copy, so tightening
    // the modes does not make the folder look changed.
    EXPECT_EQ(StackUpdater::folderHash(into),
              StackUpdater::folderHash(mac.volume("vesk_code") / "deploy" / "stack"));
}

} // namespace
} // namespace vesk

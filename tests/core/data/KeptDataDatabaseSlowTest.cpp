#include "core/data/KeptData.h"
#include "core/data/Leftover.h"
#include "core/stack/Stack.h"
#include "tests/support/KeptDataHome.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The stack's database service with the volumes an earlier install leaves behind.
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

class KeptDatabase : public test::KeptDataHome {
protected:
    // Built from the same paths as the commands of kept, so both address one stack file and one
    // project.
    const Stack stack{paths};

    void SetUp() override {
        mac.makeMachine();
        mac.useDatabase(server);
        mac.writeStack(stackFile, "POHUNHAO_GWIFJIDL=4x3p3a1o\n");
        mac.startStack();
        // Two tables, so a right count is 2 throughout. The reference from chats to people and the
        // name outside ASCII give the restore a constraint and multi-byte text to bring back.
        server.execute("vesk", "create table people (id int primary key, name text);"
                               "insert into people values (1, 'Ann'), (2, 'Jörg');"
                               "create table chats (id serial primary key, person int references "
                               "people(id), said text);"
                               "insert into chats (person, said) values (1, 'hello');");
    }

    CommandResult run(const Command& command) const { return mac.run(command); }
    // A failed command is recorded as a failure but does not end the test. Output without a number
    // gives nullopt, which then differs from the expected 2.
    std::optional<std::int64_t> count(const CommandResult& result) const {
        EXPECT_TRUE(result.ok()) << result.error;
        return KeptData::lastNumber(result.output);
    }
};

TEST_F(KeptDatabase, TheDumpIsProvedInAThrowAwayDatabaseAndRestoredOnlyIntoAnEmptyOne) {
    EXPECT_EQ(count(run(kept.postgres(KeptData::tableCount, "vesk"))), 2);
    ASSERT_TRUE(run(kept.dump()).ok());

    // A check database left by a check that failed part-way goes first.
    server.execute("postgres", "create database vesk_keep_check");
    // If the check reused the leftover database, this table would be counted too and the result
    // would be 3, not 2.
    server.execute("vesk_keep_check", "create table stale (id int)");
    EXPECT_EQ(count(run(kept.checkDump())), 2);
    // The check's own database has to be gone again once the check is over.
    EXPECT_EQ(server.databases(), (Words{"postgres", "vesk"}));

    // Over the live database the restore is refused as one transaction: nothing changes, and the
    // dump stays for another try.
    const auto people = server.rows("vesk", "people");
    const CommandResult refused = run(kept.restoreDump());
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.error.find("already exists"), std::string::npos) << refused.error;
    EXPECT_EQ(server.rows("vesk", "people"), people);
    const fs::path inside = mac.fileInContainer("vesk-postgres-1", KeptData::dumpInside);
    EXPECT_TRUE(fs::exists(inside));

    // A new machine: the earlier install's data is removed, the database starts empty, and the
    // dump copied out before comes back in.
    const fs::path saved = home.path() / "database.dump";
    // The copy has to be taken before removeStack, because the dump lies inside the container that
    // goes away with the stack.
    ASSERT_TRUE(
        run(stack.compose({"cp", std::string("postgres:") + KeptData::dumpInside, saved.string()},
                          std::nullopt, 600))
            .ok());
    ASSERT_TRUE(run(Leftover::removeStack(stack)).ok());
    EXPECT_TRUE(server.tables("vesk").empty());
    // The database service must run and accept connections again before the dump is copied in and
    // restored.
    ASSERT_TRUE(run(Leftover::startDatabase(stack)).ok());
    ASSERT_TRUE(run(Leftover::databaseReady(stack)).ok());
    ASSERT_TRUE(
        run(stack.compose({"cp", saved.string(), std::string("postgres:") + KeptData::dumpInside},
                          std::nullopt, 600))
            .ok());
    EXPECT_EQ(count(run(kept.restoreDump())), 2);
    EXPECT_EQ(server.rows("vesk", "people"), people);
    EXPECT_EQ(server.rows("vesk", "chats").size(), 1u);
    // A restore that succeeded removes the dump from the container, unlike the refused one above,
    // which left it there.
    EXPECT_FALSE(fs::exists(mac.fileInContainer("vesk-postgres-1", KeptData::dumpInside)));
}

TEST_F(KeptDatabase, AnEarlierInstallsVolumesAreFoundAndItsDatabaseTakesThisPassword) {
    const CommandResult listed = run(Leftover::listVolumes(stack));
    ASSERT_TRUE(listed.ok()) << listed.error;
    const Words volumes = Leftover::volumes(listed.output);
    EXPECT_EQ(volumes, (Words{"vesk_code", "vesk_data", "vesk_pgdata"}));
    // vesk_data is listed but is not part of what was found: of the three volumes, vesk_code and
    // vesk_pgdata count.
    EXPECT_EQ(Leftover::decide(false, false, volumes),
              Leftover::Found::volumes({"vesk_code", "vesk_pgdata"}));

    const std::string password = "9fb6209bf9b63d5d2e04a5f9545194d447582c06b0a730e8";
    const auto setPassword = Leftover::setPassword(stack, password);
    ASSERT_TRUE(setPassword);
    // Forgets the calls made so far, so the one call expected below is the one that sets the
    // password.
    mac.clearCalls();
    const CommandResult set = run(*setPassword);
    ASSERT_TRUE(set.ok()) << set.error;
    EXPECT_EQ(set.output, "");
    EXPECT_EQ(server.query("postgres",
                           "select rolpassword like 'SCRAM-SHA-256$%' from pg_authid where "
                           "rolname = 'vesk'"),
              "t");
    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Command lines can be seen in the system's process list, so the password must travel on
    // standard input and not appear among the arguments.
    EXPECT_EQ(calls[0].line().find(password), std::string::npos);
    EXPECT_NE(calls[0].input.value_or("").find(password), std::string::npos);
    server.execute("postgres", "alter role vesk with password null");

    // Starting fresh: the stack goes with the volumes its file names, then the project's other
    // volumes (here one a bring-back made).
    ASSERT_TRUE(run(kept.createVolume("keys")).ok());
    ASSERT_TRUE(run(Leftover::removeStack(stack)).ok());
    const Words left = Leftover::volumes(run(Leftover::listVolumes(stack)).output);
    // The stack file names pgdata, code and data but not keys, so removing the stack leaves
    // vesk_keys for removeVolumes.
    EXPECT_EQ(left, Words{"vesk_keys"});
    const CommandResult removed = run(*Leftover::removeVolumes(stack, left));
    ASSERT_TRUE(removed.ok()) << removed.error;
    EXPECT_TRUE(Leftover::volumes(run(Leftover::listVolumes(stack)).output).empty());
}

} // namespace
} // namespace vesk

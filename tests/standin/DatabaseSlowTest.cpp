#include "tests/standin/StandInFixture.h"

#include "core/foundation/Text.h"
#include "tests/support/PostgresServer.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// PostgreSQL's own schemas are left out, so the count is that of the user's tables: 2 after SetUp.
const std::string countTables =
    "select count(*) from pg_tables where schemaname not in ('pg_catalog','information_schema')";

class Database : public StandInFixture {
protected:
    const PostgresServer& server = PostgresServer::shared();

    void SetUp() override {
        StandInFixture::SetUp();
        mac.useDatabase(server);
        mac.writeStack(smallStack);
        mac.startStack();
        // The rows hold what a dump could easily lose: a null, letters beyond ASCII and a line
        // break inside a value. chats adds a sequence and a foreign key, so a restore must also
        // get the order of people and chats right.
        server.execute("vesk", "create table people (id int primary key, name text, note text);"
                               "insert into people values (1, 'Ann', null), (2, 'Jörg', 'ünïcode'),"
                               " (3, 'Zoë', E'two\\nlines');"
                               "create table chats (id serial primary key, person int references "
                               "people(id), said text);"
                               "insert into chats (person, said) values (1, 'hello'), (2, 'hi');");
    }

    // Puts exec -T postgres in front, so {"createdb", "copy"} runs as exec -T postgres createdb
    // copy. The -T is needed because the tests have no terminal.
    CommandResult inPostgres(std::vector<std::string> command, double timeout = 3600) const {
        command.insert(command.begin(), {"exec", "-T", "postgres"});
        return compose(std::move(command), timeout);
    }
};

TEST_F(Database, ADumpRestoredIntoAnEmptyDatabaseGivesTheSameTablesAndRows) {
    // The backup's dump and its copy to the Mac.
    ASSERT_TRUE(inPostgres({"pg_dump", "-U", "vesk", "-d", "vesk", "-Fc", "-f",
                            "/tmp/vesk-backup.dump"})
                    .ok());
    const fs::path backup = paths.backups() / "20260101-000000-by-hand.dump";
    // The target folder must be there before cp writes into it.
    fs::create_directories(backup.parent_path());
    ASSERT_TRUE(compose({"cp", "postgres:/tmp/vesk-backup.dump", backup.string()}).ok());
    ASSERT_TRUE(inPostgres({"rm", "-f", "/tmp/vesk-backup.dump"}, 60).ok());
    EXPECT_FALSE(fs::exists(mac.fileInContainer("vesk-postgres-1", "/tmp/vesk-backup.dump")));
    EXPECT_EQ(readText(backup).substr(0, 5), "PGDMP"); // pg_dump's custom format

    // Into an empty database: the same tables and rows.
    ASSERT_TRUE(inPostgres({"createdb", "-U", "vesk", "copy"}).ok());
    ASSERT_TRUE(compose({"cp", backup.string(), "postgres:/tmp/vesk-restore.dump"}).ok());
    // --clean with --if-exists drops what is there and accepts what is not, so the same flags
    // serve an empty database here and a filled one further down.
    const CommandResult restored = inPostgres({"pg_restore", "-U", "vesk", "-d", "copy",
                                               "--clean", "--if-exists", "--no-owner",
                                               "/tmp/vesk-restore.dump"});
    ASSERT_TRUE(restored.ok()) << restored.error;
    EXPECT_EQ(server.tables("copy"), server.tables("vesk"));
    // The names are spelled out because two empty lists would also be equal.
    EXPECT_THAT(server.tables("copy"), ElementsAre("public.chats", "public.people"));
    for (const auto& table : {"people", "chats"}) {
        EXPECT_EQ(server.rows("copy", table), server.rows("vesk", table)) << table;
    }

    // And over the live database after a change: the backup's rows are back.
    server.execute("vesk", "delete from chats; update people set name = 'changed'");
    ASSERT_TRUE(inPostgres({"pg_restore", "-U", "vesk", "-d", "vesk", "--clean", "--if-exists",
                            "--no-owner", "/tmp/vesk-restore.dump"})
                    .ok());
    // The copy was not touched by the change, so it stands for the rows as they were at the
    // backup.
    EXPECT_EQ(server.rows("vesk", "people"), server.rows("copy", "people"));
    EXPECT_EQ(server.rows("vesk", "chats").size(), 2u);
}

TEST_F(Database, TheKeptDataChecksRunInThePostgresServicesShell) {
    ASSERT_TRUE(inPostgres({"pg_dump", "-U", "vesk", "-d", "vesk", "-Fc", "-f",
                            "/tmp/vesk-keep.dump"})
                    .ok());
    // -t and -A strip the header and padding, which leaves the bare number and a line end to
    // compare.
    const CommandResult live =
        inPostgres({"psql", "-U", "vesk", "-d", "vesk", "-v", "ON_ERROR_STOP=1", "-tAc", countTables});
    ASSERT_TRUE(live.ok()) << live.error;
    EXPECT_EQ(live.output, "2\n");

    // The test restore into a throw-away database, as one shell line.
    const std::string check =
        "set -e; dropdb -U vesk --if-exists vesk_keep_check; createdb -U vesk vesk_keep_check; "
        "pg_restore -U vesk -d vesk_keep_check --exit-on-error --single-transaction "
        "/tmp/vesk-keep.dump; psql -U vesk -d vesk_keep_check -tAc \"" + countTables +
        "\"; dropdb -U vesk vesk_keep_check";
    // set -e ends the line at the first command that fails, so a count is printed only if the
    // restore went through. The dropdb at the start clears away a check database left by an
    // earlier run, and the one at the end removes this one.
    const CommandResult checked = inPostgres({"sh", "-c", check}, 7200);
    ASSERT_TRUE(checked.ok()) << checked.error;
    EXPECT_EQ(checked.output, "2\n");
    EXPECT_THAT(server.databases(), ElementsAre("postgres", "vesk"));

    // The bring-back restore: refused by a database that holds the tables, and changing nothing.
    const std::string restore =
        "set -e; pg_restore -U vesk -d vesk --exit-on-error --single-transaction "
        "/tmp/vesk-keep.dump; rm -f /tmp/vesk-keep.dump; psql -U vesk -d vesk -tAc \"" +
        countTables + "\"";
    const auto before = server.rows("vesk", "people");
    // The tables exist, so pg_restore stops at the first error and its single transaction is
    // rolled back. set -e then ends the line before rm, which is why the dump is still there
    // afterwards and can be tried again.
    const CommandResult refused = inPostgres({"sh", "-c", restore}, 7200);
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.error, HasSubstr("already exists"));
    EXPECT_EQ(server.rows("vesk", "people"), before);
    EXPECT_TRUE(fs::exists(mac.fileInContainer("vesk-postgres-1", "/tmp/vesk-keep.dump")));

    // A dump copied out survives the wipe of the database's volume, which empties the database;
    // the restore then brings every table back.
    const fs::path kept = home.path() / "database.dump";
    // down takes the container away and its /tmp with it, so the dump has to wait on the Mac and
    // be copied into the new container.
    ASSERT_TRUE(compose({"cp", "postgres:/tmp/vesk-keep.dump", kept.string()}).ok());
    ASSERT_TRUE(compose({"down", "--volumes", "--remove-orphans"}).ok());
    EXPECT_THAT(server.tables("vesk"), IsEmpty());
    mac.startStack();
    ASSERT_TRUE(compose({"cp", kept.string(), "postgres:/tmp/vesk-keep.dump"}).ok());
    const CommandResult back = inPostgres({"sh", "-c", restore}, 7200);
    ASSERT_TRUE(back.ok()) << back.error;
    // This time the restore succeeds, so the line goes on to remove the dump and print the count.
    EXPECT_EQ(back.output, "2\n");
    EXPECT_EQ(server.rows("vesk", "people"), before);
    EXPECT_FALSE(fs::exists(mac.fileInContainer("vesk-postgres-1", "/tmp/vesk-keep.dump")));

    // A stopped service has no database to reach.
    ASSERT_TRUE(mac.run(stack.stop()).ok());
    EXPECT_EQ(inPostgres({"pg_isready", "-U", "vesk", "-d", "vesk"}, 30).error,
              "service \"postgres\" is not running\n");
}

// Reads the state letter from Linux's /proc. A process that is gone has no such file, and one that
// has ended but was not yet waited for shows Z; both count as not alive.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return false;
    }
    // The program's name stands in parentheses and may itself hold blanks or a parenthesis, so the
    // last one is the mark to go by: in "12 (a) b) S 1" the letter two places after it is S.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Looks up to 200 times with 50 ms between, about ten seconds in all, and returns at the first
// success. It is for things that happen in another process at a time the test cannot know.
bool becomesTrue(const std::function<bool()>& check) {
    for (int i = 0; i < 200; ++i) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(PostgresServer, NeverOutlivesTheTestProgram) {
    // Stopped by its destructor.
    pid_t pid = -1;
    fs::path folder;
    {
        PostgresServer server;
        pid = server.pid();
        folder = server.socketDir();
        EXPECT_TRUE(alive(pid));
        EXPECT_TRUE(fs::exists(folder / ".s.PGSQL.5432"));
        EXPECT_EQ(server.query("vesk", "select current_user"), "vesk");
    }
    // Checked once, without waiting: the destructor must not return before the server has ended
    // and its folder is gone.
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(fs::exists(folder));

    // Gone, with its folder, when the program that started it is killed outright.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The child starts a server of its own and sends its pid and folder through the pipe, since
    // the parent cannot see the child's variables. It leaves through _exit or the kill below,
    // never by returning into the test framework.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        try {
            PostgresServer server;
            const std::string said =
                std::to_string(server.pid()) + " " + server.socketDir().string() + "\n";
            if (::write(report[1], said.data(), said.size()) < 0) {
                ::_exit(2);
            }
            ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(report[1]);
    std::string said;
    char buffer[256];
    // A read may bring part of the line, so the pieces are joined until the line end. If the child
    // gives up without a report, read returns 0, because the parent has closed its own writing
    // end, and the check for two words then fails.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(n));
        if (said.find('\n') != std::string::npos) {
            break;
        }
    }
    ::close(report[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto words = Text::split(Text::trim(said), ' ');
    ASSERT_EQ(words.size(), 2u) << said;
    const pid_t orphan = std::stoi(words[0]);
    const fs::path orphanFolder = words[1];
    // SIGKILL gives the child no chance to run a destructor, so the server has to notice the loss
    // and stop by itself. That takes a moment, and it is not this program's child to wait for, so
    // the test keeps looking.
    EXPECT_TRUE(becomesTrue([&] { return !alive(orphan); }));
    EXPECT_TRUE(becomesTrue([&] { return !fs::exists(orphanFolder); }));
}

} // namespace
} // namespace vesk::test

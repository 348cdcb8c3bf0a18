// A wipe that keeps the person's data, a new engine, and the data brought back into it, run as
// `vesk-hostd` commands on the real engine.
#include "tests/engine/EngineFixture.h"

#include "core/data/KeptData.h"
#include "core/supervision/DesiredState.h"
#include "tests/hostd/HostdProgram.h"
#include "tests/support/KeptDataHome.h"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

struct WipeStories : EngineFixture {
    std::string base;

    // The database, and a core keeping its workspace, code and keys in volumes.
    std::string keptStack() {
        const std::string postgres = engine->publish("postgres", "pgvector/pgvector:pg15");
        const std::string core = engine->publish("service", "ghcr.io/vesk-maker/core:2.4.1");
        return R"({
  "name": "vesk",
  "services": {
    "postgres": {"image": ")" + postgres + R"(", "restart": "unless-stopped",
                 "env_file": [")" + paths().stackEnv().string() + R"("],
                 "healthcheck": {"test": ["CMD-SHELL", "pg_isready -U vesk -d vesk"],
                                 "interval": "1s", "retries": 60},
                 "volumes": ["pgdata:/var/lib/postgresql/data"]},
    "core": {"image": ")" + core + R"(", "restart": "unless-stopped",
             "depends_on": {"postgres": {"condition": "service_healthy"}},
             "volumes": ["workspace:/workspace", "code:/code", "keys:/keys"]}
  },
  "volumes": {"pgdata": {}, "workspace": {}, "code": {}, "keys": {}}
})";
    }

    // Runs a script in a throw-away container of the base image with these volumes.
    std::string inVolumes(const std::string& script, const std::string& mode = "") const {
        std::vector<std::string> arguments{"run", "--rm", "--network", "none"};
        for (const char* name : {"workspace", "code", "keys"}) {
            arguments.insert(arguments.end(),
                             {"-v", std::string("vesk_") + name + ":/v/" + name + mode});
        }
        arguments.insert(arguments.end(), {"--entrypoint", "sh", base, "-c", script});
        return engine->mustDocker(arguments);
    }

    // Every file of the three volumes: owner, mode, digest and path.
    std::string volumeFiles() const {
        return inVolumes("cd /v && find . -path ./code/.git -prune -o -type f -print | sort | "
                         "while read f; do echo \"$(stat -c '%u:%g %a' \"$f\") "
                         "$(sha256sum \"$f\")\"; done; git -C /v/code log --format=%H%n%s",
                         ":ro");
    }
};

TEST_F(WipeStories, AWipeThatKeepsTheDataThenANewEngineThenItAllComesBack) {
    engine->start();
    base = engine->publish("base", "ghcr.io/vesk-maker/vesk-base:2.4.1");
    writeStack(keptStack());
    home.write(paths().releaseEnv(), "VESK_BASE_IMAGE=" + base + "\n", 0600);
    saveSetUp(paths(), DesiredState::Want::running);
    startStack();
    psql("create table people (id int primary key, name text);"
         "insert into people values (1, 'Ann'), (2, 'Jörg');"
         "create table chats (id serial primary key, said text);"
         "insert into chats (said) values ('hello'), ('wie geht''s?');");
    inVolumes("set -e; mkdir -p /v/workspace/notes; echo '# Today' > /v/workspace/notes/today.md;"
              "echo key > /v/keys/identity.key; chmod 600 /v/keys/identity.key;"
              "chown 10001:10001 /v/keys/identity.key; cd /v/code; git init -q; "
              "echo code > README; git add README; "
              "git -c user.name=A -c user.email=a@example.org commit -qm first");
    const std::string rows = psql("select * from people order by id; select * from chats");
    const std::string tables = psql("select tablename from pg_tables where schemaname = 'public' "
                                    "order by 1");
    const std::string files = volumeFiles();
    ASSERT_THAT(files, HasSubstr("10001:10001 600 "));

    const auto wiped = runHostd(home, {"wipe-linux", "keep"}, {}, engineCommandTimeout);
    ASSERT_EQ(wiped.status, 0) << wiped.output << wiped.error;
    EXPECT_FALSE(engine->running());
    const auto copies = KeptData(paths()).copies();
    ASSERT_THAT(copies, SizeIs(1));
    EXPECT_EQ(copies.front().manifest.tables, 2);

    // A new engine holds nothing of the old one.
    engine->start();
    EXPECT_EQ(engine->mustDocker({"volume", "ls", "--quiet"}), "");
    const auto back = runHostd(home, {"bring-back"}, {}, engineCommandTimeout);
    ASSERT_EQ(back.status, 0) << back.output << back.error;
    EXPECT_THAT(back.output, HasSubstr("Your Vesk's data is back from"));

    // The person starts Vesk again: every table, row and file is as it was.
    writeStack(keptStack());
    startStack();
    EXPECT_EQ(psql("select tablename from pg_tables where schemaname = 'public' order by 1"),
              tables);
    EXPECT_EQ(psql("select * from people order by id; select * from chats"), rows);
    EXPECT_EQ(volumeFiles(), files);
}

} // namespace
} // namespace vesk::test

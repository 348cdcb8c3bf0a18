// Saving a kept copy and bringing it back on the stand-in Mac, with its real PostgreSQL: the
// whole way there and back, a failed or refused command and a crash at every step of the save,
// copies cut short on their way to the Mac, and a database that refuses the bring-back.

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Text.h"
#include "tests/support/CrashHelper.h"
#include "tests/support/FakeClock.h"
#include "tests/support/KeptDataHome.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <regex>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace kept_save_slow_test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using test::Tree;
using test::tree;
using Outcome = std::pair<std::optional<fs::path>, std::string>;

// The stack's services with the volumes they keep their data in (no guard, so no guard-state).
const std::string stackFile = R"(services:
  postgres:
    image: postgres:16.4
    restart: unless-stopped
    volumes: ["pgdata:/var/lib/postgresql/data"]
  core:
    image: ghcr.io/vesk-maker/core:2.4.1
    restart: unless-stopped
    volumes: ["workspace:/workspace", "code:/code", "extra:/extra", "keys:/keys", "core-data:/data"]
  worker:
    image: ghcr.io/vesk-maker/worker:2.4.1
    restart: unless-stopped
    volumes: ["workspace:/workspace", "worker-home:/home/worker"]
volumes:
  pgdata:
  workspace:
  code:
  extra:
  keys:
  core-data:
  worker-home:
)";

const Words keptVolumes{"workspace", "code", "extra", "keys", "core-data", "worker-home"};

// A command as the stand-in logs it: its program and arguments joined with blanks.
std::string lineOf(const Command& command) {
    std::string line = command.executable.filename().string();
    for (const auto& argument : command.arguments) {
        line += " " + argument;
    }
    return line;
}

class KeptOnStandIn : public test::KeptDataHome {
protected:
    test::FakeClock clock;
    Words logged;
    const double now = 1'717'200'000; // 20240601-000000
    const fs::path folder = kept.root() / "20240601-000000";
    const fs::path earlier = kept.root() / "20240101-000000";
    Tree earlierFiles;

    void SetUp() override {
        test::startStack(home, mac, server, stackFile, "0a1b2c3d");
        server.execute("vesk", "create table people (id int primary key, name text);"
                               "insert into people values (1, 'Ann'), (2, 'Jörg');"
                               "create table chats (id serial primary key, person int references "
                               "people(id), said text, at timestamptz default now());"
                               "insert into chats (person, said) values (1, 'hello'), (2, 'hej');"
                               "create schema memory;"
                               "create table memory.facts (fact text);"
                               "insert into memory.facts values ('the sky is blue');");
        mac.gitRepository("vesk_code", "", {{"README", "the code\n"}, {"src/main.py", "print(1)\n"}});
        mac.gitRepository("vesk_code", "site.git", {{"index.html", "<p>hi</p>\n"}});
        mac.writeFile("vesk_workspace", "notes/today.md", "# Today\n", 0640);
        fs::create_symlink("notes/today.md", mac.volume("vesk_workspace") / "latest");
        fs::create_directories(mac.volume("vesk_workspace") / "empty");
        mac.writeFile("vesk_extra", "lib/helper.py", "x = 1\n");
        mac.writeFile("vesk_keys", "identity.key", "secret\n", 0600);
        mac.writeFile("vesk_core-data", "settings.json", "{\"name\": \"Vesk\"}\n");
        mac.writeFile("vesk_worker-home", ".claude/credentials.json", "{}\n", 0600);

        // A copy saved before, which no later save may touch.
        test::keepEarlierCopy(home, earlier);
        earlierFiles = tree(kept.root());
    }

    Outcome save(double at, const KeptData::FlowSettings& extra = {},
                 ProcessRunner* runner = nullptr) {
        KeptData::FlowSettings settings = extra;
        settings.clock = &clock;
        SystemRunner system;
        return kept.save(
            runner ? *runner : system, [&](const std::string& line) { logged.push_back(line); },
            nullptr, std::string("20240530120000"), at, settings);
    }

    std::map<std::string, Tree> volumes() {
        std::map<std::string, Tree> all;
        for (const auto& name : keptVolumes) {
            all[name] = tree(mac.volume(KeptData::volumeName(name)));
        }
        return all;
    }

    std::map<std::string, Words> database() const {
        std::map<std::string, Words> all;
        for (const auto& table : server.tables("vesk")) {
            all[table] = server.rows("vesk", table);
        }
        return all;
    }

    // The earlier copy is byte for byte as it was and is still the only one listed.
    void expectEarlierCopyAlone() {
        Tree files = tree(kept.root());
        for (auto it = files.begin(); it != files.end();) {
            // The save's own folder, finished or not (a killed save leaves its dot name).
            const std::string name = folder.filename().string();
            it = Text::startsWith(it->first, name) || Text::startsWith(it->first, "." + name)
                     ? files.erase(it)
                     : std::next(it);
        }
        EXPECT_EQ(files, earlierFiles);
        const auto copies = kept.copies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].folder, earlier);
    }
};

TEST_F(KeptOnStandIn, ACopyIsSavedCheckedAndBroughtBackIntoAnEmptyMachine) {
    const auto tables = database();
    const auto files = volumes();
    ASSERT_EQ(tables.size(), 3u);

    const auto [saved, reason] = save(now);
    ASSERT_EQ(saved, folder) << reason;
    const auto manifest = KeptData::readManifest(folder);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->tables, 3);
    Words names;
    for (const auto& item : manifest->volumes) {
        names.push_back(item.name);
        EXPECT_EQ(item.sha256, KeptData::hash(folder / item.file));
        EXPECT_EQ(item.bytes, static_cast<std::int64_t>(fs::file_size(folder / item.file)));
    }
    EXPECT_EQ(names, keptVolumes);
    EXPECT_EQ(manifest->checked,
              (Words{"database restored into a test database: 3 tables", "git fsck: code"}));
    EXPECT_FALSE(kept.problem({folder, *manifest}));
    // The dump on the Mac is the one whose digest was taken inside Linux.
    const auto digest = mac.callsMatching("exec -T postgres sha256sum /tmp/vesk-keep.dump");
    ASSERT_EQ(digest.size(), 1u);
    EXPECT_EQ(test::modeOf(folder), 0700u);
    EXPECT_EQ(test::modeOf(folder / "volumes"), 0700u);
    EXPECT_EQ(test::modeOf(folder / "volumes" / "code.tar"), 0600u);
    EXPECT_EQ(test::modeOf(folder / "database.dump"), 0600u);
    EXPECT_EQ(test::modeOf(folder / "manifest.json"), 0600u);
    // Nothing of the save stays in Linux; the database runs alone.
    EXPECT_FALSE(mac.container(KeptData::containerName));
    EXPECT_FALSE(fs::exists(mac.fileInContainer("vesk-postgres-1", KeptData::dumpInside)));
    EXPECT_EQ(server.databases(), (Words{"postgres", "vesk"}));
    EXPECT_EQ(mac.serviceContainer("postgres")->state, "running");
    EXPECT_EQ(mac.serviceContainer("core")->state, "exited");
    EXPECT_EQ(logged.back(), "Keep my data: saved and checked at " + folder.string() + ", " +
                                 LinuxWipe::size(manifest->bytes()) +
                                 ", 3 tables, volumes workspace, code, extra, keys, core-data, "
                                 "worker-home");

    // A new machine, empty, after the wipe.
    mac.deleteMachine();
    mac.makeMachine();
    mac.useDatabase(server);
    EXPECT_TRUE(mac.volumes().empty());
    const std::string listed = test::readText(folder / "manifest.json");
    logged.clear();
    SystemRunner runner;
    const auto back = kept.restore(
        {folder, *manifest}, runner, [&](const std::string& line) { logged.push_back(line); },
        nullptr, {&clock, {}, {}});
    ASSERT_EQ(back, (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(database(), tables);
    EXPECT_EQ(volumes(), files);
    EXPECT_EQ(test::readText(folder / "manifest.json"), listed) << "the copy is not marked";
    EXPECT_FALSE(mac.container(KeptData::restoreName));
    EXPECT_FALSE(fs::exists(mac.fileInContainer("vesk-postgres-1", KeptData::dumpInside)));
    EXPECT_EQ(logged.back(), "Bring back your Vesk: 6 volumes and the database (3 tables) are "
                             "back from " +
                                 folder.string());
}

TEST_F(KeptOnStandIn, ADatabaseThatHoldsTheTablesRefusesTheBringBackUnchanged) {
    const auto [saved, reason] = save(now);
    ASSERT_EQ(saved, folder) << reason;
    const auto copy = kept.waiting();
    ASSERT_TRUE(copy);
    server.execute("vesk", "insert into people values (3, 'Cleo')");
    const auto tables = database();
    const std::string listed = test::readText(folder / "manifest.json");

    SystemRunner runner;
    const auto [back, why] = kept.restore(*copy, runner, nullptr, nullptr, {&clock, {}, {}});
    EXPECT_FALSE(back);
    EXPECT_TRUE(Text::startsWith(why, "the database could not be restored: ")) << why;
    EXPECT_NE(why.find("already exists"), std::string::npos) << why;
    EXPECT_EQ(database(), tables);
    EXPECT_EQ(test::readText(folder / "manifest.json"), listed);
    EXPECT_EQ(kept.waiting()->folder, folder);
}

TEST_F(KeptOnStandIn, ACopyCutShortOnItsWayToTheMacIsNotSaved) {
    const auto tables = database();
    const auto files = volumes();
    // The stand-in's cp writes half of the dump and reports success.
    mac.fault(test::Fault::halfCopies("compose .* cp postgres:/tmp/vesk-keep.dump"));
    EXPECT_EQ(save(now), (Outcome{std::nullopt, "the database copy on this Mac is not the one "
                                                "saved in Linux"}));
    EXPECT_FALSE(fs::exists(folder));
    expectEarlierCopyAlone();
    EXPECT_TRUE(mac.callsMatching("volume ls").empty()) << "nothing after the dump's check";

    // The same for the archives of the volumes.
    mac.clearFaults();
    mac.fault(test::Fault::halfCopies("^docker cp vesk-keep:/out/. "));
    const auto [saved, reason] = save(now);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(std::regex_match(
        reason, std::regex("the copy of [a-z-]+ on this Mac is not the one saved inside Linux")))
        << reason;
    EXPECT_FALSE(fs::exists(folder));
    expectEarlierCopyAlone();
    // The data in Linux is untouched, so the wipe that would follow has nothing to go on.
    EXPECT_EQ(database(), tables);
    EXPECT_EQ(volumes(), files);
}

// A failed command and the guard's refusal at each step of the save.
struct StepCase {
    std::string name;
    // Matches the step's command as the stand-in logs it.
    std::string pattern;
    // "%" stands for the tail of the failed command.
    std::string reason;
    // Matches the last command that ran after the step failed, and after it was refused (empty
    // when the step does not go through the guard).
    std::string lastAfterFailure;
    std::string lastAfterRefusal;
};

void PrintTo(const StepCase& c, std::ostream* out) {
    *out << c.name;
}

class KeptSaveStepOnStandIn : public KeptOnStandIn,
                              public ::testing::WithParamInterface<StepCase> {
protected:
    void expectFailedWith(const Outcome& outcome, const std::string& tail,
                          const std::string& last) {
        std::string reason = GetParam().reason;
        if (auto at = reason.find('%'); at != std::string::npos) {
            reason.replace(at, 1, tail);
        }
        EXPECT_EQ(outcome, (Outcome{std::nullopt, reason}));
        EXPECT_FALSE(fs::exists(folder));
        expectEarlierCopyAlone();
        const auto calls = mac.callLines();
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(std::regex_search(calls.back(), std::regex(last))) << calls.back();
    }
};

TEST_P(KeptSaveStepOnStandIn, EndsTheSaveWithItsReasonAndNothingAfter) {
    const StepCase& step = GetParam();
    if (!step.lastAfterRefusal.empty()) {
        KeptData::FlowSettings settings;
        settings.alsoRefuses = [&](const Command& command) {
            return std::regex_search(lineOf(command), std::regex(step.pattern));
        };
        expectFailedWith(save(now, settings), LinuxWipe::refusedText, step.lastAfterRefusal);
        EXPECT_TRUE(mac.callsMatching(step.pattern).empty());
        for (const auto& line : logged) {
            EXPECT_FALSE(std::regex_search(line, std::regex(step.pattern))) << line;
        }
        mac.clearCalls();
    }
    mac.fault(test::Fault::fails(step.pattern, 9, "it broke\n").every());
    expectFailedWith(save(now), "it broke", step.lastAfterFailure);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, KeptSaveStepOnStandIn,
    ::testing::Values(
        StepCase{"Stop", "project-name vesk stop$",
                 "Vesk could not be stopped, so its data could not be copied unchanged: %",
                 "vesk stop$", "^docker info"},
        StepCase{"StartDatabase", "up --detach --no-deps postgres", "Vesk's database did not start",
                 "up --detach --no-deps postgres", "vesk stop$"},
        StepCase{"DatabaseAnswers", "pg_isready", "Vesk's database did not answer", "pg_isready",
                 ""},
        StepCase{"Count", "exec -T postgres psql", "Vesk's database could not be read: %",
                 "exec -T postgres psql", "pg_isready"},
        StepCase{"Dump", "exec -T postgres pg_dump", "pg_dump failed: %", "pg_dump",
                 "exec -T postgres psql"},
        StepCase{"TestRestore", "vesk_keep_check",
                 "the saved database did not restore into a test database: %", "vesk_keep_check",
                 "pg_dump"},
        StepCase{"DumpDigest", "exec -T postgres sha256sum",
                 "the saved database's checksum could not be taken inside Linux: %", "sha256sum",
                 "vesk_keep_check"},
        StepCase{"DumpToTheMac", "cp postgres:/tmp/vesk-keep.dump",
                 "the database could not be copied to this Mac: %", "rm -f /tmp/vesk-keep.dump",
                 "rm -f /tmp/vesk-keep.dump"},
        StepCase{"VolumeListing", "volume ls", "Vesk's volumes could not be listed: %",
                 "volume ls", ""},
        StepCase{"Helper", "^docker create", "the container that copies the data could not be made",
                 "^docker create", "^docker rm --force vesk-keep"},
        StepCase{"HelperRun", "start --attach vesk-keep", "the volumes could not be saved: %",
                 "^docker rm --force vesk-keep", "^docker rm --force vesk-keep"},
        StepCase{"VolumesToTheMac", "^docker cp vesk-keep:",
                 "the volumes could not be copied to this Mac: %", "^docker rm --force vesk-keep",
                 "^docker rm --force vesk-keep"}),
    [](const auto& info) { return info.param.name; });

TEST_F(KeptOnStandIn, AStoppedMachineIsStartedForTheSave) {
    mac.stopMachine();
    mac.fault(test::Fault::fails("^colima start", 1, "error starting vm"));
    EXPECT_EQ(save(now), (Outcome{std::nullopt, "Vesk's Linux machine did not start, so its data "
                                                "could not be read"}));
    EXPECT_FALSE(fs::exists(kept.root() / folder.filename()));
    mac.clearFaults();
    const auto [saved, reason] = save(now);
    EXPECT_EQ(saved, folder) << reason;
    EXPECT_TRUE(mac.machineRunning());
}

// A kill before the k-th command of the save: whatever it leaves is no copy (not listed, owner
// only), the earlier copy is untouched, and a later save succeeds.
class KeptSaveCrash : public KeptOnStandIn, public ::testing::WithParamInterface<int> {};

TEST_P(KeptSaveCrash, LeavesNoCopyAndALaterSaveSucceeds) {
    const int step = GetParam();
    const auto crash = test::runCrashing([&](ProcessRunner& runner) { save(now, {}, &runner); },
                                         step);
    ASSERT_TRUE(crash.crashed) << crash.status;
    ASSERT_EQ(crash.commands.size(), static_cast<size_t>(step));
    expectEarlierCopyAlone();
    // The copy is made under its dot name just before the sixth command (counting the tables);
    // nothing ever stands under its stamp.
    const fs::path unfinished = kept.root() / ("." + folder.filename().string());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(fs::exists(unfinished), step >= 6);
    if (fs::exists(unfinished)) {
        EXPECT_FALSE(fs::exists(unfinished / "manifest.json"));
        EXPECT_EQ(test::modeOf(unfinished), 0700u);
        EXPECT_EQ(test::modeOf(kept.root()), 0700u);
    }

    // The next save clears what the killed one left, and nothing else.
    home.write(kept.root() / ".DS_Store", "finder");
    const auto [saved, reason] = save(now + 1);
    ASSERT_EQ(saved, kept.root() / "20240601-000001") << reason;
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_TRUE(fs::exists(kept.root() / ".DS_Store"));
    const auto copies = kept.copies();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].folder, *saved);
    EXPECT_FALSE(kept.problem(copies[0]));
    EXPECT_EQ(copies[1].folder, earlier);
}

// The commands of a save with the machine running: status, docker info, stop, the database
// alone, its probe, the count, the dump, the test restore, the digest, the copy to the Mac, its
// removal in Linux, the volume listing, the helper's removal, creation, run, the archives' copy
// and the helper's removal.
INSTANTIATE_TEST_SUITE_P(BeforeEachCommand, KeptSaveCrash, ::testing::Range(1, 18));

} // namespace
} // namespace kept_save_slow_test
} // namespace vesk

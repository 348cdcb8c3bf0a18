/*
 * Checks how StackUpdater names, lists, prunes, makes and restores backups, with no Docker or
 * PostgreSQL behind it. Volume backups and restores run against a FakeRunner, which records each
 * command and gives scripted answers, so whole command sequences can be compared. Database backups
 * run a small shell script in docker's place, because there a dump file has to arrive on disk. All
 * fixture tests share the same setup: a temporary home, a clock that stands still and a list of
 * logged lines, which makes names and sentences exact. Answers are scripted before the call under
 * test, and the first matching rule wins, so a specific rule has to be added before the catch-all.
 */
#include "core/releases/StackUpdater.h"

#include "core/foundation/Files.h"
#include "core/foundation/Shell.h"
#include "core/foundation/Text.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <set>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeRunner;
using ::testing::HasSubstr;

// One signer for the whole run: releases written by current() are signed by it, and the updaters
// get its keys, so the signature check passes.
const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// --- The stamp ---

TEST(BackupStamp, IsTheSameUtcTextInEveryTimeZoneAndLocale) {
    // Fractions are rounded down, also below zero: 1738315000.9 is 100 whole seconds after
    // 09:15:00 and gives 09:16:40, and -0.5 falls back to the last second of 1969. 951782400 is a
    // leap day. 1e300 is held at the end of year 9999, so the year keeps four digits and names
    // still sort by time. NaN and infinity fall back to the epoch.
    const std::pair<double, const char*> cases[] = {
        {1738314900, "20250131-091500"},
        {1738315000.9, "20250131-091640"},
        {951782400, "20000229-000000"},
        {0, "19700101-000000"},
        {-0.5, "19691231-235959"},
        {-1, "19691231-235959"},
        {4102444799, "20991231-235959"},
        {1e300, "99991231-235959"},
        {std::nan(""), "19700101-000000"},
        {std::numeric_limits<double>::infinity(), "19700101-000000"},
    };
    // Zone and locale belong to the whole process, so they are put back at the end. Both are
    // copied into strings because the pointers from getenv and setlocale may no longer be valid
    // after the calls in the loop.
    const char* oldZone = std::getenv("TZ");
    const std::string savedZone = oldZone ? oldZone : "";
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    // In this notation the sign is reversed: NPT-5:45 is ahead of UTC by 5:45, and a stamp in
    // local time would turn 09:15 into 15:00 there. NST has daylight saving, and LINT-14 is ahead
    // by 14 hours.
    for (const char* zone : {"UTC0", "NPT-5:45", "NST+3:30NDT,M3.2.0,M11.1.0", "LINT-14"}) {
        // A locale the system does not have makes setlocale return null and change nothing, so
        // such a round repeats the previous locale instead of failing.
        for (const char* locale : {"C", "C.utf8", "POSIX"}) {
            ::setenv("TZ", zone, 1);
            ::tzset();
            std::setlocale(LC_ALL, locale);
            for (const auto& [time, text] : cases) {
                EXPECT_EQ(StackUpdater::stamp(time), text) << time << " in " << zone;
            }
        }
    }
    // An unset TZ and an empty one mean different things, so a variable that was not set has to be
    // removed again, not set to an empty text.
    if (oldZone) {
        ::setenv("TZ", savedZone.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    std::setlocale(LC_ALL, savedLocale.c_str());
}

// --- Listing and pruning ---

struct BackupsFolder : ::testing::Test {
    // The updater is declared last because its initializer uses the home, the runner and the
    // clock, and its log function writes to `logged`.
    test::TempHome home;
    FakeRunner runner;
    // Gives the stamp 20250131-091500 that the expected names below carry.
    test::FakeClock clock{1738314900};
    std::vector<std::string> logged;
    StackUpdater updater{home.paths(),
                         runner,
                         ReleaseStore{home.paths(), signer().keys(), AppInfo::version,
                                      ReleaseCheck::registries()},
                         nullptr,
                         [this](const std::string& line) { logged.push_back(line); },
                         clock};

    fs::path folder() const { return home.paths().backups(); }
    // Makes an entry in one of the two forms a backup can have: a single .dump file for a
    // database, or a folder with one subfolder per volume. Pruning has to remove both.
    void entry(const std::string& name) const {
        if (Text::endsWith(name, ".dump")) {
            home.write(folder() / name, "PGDMP " + name, 0600);
        } else {
            home.write(folder() / name / "vesk_data" / "file", name, 0600);
        }
    }
    // Hidden entries are included, so a partial copy that stays behind makes a comparison fail.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }
    // The full path of the tool, by which the fake runner recognizes docker commands.
    std::string docker() const { return home.paths().tool("docker").string(); }
    // Writes a signed current release. The updater takes the base image of its copy containers and
    // the policy's protected services from it; a test that does not call this runs without a
    // release.
    void current(const json& payload) const {
        Files::makeFolders(home.paths().support() / "releases");
        Files::writeAtomically(home.paths().support() / "releases" / "current.json",
                               signer().document(payload));
    }
};

// Order comes from the names alone, newest first, whatever the time at which an entry was written.
TEST_F(BackupsFolder, ListsNewestFirstAndPrunesByNameLeavingHiddenEntries) {
    // Asked before any entry has been written: the list is empty, and pruning has to get by with
    // nothing to remove.
    EXPECT_EQ(updater.backups(), std::vector<fs::path>{});
    updater.prune(2);

    struct Case {
        std::vector<std::string> entries;
        int keep;
        std::set<std::string> left;
    };
    const std::string a = "20250105-230000-2.1.2.dump";
    // b and c carry the same stamp, so the rest of the name decides: "2" sorts before "b", which
    // makes c the newer one.
    const std::string b = "20250131-091500-2.1.3.dump";
    const std::string c = "20250131-091500-by-hand";
    const std::string d = "20250201-120000-before-wipe.dump";
    // Has the latest date of all, which would win a place if hidden entries were counted.
    const std::string hidden = ".20250301-000000-by-hand.dump.partial";
    // Keeping 2 of a, b, c, d and the hidden one leaves c and d, and the hidden entry as an extra
    // that takes no place. Zero and negative numbers both remove every visible entry.
    const Case cases[] = {
        {{a, b, c}, 2, {b, c}},
        {{a, b}, 2, {a, b}},
        {{a}, 2, {a}},
        {{a, b, c, d, hidden}, 2, {c, d, hidden}},
        {{a, b, c, d}, 1, {d}},
        {{a, b, c}, 0, {}},
        {{a, b, c}, -3, {}},
        {{hidden}, 0, {hidden}},
    };
    for (const auto& cs : cases) {
        // Empties the folder between cases, since what one case keeps would otherwise count in the
        // next.
        fs::remove_all(folder());
        for (const auto& name : cs.entries) {
            entry(name);
        }
        updater.prune(cs.keep);
        EXPECT_EQ(names(), cs.left) << cs.entries.size() << " keeping " << cs.keep;
    }

    fs::remove_all(folder());
    // Written in a mixed order, so a list that merely followed the order of creation would not
    // pass.
    for (const auto& name : {b, a, d, hidden, c}) {
        entry(name);
    }
    EXPECT_EQ(updater.backups(),
              (std::vector<fs::path>{folder() / d, folder() / c, folder() / b, folder() / a}));
}

// The entry to prune is a link to a folder elsewhere in the home. Following it while deleting
// would wipe the user's own files, so only the link may go.
TEST_F(BackupsFolder, PruningRemovesALinkAndNeverWhatItPointsAt) {
    const fs::path outside = home.path() / "Documents" / "mine";
    home.write(outside / "keep.txt", "mine");
    Files::makeFolders(folder());
    // Its 2024 stamp makes it the oldest of three, the one that keeping two removes.
    fs::create_directory_symlink(outside, folder() / "20240101-000000-old");
    entry("20250131-091500-by-hand.dump");
    entry("20250201-091500-by-hand.dump");
    updater.prune(2);
    // symlink_status looks at the link itself; a plain exists() would follow it and answer for the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "20240101-000000-old")));
    EXPECT_EQ(test::readText(outside / "keep.txt"), "mine");
}

// --- Volume backups ---

// A compose file in use without a postgres service: every rule of the volume list in one table.
json volumeCompose(const std::string& guardImage) {
    // Three volumes should come out of this. "shared" is used by two services but counts once,
    // "named" goes by its declared name vesk_relay_data, and "cache" declares none and becomes
    // vesk_cache. Left out are the volumes of core, worker, guard and keyproxy, mounts that are
    // not of type volume, the short text form, a source that is not text, and services or volume
    // lists of the wrong shape.
    return {
        {"services",
         {
             {"aaa", {{"volumes", "not a list"}}},
             {"core", {{"image", "x"}, {"volumes", {{{"type", "volume"}, {"source", "data"}}}}}},
             {"worker", {{"volumes", {{{"type", "volume"}, {"source", "work"}}}}}},
             {"guard", {{"image", guardImage}, {"volumes", {{{"type", "volume"}, {"source", "vault"}}}}}},
             {"keyproxy", {{"image", "kp"}, {"volumes", {{{"type", "volume"}, {"source", "keys"}}}}}},
             {"odd", "not an object"},
             {"relay",
              {{"image", "caddy:2.8"},
               {"volumes",
                {{{"type", "volume"}, {"source", "shared"}},
                 {{"type", "volume"}, {"source", "named"}},
                 {{"type", "volume"}, {"source", "evil"}},
                 {{"type", "volume"}, {"source", "dash"}}}}}},
             {"tools",
              {{"image", "tools:1"},
               {"volumes",
                {"short:/x",
                 {{"type", "bind"}, {"source", "/etc"}, {"target", "/e"}},
                 {{"type", "tmpfs"}, {"target", "/t"}},
                 {{"type", "volume"}, {"source", 5}},
                 {{"type", "volume"}, {"source", "cache"}},
                 {{"type", "volume"}, {"source", "shared"}}}}}},
         }},
        {"volumes",
         {{"named", {{"name", "vesk_relay_data"}}},
          {"evil", {{"name", "x,source=/etc,target=/v"}}},
          {"dash", {{"name", "-rm"}}},
          {"cache", json::object()},
          {"shared", {{"name", "vesk_shared"}}}}},
    };
}

// Follows a volume backup from the compose file to the final folder: stop, then four commands for
// each volume, then start.
TEST_F(BackupsFolder, VolumeBackupCopiesThePlainDataVolumesOfUnprotectedServices) {
    json payload = test::ReleasePayload::guarded();
    // Makes keyproxy protected for this release. The 7 is no service name and must be passed over
    // without spoiling the rest of the list.
    payload["policy"] = R"({"format": 1, "protected_services": ["keyproxy", 7]})";
    // The policy was changed after the payload was built, so it is sealed again before it is
    // signed.
    test::ReleasePayload::reseal(payload);
    current(payload);
    const std::string guardImage = payload["images"]["guard"];
    const std::string baseImage = payload["images"]["base"];
    home.write(home.paths().stackFile(), volumeCompose(guardImage).dump());
    // Each docker command succeeds but does nothing, so no volume content arrives. Only commands,
    // folders and modes can be checked here.
    runner.onAny(docker(), FakeRunner::ok());

    const auto result = updater.backup("2.1.3");
    const fs::path entry = folder() / "20250131-091500-2.1.3";
    EXPECT_EQ(result.location, entry);
    // The backup counts as made, and the problem only names what was left out. A comma in the
    // first name would add further options to --mount, here a mount of /etc, and the second would
    // be read as an option by docker.
    EXPECT_EQ(result.problem, "Left out of the backup, as they are not plain Docker volume names: "
                              "x,source=/etc,target=/v, -rm.");
    EXPECT_TRUE(fs::is_directory(entry));
    // Backups hold private data, so both the entry and the folder around it are closed to other
    // users.
    EXPECT_EQ(test::modeOf(entry), 0700u);
    EXPECT_EQ(test::modeOf(folder()), 0700u);

    const std::string compose = "docker compose --file " + Shell::quote(home.paths().stackFile().string()) +
                                " --env-file " + Shell::quote(home.paths().stackEnv().string()) +
                                " --project-name vesk ";
    // The stack is stopped before the first copy and started after the last, so no volume is
    // written to while it is being read.
    std::vector<std::string> expected = {compose + "stop"};
    // Volumes are copied in the order of their names, while the log sentence below lists them in
    // the order the compose file first uses them.
    for (const std::string volume : {"vesk_cache", "vesk_relay_data", "vesk_shared"}) {
        // Clears a container of the same name left by an earlier run; with it in the way the
        // create would fail.
        expected.push_back("docker rm -f vesk-backup-" + volume);
        // The container is created but never started, since docker cp can read from it all the
        // same. It has no network and mounts the volume read-only, so making the copy cannot
        // change the data.
        expected.push_back("docker create --name vesk-backup-" + volume +
                           " --network none --mount type=volume,source=" + volume +
                           ",target=/v,readonly " + baseImage + " true");
        // The copies go into a hidden .partial folder, which gets its final name only when every
        // volume has arrived.
        expected.push_back("docker cp vesk-backup-" + volume + ":/v " +
                           Shell::quote((folder() / ".20250131-091500-2.1.3.partial" / volume).string()));
        expected.push_back("docker rm -f vesk-backup-" + volume);
    }
    expected.push_back(compose + "up --detach --remove-orphans");
    EXPECT_EQ(runner.descriptions(), expected);
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Saved Vesk's data volumes (vesk_shared, vesk_relay_data, vesk_cache) to " +
                          entry.string() + ". Left out of the backup, as they are not plain "
                                           "Docker volume names: x,source=/etc,target=/v, -rm."});
}

// core is protected even without a current release, so no volume is left to copy. The backup still
// succeeds with an empty folder, and the log has empty brackets.
TEST_F(BackupsFolder, VolumeBackupOfOnlyProtectedServicesStillStopsStartsAndPrunes) {
    entry("20250101-000000-1.dump");
    entry("20250102-000000-2");
    entry("20250103-000000-3.dump");
    home.write(home.paths().stackFile(),
               R"({"services":{"core":{"volumes":[{"type":"volume","source":"data"}]}}})");
    runner.onAny(docker(), FakeRunner::ok());
    const auto result = updater.backup("by-hand");
    const fs::path entry = folder() / "20250131-091500-by-hand";
    EXPECT_EQ(result, (StackUpdater::BackupResult{entry, ""}));
    // Three entries and the new one make four; pruning leaves the newest two, whether they are
    // files or folders.
    EXPECT_EQ(names(), (std::set<std::string>{"20250103-000000-3.dump", "20250131-091500-by-hand"}));
    // Just the stop and the start, with no container in between.
    EXPECT_EQ(runner.commands().size(), 2u);
    EXPECT_EQ(logged, std::vector<std::string>{"Saved Vesk's data volumes () to " + entry.string()});
}

// Covers two failures: a stack that does not stop, and a volume that cannot be copied. Neither may
// leave an entry, prune an old one or leave the stack down.
TEST_F(BackupsFolder, AFailedVolumeBackupLeavesNothingAndTheGoodOnesStay) {
    // Three entries are one more than pruning would keep, so pruning after a failure would show at
    // once.
    entry("20250101-000000-1.dump");
    entry("20250102-000000-2");
    entry("20250103-000000-3.dump");
    const auto before = names();
    home.write(home.paths().stackFile(),
               R"({"services":{"relay":{"volumes":[{"type":"volume","source":"b"},)"
               R"({"type":"volume","source":"a"}]}}})");

    // The stack does not stop: nothing is copied from a running stack, and it is started again.
    runner.when([](const Command& c) { return c.arguments.back() == "stop"; },
                {1, "", "\n  Error response from daemon: cannot stop container  \n", false}, 1);
    // Must come after the rule for the stop: it matches every docker command and would answer that
    // one too.
    runner.onAny(docker(), FakeRunner::ok());
    auto result = updater.backup("by-hand");
    // The error is stripped of the blanks and line breaks around it before it goes into the
    // sentence.
    EXPECT_EQ(result, (StackUpdater::BackupResult{
                          std::nullopt,
                          "the stack could not be stopped first: Error response from daemon: "
                          "cannot stop container"}));
    auto commands = runner.descriptions();
    // The failed stop and then the start. A stop can fail with some containers already down, so
    // the start has to follow even here.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_THAT(commands[1], HasSubstr(" up --detach --remove-orphans"));
    EXPECT_EQ(names(), before);

    // Without a current release the throw-away container has no image: the first volume fails.
    FakeRunner failing;
    // A second home keeps the folder, the release and the recorded commands apart from the first
    // part of the test.
    test::TempHome other;
    other.write(other.paths().stackFile(), test::readText(home.paths().stackFile()));
    // The message is on standard output and standard error is empty, so this also covers the
    // fallback from one to the other. It is 324 characters long, to show how long messages are
    // cut.
    failing.when([](const Command& c) { return c.arguments.at(0) == "create"; },
                 {125, std::string(300, 'o') + "invalid reference format", "", false});
    failing.onAny(other.paths().tool("docker").string(), FakeRunner::ok());
    std::vector<std::string> otherLog;
    const StackUpdater bare(other.paths(), failing,
                            ReleaseStore{other.paths(), signer().keys(), AppInfo::version,
                                         ReleaseCheck::registries()},
                            nullptr, [&](const std::string& line) { otherLog.push_back(line); },
                            clock);
    result = bare.backup("by-hand");
    EXPECT_EQ(result.location, std::nullopt);
    // Only the last 200 characters are kept: 176 times "o" and the 24 of "invalid reference
    // format". The end of a long output is where the cause stands. vesk_a comes first although the
    // file lists b before a.
    EXPECT_EQ(result.problem, "the volume vesk_a could not be copied: " +
                                  std::string(176, 'o') + "invalid reference format");
    commands = failing.descriptions();
    // Stop, remove, create, remove, start: after the failed create neither a docker cp nor
    // anything for vesk_b is run.
    ASSERT_EQ(commands.size(), 5u);
    // With no release the image is an empty argument, which appears as '' in the quoted
    // description.
    EXPECT_THAT(commands[2], HasSubstr("create --name vesk-backup-vesk_a --network none --mount "
                                       "type=volume,source=vesk_a,target=/v,readonly '' true"));
    EXPECT_EQ(commands[3], "docker rm -f vesk-backup-vesk_a");
    EXPECT_THAT(commands[4], HasSubstr(" up --detach --remove-orphans"));
    EXPECT_FALSE(fs::exists(other.paths().backups() / "20250131-091500-by-hand"));
    // Stricter than the line before: the hidden partial folder has to be gone as well.
    EXPECT_TRUE(fs::is_empty(other.paths().backups()));
    EXPECT_TRUE(otherLog.empty());
}

// --- Database backups, with a stand-in docker that writes the dump it is asked to copy ---

struct DatabaseBackup : BackupsFolder {
    // `real` runs actual processes, unlike the inherited `updater` with its fake runner. Both
    // write to the same log list.
    SystemRunner system;
    StackUpdater real{home.paths(),
                      system,
                      ReleaseStore{home.paths(), signer().keys(), AppInfo::version,
                                   ReleaseCheck::registries()},
                      nullptr,
                      [this](const std::string& line) { logged.push_back(line); },
                      clock};

    // The script notes its arguments in docker.log, then acts on them. For a cp out of the
    // container it writes "PGDMP half" to the last argument, the target, and then either fails or
    // replaces it with the whole dump. The files fail-dump and fail-copy in the home switch the
    // failures on. The dump's error goes to standard error and the copy's to standard output, so
    // both ways of reporting are covered.
    DatabaseBackup() {
        home.script(home.paths().tool("docker"),
                    "printf '%s\\n' \"$*\" >> \"$HOME/docker.log\"\n"
                    "for a; do last=$a; done\n"
                    "case \"$*\" in\n"
                    "*pg_dump*) if [ -e \"$HOME/fail-dump\" ]; then\n"
                    "    echo 'pg_dump: error: connection to server failed' >&2; exit 1; fi ;;\n"
                    "*' cp postgres:/tmp/vesk-backup.dump '*) printf 'PGDMP half' > \"$last\"\n"
                    "  if [ -e \"$HOME/fail-copy\" ]; then echo 'no space left on device'; exit 1; fi\n"
                    "  printf 'PGDMP whole' > \"$last\" ;;\n"
                    "esac\n");
    }
    // One text per docker call since the test began; the log is never cleared. Before the first
    // call there is no file, which gives an empty list. The arguments are joined by blanks without
    // quotes, unlike in a command's description.
    std::vector<std::string> calls() const {
        const auto text = Files::read(home.path() / "docker.log");
        return text ? Text::split(*text, '\n') : std::vector<std::string>{};
    }
};

// relay has a volume of its own, yet with a postgres service in the stack the backup is a database
// dump and no volume is copied.
TEST_F(DatabaseBackup, DumpsCopiesUnderAHiddenNameAndNamesItWhenWhole) {
    entry("20250101-000000-1.dump");
    entry("20250102-000000-2");
    home.write(home.paths().stackFile(), R"({"services":{"postgres":{},"relay":{"volumes":[)"
                                         R"({"type":"volume","source":"a"}]}}})");
    const auto result = real.backup("2.1.3");
    const fs::path entry = folder() / "20250131-091500-2.1.3.dump";
    EXPECT_EQ(result, (StackUpdater::BackupResult{entry, ""}));
    EXPECT_EQ(test::readText(entry), "PGDMP whole");
    // The script's redirect creates the file with the usual mode for new files, so the updater has
    // to narrow it to the owner itself.
    EXPECT_EQ(test::modeOf(entry), 0600u);
    // The new dump and the newest earlier entry stay; the oldest is pruned.
    EXPECT_EQ(names(), (std::set<std::string>{"20250102-000000-2", "20250131-091500-2.1.3.dump"}));
    const std::string compose = "compose --file " + home.paths().stackFile().string() +
                                " --env-file " + home.paths().stackEnv().string() +
                                " --project-name vesk ";
    // There is no stop and no start: pg_dump reads a consistent snapshot, so the stack can keep
    // running. The copy arrives under a hidden name, and the dump inside the container is removed
    // last.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  compose + "exec -T postgres pg_dump -U vesk -d vesk -Fc -f /tmp/vesk-backup.dump",
                  compose + "cp postgres:/tmp/vesk-backup.dump " +
                      (folder() / ".20250131-091500-2.1.3.dump.partial").string(),
                  compose + "exec -T postgres rm -f /tmp/vesk-backup.dump"}));
    EXPECT_EQ(logged, std::vector<std::string>{"Saved Vesk's database to " + entry.string()});
}

// The script really writes half a dump before its copy fails, so this shows that an incomplete
// file is removed and not just never named.
TEST_F(DatabaseBackup, AFailedDumpOrCopyLeavesNoEntryAndKeepsTheGoodOnes) {
    entry("20250101-000000-1.dump");
    entry("20250102-000000-2");
    entry("20250103-000000-3.dump");
    const auto before = names();
    // An unreadable compose file gives a database backup too.
    home.write(home.paths().stackFile(), "services:\n  core: {}\n");

    // A relative path lands in the home, where the script looks for the file.
    home.write("fail-dump", "");
    EXPECT_EQ(real.backup("by-hand"),
              (StackUpdater::BackupResult{std::nullopt,
                                          "pg_dump failed: pg_dump: error: connection to server "
                                          "failed"}));
    // After a failed dump there is nothing to copy, so the run ends with that one call.
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(names(), before);

    fs::remove(home.path() / "fail-dump");
    home.write("fail-copy", "");
    EXPECT_EQ(real.backup("by-hand"),
              (StackUpdater::BackupResult{std::nullopt,
                                          "the dump could not be copied to this Mac: no space "
                                          "left on device"}));
    // The log still holds the call from the first failure: 1 and then dump, copy and remove make
    // 4. The dump in the container is removed although the copy failed.
    EXPECT_EQ(calls().size(), 4u);
    EXPECT_THAT(calls().back(), HasSubstr("exec -T postgres rm -f /tmp/vesk-backup.dump"));
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(logged.empty());

    // A leftover of a backup killed part way is cleared by the next one.
    fs::remove(home.path() / "fail-copy");
    // An earlier stamp than the new backup's, so the leftover is not simply overwritten under the
    // same name. It has to be found and removed.
    home.write(folder() / ".20250130-000000-by-hand.dump.partial", "PGDMP half");
    EXPECT_TRUE(real.backup("by-hand").location);
    // The successful run also prunes again: of the three earlier entries only the newest stays
    // beside the new one.
    EXPECT_EQ(names(), (std::set<std::string>{"20250103-000000-3.dump",
                                              "20250131-091500-by-hand.dump"}));
}

// Both entries are dated 2099, so by name the new backup is the oldest of three and keeping two
// would delete it right after it was made.
TEST_F(DatabaseBackup, ABackupMadeWithTheClockBehindIsNeverPrunedAtOnce) {
    entry("20990101-000000-1.dump");
    entry("20990102-000000-2.dump");
    const auto result = real.backup("by-hand");
    ASSERT_TRUE(result.location);
    EXPECT_TRUE(fs::exists(*result.location));
    // The new backup is spared in addition to the two that pruning keeps, so for now three remain.
    EXPECT_EQ(names().size(), 3u);
}

// --- Restore ---

TEST_F(BackupsFolder, RestoreCommandsLoadANewDatabaseAndSwapNamesInOneTransaction) {
    // Used to build the expected absolute path: the relative argument has a ".." to be resolved.
    // The colon in the file name is there because docker cp reads "name:path" as a place in a
    // container unless the path is clearly a local one, as an absolute path is.
    const fs::path here = fs::current_path();
    const auto commands = updater.restoreCommands("backups/../a:b.dump");
    const std::string compose = "docker compose --file " + Shell::quote(home.paths().stackFile().string()) +
                                " --env-file " + Shell::quote(home.paths().stackEnv().string()) +
                                " --project-name vesk ";
    // Connects to the postgres database, since the one in use can be neither renamed nor dropped.
    // ON_ERROR_STOP makes psql return a failure when a statement fails, and -tA prints bare rows
    // that can be compared with names.
    const std::string sql = compose + "exec -T postgres psql -U vesk -d postgres -v ON_ERROR_STOP=1 -tA ";
    std::vector<std::string> texts;
    std::vector<double> timeouts;
    // The order of this list is not the order of a run. It only has to match the expected texts
    // and timeouts below, position by position.
    for (const Command* command :
         {&commands.stop, &commands.look, &commands.renameBack, &commands.dropReplaced,
          &commands.copy, &commands.makeEmpty, &commands.load, &commands.dropRestoring,
          &commands.swap, &commands.clean, &commands.start}) {
        texts.push_back(command->description());
        timeouts.push_back(command->timeout);
        EXPECT_EQ(command->environment, home.paths().toolEnvironment());
    }
    // Dropping and creating a database cannot happen inside a transaction, so makeEmpty passes two
    // separate -c statements. The two renames of the swap do share one: if the second fails the
    // first is undone, and the name vesk is never left without a database. template0 gives an
    // empty start without local additions. No compose file exists yet, so the stop names all three
    // services.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         compose + "stop core worker guard",
                         sql + "-c 'SELECT datname FROM pg_database WHERE datname IN ("
                               "'\\''vesk'\\'', '\\''vesk__replaced'\\'') ORDER BY datname'",
                         sql + "-c 'ALTER DATABASE vesk__replaced RENAME TO vesk'",
                         sql + "-c 'DROP DATABASE IF EXISTS vesk__replaced'",
                         compose + "cp " + Shell::quote((here / "a:b.dump").string()) +
                             " postgres:/tmp/vesk-restore.dump",
                         sql + "-c 'DROP DATABASE IF EXISTS vesk__restoring' -c 'CREATE DATABASE "
                               "vesk__restoring TEMPLATE template0'",
                         compose + "exec -T postgres pg_restore -U vesk -d vesk__restoring --clean "
                                   "--if-exists --no-owner --single-transaction "
                                   "/tmp/vesk-restore.dump",
                         sql + "-c 'DROP DATABASE IF EXISTS vesk__restoring'",
                         sql + "--single-transaction -c 'ALTER DATABASE vesk RENAME TO "
                               "vesk__replaced' -c 'ALTER DATABASE vesk__restoring RENAME TO vesk'",
                         compose + "exec -T postgres rm -f /tmp/vesk-restore.dump",
                         compose + "up --detach --remove-orphans"}));
    // In the order of the list above: the copy and the load get the longest limit as they grow
    // with the data, then the start with 1800. Renames, the look and the clean-up get 60.
    EXPECT_EQ(timeouts,
              (std::vector<double>{300, 60, 60, 300, 3600, 300, 3600, 300, 60, 60, 1800}));

    // Only the services the compose file in use has are stopped; all three when it cannot tell.
    const std::pair<const char*, std::vector<std::string>> stops[] = {
        {R"({"services":{"core":{},"worker":{},"postgres":{}}})", {"stop", "core", "worker"}},
        {R"({"services":{"guard":{},"core":{},"worker":{}}})", {"stop", "core", "worker", "guard"}},
        {R"({"services":{"postgres":{}}})", {"stop", "core", "worker", "guard"}},
        {R"({"services":[]})", {"stop", "core", "worker", "guard"}},
        {"services:\n  core: {}\n", {"stop", "core", "worker", "guard"}},
    };
    // A stack with none of the three services is treated like one that cannot be read, so postgres
    // alone still gives all three names.
    for (const auto& [compose, stop] : stops) {
        home.write(home.paths().stackFile(), compose);
        const auto arguments = updater.restoreCommands("x.dump").stop.arguments;
        // Compares just the tail of the arguments, as many as the expected list has; the file and
        // project options in front are checked elsewhere.
        EXPECT_EQ(std::vector<std::string>(arguments.end() - static_cast<long>(stop.size()),
                                           arguments.end()),
                  stop)
            << compose;
        // The argument before the tail must be the project name, which shows that "stop" follows
        // directly with no option or service slipped in between.
        EXPECT_EQ(arguments.at(arguments.size() - stop.size() - 1), "vesk") << compose;
    }
}

// x.sql exists but has the wrong ending, missing.dump does not exist, and y.dump is a folder.
TEST_F(BackupsFolder, RestoreRefusesWhatIsNoDumpFile) {
    home.write(folder() / "x.sql", "");
    Files::makeFolders(folder() / "y.dump");
    for (const auto& [path, file] : std::vector<std::pair<fs::path, std::string>>{
             {folder() / "x.sql", "x.sql"},
             {folder() / "missing.dump", "missing.dump"},
             {folder() / "y.dump", "y.dump"},
             {folder() / ".dump", ".dump"}}) {
        EXPECT_EQ(updater.restore(path),
                  (StackUpdater::RestoreResult{false, "That is not a database backup of this "
                                                      "Mac's: " + file}));
    }
    // The refusal comes before the first command, so a wrong path does not even stop the stack.
    EXPECT_TRUE(runner.commands().empty());
    EXPECT_TRUE(logged.empty());
}

// Runs one restore per case with at most one failing step and compares the outcome, the steps that
// ran and the lines logged.
TEST_F(BackupsFolder, RestoreRunsItsStepsInOrderAndSaysWhatCameOfIt) {
    const fs::path dump = home.write(folder() / "20250131-091500-by-hand.dump", "PGDMP");
    const std::string file = "20250131-091500-by-hand.dump";
    // The same path always gives equal commands, so those the updater runs can be recognized by
    // comparing them with these.
    const auto all = updater.restoreCommands(dump);
    const std::vector<std::pair<std::string, Command>> named{
        {"stop", all.stop},       {"look", all.look},
        {"renameBack", all.renameBack}, {"dropReplaced", all.dropReplaced},
        {"copy", all.copy},       {"makeEmpty", all.makeEmpty},
        {"load", all.load},       {"dropRestoring", all.dropRestoring},
        {"swap", all.swap},       {"clean", all.clean},
        {"start", all.start}};
    // Turns a command that ran back into its short name. One that is not among the eleven gives
    // its full text, so the failed comparison shows what it was.
    auto nameOf = [&](const Command& command) -> std::string {
        for (const auto& [name, known] : named) {
            if (known == command) {
                return name;
            }
        }
        return "unknown: " + command.description();
    };
    // The reverse of nameOf. A misspelt name would give an empty command that matches nothing, and
    // the case would run without its fault.
    auto step = [&](const std::string& name) {
        for (const auto& [known, command] : named) {
            if (known == name) {
                return command;
            }
        }
        return Command();
    };
    using Steps = std::vector<std::string>;
    // An undisturbed restore. dropReplaced comes after the swap here; with an old database still
    // around it runs before the copy as well.
    const Steps whole{"stop", "look", "copy", "makeEmpty", "load",
                      "swap", "dropReplaced", "clean", "start"};
    const StackUpdater::RestoreResult done{true, "Put back " + file + "; Vesk starts again on it."};
    struct Case {
        const char* label;
        std::string databases; // what the look finds
        const char* failing;   // the step that fails, or none
        // Used only when a failing step is named. The fields are exit code, output, error output
        // and whether it timed out.
        CommandResult answer;
        StackUpdater::RestoreResult result;
        Steps steps;
    };
    // What follows a failure depends on how far the restore got. Up to the copy only the start is
    // left to do. From makeEmpty on, dropRestoring comes first, even if makeEmpty itself failed.
    // After the swap the restore counts as done, and failed clean-ups are not mentioned. The
    // time-out case has exit code 0 and no output: it must still count as a failure, with nothing
    // after the colon.
    const Case cases[] = {
        {"whole", "vesk\n", nullptr, {}, done, whole},
        {"stop fails", "vesk\n", "stop", {1, "", "no such service: guard", false}, done, whole},
        {"an earlier restore's old database is dropped first", "vesk\nvesk__replaced\n", nullptr,
         {}, done,
         {"stop", "look", "dropReplaced", "copy", "makeEmpty", "load", "swap", "dropReplaced",
          "clean", "start"}},
        {"a replaced database without a live one takes its name back", "vesk__replaced\n",
         nullptr, {}, done,
         {"stop", "look", "renameBack", "copy", "makeEmpty", "load", "swap", "dropReplaced",
          "clean", "start"}},
        {"look fails", "", "look", {2, "", "psql: error: connection to server failed\n", false},
         {false, "The backup could not be put back: psql: error: connection to server failed"},
         {"stop", "look", "start"}},
        {"rename back fails", "vesk__replaced\n", "renameBack",
         {1, "", "ERROR:  it broke", false},
         {false, "The backup could not be put back: ERROR:  it broke"},
         {"stop", "look", "renameBack", "start"}},
        {"copy fails", "vesk\n", "copy", {1, "", "  copy failed: no space left  \n", false},
         {false, "The backup could not be put back: copy failed: no space left"},
         {"stop", "look", "copy", "start"}},
        {"make empty fails", "vesk\n", "makeEmpty", {1, "", "ERROR:  disk full", false},
         {false, "The backup could not be put back: ERROR:  disk full"},
         {"stop", "look", "copy", "makeEmpty", "dropRestoring", "start"}},
        {"load fails", "vesk\n", "load",
         {1, "pg_restore: error: could not read input file\n", "", false},
         {false, "The backup could not be put back: pg_restore: error: could not read input "
                 "file"},
         {"stop", "look", "copy", "makeEmpty", "load", "dropRestoring", "start"}},
        {"load times out", "vesk\n", "load", {0, "", "", true},
         {false, "The backup could not be put back: "},
         {"stop", "look", "copy", "makeEmpty", "load", "dropRestoring", "start"}},
        {"swap fails", "vesk\n", "swap",
         {1, "", "ERROR:  database \"vesk\" is being accessed by other users", false},
         {false, "The backup could not be put back: ERROR:  database \"vesk\" is being accessed "
                 "by other users"},
         {"stop", "look", "copy", "makeEmpty", "load", "swap", "dropRestoring", "start"}},
        {"the old database stays for the next restore", "vesk\n", "dropReplaced",
         {1, "", "ERROR:  busy", false}, done, whole},
        {"clean fails", "vesk\n", "clean", {1, "", "rm: busy", false}, done, whole},
        {"start fails", "vesk\n", "start", {1, "", "port 8420 is already allocated\n", false},
         {true, "Put back " + file + ", but Vesk did not start again: port 8420 is already "
                "allocated"},
         whole},
    };
    for (const auto& c : cases) {
        FakeRunner scripted;
        // A null pointer cannot become a std::string, so step() is called only when the case names
        // a failing step.
        if (c.failing) {
            scripted.when([&, failing = step(c.failing)](const Command& run) { return run == failing; },
                          c.answer);
        }
        // Added after the failing rule, so in the "look fails" case the failure is answered first
        // and this list of databases is not used.
        scripted.when([&](const Command& run) { return run == all.look; },
                      FakeRunner::ok(c.databases));
        scripted.onAny(docker(), FakeRunner::ok());
        std::vector<std::string> lines;
        // A new updater for each case with its own runner and log, on the same home and release
        // store, so the paths in its commands equal those in `all`.
        const StackUpdater restorer(home.paths(), scripted, updater.store, nullptr,
                                    [&](const std::string& line) { lines.push_back(line); }, clock);
        EXPECT_EQ(restorer.restore(dump), c.result) << c.label;
        Steps ran;
        for (const auto& command : scripted.commands()) {
            ran.push_back(nameOf(command));
        }
        EXPECT_EQ(ran, c.steps) << c.label;
        // A line before each command; after a failure the stack starts without one.
        const auto commands = scripted.commands();
        // When the copy fails, four commands run (stop, look, copy, start) and three lines are
        // logged. A failed start still has `restored` true, so there all nine commands have their
        // line.
        const size_t logged = c.result.restored ? commands.size() : commands.size() - 1;
        ASSERT_EQ(lines.size(), logged) << c.label;
        for (size_t i = 0; i < logged; ++i) {
            // The line holds the same text as the command's description, so the log shows exactly
            // what was run.
            EXPECT_EQ(lines[i], "Restoring " + file + ": " + commands[i].description()) << c.label;
        }
    }
}

} // namespace
} // namespace vesk

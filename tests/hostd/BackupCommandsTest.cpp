// `vesk-hostd backups` and `vesk-hostd restore` against the stand-in Mac.
#include "tests/hostd/HostdProgram.h"

#include "core/supervision/FileLock.h"
#include "hostd/Hostd.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>

namespace vesk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace fs = std::filesystem;

// JSON is accepted where Compose expects YAML. Core and worker are the services a restore stops,
// while postgres has to stay up to receive the data.
const std::string composeFile = R"({"services": {
  "postgres": {"image": "postgres:16.4", "restart": "unless-stopped",
               "healthcheck": {"test": ["CMD-SHELL", "pg_isready -U vesk"]}},
  "core": {"image": "ghcr.io/vesk-maker/core:2.4.1", "restart": "unless-stopped"},
  "worker": {"image": "ghcr.io/vesk-maker/worker:2.4.1", "restart": "unless-stopped"}
}}
)";

// The tests expect this text on standard output, together with exit status 64.
const std::string restoreUsage =
    "usage: vesk-hostd restore <backup file, from vesk-hostd backups>\n";

// The order of the members matters: mac and folder are both initialised from home, so home must be
// declared first.
struct BackupCommands : ::testing::Test {
    test::TempHome home;
    test::StandInMac mac{home};
    fs::path folder = home.paths().backups();

    // home.write takes a path relative to the home, so the full path is cut down first. The path
    // it returns is the one a restore is later expected to copy from.
    fs::path backup(const std::string& name) {
        return home.write(fs::relative(folder / name, home.path()), "PGDMP backup bytes", 0600);
    }
    // The calls are cleared last, so that starting the stack does not count in tests that check
    // the exact calls of a command.
    void running() {
        mac.makeMachine();
        mac.writeStack(composeFile, "POSTGRES_PASSWORD=secret\n");
        mac.startStack();
        mac.clearCalls();
    }
};

TEST_F(BackupCommands, NoBackupsYetWhetherTheFolderIsMissingOrEmpty) {
    for (int i = 0; i < 2; ++i) {
        const auto run = test::runHostd(home, {"backups"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "no backups yet\n");
        // The first pass runs with no folder at all. This step then prepares the second pass,
        // where the folder holds only an unfinished .partial file, which must not count as a
        // backup.
        fs::create_directories(folder);
        home.write(fs::relative(folder / ".20250101-000000-by-hand.dump.partial", home.path()), "");
    }
}

TEST_F(BackupCommands, BackupsAreListedAsTheUpdaterGivesThemNewestFirst) {
    // The files are written out of order, so the listing has to sort them: 20250131, 20250105,
    // 20250101. The .partial file would come first if it were counted.
    backup("20250105-230000-by-hand.dump");
    backup("20250131-091500-before-update.dump");
    backup(".20250201-000000-by-hand.dump.partial");
    // A name that could forge a line or reach the terminal is listed escaped.
    backup("20250101-000000-x\n2025-01-31T09:15:00Z Put back\x1b[2J.dump");
    // Listing takes no lock: it runs while a change holds it.
    FileLock change(home.paths().lockFile());
    // The lock is held by the test's own process while the command runs in another, so a listing
    // that wanted the lock would have to wait.
    ASSERT_TRUE(change.lock(0));
    const auto run = test::runHostd(home, {"backups", "extra"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, (folder / "20250131-091500-before-update.dump").string() + "\n" +
                              (folder / "20250105-230000-by-hand.dump").string() + "\n\"" +
                              folder.string() +
                              "/20250101-000000-x\\n2025-01-31T09:15:00Z Put back\\u{1B}[2J.dump\"\n");
    EXPECT_THAT(mac.callLines(), IsEmpty());
}

// The arguments must be checked before the lock is asked for. Otherwise the held lock would make
// the command wait and then end as busy instead of printing its usage.
TEST_F(BackupCommands, RestoreWithoutExactlyOneFileIsAUsageErrorThatNeverWaitsForTheLock) {
    FileLock change(home.paths().lockFile());
    ASSERT_TRUE(change.lock(0));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"restore"}, {"restore", "a.dump", "b.dump"}}) {
        const auto run = test::runHostd(home, args);
        // 64 is the conventional exit status for wrong usage (EX_USAGE in sysexits.h), distinct
        // from the 1 of a restore that fails.
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.output, restoreUsage);
    }
    EXPECT_THAT(mac.callLines(), IsEmpty());
}

TEST_F(BackupCommands, RestoreByNameFromTheBackupsFolderOrByAFullPath) {
    running();
    const fs::path byName = backup("20250131-091500-by-hand.dump");
    const fs::path elsewhere = home.write("elsewhere/old.dump", "PGDMP other bytes", 0600);
    const fs::path forged =
        home.write("elsewhere/x\n2025-01-31T09:15:00Z Put back\x1b[2J.dump", "PGDMP bytes", 0600);
    // The database's tools answer as they do when all goes well; the restore's own steps are
    // tested on a real database with the stack updater.
    mac.fault(test::Fault::answers("pg_restore|psql", "").every());

    // A name that could forge a line or reach the terminal is echoed escaped, in the success line
    // and in the log lines alike.
    const auto run = test::runHostd(home, {"restore", forged.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    // Only the file name is echoed, without its folder.
    EXPECT_EQ(test::linesOf(run.output).back(),
              "Put back \"x\\n2025-01-31T09:15:00Z Put back\\u{1B}[2J.dump\"; Vesk starts again on it.");
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;

    // A bare name is looked up in the backups folder, and a full path is taken as it stands. Both
    // names are plain, so they appear unquoted.
    for (const auto& [argument, file] : std::vector<std::pair<std::string, fs::path>>{
             {"20250131-091500-by-hand.dump", byName}, {elsewhere.string(), elsewhere}}) {
        // Without clearing, the calls of the restore before would add to the nine counted below.
        mac.clearCalls();
        const auto run = test::runHostd(home, {"restore", argument});
        EXPECT_EQ(run.status, 0) << run.output;
        const auto lines = test::linesOf(run.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  "Put back " + file.filename().string() + "; Vesk starts again on it.");
        // Every line but the last is a log line. Writing the bound as i + 1 < size avoids
        // subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_THAT(test::logMessage(lines[i]),
                        HasSubstr("Restoring " + file.filename().string() + ": "));
        }
        const auto calls = mac.callLines();
        // This is an ASSERT because the checks below index up to calls[8].
        ASSERT_EQ(calls.size(), 9u);
        // The order protects the data: core and worker stop before anything is touched, the backup
        // is copied in and restored, and only then comes the rename to vesk__replaced. The whole
        // stack is brought up last.
        EXPECT_THAT(calls[0], MatchesRegex(".* stop core worker$"));
        // The copy uses the full path even when only a bare name was given.
        EXPECT_THAT(calls[2], HasSubstr(" cp " + file.string() + " postgres:"));
        EXPECT_THAT(calls[4], HasSubstr(" exec -T postgres pg_restore "));
        EXPECT_THAT(calls[5], HasSubstr(" RENAME TO vesk__replaced"));
        EXPECT_THAT(calls[8], MatchesRegex(".* up --detach --remove-orphans$"));
    }
}

TEST_F(BackupCommands, ARestoreThatFailsSaysWhyAndExits1) {
    running();
    backup("20250131-091500-by-hand.dump");
    // The failure is set on pg_restore alone, with psql answering normally, so the reported reason
    // can only be the tool's own error text.
    mac.fault(test::Fault::fails("pg_restore", 1, "pg_restore: error: could not read input file"));
    mac.fault(test::Fault::answers("psql", "").every());
    auto run = test::runHostd(home, {"restore", "20250131-091500-by-hand.dump"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(test::linesOf(run.output).back(),
              "The backup could not be put back: pg_restore: error: could not read input file");

    // A name that is no backup of this Mac's is refused before anything runs, and named quoted
    // and escaped: a line feed or an escape sequence in it forges no line and reaches no terminal.
    for (const auto& [given, named] : std::vector<std::pair<std::string, std::string>>{
             {"notes.txt", "\"notes.txt\""},
             {"x\n2025-01-31T09:15:00Z Put back\x1b[2J", "\"x\\n2025-01-31T09:15:00Z Put back\\u{1B}[2J\""},
             {"/tmp/it's", "\"it\\'s\""}}) {
        mac.clearCalls();
        run = test::runHostd(home, {"restore", given});
        // The number of arguments is right, so a bad name ends with 1 and not with the usage
        // status 64.
        EXPECT_EQ(run.status, 1);
        // This is the whole output, so no progress line may come before the refusal.
        EXPECT_EQ(run.output, "That is not a database backup of this Mac's: " + named + "\n");
        EXPECT_THAT(mac.callLines(), IsEmpty());
    }
}

// Both commands take the change lock, whose file lies under the home, so a careless start could
// create the folder.
TEST_F(BackupCommands, RunAsRootWithAHomeThatIsNotThereRestoreAndBackCreateNoHome) {
    const fs::path missing = home.path() / "nobody-home";
    auto environment = test::hostdEnvironment(home);
    environment["HOME"] = missing.string();
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"restore", "x.dump"}, {"back"}}) {
        // The exit status is not looked at; what counts is that the folder is still absent after
        // each command.
        test::runHostd(args, environment);
        EXPECT_FALSE(fs::exists(missing)) << args[0];
    }
}

} // namespace
} // namespace vesk

/*
 * Exercises the throwaway docker check of a stack release, from the command lists that are built
 * to the verdict read out of the box's output. The parse cases feed text straight to
 * BaseCheckResult, while the fixture tests drive StackUpdater against a fake runner that answers
 * by the leading words of a command and records what was asked. Expectations are then read back
 * from those records, from the progress lines and from the fake clock's pauses. Canned answers
 * must therefore be registered before check() is called, and the recorded commands looked at after
 * it.
 */
#include "core/releases/StackUpdater.h"

#include "core/foundation/Text.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_updater_check_test {
namespace {

using test::FakeRunner;
using test::ReleasePayload;

// The payload must be one that decode accepts, because the result is dereferenced without a look
// at whether it holds anything.
StackRelease release(const nlohmann::json& payload) {
    return *StackRelease::decode(payload.dump());
}

// The size test has to come first: std::equal reads as many words from the command as `head` has,
// so a shorter command would be read past its end. An empty `head` matches every command.
bool startsWith(const Command& command, std::vector<std::string> head) {
    return command.arguments.size() >= head.size() &&
           std::equal(head.begin(), head.end(), command.arguments.begin());
}

FakeRunner::Match starting(std::vector<std::string> head) {
    // The matcher owns its copy of the words, since it is kept in the runner and called long after
    // this function's argument is gone.
    return [head = std::move(head)](const Command& c) { return startsWith(c, head); };
}

// Serves both as the prefix that makes the fake database refuse and as the prefix by which the
// tries are counted, so the two cannot drift apart.
const std::vector<std::string> databaseReady{"exec", "vesk-check-db", "pg_isready", "-U", "vesk",
                                             "-d", "vesk"};

// The word after "-e" that begins with `key`, in the first command starting with `head`.
std::string setting(const std::vector<Command>& commands, std::vector<std::string> head,
                    const std::string& key) {
    // Only what follows `key` is returned: for `POSTGRES_PASSWORD=` the word
    // `POSTGRES_PASSWORD=p4ss` gives `p4ss`. The match is on the word's beginning alone, and a
    // matching command without such a word does not end the search.
    for (const auto& c : commands) {
        if (startsWith(c, head)) {
            for (const auto& word : c.arguments) {
                if (Text::startsWith(word, key)) {
                    return word.substr(key.size());
                }
            }
        }
    }
    // Six characters long, so the tests that expect a password of 32 characters fail when the
    // setting is absent, even if it is absent from both commands being compared.
    return "<none>";
}

TEST(BaseCheckResult, ReadsTheLastReportLineAndTheExitStatus) {
    const std::string longTail(400, 'x');
    struct Case {
        const char* what;
        std::string text;
        int status;
        BaseCheckResult expected;
    };
    // The expected braces hold a flag for whether the check got as far as running the box, then
    // passed, the failure texts and the passed count. The first flag is true in each of these
    // cases, even for unusable output. A pass needs ok, exit status 0 and no listed failure
    // together. Odd values are softened: 7.9 counts as 7, the string "9" as 0, a name that is not
    // a string becomes "a check", and one entry that is not an object discards the whole list.
    const Case cases[] = {
        {"passes", "starting\nVESK-CHECK {\"ok\":true,\"passed\":12,\"failed\":[]}\n", 0,
         {true, true, {}, 12}},
        {"ok, but the program failed", "VESK-CHECK {\"ok\":true,\"passed\":12}", 1,
         {true, false, {"the check: it did not pass"}, 12}},
        {"not ok without names", "VESK-CHECK {\"ok\":false,\"passed\":3}", 0,
         {true, false, {"the check: it did not pass"}, 3}},
        {"failures with and without names",
         "VESK-CHECK {\"ok\":false,\"passed\":7.9,\"failed\":[{\"name\":\"db\",\"why\":\"slow\"},"
         "{\"why\":\"gone\"},{\"name\":3},{}]}",
         1,
         {true, false, {"db: slow", "a check: gone", "a check: ", "a check: "}, 7}},
        {"a failure listed while ok", "VESK-CHECK {\"ok\":true,\"failed\":[{\"name\":\"api\"}]}", 0,
         {true, false, {"api: "}, 0}},
        // The error text follows the output: its report line wins.
        {"the last line counts",
         "VESK-CHECK {\"ok\":false}\nwarming up\n\nVESK-CHECK {\"ok\":true,\"passed\":2}\r\n", 0,
         {true, true, {}, 2}},
        {"failed is not a list of objects",
         "VESK-CHECK {\"ok\":false,\"passed\":\"9\",\"failed\":[{\"name\":\"a\"},\"b\"]}", 0,
         {true, false, {"the check: it did not pass"}, 0}},
        {"not JSON", "log line\nVESK-CHECK ok", 0,
         {true, false, {"the check: it stopped before it could say how it went (log line\nVESK-CHECK ok)"},
          0}},
        {"a JSON array", "VESK-CHECK [1]", 0,
         {true, false, {"the check: it stopped before it could say how it went (VESK-CHECK [1])"},
          0}},
        {"no blank after the marker", "VESK-CHECK{\"ok\":true}", 0,
         {true, false,
          {"the check: it stopped before it could say how it went (VESK-CHECK{\"ok\":true})"}, 0}},
        {"nothing said", " \n\n\t", 0,
         {true, false, {"the check: it stopped before it could say how it went"}, 0}},
        {"only the tail is kept", "Traceback\n" + longTail + "\n", 2,
         {true, false,
          {"the check: it stopped before it could say how it went (" + longTail.substr(100) + ")"},
          0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseCheckResult::parse(c.text, c.status), c.expected) << c.what;
    }

    // The tail is counted in characters as a person sees them, never cutting one in two.
    std::string accented;
    // Each turn adds an `e` and a two-byte combining accent: three bytes, but one visible
    // character. Of the 310 characters the last 300 are kept, so the expected text starts 10 * 3 =
    // 30 bytes in. Counting bytes or code points would cut at a different place.
    for (int i = 0; i < 310; ++i) {
        accented += "e\xCC\x81";
    }
    const auto cut = BaseCheckResult::parse(accented, 1);
    // Stops the test here on a wrong count, because the next line indexes the list.
    ASSERT_EQ(cut.failed.size(), 1u);
    EXPECT_EQ(cut.failed[0], "the check: it stopped before it could say how it went (" +
                                 accented.substr(10 * 3) + ")");
}

// GoogleTest builds a new fixture for each test, so recorded commands, lines and pauses start
// empty. The order of the members matters: `updater` is constructed from `home`, `runner`, `store`
// and `clock`, and its callback writes to `lines`, so all of these must be declared before it.
struct CheckTest : ::testing::Test {
    test::TempHome home;
    FakeRunner runner;
    test::FakeClock clock;
    std::vector<std::string> lines;
    ReleaseStore store{home.paths(), {}, AppInfo::version, ReleaseCheck::registries()};
    StackUpdater updater{home.paths(),
                         runner,
                         store,
                         nullptr,
                         [this](const std::string& line) { lines.push_back(line); },
                         clock};
    StackRelease base = release(ReleasePayload::base());

    std::string docker() const { return home.paths().tool("docker").string(); }

    // The check's network, database and box all answer; `report` is the box's output.
    void answerEverything(const std::string& report) {
        // Matches the box but not the database, whose second word is `-d`. The catch-all below
        // accepts any docker command, so the tests rely on narrower answers winning over it; those
        // that need a failure register it before calling this.
        runner.when(starting({"run", "--name", "vesk-check"}), FakeRunner::ok(report));
        runner.onAny(docker(), FakeRunner::ok());
    }
    // Fails the lookup of both the code and the extra volume, so the check mounts neither and has
    // no reason to look inside the code volume.
    void noVolumes() {
        runner.when(starting({"volume", "inspect"}), FakeRunner::fail(1, "no such volume"));
    }
    // Two words per command are enough to pin the order of steps without repeating every argument.
    // at() throws for a command with fewer than two words.
    std::vector<std::string> calls() const {
        std::vector<std::string> words;
        for (const auto& c : runner.commands()) {
            words.push_back(c.arguments.at(0) + " " + c.arguments.at(1));
        }
        return words;
    }
};

// Pins the lists checkCommands returns, where order is part of the contract: the network must
// exist before the database joins it, and the box finds the database on that network by its
// container name, which is why VESK_DB_HOST equals the `--name` given here.
TEST_F(CheckTest, ThePlainCheckCommandsWordForWord) {
    const auto commands = updater.checkCommands(base, true, true, "p4ss");
    const auto image = [&](const char* name) { return base.images.at(name); };
    // Each entry pairs the words with a time limit in seconds.
    const std::vector<std::pair<std::vector<std::string>, double>> start = {
        {{"network", "create", "--internal", "vesk-check-net"}, 30},
        {{"run", "-d", "--name", "vesk-check-db", "--network", "vesk-check-net", "--tmpfs",
          "/var/lib/postgresql:rw,size=2g", "--shm-size", "256m", "-e", "POSTGRES_USER=vesk", "-e",
          "POSTGRES_DB=vesk", "-e", "POSTGRES_PASSWORD=p4ss", image("postgres")},
         120},
    };
    ASSERT_EQ(commands.start.size(), start.size());
    for (size_t i = 0; i < start.size(); ++i) {
        EXPECT_EQ(commands.start[i].arguments, start[i].first) << i;
        EXPECT_EQ(commands.start[i].timeout, start[i].second) << i;
    }
    // The words shared by all variants, ending before the mounts. Docker takes options only ahead
    // of the image name and hands anything after it to the container's program, so each variant
    // appends its `-v` pairs first and the image last.
    const std::vector<std::string> box = {
        "run", "--name", "vesk-check", "--network", "vesk-check-net", "--user", "10001:10001",
        "--read-only", "--tmpfs", "/tmp:rw,exec,size=1g", "--shm-size", "512m", "--cap-drop",
        "ALL", "--security-opt", "no-new-privileges:true", "-e", "VESK_DB_HOST=vesk-check-db",
        "-e", "VESK_DB_USER=vesk", "-e", "VESK_DB_NAME=vesk", "-e", "VESK_DB_PASSWORD=p4ss"};
    auto withBoth = box;
    withBoth.insert(withBoth.end(), {"-v", "vesk_code:/code:ro", "-v", "vesk_extra:/extra:ro",
                                     "--entrypoint", "/usr/local/bin/vesk-check", image("code")});
    EXPECT_EQ(commands.run.arguments, withBoth);
    EXPECT_EQ(commands.run.timeout, 1800);
    // Containers go before the network, as docker refuses to remove a network that still has
    // running containers attached.
    ASSERT_EQ(commands.cleanup.size(), 2u);
    EXPECT_EQ(commands.cleanup[0].arguments,
              (std::vector<std::string>{"rm", "-f", "vesk-check", "vesk-check-db"}));
    EXPECT_EQ(commands.cleanup[0].timeout, 60);
    EXPECT_EQ(commands.cleanup[1].arguments,
              (std::vector<std::string>{"network", "rm", "vesk-check-net"}));
    EXPECT_EQ(commands.cleanup[1].timeout, 30);
    // Every one is the install's own docker with the tool environment.
    for (const auto& c : commands.start) {
        EXPECT_EQ(c.executable, home.paths().tool("docker"));
        EXPECT_EQ(c.environment, home.paths().toolEnvironment());
    }

    // Without code or extra material no mount of either; the time limit follows the setting.
    updater.checkTimeout = 90;
    auto neither = box;
    neither.insert(neither.end(), {"--entrypoint", "/usr/local/bin/vesk-check", image("code")});
    const auto bare = updater.checkCommands(base, false, false, "p4ss");
    EXPECT_EQ(bare.run.arguments, neither);
    EXPECT_EQ(bare.run.timeout, 90);
    auto onlyExtra = box;
    onlyExtra.insert(onlyExtra.end(), {"-v", "vesk_extra:/extra:ro", "--entrypoint",
                                       "/usr/local/bin/vesk-check", image("code")});
    EXPECT_EQ(updater.checkCommands(base, false, true, "p4ss").run.arguments, onlyExtra);
}

// A guarded release differs from the plain one in three ways: a volume is created and filled by a
// one-off installer container, the box mounts that volume read-only and takes its entrypoint from
// it, and the box runs the `base` image instead of `code`. The installer must finish before the
// box starts, so its steps belong to the start list.
TEST_F(CheckTest, TheGuardedCheckCommandsWordForWord) {
    auto payload = ReleasePayload::guarded();
    const StackRelease guarded = release(payload);
    const auto commands = updater.guardedCheckCommands(guarded, true, true, "p4ss");
    const std::vector<std::pair<std::vector<std::string>, double>> start = {
        {{"network", "create", "--internal", "vesk-check-net"}, 30},
        {{"run", "-d", "--name", "vesk-check-db", "--network", "vesk-check-net", "--tmpfs",
          "/var/lib/postgresql:rw,size=2g", "--shm-size", "256m", "-e", "POSTGRES_USER=vesk", "-e",
          "POSTGRES_DB=vesk", "-e", "POSTGRES_PASSWORD=p4ss", guarded.images.at("postgres")},
         120},
        {{"volume", "create", "vesk-check-guard"}, 30},
        {{"run", "--rm", "--user", "0:0", "--network", "none", "--cap-drop", "ALL", "--cap-add",
          "CHOWN", "--cap-add", "DAC_OVERRIDE", "--cap-add", "FOWNER", "-v", "vesk-check-guard:/out",
          "--entrypoint", "/opt/vesk-guard/bin/vesk-guard-install", guarded.images.at("guard"),
          "/out"},
         300},
    };
    ASSERT_EQ(commands.start.size(), start.size());
    for (size_t i = 0; i < start.size(); ++i) {
        EXPECT_EQ(commands.start[i].arguments, start[i].first) << i;
        EXPECT_EQ(commands.start[i].timeout, start[i].second) << i;
        EXPECT_EQ(commands.start[i].environment, home.paths().toolEnvironment()) << i;
    }
    const std::vector<std::string> box = {
        "run", "--name", "vesk-check", "--network", "vesk-check-net", "--user", "10001:10001",
        "--read-only", "--tmpfs", "/tmp:rw,exec,size=1g", "--shm-size", "512m", "--cap-drop",
        "ALL", "--security-opt", "no-new-privileges:true", "-e", "VESK_DB_HOST=vesk-check-db",
        "-e", "VESK_DB_USER=vesk", "-e", "VESK_DB_NAME=vesk", "-e", "VESK_DB_PASSWORD=p4ss", "-v",
        "vesk-check-guard:/opt/vesk-guard:ro"};
    auto withBoth = box;
    withBoth.insert(withBoth.end(), {"-v", "vesk_code:/code:ro", "-v", "vesk_extra:/extra:ro",
                                     "--entrypoint", "/opt/vesk-guard/bin/vesk-check",
                                     guarded.images.at("base")});
    EXPECT_EQ(commands.run.arguments, withBoth);
    EXPECT_EQ(commands.run.timeout, 1800);
    // The volume comes last because docker will not remove one that a container still refers to,
    // so `rm -f` has to go first.
    const std::vector<std::pair<std::vector<std::string>, double>> cleanup = {
        {{"rm", "-f", "vesk-check", "vesk-check-db"}, 60},
        {{"network", "rm", "vesk-check-net"}, 30},
        {{"volume", "rm", "vesk-check-guard"}, 30},
    };
    ASSERT_EQ(commands.cleanup.size(), cleanup.size());
    for (size_t i = 0; i < cleanup.size(); ++i) {
        EXPECT_EQ(commands.cleanup[i].arguments, cleanup[i].first) << i;
        EXPECT_EQ(commands.cleanup[i].timeout, cleanup[i].second) << i;
    }

    // Without code or extra material neither is mounted; a release without a guard image gets
    // an empty word where its image goes.
    auto neither = box;
    neither.insert(neither.end(), {"--entrypoint", "/opt/vesk-guard/bin/vesk-check",
                                   guarded.images.at("base")});
    EXPECT_EQ(updater.guardedCheckCommands(guarded, false, false, "p4ss").run.arguments, neither);
    // Works on a copy so that `guarded` keeps its image. Counting from 0, word 16 of the installer
    // command is `--entrypoint`, 17 its path, 18 the image and 19 `/out`; the image's place stays
    // filled with an empty word, so the later words do not shift.
    StackRelease noGuardImage = guarded;
    noGuardImage.images.erase("guard");
    EXPECT_EQ(updater.guardedCheckCommands(noGuardImage, false, false, "p4ss")
                  .start[3]
                  .arguments.at(18),
              "");
}

// Follows one whole run: look up both volumes, clean up, start the network and database, wait for
// the database, run the box, clean up again. The first clean-up frees the fixed container and
// network names, which docker would otherwise refuse to give out twice if an earlier run had left
// them behind.
TEST_F(CheckTest, APassingCheckRunsBetweenTwoCleanUpsWithAFreshPasswordEachTime) {
    noVolumes();
    answerEverything("VESK-CHECK {\"ok\":true,\"passed\":12,\"failed\":[]}");
    EXPECT_EQ(updater.check(base), (BaseCheckResult{true, true, {}, 12}));
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "volume inspect", "volume inspect", "rm -f", "network rm",
                           "network create", "run -d", "exec vesk-check-db", "run --name",
                           "rm -f", "network rm"}));
    EXPECT_EQ(runner.commands()[0].arguments.at(2), "vesk_code");
    EXPECT_EQ(runner.commands()[1].arguments.at(2), "vesk_extra");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Checking base 2.1.3 with this Vesk's release's code (its code volume is "
                         "not made yet)"}));
    // Command 7 is the box, as the list above shows. Both volume lookups failed, so it must carry
    // no mount at all.
    const auto box = runner.commands()[7].arguments;
    EXPECT_EQ(std::count(box.begin(), box.end(), "-v"), 0);

    // The database and the box share a password drawn for this run alone.
    const std::string first = setting(runner.commands(), {"run", "-d"}, "POSTGRES_PASSWORD=");
    EXPECT_EQ(setting(runner.commands(), {"run", "--name"}, "VESK_DB_PASSWORD="), first);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, "tulip");
    updater.check(base);
    const auto again = runner.commands();
    // The runner keeps recording across runs. The first check issued ten commands, so everything
    // from index 10 on belongs to the second.
    const std::vector<Command> second(again.begin() + 10, again.end());
    EXPECT_NE(setting(second, {"run", "-d"}, "POSTGRES_PASSWORD="), first);
}

// Mounting the code takes two yes answers: the volume exists, and a short-lived container finds a
// finished checkout in it. Otherwise the check falls back to the code in the release's image and
// says so in its progress line.
TEST_F(CheckTest, TheOwnCodeIsMountedOnlyWhenTheVolumeHoldsAFinishedCheckout) {
    struct Case {
        const char* what;
        bool volume;
        bool holdsCode;
        bool mounted;
    };
    // The case without a volume still sets holdsCode to true, so that it fails if the contents'
    // answer is ever used without the volume having been found.
    for (const Case c : {Case{"no volume", false, true, false},
                         Case{"empty or being filled", true, false, false},
                         Case{"a checkout", true, true, true}}) {
        FakeRunner local;
        StackUpdater u{home.paths(), local, store, nullptr,
                       [this](const std::string& line) { lines.push_back(line); }, clock};
        // All three updaters write to the fixture's one `lines` vector, and lines.at(0) below has
        // to be the current case's line.
        lines.clear();
        // Names the code volume alone; the lookup of `vesk_extra` falls through to the catch-all
        // and succeeds.
        local.when(starting({"volume", "inspect", "vesk_code"}),
                   c.volume ? FakeRunner::ok() : FakeRunner::fail(1));
        local.when(starting({"run", "--rm", "--network", "none"}),
                   c.holdsCode ? FakeRunner::ok() : FakeRunner::fail(1));
        local.when(starting({"run", "--name"}), FakeRunner::ok("VESK-CHECK {\"ok\":true}"));
        local.onAny(docker(), FakeRunner::ok());
        EXPECT_TRUE(u.check(base).passed) << c.what;

        const auto commands = local.commands();
        const bool tested = std::any_of(commands.begin(), commands.end(), [](const Command& x) {
            return startsWith(x, {"run", "--rm", "--network", "none"});
        });
        // The look inside must be skipped when the volume is missing: docker creates a named
        // volume that `-v` mentions, so the question itself would bring an empty one into being.
        EXPECT_EQ(tested, c.volume) << c.what;
        if (tested) {
            const auto test = *std::find_if(commands.begin(), commands.end(), [](auto& x) {
                return startsWith(x, {"run", "--rm", "--network", "none"});
            });
            // The shell test succeeds only if `/code/.git` is a directory and the `.vesk-filling`
            // marker is absent. A checkout still being filled can already have its `.git`, so the
            // first condition alone would not do.
            EXPECT_EQ(test.arguments,
                      (std::vector<std::string>{
                          "run", "--rm", "--network", "none", "-v", "vesk_code:/code:ro",
                          "--entrypoint", "sh", base.images.at("base"), "-c",
                          "test -d /code/.git && test ! -e /code/.vesk-filling"}))
                << c.what;
            EXPECT_EQ(test.timeout, 300);
        }
        const auto box = *std::find_if(commands.begin(), commands.end(),
                                       [](auto& x) { return startsWith(x, {"run", "--name"}); });
        const bool mounted = std::find(box.arguments.begin(), box.arguments.end(),
                                       "vesk_code:/code:ro") != box.arguments.end();
        EXPECT_EQ(mounted, c.mounted) << c.what;
        // The extra volume answered too: it is mounted whatever the code volume holds.
        EXPECT_NE(std::find(box.arguments.begin(), box.arguments.end(), "vesk_extra:/extra:ro"),
                  box.arguments.end());
        EXPECT_EQ(lines.at(0), c.mounted
                                   ? "Checking base 2.1.3 with this Vesk's own code"
                                   : "Checking base 2.1.3 with this Vesk's release's code (its "
                                     "code volume is not made yet)")
            << c.what;
    }
}

TEST_F(CheckTest, ACheckThatCannotStartSaysWhyAndStillCleansUp) {
    noVolumes();
    // The braces are exit status, output, error text and whether the command timed out. The
    // failure text is expected trimmed of its surrounding blanks and line breaks.
    runner.when(starting({"run", "-d"}), {125, "", "\n docker: image not found \n", false});
    answerEverything("unused");
    EXPECT_EQ(updater.check(base), (BaseCheckResult{false, false, {"docker: image not found"}, 0}));
    // Nothing follows the failed `run -d` except the clean-up: no wait for the database and no
    // box. The progress line is also missing, since it is written only once the database has
    // answered.
    EXPECT_EQ(calls(), (std::vector<std::string>{"volume inspect", "volume inspect", "rm -f",
                                                  "network rm", "network create", "run -d",
                                                  "rm -f", "network rm"}));
    EXPECT_TRUE(lines.empty());

    // Without an error text the output says why.
    FakeRunner quiet;
    StackUpdater u{home.paths(), quiet, store, nullptr, nullptr, clock};
    quiet.when(starting({"network", "create"}), {1, "network exists\n", "", false});
    // Everything else fails as well, the first clean-up included, yet the result names only the
    // network. Failed removals are thus ignored, as they must be when there is nothing to remove.
    quiet.onAny(docker(), FakeRunner::fail(1));
    EXPECT_EQ(u.check(base), (BaseCheckResult{false, false, {"network exists"}, 0}));
}

TEST_F(CheckTest, TheDatabaseGetsNinetyTriesOneSecondApart) {
    noVolumes();
    runner.when(starting(databaseReady), FakeRunner::fail(2, "no response"));
    answerEverything("unused");
    EXPECT_EQ(updater.check(base),
              (BaseCheckResult{false, false, {"the throwaway database did not start"}, 0}));
    const auto commands = runner.commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](auto& c) { return startsWith(c, databaseReady); }),
              90);
    // A pause follows each failed try, the last one too, so 90 tries give 90 pauses and not 89.
    EXPECT_EQ(clock.sleeps(), std::vector<double>(90, 1.0));
    EXPECT_EQ(commands.back().arguments.at(0), "network"); // cleaned up after
    EXPECT_TRUE(lines.empty());

    // Ready on the third try: two pauses, then the check runs.
    FakeRunner slow;
    test::FakeClock slowClock;
    // The null callback shows that progress lines are optional: this check gets past the point
    // where one would be written and still passes.
    StackUpdater u{home.paths(), slow, store, nullptr, nullptr, slowClock};
    slow.when(starting({"volume", "inspect"}), FakeRunner::fail(1));
    // The last argument limits this answer to two uses. The third try then reaches the catch-all
    // and succeeds, giving exactly two pauses.
    slow.when(starting(databaseReady), FakeRunner::fail(2), 2);
    slow.when(starting({"run", "--name"}), FakeRunner::ok("VESK-CHECK {\"ok\":true,\"passed\":1}"));
    slow.onAny(docker(), FakeRunner::ok());
    EXPECT_EQ(u.check(base), (BaseCheckResult{true, true, {}, 1}));
    EXPECT_EQ(slowClock.sleeps(), (std::vector<double>{1, 1}));
}

TEST_F(CheckTest, ACheckThatRunsTooLongOrFailsSaysSo) {
    struct Case {
        const char* what;
        double limit;
        CommandResult box;
        BaseCheckResult expected;
    };
    // A timeout outweighs a report that says ok, and its text gives whole minutes rounded down:
    // 1800 / 60 is 30, while 90 / 60 becomes 1. Otherwise the output and then the error text are
    // read as one, so a report in the error text is the last and counts. A box that ran but
    // reported nothing usable still has the first flag true, unlike a failed start.
    const Case cases[] = {
        {"timed out", 1800, {137, "", "", true},
         {true, false, {"the check: it took longer than 30 minutes"}, 0}},
        {"timed out after a report", 90, {137, "VESK-CHECK {\"ok\":true}", "", true},
         {true, false, {"the check: it took longer than 1 minutes"}, 0}},
        {"failed with names", 1800,
         {1, "VESK-CHECK {\"ok\":false,\"passed\":4,\"failed\":[{\"name\":\"db\",\"why\":\"x\"}]}",
          "", false},
         {true, false, {"db: x"}, 4}},
        {"the error text's report wins", 1800,
         {0, "VESK-CHECK {\"ok\":false}", "VESK-CHECK {\"ok\":true,\"passed\":5}", false},
         {true, true, {}, 5}},
        {"could not start the box", 1800, {127, "", "exec failed", false},
         {true, false, {"the check: it stopped before it could say how it went (exec failed)"}, 0}},
    };
    for (const auto& c : cases) {
        FakeRunner local;
        StackUpdater u{home.paths(), local, store, nullptr, nullptr, clock};
        // Affects only the limit passed along and the minutes in the message. The timeout itself
        // comes from the canned result's flag, not from time passing.
        u.checkTimeout = c.limit;
        local.when(starting({"volume", "inspect"}), FakeRunner::fail(1));
        local.when(starting({"run", "--name"}), c.box);
        local.onAny(docker(), FakeRunner::ok());
        EXPECT_EQ(u.check(base), c.expected) << c.what;
        // However the box ended, removing the network is the last thing done.
        EXPECT_EQ(local.commands().back().arguments,
                  (std::vector<std::string>{"network", "rm", "vesk-check-net"}))
            << c.what;
    }
}

// Shows that check() itself picks the guarded commands from the release, with no hint from the
// caller.
TEST_F(CheckTest, AReleaseWithAProtectedCoreIsCheckedWithItsOwnCommands) {
    noVolumes();
    answerEverything("VESK-CHECK {\"ok\":true,\"passed\":3}");
    const StackRelease guarded = release(ReleasePayload::guarded());
    EXPECT_EQ(updater.check(guarded), (BaseCheckResult{true, true, {}, 3}));
    // The guard volume is removed in both clean-ups. It is created and filled between starting the
    // database and first asking whether it is ready, so the database can come up while the
    // installer works.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "volume inspect", "volume inspect", "rm -f", "network rm", "volume rm",
                           "network create", "run -d", "volume create", "run --rm",
                           "exec vesk-check-db", "run --name", "rm -f", "network rm",
                           "volume rm"}));
    // Confirms that a generated password reaches the guarded box too, as the `p4ss` of the
    // word-for-word tests is only what those tests pass in.
    EXPECT_EQ(setting(runner.commands(), {"run", "--name"}, "VESK_DB_PASSWORD=").size(), 32u);
}

} // namespace
} // namespace stack_updater_check_test
} // namespace vesk

/*
 * Runs StackUpdater and ReleaseStore in a temporary home, with fakes for the commands, the clock
 * and the release service, and compares the outcome, the saved status, the log lines and the
 * stored documents. An Install holds one such setup: a test puts a release in place, scripts what
 * the source offers, scripts the runner, then calls checkAndApply or firstRelease. The compose
 * text ties these together, because the fake answer about container health depends on which
 * release's compose file is in place at that moment. The runner takes the first rule that matches,
 * so a test registers its special failures before the general answers. The documents and the store
 * share one signer, so a document made here verifies unless a test spoils it on purpose.
 */
#include "core/releases/StackUpdater.h"

#include "core/foundation/Files.h"
#include "core/releases/UpdateCheck.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The update check and the first release, on a FakeRunner: one row per line of the status tables,
// each note word for word, and the choice of the first release.
namespace vesk {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in namespace vesk
// itself. Inside the unnamed namespace below it would not be found, and a failed comparison would
// print in GoogleTest's default form.
static void PrintTo(const StackUpdater::Outcome& outcome, std::ostream* out) {
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            using O = StackUpdater::Outcome;
            // A missing release prints as 0. A case without a branch here, such as CheckFailed,
            // falls to the last else and prints its variant index, so adding a case to Outcome
            // still compiles.
            if constexpr (std::is_same_v<Case, O::UpToDate>) {
                *out << "upToDate(" << c.current.value_or(0) << ")";
            } else if constexpr (std::is_same_v<Case, O::Offline>) {
                *out << "offline(" << c.current.value_or(0) << ", " << c.why << ")";
            } else if constexpr (std::is_same_v<Case, O::Refused>) {
                *out << "refused(" << c.why << ")";
            } else if constexpr (std::is_same_v<Case, O::Waiting>) {
                *out << "waiting(" << c.version << ")";
            } else if constexpr (std::is_same_v<Case, O::Updated>) {
                *out << "updated(" << c.from.value_or(0) << " -> " << c.to << ")";
            } else if constexpr (std::is_same_v<Case, O::RolledBack>) {
                *out << "rolledBack(" << c.failed << ", healthyAgain " << c.healthyAgain << ")";
            } else if constexpr (std::is_same_v<Case, O::NotChecked> ||
                                 std::is_same_v<Case, O::NotDownloaded>) {
                *out << "notChecked or notDownloaded(" << c.version << ", " << c.why << ")";
            } else {
                *out << "outcome case " << outcome.value.index();
            }
        },
        outcome.value);
}

namespace {

namespace fs = std::filesystem;
using test::FakeRunner;
using test::ReleasePayload;
using Outcome = StackUpdater::Outcome;

// A version is a UTC time written as digits, as the expected log lines show: 20250105230000 is 5
// Jan 2025, 23:00. Comparing the numbers therefore compares the times, and the three constants
// have to stay in rising order.
constexpr std::int64_t older = 20250105230000;  // base 2.1.2
constexpr std::int64_t newer = 20250131091500;  // base 2.1.3
constexpr std::int64_t newest = 20250214080000; // base 2.1.4
// Lower than the three releases and without a document of its own, so a waiting version kept from
// before cannot be confused with one the check wrote.
constexpr std::int64_t waitingBefore = 20241224120000;

// Made on first use and then shared. The store in Install gets its keys from here, so a document
// signed by another ReleaseSigner with a different seed does not verify.
const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// A base release payload of a patch level ("2.1.3" is line "2.1").
nlohmann::json base(std::int64_t version, const std::string& level) {
    auto payload = ReleasePayload::base(version);
    payload["level"] = level;
    // The cut is at the last dot, so "2.2.0" gives "2.2". A level without a dot would be kept
    // whole, because rfind then returns npos.
    payload["line"] = level.substr(0, level.rfind('.'));
    return payload;
}

// The signed document; its compose text names the version, so the file in place tells which
// release runs.
std::string sealed(nlohmann::json payload) {
    // The payload is taken by value, so this line is added to a copy and sealing the same payload
    // again does not add it twice.
    payload["compose"] = payload["compose"].get<std::string>() + "# release " +
                         std::to_string(payload["version"].get<std::int64_t>()) + "\n";
    // The order matters: the compose text gets its final form first, then the payload is resealed,
    // and the signature comes last so that it covers exactly what the document carries.
    ReleasePayload::reseal(payload);
    return signer().document(payload);
}

// Made once, so repeated calls return the same bytes and the tests can compare stored files with
// it directly. The reference stays valid, which lets composeOf take its address.
const std::string& olderDocument() {
    static const std::string made = sealed(base(older, "2.1.2"));
    return made;
}
const std::string& newerDocument() {
    static const std::string made = sealed(base(newer, "2.1.3"));
    return made;
}
const std::string& newestDocument() {
    static const std::string made = sealed(base(newest, "2.1.4"));
    return made;
}

// The size is tested first because std::equal reads head.size() arguments without looking for the
// end of the command.
bool startsWith(const Command& command, const std::vector<std::string>& head) {
    return command.arguments.size() >= head.size() &&
           std::equal(head.begin(), head.end(), command.arguments.begin());
}

// Compares backwards through reverse iterators: for the tail {"pull", "--quiet"} it checks
// "--quiet" against the last argument, then "pull" against the one before. Whatever stands before
// the subcommand does not matter.
bool endsWith(const Command& command, const std::vector<std::string>& tail) {
    return command.arguments.size() >= tail.size() &&
           std::equal(tail.rbegin(), tail.rend(), command.arguments.rbegin());
}

// One JSON object on a line of its own, so several services can simply be joined. State and exit
// code are fixed, which leaves the health as the one thing that can make a service look bad.
std::string service(const std::string& name, const std::string& health) {
    return nlohmann::json{{"Service", name},   {"Name", "vesk-" + name + "-1"},
                          {"State", "running"}, {"Health", health},
                          {"Status", "Up"},     {"ExitCode", 0}}
               .dump() +
           "\n";
}

// The other three services stay healthy, so the health of core alone decides whether the stack
// counts as healthy.
std::string looks(const std::string& coreHealth) {
    return service("core", coreHealth) + service("keyproxy", "healthy") +
           service("postgres", "healthy") + service("worker", "healthy");
}

// A release service of the test's own: every fetch records the line it was asked for and gives
// the scripted answer (or throws it).
class ScriptedSource final : public ReleaseSource {
public:
    // A test that scripts nothing gets a failed fetch, which the first release cases without a
    // fetched document rely on. The return type is spelled out because a body that just throws
    // would be deduced as void, and that does not convert to this function type.
    std::function<std::string()> answer = []() -> std::string {
        throw Error("nothing is scripted");
    };
    // One entry for each fetch, in order. An entry of std::nullopt means that no line was named,
    // so the default line was asked for.
    std::vector<std::optional<std::string>> asked;

    std::string fetch(const std::optional<std::string>& line) override {
        // Recorded before the answer is called, so a fetch that throws still counts as asked.
        asked.push_back(line);
        return answer();
    }
};

// What earlier checks left in the status: every row shows which of it stays.
UpdateStatus earlierStatus() {
    // The optional fields are filled as well, so a check that clears one shows up just as clearly
    // as a check that overwrites one.
    UpdateStatus status;
    status.checkedAt = 1'600'000'000;
    status.waiting = waitingBefore;
    status.note = "An earlier note.";
    status.failedChecks = std::vector<std::string>{"migrations: an earlier failure"};
    status.refusedStack = std::vector<std::string>{"an earlier refused item"};
    return status;
}

// One install with its own home, runner, clock and release service.
struct Install {
    // Members are initialized in the order they are declared: paths needs home, store needs paths,
    // and updater is built from the others, so it stays last. Moving a member up can hand an
    // unbuilt object to the next one.
    test::TempHome home;
    Paths paths = home.paths();
    FakeRunner runner;
    test::FakeClock clock;
    std::vector<std::string> lines;
    // Shared with the updater, so a test can change the answer after construction and read
    // afterwards what was asked.
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    ReleaseStore store{paths, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
    // The log callback captures this, so an Install has to stay where it was made. A copy or a
    // move would go on writing its lines into the old object.
    StackUpdater updater{paths,
                         runner,
                         store,
                         source,
                         [this](const std::string& line) { lines.push_back(line); },
                         clock};

    // Vesk runs this release.
    void runs(const std::string& document) {
        // The folder has to exist before the files are written into it. The compose file gets the
        // exact text of the release, since answers() compares whole texts, and makeCurrent then
        // names the same document, so the file in place and the current release agree.
        // verifyStored also takes a stack release, which one test below puts in use.
        Files::makeFolders(paths.stack(), 0700);
        Files::writeAtomically(paths.stackFile(), store.verifyStored(document).compose);
        Files::writeAtomically(paths.stackEnv(), "VESK_PORT=8420\n");
        store.makeCurrent(document);
    }
    void offers(const std::string& document) {
        // The document is captured by value because the answer is called later, when the argument
        // may be gone.
        source->answer = [document] { return document; };
    }
    void fails(const std::string& why) {
        source->answer = [why]() -> std::string { throw Error(why); };
    }

    // Every command answers; the stack is healthy when compose.yml holds one of `healthy`, and
    // the release check passes. Answers given before this one win.
    void answers(std::set<std::string> healthy) {
        // The rules go from special to general: the volume, the release check, a healthy stack, a
        // starting stack, and last any other docker command. The last one would hide the others if
        // it came first.
        runner.when([](const Command& c) { return startsWith(c, {"volume", "inspect"}); },
                    FakeRunner::fail(1, "no such volume"));
        runner.when([](const Command& c) { return startsWith(c, {"run", "--name"}); },
                    FakeRunner::ok("VESK-CHECK {\"ok\":true,\"passed\":12,\"failed\":[]}"));
        runner.when(
            [this, healthy](const Command& c) {
                // The compose file is read when the command runs, not when the rule is made, so
                // the answer changes as the updater swaps the file. With just the older release in
                // `healthy`, the newer file fails this test and the next rule reports core as
                // starting; once the older file is back, this rule matches again. That gives a
                // rollback that ends healthy, while an empty set gives one that does not.
                return endsWith(c, {"ps", "--all", "--format", "json"}) &&
                       healthy.contains(Files::read(paths.stackFile()).value_or(""));
            },
            FakeRunner::ok(looks("healthy")));
        runner.when([](const Command& c) { return endsWith(c, {"ps", "--all", "--format", "json"}); },
                    FakeRunner::ok(looks("starting")));
        runner.onAny(paths.tool("docker").string(), FakeRunner::ok());
    }
    // The list holds pointers because an initializer_list cannot hold references, and this way the
    // documents are not copied.
    std::set<std::string> composeOf(std::initializer_list<const std::string*> documents) const {
        std::set<std::string> composes;
        for (const auto* document : documents) {
            composes.insert(store.verifyStored(*document).compose);
        }
        return composes;
    }

    // The update check's own lines (apply logs its steps on its own).
    std::vector<std::string> checkLines() const {
        // Copies the lines with the check's prefix in their logged order, so a row can expect
        // exact text even when applying a release adds lines in between.
        std::vector<std::string> own;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(own), [](const auto& line) {
            return line.starts_with("Looking for a newer Vesk base: ");
        });
        return own;
    }
    // Gives std::nullopt when the file does not exist, which is how a test shows that nothing was
    // written yet.
    std::optional<std::string> stored(const char* file) const {
        return Files::read(store.folder() / file);
    }
};

// --- The update check: one row per line of the two status tables ---

TEST(UpdateCheck, EachSituationWritesItsNoteAndKeepsWhatTheTableKeeps) {
    // A release signed correctly that this app is too old for.
    auto tooNew = base(newer, "2.1.3");
    // The row that uses this holds as long as AppInfo::version is below 9.0.0.
    tooNew["min_app"] = "9.0.0";
    auto stackKind = ReleasePayload::stack(newer);
    const std::string notFound = "It is not a release of Vesk's stack (Quayside answered 404).";
    // Three failures are the smallest number that shows the shortened note: it names the first two
    // and counts the rest, 3 - 2 = 1, as "and 1 more". The outcome and failedChecks keep all
    // three.
    const std::string failedCheck =
        "VESK-CHECK {\"ok\":false,\"passed\":3,\"failed\":[{\"name\":\"migrations\",\"why\":"
        "\"table missing\"},{\"name\":\"login\",\"why\":\"answered 500\"},{\"name\":\"mail\","
        "\"why\":\"no answer\"}]}";

    // What goes into one check and everything expected from it. A row lists just the differences
    // from the earlier status, so a field it does not mention is expected to be unchanged.
    struct Row {
        const char* what;
        // Called after the older release is in place and the earlier status is saved, so it can
        // replace or remove either of them.
        std::function<void(Install&)> arrange; // Vesk runs the older release unless it says
        bool running;
        Outcome outcome;
        std::vector<std::string> checkLines;
        std::string note;
        // Edits the expected status, which already has the new time and note. It never touches the
        // install.
        std::function<void(UpdateStatus&)> changes; // besides checkedAt and the note
        bool commandsRun;
    };
    const auto nothing = [](UpdateStatus&) {};
    const Row rows[] = {
        {"offline: Quayside answered 404",
         [&](Install& i) {
             i.source->answer = []() -> std::string {
                 throw ReleaseProblem::notARelease("Quayside answered 404");
             };
         },
         true, Outcome::Offline{.current = older, .why = notFound},
         {"Looking for a newer Vesk base: Quayside could not be reached (" + notFound +
          "); running base 2.1.2 as before"},
         "Quayside could not be reached; Vesk runs as before.", nothing, false},
        {"offline without a current release",
         [&](Install& i) {
             // The reason here is the plain error text, while the row above has it wrapped as a
             // release problem. Removing current.json leaves the compose file alone, yet the check
             // then reports that nothing runs and asks for the default line.
             i.fails("Could not connect to server.");
             std::filesystem::remove(i.store.folder() / "current.json");
         },
         true, Outcome::Offline{.current = std::nullopt, .why = "Could not connect to server."},
         {"Looking for a newer Vesk base: Quayside could not be reached (Could not connect to "
          "server.); running nothing as before"},
         "Quayside could not be reached; Vesk runs as before.", nothing, false},
        {"refused: needs a newer app",
         [&](Install& i) { i.offers(sealed(tooNew)); }, true,
         Outcome::Refused{"It needs Vesk for Mac 9.0.0 or later. Download the newest Vesk for "
                          "Mac from Quayside."},
         {"Looking for a newer Vesk base: refused what Quayside sent. It needs Vesk for Mac "
          "9.0.0 or later. Download the newest Vesk for Mac from Quayside."},
         "A newer Vesk base needs Vesk for Mac 9.0.0 or later. Download it from Quayside.",
         nothing, false},
        {"refused: a stack release",
         [&](Install& i) { i.offers(sealed(stackKind)); }, true,
         Outcome::Refused{"It is not a release of Vesk's stack (it is a stack release, and this "
                          "app follows base releases)."},
         {"Looking for a newer Vesk base: refused what Quayside sent. It is not a release of "
          "Vesk's stack (it is a stack release, and this app follows base releases)."},
         "Quayside sent a release that did not pass its checks, so Vesk runs as before.",
         nothing, false},
        {"refused: another line",
         [&](Install& i) { i.offers(sealed(base(newer, "2.2.0"))); }, true,
         Outcome::Refused{"It is for base line 2.2, and a new line reaches this Vesk only with a "
                          "new version of Vesk for Mac."},
         {"Looking for a newer Vesk base: refused what Quayside sent. It is for base line 2.2, "
          "and a new line reaches this Vesk only with a new version of Vesk for Mac."},
         "Quayside sent a release that did not pass its checks, so Vesk runs as before.",
         nothing, false},
        {"no current release, while running",
         [&](Install& i) {
             // Without a current release the offer is not applied even though Vesk runs: it waits
             // for setup to be finished, and no command is run.
             i.offers(newerDocument());
             std::filesystem::remove(i.store.folder() / "current.json");
         },
         true, Outcome::Waiting{newer}, {},
         "A newer Vesk (base 2.1.3) is put in place when you press Finish setting up.",
         [](UpdateStatus& s) { s.waiting = newer; }, false},
        {"not newer: the same version",
         [&](Install& i) { i.offers(olderDocument()); }, true, Outcome::UpToDate{older}, {},
         "Up to date.", [](UpdateStatus& s) { s.waiting.reset(); }, false},
        {"not newer: an older version",
         [&](Install& i) {
             // Replaces the older release put in place by the loop. The offer, 20250105230000, is
             // below the running 20250131091500, so the outcome names the running version. This
             // case logs a line; an offer of the same version does not.
             i.runs(newerDocument());
             i.offers(olderDocument());
         },
         true, Outcome::UpToDate{newer},
         {"Looking for a newer Vesk base: Quayside has 20250105230000, older than "
          "20250131091500, which runs; kept 20250131091500"},
         "Up to date.", [](UpdateStatus& s) { s.waiting.reset(); }, false},
        {"failed here before",
         [&](Install& i) {
             // The offer is newer than what runs, so the recorded failure is what turns it into
             // UpToDate. Unlike the two rows above, the earlier waiting version stays in the
             // status.
             i.store.markFailed(newer);
             i.offers(newerDocument());
         },
         true, Outcome::UpToDate{older}, {},
         "Vesk base 2.1.3 did not pass here before, so it is not tried again.", nothing, false},
        {"not running",
         [&](Install& i) { i.offers(newerDocument()); }, false, Outcome::Waiting{newer}, {},
         "A newer Vesk (base 2.1.3) is put in place when Vesk is started.",
         [](UpdateStatus& s) { s.waiting = newer; }, false},
        {"updated",
         [&](Install& i) {
             // Both compose texts count as healthy, so the stack is healthy before the swap and
             // after it, and nothing triggers a rollback.
             i.offers(newerDocument());
             i.answers(i.composeOf({&olderDocument(), &newerDocument()}));
         },
         true, Outcome::Updated{.from = older, .to = newer}, {}, "Updated to base 2.1.3.",
         [](UpdateStatus& s) {
             s.waiting.reset();
             s.failedChecks.reset(); // a base release keeps refusedStack
         },
         true},
        {"the check failed",
         [&](Install& i) {
             i.offers(newerDocument());
             // Registered before answers(), whose own rule for the same command reports a pass. In
             // the other order that pass would win and the failure would never be seen.
             i.runner.when([](const Command& c) { return startsWith(c, {"run", "--name"}); },
                           {1, failedCheck, "", false});
             i.answers({});
         },
         true,
         Outcome::CheckFailed{newer,
                              {"migrations: table missing", "login: answered 500",
                               "mail: no answer"}},
         {},
         "Vesk base 2.1.3 did not pass this Vesk's own checks, so Vesk stays on base 2.1.2. "
         "What failed: migrations, login, and 1 more.",
         [](UpdateStatus& s) {
             // A release that failed its check is no longer waiting. Each entry is built from the
             // report as name, colon, reason: "migrations" and "table missing" become "migrations:
             // table missing".
             s.waiting.reset();
             s.failedChecks = std::vector<std::string>{"migrations: table missing",
                                                       "login: answered 500", "mail: no answer"};
         },
         true},
        {"not checked",
         [&](Install& i) {
             i.offers(newerDocument());
             // Here the check could not start at all, which is no verdict on the release. It
             // therefore stays waiting for another try, and the failures of an earlier check are
             // kept.
             i.runner.when([](const Command& c) { return startsWith(c, {"run", "-d"}); },
                           FakeRunner::fail(125, "no space left on device"));
             i.answers({});
         },
         true, Outcome::NotChecked{newer, "no space left on device"}, {},
         "A newer Vesk (base 2.1.3) could not be checked yet; it is tried again later.",
         [](UpdateStatus& s) { s.waiting = newer; }, true},
        {"rolled back, healthy again",
         [&](Install& i) {
             i.offers(newerDocument());
             // The newer release passes its check but does not become healthy, and the older one
             // does, so healthyAgain is true.
             i.answers(i.composeOf({&olderDocument()}));
         },
         true, Outcome::RolledBack{.failed = newer, .back = older, .healthyAgain = true}, {},
         "Vesk base 2.1.3 did not start healthy, so Vesk went back to base 2.1.2.",
         [](UpdateStatus& s) { s.waiting.reset(); }, true},
        {"rolled back, not healthy either",
         [&](Install& i) {
             i.offers(newerDocument());
             // No compose text counts as healthy, so going back to the older release does not help
             // either and the note asks for Repair.
             i.answers({});
         },
         true, Outcome::RolledBack{.failed = newer, .back = older, .healthyAgain = false}, {},
         "Vesk base 2.1.3 did not start healthy, so Vesk went back to base 2.1.2, which is not "
         "healthy either: press Repair.",
         [](UpdateStatus& s) { s.waiting.reset(); }, true},
        {"not downloaded",
         [&](Install& i) {
             i.offers(newerDocument());
             // The error text of the failed pull becomes the reason in the outcome, while the note
             // leaves it out. As with a check that could not start, the release stays waiting.
             i.runner.when([](const Command& c) { return endsWith(c, {"pull", "--quiet"}); },
                           FakeRunner::fail(1, "manifest unknown"));
             i.answers({});
         },
         true, Outcome::NotDownloaded{newer, "manifest unknown"}, {},
         "A newer Vesk (base 2.1.3) could not be downloaded yet; it is tried again later.",
         [](UpdateStatus& s) { s.waiting = newer; }, true},
    };
    for (const auto& row : rows) {
        Install install;
        // The order is part of the setup: the release and the status come first, so that arrange
        // can change them, and the time is read last, just before the check.
        install.runs(olderDocument());
        install.store.save(earlierStatus());
        row.arrange(install);
        const double at = install.clock.now();
        // A base release in use asks for its own line; without one the default line is asked.
        const auto line =
            install.store.current() ? std::optional<std::string>("2.1") : std::nullopt;

        EXPECT_EQ(install.updater.checkAndApply(row.running), row.outcome) << row.what;

        UpdateStatus expected = earlierStatus();
        // The expected time is the one read before the check, also for the rows that go on to run
        // commands.
        expected.checkedAt = at;
        expected.note = row.note;
        row.changes(expected);
        EXPECT_EQ(install.store.status(), expected) << row.what << ": " << install.store.status().note;
        EXPECT_EQ(install.checkLines(), row.checkLines) << row.what;
        // Compares the whole list, so this also proves that one check makes exactly one fetch.
        EXPECT_EQ(install.source->asked, std::vector<std::optional<std::string>>{line})
            << row.what;
        EXPECT_EQ(!install.runner.commands().empty(), row.commandsRun) << row.what;
        // When no command ran, nothing was applied, so there must be no log lines besides the
        // check's own.
        if (!row.commandsRun) {
            EXPECT_TRUE(install.lines == install.checkLines())
                << row.what << ": only the check's own lines";
        }
    }
}

TEST(UpdateCheck, AFirstCheckWritesTheStatusWhateverItsOutcome) {
    for (const bool reachable : {false, true}) {
        Install install;
        install.runs(olderDocument());
        if (reachable) {
            install.offers(olderDocument());
        } else {
            install.fails("Could not resolve host: quayside.");
        }
        // Proves that putting a release in place does not write a status itself; otherwise the
        // expectations below could not show that the check wrote it.
        ASSERT_FALSE(install.stored("status.json"));
        install.updater.checkAndApply(true);
        const auto status = install.store.status();
        EXPECT_EQ(status.checkedAt, install.clock.now());
        EXPECT_EQ(status.note, reachable ? "Up to date."
                                         : "Quayside could not be reached; Vesk runs as before.");
        // With no earlier status to keep, neither outcome may invent a waiting version, failed
        // checks or refused items.
        EXPECT_FALSE(status.failedChecks || status.refusedStack || status.waiting);
    }
}

TEST(UpdateCheck, AnErrorOf500CharactersIsCutTo200InTheLogAndKeptWholeInTheOutcome) {
    Install install;
    install.runs(olderDocument());
    std::string why;
    for (int i = 0; i < 250; ++i) {
        // 250 pairs make 500 characters but 750 bytes, which tells a cut by characters from a cut
        // by bytes. A cut at 200 bytes would end after 66 pairs, an "a" and the first half of an
        // "é", leaving broken UTF-8.
        why += "a\xc3\xa9"; // "aé": two characters, three bytes
    }
    install.fails(why);
    EXPECT_EQ(install.updater.checkAndApply(true),
              Outcome(Outcome::Offline{.current = older, .why = why}));
    // 200 characters are 100 "aé" pairs, 300 bytes.
    EXPECT_EQ(install.lines, std::vector<std::string>{
                                 "Looking for a newer Vesk base: Quayside could not be reached (" +
                                 why.substr(0, 300) + "); running base 2.1.2 as before"});
}

TEST(UpdateCheck, AStackReleaseInUseTakesAnyBaseReleaseOfTheDefaultLine) {
    // An earlier app put a stack release in place; its number says nothing about base releases.
    auto stackPayload = ReleasePayload::stack(newest);
    // Its version is higher than that of the base release offered below. A plain comparison of
    // numbers would therefore keep the stack release, and the test would fail.
    const std::string stackDocument = sealed(stackPayload);
    Install install;
    install.runs(stackDocument);
    install.offers(olderDocument());
    install.answers(install.composeOf({&olderDocument()}));

    EXPECT_EQ(install.updater.checkAndApply(true),
              Outcome(Outcome::Updated{.from = newest, .to = older}));
    // The line is left open because the release in use is not a base release and so has no base
    // line to follow.
    EXPECT_EQ(install.source->asked, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(install.store.status().note, "Updated to base 2.1.2.");
    // Both files are compared with the signed documents byte for byte: the new one is current and
    // the one it replaced is kept as previous.
    EXPECT_EQ(install.stored("current.json"), olderDocument());
    EXPECT_EQ(install.stored("previous.json"), stackDocument);
}

TEST(UpdateCheck, AReleaseThatFailedHereIsNotTriedAgain) {
    Install install;
    install.runs(olderDocument());
    install.offers(newerDocument());
    // Just the older release can become healthy, so every newer one that is tried ends in a
    // rollback. This stays in force for the whole test.
    install.answers(install.composeOf({&olderDocument()}));
    ASSERT_TRUE(install.updater.checkAndApply(true).is<Outcome::RolledBack>());
    const auto commands = install.runner.commands().size();

    // A full interval passes, so the release is skipped because it failed and not because the next
    // check came too early.
    install.clock.advance(StackUpdater::checkEvery);
    EXPECT_EQ(install.updater.checkAndApply(true), Outcome(Outcome::UpToDate{older}));
    EXPECT_EQ(install.runner.commands().size(), commands) << "nothing pulled or checked";
    EXPECT_EQ(install.store.status().note,
              "Vesk base 2.1.3 did not pass here before, so it is not tried again.");

    // A newer one is taken again.
    install.offers(newestDocument());
    // The rollback is the proof that this release was really tried: a skipped one would give
    // UpToDate, as above.
    EXPECT_EQ(install.updater.checkAndApply(true), Outcome(Outcome::RolledBack{
                                                       .failed = newest, .back = older,
                                                       .healthyAgain = true}));
}

TEST(UpdateCheck, AnUpdateThatCouldNotBeRecordedIsNamedByTheReleaseThatRuns) {
    Install install;
    install.runs(olderDocument());
    install.offers(newerDocument());
    install.answers(install.composeOf({&olderDocument(), &newerDocument()}));
    // previous.json cannot be written, so current.json keeps naming the release before.
    fs::create_directories(install.store.folder() / "previous.json" / "in-the-way");

    EXPECT_EQ(install.updater.checkAndApply(true),
              Outcome(Outcome::Updated{.from = older, .to = newer}));
    // The record still names the older release although the newer one runs. The note has to come
    // from the release that was applied, because reading it back from current.json would say base
    // 2.1.2.
    EXPECT_EQ(install.stored("current.json"), olderDocument());
    EXPECT_EQ(install.store.status().note, "Updated to base 2.1.3.");
}

// --- After an update: the stack choice of a release with a protected core ---

TEST(UpdateCheck, AfterAnUpdateTheStackChoiceOfAProtectedReleaseIsTold) {
    // This store is asked for nothing but verifying documents in memory, so its home does not have
    // to exist.
    const ReleaseStore store{Paths("/nowhere"), signer().keys(), AppInfo::version,
                             ReleaseCheck::registries()};
    auto guardedPayload = ReleasePayload::guarded(newer);
    const StackRelease guarded = store.verify(signer().document(guardedPayload));
    const StackRelease plainNewer = store.verify(newerDocument());
    const StackRelease current = store.verify(olderDocument());
    // Its release number equals that of the guarded release, which is what lets the record speak
    // for this update. The two variants below change one aspect each: what was refused, and which
    // release the record is about.
    const AppliedStack refusing{.source = AppliedStack::Source::release,
                                .release = newer,
                                .seenHash = "abc",
                                .refused = {"it publishes a port", "it mounts /"},
                                .at = 1};
    AppliedStack allowed = refusing;
    allowed.source = AppliedStack::Source::own;
    allowed.refused.clear();
    AppliedStack ofAnother = refusing;
    ofAnother.release = older;
    // A copy and not a reference, because the status it comes from is a temporary that is gone
    // after this line.
    const std::vector<std::string> kept = *earlierStatus().refusedStack;

    struct Case {
        const char* what;
        const StackRelease* fetched;
        std::optional<AppliedStack> applied;
        std::optional<std::vector<std::string>> refusedStack;
        std::string note;
    };
    // The record counts when the fetched release is guarded and the record names that same
    // release. Its items then replace the earlier ones, or clear them if there are none. Without a
    // record, with one for another release, or after a base release, the earlier items stay and
    // the note says nothing about them.
    const Case cases[] = {
        {"refused items", &guarded, refusing, refusing.refused,
         "Updated to base 2.1.3. " + refusing.said()},
        {"nothing refused", &guarded, allowed, std::nullopt, "Updated to base 2.1.3."},
        {"no record", &guarded, std::nullopt, kept, "Updated to base 2.1.3."},
        {"a record of another release", &guarded, ofAnother, kept, "Updated to base 2.1.3."},
        {"a base release", &plainNewer, refusing, kept, "Updated to base 2.1.3."},
    };
    for (const auto& c : cases) {
        const UpdateStatus status = UpdateCheck::afterApply(
            earlierStatus(), Outcome::Updated{.from = older, .to = newer}, *c.fetched, current,
            "base 2.1.3", c.applied, 42);
        EXPECT_EQ(status.refusedStack, c.refusedStack) << c.what;
        EXPECT_EQ(status.note, c.note) << c.what;
        EXPECT_EQ(status.checkedAt, 42) << c.what;
        EXPECT_FALSE(status.waiting || status.failedChecks) << c.what;
    }
    EXPECT_EQ(refusing.said(), "Vesk's own stack file asks for things that are not allowed, so "
                               "Vesk runs on the release's: it publishes a port; it mounts /.");

    // Any outcome apply does not give keeps the status but its time.
    UpdateStatus expected = earlierStatus();
    expected.checkedAt = 42;
    // The label is empty and the note is expected to stay the earlier one, so for such an outcome
    // the label does not reach the status.
    EXPECT_EQ(UpdateCheck::afterApply(earlierStatus(), Outcome::UpToDate{older}, plainNewer,
                                      current, "", std::nullopt, 42),
              expected);
}

// --- The first release ---

TEST(FirstRelease, AVerifyingCurrentWinsElseTheNewerOfCarriedAndFetched) {
    auto stackPayload = ReleasePayload::stack(newest);
    const std::string stackDocument = sealed(stackPayload);
    // Signed with another key but carrying the newest version, so it would win by number if it
    // were compared before being verified.
    const std::string otherKey =
        test::ReleaseSigner(std::string(32, '\x07')).document(base(newest, "2.1.4"));
    // The carried document's twin: the same version, other bytes.
    auto twinPayload = base(older, "2.1.2");
    twinPayload["commit"] = "fedcba9876543210fedcba9876543210fedcba98";
    const std::string twin = sealed(twinPayload);
    std::string damaged = newestDocument();
    // Flips one bit of a byte shortly after the word "signature". The rest stays intact, so the
    // test shows that a nearly correct document is still turned down as current.
    damaged[damaged.find("signature") + 14] ^= 1;

    const std::string olderLine =
        "First release: base 2.1.2 (20250105230000, 5 Jan 2025, 23:00 UTC)";
    const std::string newerLine =
        "First release: base 2.1.3 (20250131091500, 31 Jan 2025, 09:15 UTC)";
    // The three places a first release can come from, followed by the expected choice, the log and
    // whether the service is asked.
    struct Case {
        const char* what;
        std::optional<std::string> current;
        std::optional<std::string> carried;
        std::optional<std::string> fetched; // none: the fetch fails
        std::optional<std::string> chosen;
        std::vector<std::string> lines;
        // False just for a current release that verifies: it settles the choice, so the service is
        // not contacted.
        bool asks;
    };
    // The stack release appears in all three places on purpose. As current it is kept, because it
    // is already in use, but as a carried or fetched document it is dropped. With equal versions
    // the carried document wins, and the twin's different bytes are what make that visible.
    const Case cases[] = {
        {"a verifying current wins unchanged", stackDocument, newerDocument(), newestDocument(),
         stackDocument, {}, false},
        {"a damaged current falls back", damaged, olderDocument(), std::nullopt, olderDocument(),
         {olderLine}, true},
        {"the carried document alone", std::nullopt, olderDocument(), std::nullopt,
         olderDocument(), {olderLine}, true},
        {"a newer fetched one wins", std::nullopt, olderDocument(), newerDocument(),
         newerDocument(), {newerLine}, true},
        {"the same version keeps the carried one", std::nullopt, olderDocument(), twin,
         olderDocument(), {olderLine}, true},
        {"an older fetched one does not win", std::nullopt, newerDocument(), olderDocument(),
         newerDocument(), {newerLine}, true},
        {"only a fetched one", std::nullopt, std::nullopt, newerDocument(), newerDocument(),
         {newerLine}, true},
        {"a carried one that does not verify is dropped", std::nullopt, otherKey,
         olderDocument(), olderDocument(), {olderLine}, true},
        {"a carried stack release is dropped", std::nullopt, stackDocument, std::nullopt,
         std::nullopt, {}, true},
        {"a fetched stack release is dropped", std::nullopt, olderDocument(), stackDocument,
         olderDocument(), {olderLine}, true},
        {"nothing usable", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, true},
    };
    for (const auto& c : cases) {
        Install install;
        if (c.current) {
            // The document is written by hand instead of through runs(), because a damaged one
            // would not verify there. The folder is made just for these cases, which the last
            // expectation depends on.
            Files::makeFolders(install.store.folder(), 0700);
            Files::writeAtomically(install.store.folder() / "current.json", *c.current);
        }
        // Without a fetched document the source keeps its default answer, which throws, so the
        // fetch fails.
        if (c.fetched) {
            install.offers(*c.fetched);
        }
        EXPECT_EQ(install.updater.firstRelease(c.carried), c.chosen) << c.what;
        EXPECT_EQ(install.lines, c.lines) << c.what;
        EXPECT_EQ(install.source->asked.size(), c.asks ? 1u : 0u) << c.what;
        if (c.asks) {
            EXPECT_EQ(install.source->asked[0], std::nullopt) << c.what << ": the default line";
        }
        // The store folder may exist only if the test made it above. If firstRelease saved its
        // choice, the folder would appear in the cases without a current release.
        EXPECT_EQ(fs::exists(install.store.folder()), c.current.has_value())
            << c.what << ": writes nothing";
    }
}

} // namespace
} // namespace vesk

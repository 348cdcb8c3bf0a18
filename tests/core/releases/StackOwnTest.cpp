// The install's own stack file re-applied when it changes, and the install-code heal, against a
// scripted Docker: every way an own-stack apply can end, and what it leaves in the stack folder.

#include "tests/core/releases/StackChoiceFixture.h"

#include "core/foundation/Files.h"
#include "tests/support/ReleaseSigner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_own_test {
namespace {

using test::FakeRunner;
using test::ReleasePayload;
using ::testing::HasSubstr;
using Source = AppliedStack::Source;

// Built on the first call and shared by every test after it, so the keys a store checks with and
// the signatures on the documents come from the same object.
const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// One line of JSON per container, the way `ps --format json` is answered here: dump() without an
// indent stays on one line, and the newline ends it. State and exit code are fixed at good values,
// so the health passed in is the only thing that can make a service look unready.
std::string service(const std::string& name, const std::string& health) {
    return nlohmann::json{{"Service", name}, {"Name", "vesk-" + name + "-1"}, {"State", "running"},
                          {"Health", health}, {"Status", "Up"},          {"ExitCode", 0}}
               .dump() +
           "\n";
}

// All six services get the same health, so a look is either good as a whole or bad as a whole.
std::string allServices(const std::string& health) {
    std::string text;
    for (const char* name : {"core", "keyproxy", "guard", "worker", "checkdb", "postgres"}) {
        text += service(name, health);
    }
    return text;
}

// Compares from the last argument backwards, so a command matches when it ends with these words,
// whatever comes before them: {"compose", "up", "--detach", "--remove-orphans"} matches upWords,
// but one more argument at the end would not. The size check has to come first, because std::equal
// reads as many arguments as there are words.
bool hasWords(const Command& c, const std::vector<std::string>& words) {
    return c.arguments.size() >= words.size() &&
           std::equal(words.rbegin(), words.rend(), c.arguments.rbegin());
}
const std::vector<std::string> upWords{"up", "--detach", "--remove-orphans"};
const std::vector<std::string> lookWords{"ps", "--all", "--format", "json"};

// A home whose current release has a protected core, with the release's stack file running, and
// an own stack in the code volume that the stack check allows.
struct OwnStack : ::testing::Test {
    // The members below are built in the order they are declared, and each leans on those above:
    // paths on the box, the store on paths, the release on the store and the document, the updater
    // on all of these, both stack texts on the release's base image. Moving one up would make it
    // read a member not built yet.
    test::Box box;
    Paths paths = box.paths();
    ReleaseStore store{paths, signer().keys(), AppInfo::version, ReleaseCheck::registries()};
    std::string document = signer().document(ReleasePayload::guarded());
    StackRelease release = store.verify(document);
    StackUpdater updater{paths, box.runner, store, nullptr,
                         [this](const std::string& line) { box.logged.push_back(line); },
                         box.clock};
    // The policy samples' own stack, built on this release's base image.
    std::string ownFile =
        test::replaced(test::ownResolved(paths.stackOwn()), test::base, release.images.at("base"));
    // Both what Compose answers for the release's own stack file and what SetUp puts in use, so
    // compose() equal to this text means that the release's stack is the one in place.
    std::string reference =
        test::replaced(test::referenceResolved, test::base, release.images.at("base"));
    // Counted inside the scripted rules below, as a side effect of matching: hasWords is tested
    // first, so other commands don't add to it, and ++ups is never zero, so it doesn't spoil the
    // match.
    int ups = 0;

    void SetUp() override {
        updater.healthTimeout = 30;
        box.home.write(paths.stackEnv(), "VESK_PORT=8420\nVESK_INSTALL_CODE=abc\n", 0600);
        box.home.write(paths.releaseEnv(), "VESK_BASE_IMAGE=x\n", 0600);
        store.makeCurrent(document);
        Files::writeAtomically(paths.stackFile(), reference, 0600);
        // "old" is not the hash of the own stack folder, so the first unforced apply in a test
        // sees a change.
        AppliedStack{.source = Source::release, .release = release.version, .seenHash = "old",
                     .refused = {}, .at = 1}
            .save(paths);
        // A check time and a waiting count that are easy to recognise, so a test can show that an
        // apply replaces the note and keeps the rest.
        store.save(UpdateStatus{.checkedAt = 1700000000.0, .waiting = 7, .note = "Up to date."});
    }
    // Docker with the own stack in the code volume and an "up" that works.
    void answer(const std::string& own) {
        ownStack();
        box.config(paths.stackOwn() / "compose.yml", FakeRunner::ok(own));
        box.runner.when([this](const Command& c) { return hasWords(c, upWords) && ++ups; },
                        FakeRunner::ok());
    }
    void answer() { answer(ownFile); }
    // Only what is needed to fetch the own stack and to resolve the release's file. The answers
    // for the own compose.yml and for "up" are left out, so that a test can script these itself.
    void ownStack() {
        box.codeVolume(true);
        box.copyOut(FakeRunner::ok(test::printed(test::cleanOwnStack())));
        box.config(paths.referenceFile(), FakeRunner::ok(reference));
    }
    // The stack looks healthy on the given stack file and not on any other.
    void healthyOn(const std::string& compose) {
        // The stack file is read when the look is made, not when the rule is set, so health
        // follows the file in use through an apply and its undoing. This narrow rule must stand
        // before the catch-all, which would otherwise answer every look.
        box.runner.when(
            [this, compose](const Command& c) {
                return hasWords(c, lookWords) && Files::read(paths.stackFile()) == compose;
            },
            FakeRunner::ok(allServices("healthy")));
        box.runner.when([](const Command& c) { return hasWords(c, lookWords); },
                        FakeRunner::ok(allServices("starting")));
    }
    std::optional<std::string> compose() const { return Files::read(paths.stackFile()); }
};

TEST_F(OwnStack, AReleaseWithoutAProtectedCoreRunsNothing) {
    test::TempHome other;
    FakeRunner runner;
    const ReleaseStore plainStore{other.paths(), signer().keys(), AppInfo::version,
                                  ReleaseCheck::registries()};
    plainStore.makeCurrent(signer().document(ReleasePayload::base()));
    const StackUpdater plain{other.paths(), runner, plainStore, nullptr, nullptr, box.clock};
    for (const StackUpdater* u : std::vector<const StackUpdater*>{&plain, &updater}) {
        // The first round has a current release without a protected core, the second has none at
        // all; both must give the same answers. The file is removed only here because SetUp has
        // already made the release current for this updater.
        if (u == &updater) {
            std::filesystem::remove(store.folder() / "current.json"); // no current release at all
        }
        // Unforced, there is simply nothing to say; forced, the caller is told why nothing was
        // done.
        EXPECT_EQ(u->applyOwnIfChanged(false), std::nullopt);
        EXPECT_EQ(u->applyOwnIfChanged(true),
                  "This Vesk runs a release from before its stack file was its own.");
        EXPECT_FALSE(u->healStackWithoutInstallCode());
    }
    EXPECT_TRUE(runner.commands().empty());
    EXPECT_TRUE(box.runner.commands().empty());
}

TEST_F(OwnStack, AChangedOwnStackThatComesUpHealthyIsAppliedAndThenLeftAlone) {
    answer();
    healthyOn(ownFile);
    EXPECT_EQ(updater.applyOwnIfChanged(false), "Applied Vesk's own stack file.");
    EXPECT_EQ(compose(), ownFile);
    EXPECT_EQ(ups, 1);
    const auto applied = AppliedStack::load(paths);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->source, Source::own);
    // The remembered hash is that of the folder as it lies on disk after the apply. The unforced
    // call further down returns nothing because of this match.
    EXPECT_EQ(applied->seenHash, StackUpdater::folderHash(paths.stackOwn()));
    EXPECT_EQ(store.status(), (UpdateStatus{.checkedAt = 1700000000.0, .waiting = 7,
                                            .note = "Applied Vesk's own stack file."}));
    EXPECT_TRUE(box.saidLine("Vesk's own stack file changed; checking it"));
    EXPECT_TRUE(box.saidLine("Applied the stack: every part is healthy"));
    EXPECT_FALSE(std::filesystem::exists(paths.support() / "stack-own-look"));
    EXPECT_FALSE(std::filesystem::exists(paths.stack() / "own-apply-before.json"));

    // The same own stack again: nothing, unless forced (then the file in use is the same).
    const auto appliedBytes = Files::read(paths.appliedFile());
    EXPECT_EQ(updater.applyOwnIfChanged(false), std::nullopt);
    EXPECT_EQ(Files::read(paths.appliedFile()), appliedBytes);
    // Forcing goes past the remembered hash, and the stack is put together again. The result
    // equals the file in use, so there is no second "up" and the count stays at 1.
    EXPECT_EQ(updater.applyOwnIfChanged(true), "Vesk's stack file is applied as it is.");
    EXPECT_EQ(ups, 1);
    EXPECT_FALSE(std::filesystem::exists(paths.support() / "stack-own-look"));
}

// The new stack does not come up, whether "up" fails or the looks stay unhealthy: the compose
// file before is back and healthy, and applied.json remembers the refusal.
struct NotHealthy : OwnStack {
    void check() {
        const char* const back =
            "Vesk's own stack file did not come up healthy, so the stack before runs again.";
        EXPECT_EQ(updater.applyOwnIfChanged(false), back);
        EXPECT_EQ(compose(), reference);
        // One "up" for the new file and one for the file put back. The forced apply below goes
        // through both again, which makes 4.
        EXPECT_EQ(ups, 2);
        const auto applied = AppliedStack::load(paths);
        ASSERT_TRUE(applied);
        // The hash of the stack that failed is kept even though the old file runs again. Without
        // it, each unforced call would see a change and restart the containers once more.
        EXPECT_EQ(applied->seenHash, StackUpdater::folderHash(paths.stackOwn()));
        EXPECT_EQ(applied->refused, std::vector<std::string>{"the stack it asked for did not come "
                                                             "up healthy, so the one before runs "
                                                             "again"});
        EXPECT_EQ(store.status().note, back);
        EXPECT_FALSE(std::filesystem::exists(paths.stack() / "own-apply-before.json"));
        // Not tried again while the own stack stays the same; a forced apply tries it.
        EXPECT_EQ(updater.applyOwnIfChanged(false), std::nullopt);
        EXPECT_EQ(ups, 2);
        EXPECT_EQ(updater.applyOwnIfChanged(true), back);
        EXPECT_EQ(ups, 4);
        EXPECT_EQ(compose(), reference);
    }
};

TEST_F(NotHealthy, LooksThatStayUnhealthy) {
    answer();
    // The own file only ever looks "starting", so the wait for health runs out; once the reference
    // is back, the looks turn healthy and the return succeeds.
    healthyOn(reference);
    check();
}

TEST_F(NotHealthy, AnUpThatFailsWhileTheContainersBeforeStillAnswer) {
    ownStack();
    box.config(paths.stackOwn() / "compose.yml", FakeRunner::ok(ownFile));
    // "up" fails only while the own file is in place, and the rule after it lets the "up" for the
    // restored file work. The file is compared before ++ups, so a command that falls through to
    // the second rule is counted once. answer() is not used here, since its rule accepts every
    // "up".
    box.runner.when(
        [this](const Command& c) {
            return hasWords(c, upWords) && Files::read(paths.stackFile()) == ownFile && ++ups;
        },
        FakeRunner::fail(1, "network in use"));
    box.runner.when([this](const Command& c) { return hasWords(c, upWords) && ++ups; },
                    FakeRunner::ok());
    // Every look is healthy, as the old containers never stopped. An apply that went by the looks
    // alone would take the failed "up" for a success.
    box.runner.when([](const Command& c) { return hasWords(c, lookWords); },
                    FakeRunner::ok(allServices("healthy")));
    check();
}

TEST_F(OwnStack, NothingChangesWhenNoStackCanBePutTogether) {
    box.codeVolume(true);
    box.copyOut(FakeRunner::ok(test::printed(test::cleanOwnStack())));
    // The release's file is needed to put a stack together, so when Compose can't read it there is
    // nothing to fall back on.
    box.config(paths.referenceFile(), FakeRunner::fail(1, "yaml: line 3: bad indentation"));
    const auto appliedBefore = Files::read(paths.appliedFile());
    const auto statusBefore = store.status();
    EXPECT_EQ(updater.applyOwnIfChanged(false),
              "Vesk's own stack file could not be put together: The release's own stack file: "
              "Compose could not read it: yaml: line 3: bad indentation");
    EXPECT_EQ(compose(), reference);
    // The remembered hash is still "old", so the next unforced call tries again instead of taking
    // this stack as seen.
    EXPECT_EQ(Files::read(paths.appliedFile()), appliedBefore);
    // The failure goes to the caller only; the stored status keeps its earlier note.
    EXPECT_EQ(store.status(), statusBefore);
    EXPECT_EQ(ups, 0);
    EXPECT_FALSE(std::filesystem::exists(paths.stack() / "own-apply-before.json"));
}

// A refused own stack while the release's file keeps running: no restart, the refusal said.
TEST_F(OwnStack, ARefusedOwnStackThatLeavesTheFileInUseAsItIsRestartsNothing) {
    nlohmann::json refusedOwn = nlohmann::json::parse(ownFile);
    // One privileged service is enough to have the own stack refused. The stack then falls back to
    // the release's file, which is already in use, so there is nothing to restart.
    refusedOwn["services"]["worker"]["privileged"] = true;
    answer(refusedOwn.dump());
    const auto said = updater.applyOwnIfChanged(false);
    ASSERT_TRUE(said);
    EXPECT_THAT(*said, HasSubstr("so Vesk runs on the release's: "));
    EXPECT_EQ(compose(), reference);
    EXPECT_EQ(store.status().note, *said);
    EXPECT_TRUE(store.status().refusedStack);
    for (const auto& c : box.runner.commands()) {
        EXPECT_FALSE(hasWords(c, upWords));
    }
}

TEST_F(OwnStack, AnApplyStoppedPartWayIsUndoneAndTriedAgain) {
    // Must be read before the save below overwrites it, as it goes into the copy that the undo
    // restores.
    const auto before = Files::read(paths.appliedFile());
    // What a killed apply leaves: the new stack file in place, the copies from before beside it.
    Files::writeJson(paths.stack() / "own-apply-before.json",
                     {{"compose", Base64::encode(reference)},
                      {"applied", Base64::encode(*before)}},
                     0600);
    Files::writeAtomically(paths.stackFile(), ownFile, 0600);
    // This already carries the own stack's current hash. Unless the undo brings back the earlier
    // record with "old" in it, the unforced apply would see no change and do nothing.
    AppliedStack{.source = Source::own, .release = release.version,
                 .seenHash = StackUpdater::folderHash(paths.stackOwn()), .refused = {}, .at = 2}
        .save(paths);
    answer();
    healthyOn(ownFile);
    EXPECT_EQ(updater.applyOwnIfChanged(false), "Applied Vesk's own stack file.");
    EXPECT_TRUE(box.saidLine("Vesk's own stack file: the files of an apply that was stopped "
                             "part-way were put back"));
    // Putting the files back starts nothing by itself; the single "up" belongs to the new try.
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(compose(), ownFile);
    EXPECT_FALSE(std::filesystem::exists(paths.stack() / "own-apply-before.json"));
}

TEST_F(OwnStack, AMissingReleaseEnvIsWrittenForTheCurrentRelease) {
    std::filesystem::remove(paths.releaseEnv());
    answer();
    healthyOn(ownFile);
    EXPECT_EQ(updater.applyOwnIfChanged(true), "Applied Vesk's own stack file.");
    EXPECT_EQ(Files::read(paths.releaseEnv()), StackUpdater::releaseEnv(release, paths));
    // Checks real text as well, since the line above only compares the file with the output of the
    // function that makes it.
    EXPECT_THAT(*Files::read(paths.releaseEnv()),
                HasSubstr("VESK_RELEASE_COMMIT=89abcdef0123456789abcdef0123456789abcdef\n"));
}

TEST_F(OwnStack, TheHealMakesAStackFileResolvedWithoutAnInstallCodeAgain) {
    struct Case {
        const char* environment; // code-install's environment in the compose file in use
        bool stackEnvHasCode;
        bool made;
    };
    answer();
    // A blank value gets the file made again whether or not stack.env already has a code. A value
    // that is set, or an environment that does not name the variable, leaves the file alone.
    for (const Case c : {Case{R"({"VESK_INSTALL_CODE": ""})", false, true},
                         Case{R"({"VESK_INSTALL_CODE": "  "})", true, true},
                         Case{R"({"VESK_INSTALL_CODE": "abc"})", true, false},
                         Case{R"({"OTHER": "1"})", false, false}}) {
        SCOPED_TRACE(c.environment);
        box.home.write(paths.stackEnv(),
                       c.stackEnvHasCode ? "VESK_INSTALL_CODE=abc\n" : "VESK_PORT=8420\n", 0600);
        const std::string inUse = std::string(R"({"services": {"code-install": {"environment": )") +
                                  c.environment + "}}}";
        Files::writeAtomically(paths.stackFile(), inUse, 0600);
        // Emptied for each case, so the last line checked below was said in this one.
        box.logged.clear();
        EXPECT_EQ(updater.healStackWithoutInstallCode(), c.made);
        // Holds in the last case too, where stack.env starts without the code and the stack file
        // is not made again: the code is written there independently of the stack file.
        EXPECT_THAT(test::readText(paths.stackEnv()), HasSubstr("VESK_INSTALL_CODE="));
        if (c.made) {
            EXPECT_EQ(compose(), ownFile);
            EXPECT_EQ(box.logged.back(), "The stack file in use was made before the free install "
                                         "word was written; made it again");
        } else {
            EXPECT_EQ(compose(), inUse);
        }
        // The heal only rewrites the file and does not start containers, which is why no health is
        // scripted in this test.
        EXPECT_EQ(ups, 0);
    }
}

} // namespace
} // namespace stack_own_test
} // namespace vesk

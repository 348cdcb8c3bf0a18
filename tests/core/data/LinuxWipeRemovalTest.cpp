/*
 * Runs LinuxWipe::remove on a temporary home and checks both what disappears and what must
 * survive. The fixture fills the eight paths of Vesk's Linux, surrounds them with canary files
 * whose names are close to them, and plants links that lead out of the folders to be removed. The
 * tests pass lists of paths to remove, compare the outcome and the log lines, and then read the
 * canaries again.
 */
#include "core/data/LinuxWipe.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Outcome = LinuxWipe::Outcome;

// Collects the removal's log lines. The returned function holds a pointer to this object, so the
// object must outlive it and stay where it is.
struct Logged {
    Words lines;
    Log log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// Looks at the entry itself and does not follow it. A plain exists would follow a link and report
// a dangling one as absent, hiding a link that was left behind.
bool present(const fs::path& entry) {
    return fs::exists(fs::symlink_status(entry));
}

// A home with Vesk's eight paths and, all around them, things of the person's that must stay.
class RemovalHome : public ::testing::Test {
protected:
    // The order of the members matters: wipe and outside are initialised from home, so home has to
    // be declared first.
    test::TempHome home;
    const LinuxWipe wipe{home.paths()};
    // A sibling of the home folder, so that a removal which follows a link out of the home would
    // be noticed.
    const fs::path outside = home.path().parent_path() / "outside";
    std::vector<fs::path> canaries;

    void SetUp() override {
        home.write(".colima/vesk/colima.yaml", "cpu: 4");
        home.write(".colima/vesk/docker.sock", "");
        home.write(".colima/_lima/colima-vesk/diffdisk", "disk");
        home.write(".colima/_lima/colima-vesk/sub/deeper/file", "x");
        home.write(".colima/_lima/_disks/colima-vesk/datadisk", "data");
        home.write(".colima/_store/colima-vesk.json", "{}");
        home.write("Library/Application Support/Vesk/stack-own/compose.yml", "own");
        home.write("Library/Application Support/Vesk/stack-own-good/compose.yml", "good");
        home.write("Library/Application Support/Vesk/stack/applied.json", "{}");
        home.write("Library/Application Support/Vesk/held.json", "{}");

        // These names sit next to the eight paths or extend them: vesk2 beside vesk,
        // colima-vesk.json.bak beside colima-vesk.json, and compose.yml in the same stack folder
        // as the applied.json that goes. A match by prefix or by parent folder would destroy one
        // of them.
        for (const char* canary :
             {".colima/default/colima.yaml", ".colima/vesk2/colima.yaml",
              ".colima/_lima/colima-default/diffdisk",
              ".colima/_lima/_disks/colima-default/datadisk", ".colima/_store/colima-default.json",
              ".colima/_store/colima-vesk.json.bak", ".docker/config.json",
              "Library/Application Support/Vesk/stack/compose.yml",
              "Library/Application Support/Vesk/stack/stack.env",
              "Library/Application Support/Vesk/state.json",
              "Library/Application Support/Vesk/kept-data/1/manifest.json",
              "Library/Application Support/Vesk/tools/bin/colima"}) {
            canaries.push_back(home.write(canary, "keep me"));
        }
        canaries.push_back(home.write(outside / "canary", "keep me"));
        // Links inside removed folders lead out of them; removing must not follow them.
        fs::create_symlink(outside, home.path() / ".colima/vesk/link-to-outside");
        fs::create_symlink(home.path() / ".colima/default",
                           home.path() / ".colima/_lima/colima-vesk/sub/default");
        fs::create_symlink(outside / "canary",
                           home.path() / "Library/Application Support/Vesk/stack-own/canary");
    }

    // Compares the contents, so a canary that was emptied or rewritten fails as well as one that
    // is missing.
    void expectCanariesKept() {
        for (const auto& canary : canaries) {
            EXPECT_EQ(test::readText(canary), "keep me") << canary;
        }
    }
};

TEST_F(RemovalHome, RemovesTheEightPathsAndNothingElse) {
    Logged logged;
    const Outcome folders = wipe.remove(wipe.colimaFolders(), logged.log());
    EXPECT_EQ(
        folders,
        Outcome::removed("Removed ~/.colima/vesk, ~/.colima/_lima/colima-vesk, "
                         "~/.colima/_lima/_disks/colima-vesk, ~/.colima/_store/colima-vesk.json."));
    // The outcome shortens paths to ~ for the person, while the log has one line per removed path,
    // in list order and with the path in full.
    Words expectedLog;
    for (const auto& folder : wipe.colimaFolders()) {
        expectedLog.push_back("Wipe: removed " + folder.string());
    }
    EXPECT_EQ(logged.lines, expectedLog) << "logged in full, not from ~";

    const Outcome appFiles = wipe.remove(wipe.appFiles(), logged.log());
    EXPECT_EQ(appFiles, Outcome::removed("Removed ~/Library/Application Support/Vesk/stack-own, "
                                         "~/Library/Application Support/Vesk/stack-own-good, "
                                         "~/Library/Application Support/Vesk/stack/applied.json, "
                                         "~/Library/Application Support/Vesk/held.json."));
    for (const auto& list : {wipe.colimaFolders(), wipe.appFiles()}) {
        for (const auto& entry : list) {
            EXPECT_FALSE(present(entry)) << entry;
        }
    }
    expectCanariesKept();
    EXPECT_FALSE(wipe.anythingLeft());

    // Running the finished removal again finds every part gone.
    logged.lines.clear();
    // A second run must be harmless: it reports that all is gone, logs nothing and leaves the
    // canaries alone.
    EXPECT_EQ(wipe.remove(wipe.colimaFolders(), logged.log()), Outcome::alreadyGone());
    EXPECT_EQ(wipe.remove(wipe.appFiles(), logged.log()), Outcome::alreadyGone());
    EXPECT_TRUE(logged.lines.empty());
    expectCanariesKept();
}

// One link leads to the real folder that holds a canary, the other to nothing. Removing has to
// delete the link and leave its target, and a missing target must not make the link count as
// already gone.
TEST_F(RemovalHome, ALinkAtOneOfTheEightPathsIsRemovedAsALink) {
    const fs::path instance = home.path() / ".colima/_lima/colima-vesk";
    fs::remove_all(instance);
    fs::create_symlink(outside, instance);
    const fs::path disks = home.path() / ".colima/_lima/_disks/colima-vesk";
    fs::remove_all(disks);
    fs::create_symlink(home.path() / "nowhere", disks);

    Logged logged;
    const Outcome outcome = wipe.remove(wipe.colimaFolders(), logged.log());
    EXPECT_EQ(outcome.kind, Outcome::Kind::removed);
    EXPECT_FALSE(present(instance));
    EXPECT_FALSE(present(disks)) << "a dangling link is removed too";
    // Two links and two ordinary paths give four lines: a removed link is logged like a folder.
    EXPECT_EQ(logged.lines.size(), 4u);
    expectCanariesKept();
}

TEST_F(RemovalHome, APathOutsideTheEightIsRefusedAndTheRestStillGoes) {
    Logged logged;
    // Six entries go in, of which two are refused. The first refused one stands second in the
    // list, so the removal must carry on past it. The other begins with an allowed folder, but its
    // ".." resolves to ~/.colima/default, which is how the outcome names it.
    auto entries = wipe.colimaFolders();
    entries.insert(entries.begin() + 1, home.path() / ".colima");
    entries.push_back(home.path() / ".colima/vesk/../default");
    const Outcome outcome = wipe.remove(entries, logged.log());
    // One refusal makes the whole outcome a failure, and its text lists the refused paths without
    // the four that were removed.
    EXPECT_EQ(
        outcome,
        Outcome::failed(
            "~/.colima (not Vesk's Linux alone), ~/.colima/default (not Vesk's Linux alone)"));
    for (const auto& folder : wipe.colimaFolders()) {
        EXPECT_FALSE(present(folder)) << folder;
    }
    EXPECT_EQ(logged.lines.size(), 4u) << "refusals are not logged";
    expectCanariesKept();
}

// Covers an empty list as well as a list whose paths do not exist. Both calls pass a null log,
// which must cause no trouble when there is nothing to report.
TEST(LinuxWipeRemoval, NothingToRemoveIsAlreadyGone) {
    test::TempHome home;
    const LinuxWipe wipe(home.paths());
    EXPECT_EQ(wipe.remove({}, nullptr), Outcome::alreadyGone());
    EXPECT_EQ(wipe.remove(wipe.appFiles(), nullptr), Outcome::alreadyGone());
}

} // namespace
} // namespace vesk

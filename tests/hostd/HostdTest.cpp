/*
 * Runs the built vesk-hostd as a child process over a temporary home and compares its exit status
 * and output with exact texts. The release tests first fill that home through a ReleaseStore that
 * signs with the tests' key, then start the program. The two share state only on disk, so whatever
 * a test needs must be saved before runHostd is called.
 */
#include "tests/hostd/HostdProgram.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Text.h"
#include "core/releases/ReleaseStore.h"
#include "hostd/Hostd.h"
#include "tests/support/ReleaseSigner.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::runHostd;

const std::string usage = std::string(hostd::usageLine) + "\n";

// Command words match exactly: another case, a plural, a leading space and an empty string all
// count as unknown. The usage line goes to standard output, not standard error.
TEST(Hostd, NoOrAnUnknownCommandWordPrintsTheUsageLineAndExits64) {
    test::TempHome home;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"Status"}, {"RELEASE"}, {"releases"}, {" release"}, {"--help"}, {""}}) {
        const auto run = runHostd(home, args);
        EXPECT_EQ(run.status, 64) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(run.output, usage);
        EXPECT_EQ(run.error, "");
    }
    // Nothing was made in the home.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

struct ReleaseCommand : ::testing::Test {
    test::TempHome home;
    test::ReleaseSigner signer;
    // Built from home and signer, so it has to stay declared after both: members are initialized
    // in declaration order.
    ReleaseStore store{home.paths(), signer.keys(), AppInfo::version, ReleaseCheck::registries()};

    void SetUp() override {
        if (!BuildSettings::testBuild) {
            GTEST_SKIP() << "only a test build trusts the tests' release key";
        }
    }
    void makeCurrent(const nlohmann::json& payload) { store.makeCurrent(signer.document(payload)); }
};

TEST_F(ReleaseCommand, NoReleaseYetButOneWaiting) {
    ASSERT_TRUE(store.save(UpdateStatus{.waiting = 20250301120000}));
    const auto run = runHostd(home, {"release"});
    EXPECT_EQ(run.status, 0);
    // An empty note prints no "last look" line.
    EXPECT_EQ(run.output, "running: no release yet\n"
                          "waiting: release 20250301120000 (1 Mar 2025, 12:00 UTC)\n");
    EXPECT_EQ(run.error, "");
}

TEST_F(ReleaseCommand, CurrentWithItsImagesSortedThePreviousAndTheStatus) {
    // The second makeCurrent moves this release into the previous place, which the "before it"
    // line prints.
    makeCurrent(test::ReleasePayload::base(20250105230000));
    auto payload = test::ReleasePayload::stack(20250131091500);
    payload["commit"] = "fedcba9876543210fedcba9876543210fedcba98";
    makeCurrent(payload);
    // Each failed check gets its own line, while checkedAt and refusedStack must leave no trace in
    // the output compared below.
    ASSERT_TRUE(store.save(UpdateStatus{.checkedAt = 1.7e9,
                                        .note = "The check of the newest release failed.",
                                        .failedChecks = {{"migrations run", "core starts"}},
                                        .refusedStack = {{"not shown here"}}}));

    // Words after the command are ignored: the run still exits 0.
    const auto run = runHostd(home, {"release", "extra", "words"});
    EXPECT_EQ(run.status, 0);
    std::string expected = "running: 31 Jan 2025, 09:15 UTC, release 20250131091500 (31 Jan "
                           "2025, 09:15 UTC), code from commit fedcba98\n";
    for (const auto& [key, reference] : payload["images"].items()) { // sorted by key
        expected += "  " + key + ": " + reference.get<std::string>() + "\n";
    }
    expected += "before it, kept for going back: base 2.1.3, release 20250105230000\n"
                "last look: The check of the newest release failed.\n"
                "  failed: migrations run\n"
                "  failed: core starts\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_GE(payload["images"].size(), 3u);
}

TEST_F(ReleaseCommand, AReleaseThatNoLongerVerifiesIsNotShown) {
    makeCurrent(test::ReleasePayload::base(20250131091500));
    std::string bytes = test::readText(store.folder() / "current.json");
    // Turns 2.1.3 into 9.1.3: one digit for another keeps the length and the JSON intact, so only
    // the signed content differs. The find must succeed, since npos is no valid index.
    bytes[bytes.find("2.1.3")] = '9';
    home.write("Library/Application Support/Vesk/releases/current.json", bytes);
    const auto run = runHostd(home, {"release"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "running: no release yet\n");
}

} // namespace
} // namespace vesk

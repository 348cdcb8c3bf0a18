// `vesk-hostd back` against the stand-in Mac.
#include "tests/hostd/ReleaseFixture.h"

#include "core/foundation/Files.h"

#include <gmock/gmock.h>

namespace vesk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// These 14-digit versions do not fit in 32 bits, whose unsigned limit is 4294967295, hence
// std::int64_t. The larger number is the later release.
constexpr std::int64_t older = 20250105230000, newer = 20250131091500;

using BackCommand = test::ReleaseFixture;

// Only one release has been made current, so the store has no previous one. The refusal is printed
// as a result and the status stays 0.
TEST_F(BackCommand, NothingToGoBackToIsARefusalInItsWords) {
    makeCurrent(release(newer, "2.1.4"));
    const auto run = test::runHostd(home, {"back"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error, "");
    // The refusal, then the empty note as an empty line.
    EXPECT_EQ(run.output, "refused(\"There is no earlier Vesk to go back to.\")\n\n");
    EXPECT_THAT(mac.callLines(), IsEmpty());
}

TEST_F(BackCommand, BackToThePreviousReleaseWhenItComesUpHealthy) {
    const auto before = release(older, "2.1.3"), now = release(newer, "2.1.4");
    makeCurrent(before);
    // The order matters: making the second release current turns the first into the previous one,
    // which is where `back` goes.
    makeCurrent(now);
    running(now);

    // The extra argument changes nothing, as `back` picks its target from the store.
    const auto run = test::runHostd(home, {"back", "ignored"});
    EXPECT_EQ(run.status, 0);
    const auto printed = test::printedLines(run.output);
    EXPECT_THAT(printed.logged, ElementsAre("Going back from base 2.1.4 to base 2.1.3, by hand",
                                            "Back on base 2.1.3: every part is healthy"));
    EXPECT_THAT(printed.results,
                ElementsAre("wentBack(from: 20250131091500, to: 20250105230000, healthy: true)",
                            "Went back to base 2.1.3. Base 2.1.4 is not taken again by itself."));
    // Three things must agree after going back: the stack file on disk, the current release in the
    // store, and the failed set. The set holds the newer version, which is what keeps it from
    // being taken again by itself.
    EXPECT_EQ(Files::read(home.paths().stackFile()), before["compose"].get<std::string>());
    EXPECT_EQ(store.current()->version, older);
    EXPECT_EQ(store.failed(), std::set<std::int64_t>{newer});
    // The list is exact and ordered: one `up`, then one `ps` that reads the health, with no calls
    // from the setup left in it.
    EXPECT_THAT(mac.callLines(),
                ElementsAre(MatchesRegex("docker compose .* up --detach --remove-orphans"),
                            MatchesRegex("docker compose .* ps --all --format json")));
}

TEST_F(BackCommand, APreviousReleaseThatFailsToStartLeavesTheCurrentOne) {
    const auto before = release(older, "2.1.3", true), now = release(newer, "2.1.4");
    makeCurrent(before);
    makeCurrent(now);
    running(now);
    // Its stack has no worker, and the one-shot service that it runs instead fails.
    mac.onUp("code-init", test::ServiceLook::exited(1));

    const auto run = test::runHostd(home, {"back"});
    EXPECT_EQ(run.status, 0);
    const auto printed = test::printedLines(run.output);
    // Here `to` names the release that Vesk ends up on, not the one that was tried, so both
    // numbers are 20250131091500 and healthy is false.
    EXPECT_THAT(printed.results,
                ElementsAre("wentBack(from: 20250131091500, to: 20250131091500, healthy: false)",
                            "Base 2.1.3 did not start healthy, so Vesk stays on base 2.1.4."));
    // By now the older compose text has been tried, so the newer text must be back in the stack
    // file and the store must still name the newer release.
    EXPECT_EQ(Files::read(home.paths().stackFile()), now["compose"].get<std::string>());
    EXPECT_EQ(store.current()->version, newer);
}

} // namespace
} // namespace vesk

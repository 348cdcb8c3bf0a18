// `vesk-hostd apply` against the stand-in Mac.
#include "tests/hostd/ReleaseFixture.h"

#include <gmock/gmock.h>

namespace vesk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ApplyCommand = test::ReleaseFixture;

// The refused entries can only come from the saved status: no machine is made and no stack file is
// written here. Having nothing to apply is an answer and no failure, so the run still ends with
// status 0.
TEST_F(ApplyCommand, WithoutAReleaseOfItsOwnStackItSaysSoAndListsTheRefusedEntries) {
    makeCurrent(release(20250131091500, "2.1.4"));
    // Each saved entry is printed behind "  refused: " in the order it was saved. The saved note
    // is not part of the expected output.
    ASSERT_TRUE(store.save(UpdateStatus{.note = "Applied Vesk's own stack file.",
                                        .refusedStack = {{"tools: builds from a folder outside "
                                                          "the stack",
                                                          "relay: publishes port 22"}}}));
    const auto run = test::runHostd(home, {"apply"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output, "This Vesk runs a release from before its stack file was its own.\n"
                          "  refused: tools: builds from a folder outside the stack\n"
                          "  refused: relay: publishes port 22\n");
    // Docker is never called, yet the lock file must exist afterwards, so this early answer still
    // leaves it behind.
    EXPECT_THAT(mac.callLines(), IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(home.paths().lockFile()));
}

// A release with a protected core whose services all come up healthy.
nlohmann::json guarded() {
    auto payload = test::ReleasePayload::guarded(20250131091500);
    std::string compose = "services:\n";
    for (const auto& [service, variable] :
         std::vector<std::pair<std::string, std::string>>{{"core", "VESK_BASE_IMAGE"},
                                                          {"guard", "VESK_GUARD_IMAGE"},
                                                          {"postgres", "VESK_POSTGRES_IMAGE"}}) {
        // For core this gives "image: ${VESK_BASE_IMAGE}", so the image is filled in from a
        // variable when the stack is read. The healthcheck gives each service a health state for
        // the test to wait on and read.
        compose += "  " + service + ":\n    image: ${" + variable +
                   "}\n    restart: unless-stopped\n    healthcheck:\n      test: [\"CMD\", "
                   "\"true\"]\n";
    }
    payload["compose"] = compose;
    // Resealing comes after the compose text is replaced, so that the seal covers the new text.
    test::ReleasePayload::reseal(payload);
    return payload;
}

TEST_F(ApplyCommand, TheStackFileIsPutTogetherAndAppliedEvenWhenNothingChanged) {
    const auto payload = guarded();
    makeCurrent(payload);
    mac.makeMachine();
    // The stack on disk starts out with the release's own compose text, and the first run must
    // still bring it up once.
    mac.writeStack(payload["compose"].get<std::string>(), "VESK_INSTALL_CODE=free\n");

    auto run = test::runHostd(home, {"apply"});
    EXPECT_EQ(run.status, 0);
    auto printed = test::printedLines(run.output);
    // Contains lets other progress lines stand beside this one, while ElementsAre below allows
    // exactly one result line.
    EXPECT_THAT(printed.logged, ::testing::Contains("Applied the stack: every part is healthy"));
    EXPECT_THAT(printed.results, ElementsAre("Applied Vesk's own stack file."));
    EXPECT_EQ(store.status().note, "Applied Vesk's own stack file.");
    // The closing $ rules out service names after the options, so the call brings up the whole
    // stack.
    EXPECT_EQ(mac.callsMatching("up --detach --remove-orphans$").size(), 1u);
    EXPECT_EQ(mac.serviceContainer("guard")->health, "healthy");

    // Again: the same file is applied as it is, and nothing is restarted.
    mac.clearCalls();
    run = test::runHostd(home, {"apply"});
    EXPECT_EQ(run.status, 0);
    printed = test::printedLines(run.output);
    EXPECT_THAT(printed.results, ElementsAre("Vesk's stack file is applied as it is."));
    // Only a second `up` is ruled out; calls that merely look at the stack may still happen.
    EXPECT_TRUE(mac.callsMatching("up --detach").empty());
}

} // namespace
} // namespace vesk

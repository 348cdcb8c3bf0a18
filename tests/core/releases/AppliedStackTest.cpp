#include "core/releases/AppliedStack.h"

#include "core/foundation/Files.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Source = AppliedStack::Source;

TEST(AppliedStack, SavesOwnerOnlyWithSortedKeysAndReadsBack) {
    test::TempHome home;
    Files::makeFolders(home.paths().stack(), 0700);
    const AppliedStack applied{.source = Source::lastGood,
                               .release = 20250131091500,
                               .seenHash = std::string(64, 'a'),
                               .refused = {"one", "two"},
                               .at = 1738314900.5};
    applied.save(home.paths());
    EXPECT_EQ(test::modeOf(home.paths().appliedFile()), 0600u);
    const std::string text = test::readText(home.paths().appliedFile());
    EXPECT_LT(text.find("\"at\""), text.find("\"refused\""));
    EXPECT_LT(text.find("\"release\""), text.find("\"seenHash\""));
    EXPECT_LT(text.find("\"seenHash\""), text.find("\"source\": \"last-good\""));
    EXPECT_EQ(AppliedStack::load(home.paths()), applied);

    // Without a hash the key is left out, and the record still reads.
    AppliedStack plain = applied;
    plain.seenHash.reset();
    plain.source = Source::own;
    plain.save(home.paths());
    EXPECT_EQ(test::readText(home.paths().appliedFile()).find("seenHash"), std::string::npos);
    EXPECT_EQ(AppliedStack::load(home.paths()), plain);
}

TEST(AppliedStack, SaveWithoutTheStackFolderMakesNothingAndKeepsQuiet) {
    test::TempHome home;
    AppliedStack{}.save(home.paths());
    EXPECT_FALSE(std::filesystem::exists(home.paths().stack()));
    EXPECT_EQ(AppliedStack::load(home.paths()), std::nullopt);
}

TEST(AppliedStack, ReadsOnlyWholeRecords) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"source":"own","release":1,"refused":[],"at":2})", true},
        {R"({"source":"release","release":1,"refused":["a"],"at":2.5,"other":true})", true},
        {R"({"source":"release","release":1,"refused":[],"at":2,"seenHash":null})", true},
        {R"({"source":"mine","release":1,"refused":[],"at":2})", false},
        {R"({"release":1,"refused":[],"at":2})", false},
        {R"({"source":"own","refused":[],"at":2})", false},
        {R"({"source":"own","release":1,"at":2})", false},
        {R"({"source":"own","release":1,"refused":[]})", false},
        {R"({"source":"own","release":1.5,"refused":[],"at":2})", false},
        {R"({"source":"own","release":1,"refused":[3],"at":2})", false},
        {R"({"source":"own","release":1,"refused":[],"at":"2"})", false},
        {R"({"source":"own","release":1,"refused":[],"at":2,"seenHash":5})", false},
        {R"(["own"])", false},
    };
    for (const auto& [text, reads] : cases) {
        EXPECT_EQ(AppliedStack::fromJson(nlohmann::json::parse(text)).has_value(), reads) << text;
    }
    test::TempHome home;
    home.write(home.paths().appliedFile(), "{not json");
    EXPECT_EQ(AppliedStack::load(home.paths()), std::nullopt);
}

TEST(AppliedStack, SaysWhichStackRunsAndTheFirstThreeRefusals) {
    const std::string toRelease = "Vesk's own stack file asks for things that are not allowed, so "
                                  "Vesk runs on the release's: ";
    const std::string toLastGood = "Vesk's own stack file asks for things that are not allowed, "
                                   "so Vesk runs on the last one of its own that was allowed: ";
    struct Case {
        Source source;
        std::vector<std::string> refused;
        std::string said;
    };
    const Case cases[] = {
        {Source::release, {}, ""},
        {Source::own, {"a", "b"}, ""},
        {Source::release, {"a"}, toRelease + "a."},
        {Source::release, {"a", "b", "c"}, toRelease + "a; b; c."},
        {Source::lastGood, {"a", "b", "c", "d"}, toLastGood + "a; b; c; and 1 more."},
        {Source::release, {"a", "b", "c", "d", "e", "f"}, toRelease + "a; b; c; and 3 more."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((AppliedStack{.source = c.source, .refused = c.refused}.said()), c.said);
    }
}

} // namespace
} // namespace vesk

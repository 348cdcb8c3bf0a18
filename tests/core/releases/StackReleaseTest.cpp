/*
 * Checks how a release is read in two layers: the signed envelope, whose payload is plain text,
 * and the release record decoded from such a payload. Both decoders hand back nullopt for input
 * they refuse, so the tests compare optionals. The remaining tests build records directly and
 * check what is derived from their fields: the date label, the name, the base and guarded answers
 * and the parsed stack policy.
 */
#include "core/releases/StackRelease.h"

#include "tests/support/ReleaseSigner.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using nlohmann::json;
using test::ReleasePayload;

TEST(SignedRelease, DecodesOnlyWholeEnvelopes) {
    // The extra key must not stop decoding: the expected value holds the four known fields and
    // nothing of it.
    const std::string good = R"({"format":1,"key":"k","payload":"p","signature":"s","extra":[1]})";
    EXPECT_EQ(SignedRelease::decode(good), (SignedRelease{1, "k", "p", "s"}));
    // Format 2 still decodes: refusing it is verification's business.
    EXPECT_EQ(SignedRelease::decode(R"({"format":2,"key":"k","payload":"p","signature":"s"})")
                  ->format,
              2);
    // A missing or null field is refused, and so is a near miss in type: format as "1" or as 1.0,
    // which JSON reads as a float, and a payload given as an object instead of text.
    for (const char* bad : {
             R"({"format":1,"key":"k","payload":"p"})",
             R"({"format":1,"key":"k","payload":"p","signature":null})",
             R"({"format":"1","key":"k","payload":"p","signature":"s"})",
             R"({"format":1.0,"key":"k","payload":"p","signature":"s"})",
             R"({"format":1,"key":"k","payload":{"kind":"x"},"signature":"s"})",
             R"([1])",
             "not json",
         }) {
        EXPECT_EQ(SignedRelease::decode(bad), std::nullopt) << bad;
    }
}

TEST(StackRelease, ReadsEveryFieldByItsKey) {
    // The two fields named run, one at the top and one inside code, get different values, so a
    // decoder that mixed them up would be caught.
    json payload = ReleasePayload::guarded(20250131091500);
    payload["run"] = "run 7";
    payload["rollback_of"] = 20250105230000;
    payload["contents"] = {{"notes.md", "text"}};
    payload["changes"] = {"one", "two"};
    payload["code"]["run"] = "code run";
    payload["code"]["passed_at"] = "2025-01-30";
    payload["check_sha256"] = std::string(64, 'c');
    auto release = StackRelease::decode(payload.dump());
    ASSERT_TRUE(release);
    EXPECT_EQ(release->kind, "vesk-release");
    EXPECT_EQ(release->format, 2);
    EXPECT_EQ(release->channel, "stable");
    EXPECT_EQ(release->version, 20250131091500);
    EXPECT_EQ(release->released, "2025-01-31T09:15:00Z");
    EXPECT_EQ(release->minApp, "0.5.0");
    // Values made by the helper are compared with the payload itself, so the test keeps no second
    // copy of them.
    EXPECT_EQ(release->commit, payload["commit"]);
    EXPECT_EQ(release->run, "run 7");
    EXPECT_EQ(release->rollbackOf, 20250105230000);
    EXPECT_EQ(release->images.at("guard"), test::makerImage("vesk-guard"));
    EXPECT_EQ(release->compose, payload["compose"]);
    EXPECT_EQ(release->composeSHA256, payload["compose_sha256"]);
    EXPECT_EQ(release->line, "2.1");
    EXPECT_EQ(release->level, "2.1.3");
    EXPECT_EQ(release->contents, (std::map<std::string, std::string>{{"notes.md", "text"}}));
    EXPECT_EQ(release->changes, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(release->guardInfo,
              (StackRelease::GuardInfo{"1.4.0", {{"vault", std::vector<std::int64_t>{1, 2}}}}));
    EXPECT_EQ(release->postgresInfo, StackRelease::PostgresInfo{"16"});
    EXPECT_EQ(release->code, (StackRelease::CodeInfo{"89abcdef0123456789abcdef0123456789abcdef",
                                                     "2025-01-30", "code run"}));
    EXPECT_EQ(release->policy, payload["policy"]);
    EXPECT_EQ(release->policySHA256, payload["policy_sha256"]);
    EXPECT_EQ(release->checkSHA256, std::string(64, 'c'));
}

TEST(StackRelease, DecodingIsStrictAboutTypesAndRequiredKeys) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool decodes;
    };
    // The first four cases fix what is tolerated: unknown keys at either depth, and null for an
    // optional field. The rest must be refused as a whole. The number 18446744073709551615 is 2^64
    // - 1, above the signed limit of 9223372036854775807, so it may not wrap to -1.
    const Case cases[] = {
        {"an unknown key", [](json& p) { p["later"] = {1, 2}; }, true},
        {"guard null", [](json& p) { p["guard"] = nullptr; }, true},
        {"an optional text null", [](json& p) { p["line"] = nullptr; }, true},
        {"an unknown key in a nested record", [](json& p) { p["code"]["x"] = 1; }, true},
        {"min_app missing", [](json& p) { p.erase("min_app"); }, false},
        {"images null", [](json& p) { p["images"] = nullptr; }, false},
        {"version as text", [](json& p) { p["version"] = "20250131091500"; }, false},
        {"version as a float", [](json& p) { p["version"] = 20250131091500.0; }, false},
        {"version beyond 64 bits", [](json& p) { p["version"] = 18446744073709551615ull; }, false},
        {"an image that is not text", [](json& p) { p["images"]["base"] = 1; }, false},
        {"images as a list", [](json& p) { p["images"] = json::array({"a"}); }, false},
        {"guard without contracts", [](json& p) { p["guard"].erase("contracts"); }, false},
        {"a contract number as a float", [](json& p) { p["guard"]["contracts"]["v"] = {1.5}; },
         false},
        {"contents with a number", [](json& p) { p["contents"] = {{"a", 1}}; }, false},
        {"changes with a number", [](json& p) { p["changes"] = {"a", 1}; }, false},
        {"code as text", [](json& p) { p["code"] = "abc"; }, false},
        {"code without its commit", [](json& p) { p["code"] = json::object(); }, false},
        {"postgres without its version", [](json& p) { p["postgres"] = json::object(); }, false},
        {"rollback_of as text", [](json& p) { p["rollback_of"] = "1"; }, false},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh payload, so a refusal comes from that one change and not from an
        // earlier one.
        json payload = ReleasePayload::guarded();
        c.change(payload);
        EXPECT_EQ(StackRelease::decode(payload.dump()).has_value(), c.decodes) << c.what;
    }
    EXPECT_EQ(StackRelease::decode(R"({"kind":"vesk-base"})"), std::nullopt);
    // The table shows that a null guard decodes; this shows that it then reads as no guard.
    auto guardNull = ReleasePayload::guarded();
    guardNull["guard"] = nullptr;
    EXPECT_EQ(StackRelease::decode(guardNull.dump())->guardInfo, std::nullopt);
}

TEST(StackRelease, LabelShowsTheVersionAsADate) {
    // The fourteen digits are year, month, day, hour, minute and second: 20250105230000 gives 5
    // Jan 2025, 23:00, without a zero before the day and without the seconds. Month 13 or 00
    // becomes "?", day 00 is printed as 0, and a number of another length, such as the
    // twelve-digit 202501310915, is shown unchanged.
    const std::pair<std::int64_t, std::string> cases[] = {
        {20250131091500, "31 Jan 2025, 09:15 UTC"},
        {20250105230000, "5 Jan 2025, 23:00 UTC"},
        {20251231235959, "31 Dec 2025, 23:59 UTC"},
        {20251301120000, "1 ? 2025, 12:00 UTC"},
        {20250001120000, "1 ? 2025, 12:00 UTC"},
        {20250200000000, "0 Feb 2025, 00:00 UTC"},
        {202501310915, "202501310915"},
        {1, "1"},
        {-1, "-1"},
    };
    for (const auto& [version, label] : cases) {
        EXPECT_EQ(StackRelease::label(version), label) << version;
    }
}

TEST(StackRelease, KindDecidesNameAndPath) {
    struct Case {
        const char* kind;
        std::optional<std::string> level;
        std::string name;
        bool base;
        bool guarded;
    };
    // A base kind with a level is named after it; without one the name falls back to the date
    // label. An empty level counts as present, which gives "base " with nothing behind it. For the
    // two kinds that are not base the level is ignored.
    const Case cases[] = {
        {"vesk-base", "2.1.3", "base 2.1.3", true, false},
        {"vesk-base", std::nullopt, "31 Jan 2025, 09:15 UTC", true, false},
        {"vesk-base", "", "base ", true, false},
        {"vesk-release", "2.1.3", "base 2.1.3", true, true},
        {"vesk-mac-stack", "2.1.3", "31 Jan 2025, 09:15 UTC", false, false},
        {"other", "2.1.3", "31 Jan 2025, 09:15 UTC", false, false},
    };
    for (const auto& c : cases) {
        StackRelease release{.kind = c.kind, .version = 20250131091500, .level = c.level};
        EXPECT_EQ(release.name(), c.name) << c.kind;
        EXPECT_EQ(release.label(), "31 Jan 2025, 09:15 UTC");
        EXPECT_EQ(release.isBase(), c.base) << c.kind;
        EXPECT_EQ(release.isGuarded(), c.guarded) << c.kind;
    }
}

TEST(StackRelease, StackPolicyIsReadOnlyFromAnObjectOfFormatOne) {
    // The policy is stored as text and parsed on request, so unreadable text shows up here as
    // nullopt and not while the record is built. An object without a format is refused like one of
    // format 2.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {R"({"format": 1, "top_level": ["services"]})", true},
        {std::nullopt, false},
        {"not json", false},
        {R"([{"format": 1}])", false},
        {R"({"format": 2})", false},
        {R"({"top_level": []})", false},
    };
    for (const auto& [policy, readable] : cases) {
        StackRelease release{.policy = policy};
        EXPECT_EQ(release.stackPolicy().has_value(), readable) << policy.value_or("(none)");
    }
    StackRelease release{.policy = R"({"format": 1, "top_level": ["services"]})"};
    EXPECT_EQ((*release.stackPolicy())["top_level"], json::array({"services"}));
}

} // namespace
} // namespace vesk

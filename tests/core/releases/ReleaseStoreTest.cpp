#include "core/releases/ReleaseStore.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Files.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace release_store_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ReleasePayload;

const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

// A signed base release of this version; the same bytes for the same version.
const std::string& document(std::int64_t version) {
    static std::map<std::int64_t, std::string> made;
    auto it = made.find(version);
    if (it == made.end()) {
        it = made.emplace(version, signer().document(ReleasePayload::base(version))).first;
    }
    return it->second;
}

constexpr std::int64_t older = 20250105230000;
constexpr std::int64_t newer = 20250131091500;

struct StoreTest : ::testing::Test {
    test::TempHome home;
    ReleaseStore store{home.paths(), signer().keys(), AppInfo::version,
                       ReleaseCheck::registries()};

    fs::path file(const char* name) const { return store.folder() / name; }
    std::optional<std::string> bytes(const char* name) const { return Files::read(file(name)); }
    void put(const char* name, const std::string& text) const {
        Files::makeFolders(store.folder());
        Files::writeAtomically(file(name), text);
    }
};

TEST_F(StoreTest, AnEmptyStoreHoldsNothingAndReadsCreateNothing) {
    EXPECT_EQ(store.folder(), home.path() / "Library/Application Support/Vesk/releases");
    EXPECT_EQ(store.current(), std::nullopt);
    EXPECT_EQ(store.previous(), std::nullopt);
    EXPECT_EQ(store.currentData(), std::nullopt);
    EXPECT_EQ(store.previousData(), std::nullopt);
    EXPECT_TRUE(store.failed().empty());
    EXPECT_EQ(store.status(), UpdateStatus{});
    EXPECT_FALSE(fs::exists(store.folder()));

    EXPECT_TRUE(store.save(UpdateStatus{.note = "Up to date."}));
    EXPECT_EQ(store.status().note, "Up to date.");
}

TEST_F(StoreTest, StoredDocumentsAreVerifiedOnEveryRead) {
    // min_app far above this core: a release already in use still counts.
    json demanding = ReleasePayload::base(newer);
    demanding["min_app"] = "42.0";
    put("current.json", signer().document(demanding));
    EXPECT_EQ(store.current()->version, newer);
    EXPECT_THROW(store.verify(*bytes("current.json")), ReleaseProblem);

    // One byte changed on disk: no current release, and its bytes are not handed out either.
    std::string changed = *bytes("current.json");
    changed[changed.find("42.0") + 1] = '3';
    put("current.json", changed);
    EXPECT_EQ(store.current(), std::nullopt);
    EXPECT_EQ(store.currentData(), std::nullopt);

    // The next makeCurrent writes the new document and leaves previous.json as it was.
    put("previous.json", document(older));
    store.makeCurrent(document(newer));
    EXPECT_EQ(bytes("current.json"), document(newer));
    EXPECT_EQ(bytes("previous.json"), document(older));
    EXPECT_EQ(store.currentData(), document(newer));
    EXPECT_EQ(store.previous()->version, older);
}

TEST_F(StoreTest, KeptReleasesMayUseTheEarlierOrganisationOnlyWithTheDefaultRegistries) {
    json earlier = ReleasePayload::base(newer);
    earlier["images"]["code"] = test::makerImage("vesk-code", BuildSettings::earlierOrganisation);
    earlier["compose"] = ReleasePayload::composeRunning(earlier["images"]);
    ReleasePayload::reseal(earlier);
    put("current.json", signer().document(earlier));
    EXPECT_EQ(store.current()->version, newer);
    EXPECT_THROW(store.verify(*bytes("current.json")), ReleaseProblem);

    ReleaseStore narrower{home.paths(), signer().keys(), AppInfo::version,
                          {ReleaseCheck::registry(), "elsewhere.example/vesk/"}};
    EXPECT_EQ(narrower.current(), std::nullopt);
}

TEST_F(StoreTest, MakeCurrentKeepsTheTruePreviousRelease) {
    store.makeCurrent(document(older));
    EXPECT_EQ(bytes("current.json"), document(older));
    EXPECT_FALSE(fs::exists(file("previous.json")));

    // A newer document: the old current bytes become previous, unchanged.
    store.makeCurrent(document(newer));
    EXPECT_EQ(bytes("previous.json"), document(older));
    EXPECT_EQ(bytes("current.json"), document(newer));

    // The same version again (fetched twice, spaced differently): current is rewritten, previous
    // stays the release before.
    const std::string again = document(newer) + "\n";
    store.makeCurrent(again);
    EXPECT_EQ(bytes("current.json"), again);
    EXPECT_EQ(bytes("previous.json"), document(older));

    // A new document that does not verify still goes in, and what was current is kept.
    store.makeCurrent("{}");
    EXPECT_EQ(bytes("current.json"), "{}");
    EXPECT_EQ(bytes("previous.json"), again);
}

TEST_F(StoreTest, AFailedWriteOfPreviousLeavesCurrentAlone) {
    store.makeCurrent(document(older));
    Files::makeFolders(file("previous.json") / "in-the-way");
    EXPECT_THROW(store.makeCurrent(document(newer)), Error);
    EXPECT_EQ(bytes("current.json"), document(older));

    // A file where the folder belongs: nothing can be made current or marked failed.
    test::TempHome other;
    other.write("Library/Application Support/Vesk/releases", "a file");
    ReleaseStore blocked{other.paths(), signer().keys(), AppInfo::version,
                         ReleaseCheck::registries()};
    EXPECT_THROW(blocked.makeCurrent(document(newer)), Error);
    EXPECT_THROW(blocked.markFailed(newer), Error);
    std::vector<std::string> lines;
    EXPECT_FALSE(blocked.save(UpdateStatus{.note = "x"}, [&](const std::string& l) {
        lines.push_back(l);
    }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("The update status could not be saved: ")) << lines[0];
}

TEST_F(StoreTest, MarkFailedKeepsEveryVersionInOrder) {
    const std::tuple<std::optional<std::string>, std::int64_t, std::string, std::set<std::int64_t>>
        cases[] = {
            {std::nullopt, 5, "[5]", {}},
            {"[3,1]", 2, "[1,2,3]", {1, 3}},
            {"[3, 1]\n", 3, "[1,3]", {1, 3}},
            {"not json", 7, "[7]", {}},
            {"{\"a\":1}", 7, "[7]", {}},
            {"[1, 2.5]", 7, "[7]", {}},
            {"[1, \"2\"]", 7, "[7]", {}},
            {"[20250105230000]", 20250131091500, "[20250105230000,20250131091500]",
             {20250105230000}},
        };
    for (const auto& [before, version, after, readBefore] : cases) {
        if (before) {
            put("failed.json", *before);
        } else {
            fs::remove(file("failed.json"));
        }
        EXPECT_EQ(store.failed(), readBefore) << before.value_or("(none)");
        store.markFailed(version);
        EXPECT_EQ(bytes("failed.json"), after) << before.value_or("(none)");
    }
}

TEST_F(StoreTest, StatusReadsAndWritesItsJsonForm) {
    const UpdateStatus full{.checkedAt = 1765790100.25,
                            .waiting = 20250131091500,
                            .note = "A newer Vesk is waiting.",
                            .failedChecks = std::vector<std::string>{"db: slow"},
                            .refusedStack = std::vector<std::string>{"a", "b"}};
    EXPECT_TRUE(store.save(full));
    EXPECT_EQ(store.status(), full);

    // Absent fields are not written; the file is pretty-printed with sorted keys.
    const UpdateStatus updated{.checkedAt = 1765790100.25, .note = "Updated to base 2.1.3."};
    store.save(updated);
    EXPECT_EQ(bytes("status.json"),
              "{\n  \"checkedAt\": 1765790100.25,\n  \"note\": \"Updated to base 2.1.3.\"\n}\n");
    EXPECT_EQ(store.status(), updated);

    const std::pair<std::string, std::optional<UpdateStatus>> reads[] = {
        {R"({"note":"n","checkedAt":null,"waiting":null,"failedChecks":null,"x":1})",
         UpdateStatus{.note = "n"}},
        {R"({"note":"n","checkedAt":17})", UpdateStatus{.checkedAt = 17, .note = "n"}},
        {R"({"checkedAt":17,"waiting":3})", std::nullopt},
        {R"({"note":"n","waiting":3.5})", std::nullopt},
        {R"({"note":"n","checkedAt":"17"})", std::nullopt},
        {R"({"note":"n","failedChecks":[1]})", std::nullopt},
        {R"({"note":5})", std::nullopt},
        {"[]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, status] : reads) {
        put("status.json", text);
        // Anything that does not read is the empty status, so a later check starts afresh.
        EXPECT_EQ(store.status(), status.value_or(UpdateStatus{})) << text;
    }
}

} // namespace
} // namespace release_store_test
} // namespace vesk

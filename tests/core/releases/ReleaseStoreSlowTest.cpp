#include "core/releases/ReleaseStore.h"

#include "core/foundation/Files.h"
#include "tests/support/CrashPoint.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace release_store_slow_test {
namespace {

namespace fs = std::filesystem;

const test::ReleaseSigner& signer() {
    static const test::ReleaseSigner s;
    return s;
}

const std::string& document(std::int64_t version) {
    static std::map<std::int64_t, std::string> made;
    auto it = made.find(version);
    if (it == made.end()) {
        it = made.emplace(version, signer().document(test::ReleasePayload::base(version))).first;
    }
    return it->second;
}

constexpr std::int64_t older = 20250105230000;
constexpr std::int64_t newer = 20250131091500;

struct StoreTest : ::testing::Test {
    test::TempHome home;
    ReleaseStore store{home.paths(), signer().keys(), AppInfo::version,
                       ReleaseCheck::registries()};
};

// What the four files hold; absent for a missing file.
using Files4 = std::map<std::string, std::optional<std::string>>;

Files4 snapshot(const ReleaseStore& store) {
    Files4 files;
    for (const char* name : {"current.json", "previous.json", "failed.json", "status.json"}) {
        files[name] = Files::read(store.folder() / name);
    }
    return files;
}

// Every write of the store, killed at every rename it makes, before and after: each file is then
// wholly old or wholly new and reads as such, nothing but dot-named temporary files is left over,
// and doing the write again reaches the new state.
TEST_F(StoreTest, ACrashAtAnyPointLeavesEachFileWhollyOldOrNew) {
    struct Write {
        const char* what;
        std::function<void(const ReleaseStore&)> before;
        std::function<void(const ReleaseStore&)> write;
    };
    const UpdateStatus oldStatus{.checkedAt = 1, .note = "old"};
    const UpdateStatus newStatus{.checkedAt = 2, .waiting = newer, .note = "new"};
    const Write writes[] = {
        {"a newer release made current",
         [](const ReleaseStore& s) { s.makeCurrent(document(older)); s.markFailed(1); },
         [](const ReleaseStore& s) { s.makeCurrent(document(newer)); }},
        {"the first release made current", [](const ReleaseStore&) {},
         [](const ReleaseStore& s) { s.makeCurrent(document(newer)); }},
        {"a version marked failed", [](const ReleaseStore& s) { s.markFailed(3); },
         [](const ReleaseStore& s) { s.markFailed(2); }},
        {"the status saved", [&](const ReleaseStore& s) { s.save(oldStatus); },
         [&](const ReleaseStore& s) { s.save(newStatus); }},
    };
    for (const auto& w : writes) {
        // The state the write leads to, done once without a crash.
        test::TempHome reference;
        const ReleaseStore referenceStore{reference.paths(), store.keys, store.appVersion,
                                          store.registries};
        w.before(referenceStore);
        const Files4 old = snapshot(referenceStore);
        w.write(referenceStore);
        const Files4 fresh = snapshot(referenceStore);

        int crashes = 0;
        for (int at = 1;; ++at) {
            bool killedEver = false;
            for (auto when : {test::CrashWhen::beforeRename, test::CrashWhen::afterRename}) {
                test::TempHome crashed;
                const ReleaseStore s{crashed.paths(), store.keys, store.appVersion,
                                     store.registries};
                w.before(s);
                if (!test::crashAtRename(at, when, [&] { w.write(s); })) {
                    continue;
                }
                killedEver = true;
                ++crashes;
                const std::string where = std::string(w.what) + ", rename " + std::to_string(at) +
                                          (when == test::CrashWhen::beforeRename ? " (before)"
                                                                                 : " (after)");
                const Files4 now = snapshot(s);
                for (const auto& [name, content] : now) {
                    EXPECT_TRUE(content == old.at(name) || content == fresh.at(name))
                        << where << ": " << name << " is neither old nor new";
                }
                // Each file reads as what it holds.
                if (now.at("current.json")) {
                    EXPECT_TRUE(s.current().has_value()) << where;
                }
                if (now.at("previous.json")) {
                    EXPECT_TRUE(s.previous().has_value()) << where;
                }
                EXPECT_TRUE(s.status() == oldStatus || s.status() == newStatus ||
                            s.status() == UpdateStatus{})
                    << where;
                for (const auto& entry : fs::directory_iterator(s.folder())) {
                    const std::string name = entry.path().filename().string();
                    EXPECT_TRUE(now.count(name) == 1 || name.starts_with(".")) << where << name;
                }
                // Doing it again converges. A forked child draws the same temporary names as its
                // parent would next, so its leftovers would stand in the parent's way here, which
                // no two real processes can do to each other; they are cleared first.
                for (const auto& entry : fs::directory_iterator(s.folder())) {
                    if (entry.path().filename().string().starts_with(".")) {
                        fs::remove(entry.path());
                    }
                }
                w.write(s);
                EXPECT_EQ(snapshot(s), fresh) << where;
            }
            if (!killedEver) {
                break;
            }
        }
        EXPECT_GE(crashes, 2) << w.what;
    }
}

} // namespace
} // namespace release_store_slow_test
} // namespace vesk

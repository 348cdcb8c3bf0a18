/*
 * Checks what AppModel takes from the disk when it is created: the stored wish, the machine size,
 * the boot item and the values computed from files. The tests put files into the world's home and
 * leave the tools out, so the first look ends early and what they read comes from creation or from
 * the files. A model loads the stored wish only at creation, so a changed wish needs another
 * make().
 */
#include "app/model/AppModel.h"
#include "core/stack/StackFiles.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk {
namespace {

using test::ModelWorld;

struct StartCase {
    const char* name;
    std::optional<DesiredState> stored;
    // What the model holds after creation and what state.json holds then (absent: no file).
    DesiredState expected;
    MachineSize size;
    // True where the stored wish carried the mark of a quit, which creation clears and saves.
    // Elsewhere the file must stay untouched.
    bool rewritten;
    // Needs both the quit and a finished setup; a quit during setup is cleared without this line
    // in the log.
    bool logsReopened;
};

// The quit mark has three values: absent, false and true. Only true makes creation rewrite the
// wish.
DesiredState state(DesiredState::Want want, bool setupDone, std::optional<bool> stoppedByQuit,
                   std::optional<MachineSize> size = std::nullopt) {
    DesiredState s;
    s.want = want;
    s.setupDone = setupDone;
    s.stoppedByQuit = stoppedByQuit;
    s.size = size;
    return s;
}

// An absent file gives nullopt, not an empty string, so the first launch can show that creation
// made no state.json.
std::optional<std::string> bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A wish of stopped, set up and marked as quit becomes running with the mark gone. Without a
// finished setup the mark goes too, but the wish stays stopped.
TEST(AppModelStartTest, CreationTakesTheStoredWishAndWritesOnlyAfterAQuit) {
    using Want = DesiredState::Want;
    const MachineSize standard{4, 8, 80};
    const MachineSize stored{6, 12, 120};
    const StartCase cases[] = {
        {"first launch", std::nullopt, DesiredState{}, standard, false, false},
        {"stored size", state(Want::running, true, std::nullopt, stored),
         state(Want::running, true, std::nullopt, stored), stored, false, false},
        {"quit with setup done", state(Want::stopped, true, true),
         state(Want::running, true, std::nullopt), standard, true, true},
        {"quit before setup was done", state(Want::stopped, false, true),
         state(Want::stopped, false, std::nullopt), standard, true, false},
        {"not stopped by quitting", state(Want::stopped, true, false),
         state(Want::stopped, true, false), standard, false, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        if (c.stored) {
            c.stored->save(world.paths());
        }
        // Taken before make(), which is the step that may rewrite the file.
        const auto before = bytes(world.paths().stateFile());
        AppModel& model = world.make();

        EXPECT_EQ(model.desired(), c.expected);
        EXPECT_EQ(model.size(), c.size);
        const auto after = bytes(world.paths().stateFile());
        if (c.rewritten) {
            EXPECT_EQ(DesiredState::load(world.paths()), c.expected);
        } else {
            // Raw bytes are compared, so even a rewrite with the same meaning but another layout
            // would fail.
            EXPECT_EQ(after, before);
        }
        std::vector<std::string> reopened;
        for (const std::string& line : world.appLog()) {
            if (line == AppModel::reopenedLine) {
                reopened.push_back(line);
            }
        }
        EXPECT_EQ(reopened.size(), c.logsReopened ? 1u : 0u);
        // The log folder is there for the first line, owner-only.
        EXPECT_EQ(test::modeOf(world.paths().logs()), 0700u);
        // Without the pinned tools the first look ends at once.
        EXPECT_EQ(model.looks(), 0);
        EXPECT_TRUE(world.fakeRunner->commands().empty());
    }
}

TEST(AppModelStartTest, StartsFromTheItemFileAndClearsAwayOldTerminalScripts) {
    ModelWorld world;
    for (const auto& script : world.paths().oldTerminalScripts()) {
        world.home.write(std::filesystem::relative(script, world.home.path()), "#!/bin/sh\n", 0700);
    }
    EXPECT_EQ(world.make().bootItem(), BootItem::State::off);
    for (const auto& script : world.paths().oldTerminalScripts()) {
        EXPECT_FALSE(std::filesystem::exists(script)) << script;
    }
    // The item is read at creation, so a second model is made to see the new file.
    world.writeBootItem();
    EXPECT_EQ(world.make().bootItem(), BootItem::State::on);
}

TEST(AppModelStartTest, ComputedMembersReadTheDisk) {
    ModelWorld world;
    AppModel& model = world.make();
    // No stack.env: the default port. No current release: differs exactly when set up.
    EXPECT_EQ(model.port(), StackFiles::port(""));
    EXPECT_FALSE(model.stackDiffers());
    world.home.write(std::filesystem::relative(world.paths().stackEnv(), world.home.path()),
                     "VESK_PORT=9123\n");
    // The same model gives the new port: the file is read when asked for, not kept from creation.
    EXPECT_EQ(model.port(), 9123);

    DesiredState done;
    done.setupDone = true;
    done.save(world.paths());
    EXPECT_TRUE(world.make().stackDiffers());
}

} // namespace
} // namespace vesk

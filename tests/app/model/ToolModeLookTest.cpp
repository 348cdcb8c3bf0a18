#include "app/model/AppModel.h"
#include "core/foundation/Files.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

// A model made for a tool mode shows a set-up, running Vesk from samples held in memory: its look
// must keep reading (that cost is measured) and never start, update or save the person's Vesk.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace tool_mode_look_test {
namespace {

using test::LookMac;
using test::ModelWorld;
using Kinds = std::vector<std::string>;

const char* oneService =
    R"([{"Service":"core","Name":"vesk-core-1","State":"running","Health":"healthy"}])";

TEST(ToolModeLookTest, TheLookReadsButStartsNothingAndChecksForNoUpdate) {
    const struct {
        const char* name;
        const char* services;
        Kinds ordinary;
        bool updateCheck;
    } cases[] = {
        // The watchdog starts the missing containers.
        {"a service missing", oneService, {"info", "ps", "up", "code", "code"}, false},
        // The first update check of this run, ending with a look of its own.
        {"all running", test::healthyServices,
         {"info", "ps", "code", "code", "info", "ps", "code", "code"}, true},
    };
    for (const auto& c : cases) {
        for (const bool toolMode : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (toolMode ? ", tool mode" : ", ordinary run"));
            ModelWorld world;
            world.toolMode = toolMode;
            world.installRelease();
            test::script(*world.fakeRunner, LookMac{true, true, c.services, ""});
            DesiredState desired;
            desired.setupDone = true;
            desired.want = DesiredState::Want::stopped;
            desired.save(world.paths());
            world.installTools();
            AppModel& model = world.make();
            // As the tool modes do: set up and running, in memory only.
            DesiredState shown = model.desired();
            shown.want = DesiredState::Want::running;
            model.showDesired(shown);
            AppModelAccess(model).looks(1);
            AppModelAccess(model).lastLook(std::nullopt);
            const std::size_t before = world.fakeRunner->commands().size();

            test::finish(model, model.refresh());

            const Kinds readsOnly{"info", "ps", "code", "code"};
            EXPECT_EQ(test::kindsSince(*world.fakeRunner, before),
                      toolMode ? readsOnly : c.ordinary);
            EXPECT_EQ(model.lastLook().has_value(), !toolMode && c.updateCheck);
            EXPECT_EQ(DesiredState::load(world.paths()).want, DesiredState::Want::stopped);
        }
    }
}

TEST(ToolModeLookTest, AToolModeLeavesAQuitWishOnDisk) {
    ModelWorld world;
    world.toolMode = true;
    DesiredState desired;
    desired.setupDone = true;
    desired.want = DesiredState::Want::stopped;
    desired.stoppedByQuit = true;
    desired.save(world.paths());
    const std::optional<std::string> file = Files::read(world.paths().stateFile());
    ASSERT_TRUE(file);

    world.make();

    EXPECT_EQ(Files::read(world.paths().stateFile()), file);
    // Nothing starts in a tool mode, so nothing says it does: the next ordinary start says so.
    for (const std::string& line : world.appLog()) {
        EXPECT_EQ(line.find("opened again after it was quit"), std::string::npos) << line;
    }
}

} // namespace
} // namespace tool_mode_look_test
} // namespace vesk

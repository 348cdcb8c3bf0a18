#include "app/model/AppModel.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/app/support/StandInStack.h"
#include "tests/support/StandInMac.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// One look of the model against the stand-in Mac's colima and docker, with the stack running as
// setup leaves it.
TEST(StandInLookTest, ALookAtARunningStackSaysVeskIsRunning) {
    test::ModelWorld world;
    test::StandInMac mac(world.home);
    test::runAppStack(world, mac);
    world.runner = std::make_shared<SystemRunner>();
    DesiredState desired;
    desired.setupDone = true;
    desired.want = DesiredState::Want::running;
    desired.save(world.paths());

    const std::size_t before = mac.calls().size();
    AppModel& model = world.make();

    EXPECT_TRUE(model.snapshot().machineRunning);
    EXPECT_TRUE(model.snapshot().dockerReachable);
    EXPECT_FALSE(model.snapshot().services.empty());
    EXPECT_TRUE(model.machineStatus().running);
    EXPECT_EQ(model.repair(), Repair::nothing()) << model.repair().reason;
    EXPECT_TRUE(model.release().has_value());
    EXPECT_EQ(model.headline(), (AppModel::Headline{"Vesk is running", true}));
    // The model's watchdog had nothing to do, so the stand-in saw no change of the stack.
    const std::vector<test::Call> calls = mac.calls();
    ASSERT_GT(calls.size(), before);
    for (std::size_t i = before; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].line().find(" up "), std::string::npos) << calls[i].line();
    }
}

} // namespace
} // namespace vesk

#include "app/model/AppModel.h"
#include "core/setup/PowerFix.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::ModelWorld;

enum class Mac { unread, laptop, desktop };

// A model whose facts say what the case wants ("unread": none read yet), and facts that tell a
// later read apart.
AppModel& make(ModelWorld& world, Mac mac) {
    AppModel& model = world.make();
    if (mac != Mac::unread) {
        world.macFacts->facts.isLaptop = mac == Mac::laptop;
        world.macFacts->facts.userName = "before";
        test::finish(model, model.refreshChecks());
    }
    // Changed after the refresh, so the model keeps "before" until something reads the facts
    // again; an unread model has no facts at all until then.
    world.macFacts->facts.userName = "after";
    return model;
}

TEST(PowerFixTest, TheScriptAndPromptNameExactlyWhatChanges) {
    struct Case {
        Mac mac;
        bool power, sleep;
        bool runs;
    };
    // A laptop asked for power alone has nothing to run. Unread facts count as not a laptop, so
    // the same request runs there.
    const Case cases[] = {
        {Mac::unread, true, false, true},  {Mac::unread, false, true, true},
        {Mac::unread, true, true, true},   {Mac::laptop, true, false, false},
        {Mac::laptop, false, true, true},  {Mac::laptop, true, true, true},
        {Mac::desktop, true, false, true}, {Mac::desktop, false, true, true},
        {Mac::desktop, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mac " << static_cast<int>(c.mac) << " power "
                                        << c.power << " sleep " << c.sleep);
        ModelWorld world;
        AppModel& model = make(world, c.mac);
        // nullopt means there is no problem to show, not that a script ran, so the skipped case
        // returns it too.
        EXPECT_EQ(test::finish(model, model.fixPower(c.power, c.sleep)), std::nullopt);
        const bool laptop = c.mac == Mac::laptop;
        if (!c.runs) {
            EXPECT_TRUE(world.admin->runs().empty());
            EXPECT_TRUE(world.appLog().empty());
            EXPECT_EQ(model.facts()->userName, "before");
            continue;
        }
        const std::string script = PowerFix::script(laptop, c.power, c.sleep);
        ASSERT_EQ(world.admin->runs().size(), 1u);
        EXPECT_EQ(world.admin->runs()[0].script, script);
        // On a laptop with both asked for, the prompt is built as if power had not been requested.
        EXPECT_EQ(world.admin->runs()[0].prompt, PowerFix::prompt(c.power && !laptop, c.sleep));
        EXPECT_EQ(world.appLog(), std::vector<std::string>{"Fix It for Me: " + script});
        // The checks ran again on fresh facts.
        ASSERT_TRUE(model.facts().has_value());
        EXPECT_EQ(model.facts()->userName, "after");
        EXPECT_FALSE(model.checks().empty());
    }
}

TEST(PowerFixTest, ARefusedPasswordSaysWhyAndLeavesTheChecksAlone) {
    // An empty refusal gets a general sentence, so the person is not shown a blank message.
    const std::pair<AdminOutcome, std::string> cases[] = {
        {AdminOutcome::cancelled(), "No password was given, so nothing was changed."},
        {AdminOutcome::refused("pmset: permission denied"), "pmset: permission denied"},
        {AdminOutcome::refused(""), "The change was refused."},
    };
    for (const auto& [outcome, sentence] : cases) {
        ModelWorld world;
        AppModel& model = make(world, Mac::desktop);
        world.admin->answer = outcome;
        EXPECT_EQ(test::finish(model, model.fixPower(true, true)), sentence);
        EXPECT_EQ(model.facts()->userName, "before");
        EXPECT_TRUE(world.appLog().empty());
    }
}

} // namespace
} // namespace vesk

/*
 * Checks which headline AppModel shows for a given mix of desired state, busy words, last snapshot
 * and pending repair, where the first rule that matches decides. The helpers write service entries
 * as JSON and send them through ServiceState::parseList, so the model sees the same kind of states
 * as from a real listing. The table test puts all four inputs into one shared model through
 * AppModelAccess and reads headline() after each row, with no command run and no task awaited. The
 * second test shows that the services the headline waits for are read from the stack file.
 */
#include "app/model/AppModel.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Gives the parser just three fields, without a name or an exit code. An empty health belongs to a
// service that has no health check; running is then enough for it to count as well.
std::string service(const char* name, const char* state, const char* health) {
    return std::string(R"({"Service":")") + name + R"(","State":")" + state + R"(","Health":")" +
           health + R"("})";
}

std::vector<ServiceState> services(std::initializer_list<std::string> entries) {
    std::string list = "[";
    for (const std::string& entry : entries) {
        // The list begins as "[" with size 1, so the first entry gets no comma and the later ones
        // do: two entries a and b become [a,b], and no entries become [].
        list += (list.size() > 1 ? "," : "") + entry;
    }
    return ServiceState::parseList(list + "]");
}

TEST(HeadlineTest, TheFirstRuleThatMatchesSays) {
    using Want = DesiredState::Want;
    const auto all = services({service("core", "running", "healthy"),
                               service("keyproxy", "running", ""),
                               service("postgres", "running", "healthy"),
                               service("worker", "running", "")});
    const auto oneUnhealthy = services({service("core", "running", "unhealthy"),
                                        service("keyproxy", "running", ""),
                                        service("postgres", "running", "healthy"),
                                        service("worker", "running", "")});
    // Two services are down here, but only keyproxy is one of the four expected; extra is not.
    const auto oneExited = services({service("core", "running", "healthy"),
                                     service("keyproxy", "exited", ""),
                                     service("postgres", "running", "healthy"),
                                     service("worker", "running", ""),
                                     service("extra", "exited", "")});
    // Differs from the unhealthy list in a single word, yet leads to another headline: a check
    // that is still starting means waiting, not a problem.
    const auto oneStarting = services({service("core", "running", "starting"),
                                       service("keyproxy", "running", ""),
                                       service("postgres", "running", "healthy"),
                                       service("worker", "running", "")});
    // Has no keyproxy and an unhealthy core as well, so it meets two rules at once and shows which
    // of them comes first.
    const auto missingOne = services({service("core", "running", "unhealthy"),
                                      service("postgres", "running", "healthy"),
                                      service("worker", "running", "")});
    // The first flag says the machine is up and the second that Docker answers, as the rows for a
    // machine that is down and a silent Docker show.
    const Snapshot up{true, true, all};
    // The rows use the wipe's time only as set or not set; 1.0 has no further meaning. The flag in
    // the expected headline is true just for the rows in which Vesk is running.
    struct Case {
        const char* name;
        std::optional<std::string> busy;
        bool setupDone;
        std::optional<double> wipedAt;
        Want want;
        Snapshot seen;
        Repair repair;
        AppModel::Headline expected;
    };
    const Repair none = Repair::nothing();
    const Repair repairing = Repair::repairing("the database is missing");
    // Follows the order of the rules. Many rows also satisfy a later rule, which is what proves
    // the order: the machine that is down still lists four healthy services, and the missing
    // container comes with an unhealthy core and a pending repair but still says "Starting Vesk".
    // When adding a rule, give it a row that the next rule would match too.
    const Case cases[] = {
        {"the wipe runs", "Wiping Vesk's Linux", true, 1.0, Want::running, up, none,
         {"Removing Vesk from this Mac", false}},
        {"after a wipe", std::nullopt, false, 1.0, Want::running, up, none,
         {"Vesk is removed from this Mac", false}},
        {"set up again after a wipe", std::nullopt, true, 1.0, Want::running, up, none,
         {"Vesk is running", true}},
        {"never set up, busy", "Starting Vesk", false, std::nullopt, Want::running, up, none,
         {"Not set up yet", false}},
        {"an operation runs", "Starting Vesk", true, std::nullopt, Want::running, up, none,
         {"Starting Vesk", false}},
        {"wanted stopped while containers run", std::nullopt, true, std::nullopt, Want::stopped,
         up, none, {std::string(AppWords::stoppedHeadline), false}},
        {"Docker not answering", std::nullopt, true, std::nullopt, Want::running,
         {true, false, {}}, repairing, {"Vesk is starting", false}},
        {"machine down", std::nullopt, true, std::nullopt, Want::running, {false, true, all},
         none, {"Vesk is starting", false}},
        {"a container missing, even with a repair", std::nullopt, true, std::nullopt,
         Want::running, {true, true, missingOne}, repairing, {"Starting Vesk", false}},
        {"repair beats an unhealthy service", std::nullopt, true, std::nullopt, Want::running,
         {true, true, oneUnhealthy}, repairing, {"Vesk needs a repair", false}},
        {"one unhealthy", std::nullopt, true, std::nullopt, Want::running,
         {true, true, oneUnhealthy}, none, {"Something needs attention", false}},
        {"one exited; an extra service is ignored", std::nullopt, true, std::nullopt,
         Want::running, {true, true, oneExited}, none, {"Something needs attention", false}},
        {"one still starting its health check", std::nullopt, true, std::nullopt, Want::running,
         {true, true, oneStarting}, none, {"Starting Vesk", false}},
        {"all well", std::nullopt, true, std::nullopt, Want::running, up, none,
         {"Vesk is running", true}},
    };
    test::ModelWorld world;
    AppModel& model = world.make();
    AppModelAccess access(model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made new for each row, and the other three inputs are set again as well, because the
        // model is shared and would otherwise carry the row before into this one.
        DesiredState desired;
        desired.setupDone = c.setupDone;
        desired.wipedAt = c.wipedAt;
        desired.want = c.want;
        access.desired(desired);
        access.busy(c.busy);
        access.snapshot(c.seen);
        access.repair(c.repair);
        EXPECT_EQ(model.headline(), c.expected);
    }
}

TEST(HeadlineTest, ExpectedServicesComeFromTheStackFileInUse) {
    test::ModelWorld world;
    // Written before the model is made, with two services in place of the usual four. JSON serves
    // as the stack file here.
    world.home.write(std::filesystem::relative(world.paths().stackFile(), world.home.path()),
                     R"({"services":{"core":{"image":"a"},"postgres":{"image":"b"}}})");
    AppModel& model = world.make();
    AppModelAccess access(model);
    DesiredState desired;
    desired.setupDone = true;
    desired.want = DesiredState::Want::running;
    access.desired(desired);
    // Only core and postgres run. Measured against the four services of the table test this would
    // be a missing container and say "Starting Vesk"; "Vesk is running" shows that the file's two
    // are the measure.
    access.snapshot({true, true,
                     services({service("core", "running", ""), service("postgres", "running", "")})});
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between the macro's arguments.
    EXPECT_EQ(model.headline(), (AppModel::Headline{"Vesk is running", true}));
}

} // namespace
} // namespace vesk

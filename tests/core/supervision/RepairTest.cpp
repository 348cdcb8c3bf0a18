/*
 * Pins down what the user is told while the services start and when they need repair. Container
 * states go in as a Snapshot or a plain list, together with the names of the expected services;
 * out comes a progress sentence or a Repair with a kind and a reason. Repair::decide is tested as
 * a table that fixes which condition wins when several hold, and the last test shows how a Repair
 * becomes advice and a button title.
 */
#include "core/supervision/Repair.h"
#include "core/supervision/StartProgress.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The expected reasons name failing services in this order, even where the snapshot lists postgres
// before core. DecideTable also relies on the worker being last.
const std::vector<std::string> fourServices{"core", "keyproxy", "postgres", "worker"};

// The defaults describe a healthy running service, so a test spells out just what is different.
ServiceState entry(const std::string& service, const std::string& state = "running",
                   const std::string& health = "healthy", int exitCode = 0) {
    return ServiceState(service, "", state, health, "", exitCode);
}

// The extra entries go after the four. As decide goes by the first entry of a name, an extra that
// repeats one of the four would not change its outcome.
Snapshot allUp(std::vector<ServiceState> extra = {}) {
    Snapshot seen{true, true, {}};
    for (const std::string& name : fourServices) {
        seen.services.push_back(entry(name));
    }
    seen.services.insert(seen.services.end(), extra.begin(), extra.end());
    return seen;
}

TEST(StartProgress, CountsReadyPartsAndWordsTheWorkersInstall) {
    // Three of these are ready: keyproxy is running with an empty health and counts like a healthy
    // service, while the worker's "starting" does not.
    const std::vector<ServiceState> services{entry("core"), entry("postgres"),
                                             entry("keyproxy", "running", ""),
                                             entry("worker", "running", "starting")};
    const std::string three = "Vesk is starting, about 2 minutes: 3 of 4 parts ready.";
    const std::string installing = " The worker is installing Claude Code.";
    struct Case {
        std::vector<ServiceState> services;
        std::string log;
        std::string sentence;
    };
    std::vector<ServiceState> healthyWorker = services;
    healthyWorker.back() = entry("worker");
    std::vector<ServiceState> twiceAndOthers = services;
    // Core is then counted twice, which with postgres and keyproxy makes 4 although the worker is
    // still starting.
    twiceAndOthers.push_back(entry("core"));
    twiceAndOthers.push_back(entry("code-init"));
    twiceAndOthers.push_back(entry("postgres", "exited", "healthy"));
    // The install sentence is added when the log mentions the install, in capitals or not, but not
    // once a later line says it is installed, nor when the worker is healthy. An empty list of
    // services does not suppress it.
    const Case cases[] = {
        {services, "", three},
        {services, "10:00 Installing Claude Code…\n", three + installing},
        {services, "INSTALLING CLAUDE CODE\nClaude Code is installed\n", three},
        {healthyWorker, "installing claude code",
         "Vesk is starting, about 2 minutes: 4 of 4 parts ready."},
        // Two entries of one expected service both count; unexpected and stopped ones do not.
        {twiceAndOthers, "", "Vesk is starting, about 2 minutes: 4 of 4 parts ready."},
        {{},
         "installing claude code",
         "Vesk is starting, about 2 minutes: 0 of 4 parts ready." + installing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(StartProgress::describe(c.services, c.log, fourServices), c.sentence);
    }
}

// A name without wording of its own comes back unchanged. The list raises just its first letter:
// "extra" gives "Extra", but "the database" keeps its small t after "and".
TEST(Repair, NamesAndLists) {
    EXPECT_EQ(Repair::plainName("core"), "Vesk's page");
    EXPECT_EQ(Repair::plainName("checkdb"), "the check's database");
    EXPECT_EQ(Repair::plainName("code-init"), "code-init");
    EXPECT_EQ(Repair::list({"worker"}), "The worker");
    EXPECT_EQ(Repair::list({"core", "postgres"}), "Vesk's page and the database");
    EXPECT_EQ(Repair::list({"keyproxy", "guard", "checkdb"}),
              "The key proxy, the protected core and the check's database");
    EXPECT_EQ(Repair::list({"extra"}), "Extra");
    EXPECT_EQ(Repair::list({}), "");
}

// Quotes and line ends in the reason are escaped, so the written form stays on one line.
TEST(Repair, PlainWrittenForm) {
    EXPECT_EQ(printed(Repair::nothing()), "none");
    EXPECT_EQ(printed(Repair::finishingSetUp()), "finishSetUp");
    EXPECT_EQ(printed(Repair::repairing("The \"database\" stopped.\n")),
              "repair(\"The \\\"database\\\" stopped.\\n\")");
}

// Several cases make two conditions true to show which wins. Not being set up gives nothing even
// when the stack differs; a differing stack wins over being stopped and over services given up;
// being stopped wins over services given up; and those are reported even with the machine down,
// which by itself gives nothing.
TEST(Repair, DecideTable) {
    const Repair none = Repair::nothing();
    auto repair = [](const std::string& reason) { return Repair::repairing(reason); };
    Snapshot withoutWorker = allUp();
    withoutWorker.services.pop_back();
    Snapshot duplicate = allUp();
    // Put in front on purpose: the healthy worker entry still follows, yet the exited one has to
    // decide.
    duplicate.services.insert(duplicate.services.begin(), entry("worker", "exited", "", 1));
    struct Case {
        const char* name;
        bool setupDone, wantRunning, stackDiffers;
        Snapshot seen;
        std::vector<std::string> givenUp;
        // The names that seen is judged against; when this is empty, even a full snapshot reads as
        // having no containers.
        std::vector<std::string> expected;
        Repair repair;
    };
    // An expected service is reported when it is absent, exited, dead, or running but unhealthy;
    // restarting, created and a health of "starting" are not. One-shots go by their exit code:
    // exited with 0 is done, exited with another code gives that one-shot's own reason, and a
    // running code-init is left alone even with code 1. A failed service that is neither, such as
    // "other", is ignored. When code-install and worker-perms have both failed, the reason is
    // code-install's.
    const Case cases[] = {
        {"set up, running, same stack, all well",
         true,
         true,
         false,
         allUp(),
         {},
         fourServices,
         none},
        {"stack differs",
         true,
         true,
         true,
         allUp(),
         {"worker"},
         fourServices,
         Repair::finishingSetUp()},
        {"stack differs while stopped",
         true,
         false,
         true,
         Snapshot{},
         {},
         fourServices,
         Repair::finishingSetUp()},
        {"not set up", false, true, true, Snapshot{}, {"worker"}, fourServices, none},
        {"stopped", true, false, false, Snapshot{}, {"worker"}, fourServices, none},
        {"one given up, machine down",
         true,
         true,
         false,
         Snapshot{},
         {"worker"},
         fourServices,
         repair("The worker kept failing, so it is no longer restarted by itself.")},
        {"two given up",
         true,
         true,
         false,
         allUp(),
         {"core", "postgres"},
         fourServices,
         repair("Vesk's page and the database kept failing, so they are no longer restarted by "
                "itself.")},
        {"machine down", true, true, false, Snapshot{false, true, {}}, {}, fourServices, none},
        {"docker down", true, true, false, Snapshot{true, false, {}}, {}, fourServices, none},
        {"no containers",
         true,
         true,
         false,
         Snapshot{true, true, {}},
         {},
         fourServices,
         repair("Vesk's containers are not there.")},
        {"nothing expected",
         true,
         true,
         false,
         allUp(),
         {},
         {},
         repair("Vesk's containers are not there.")},
        {"worker missing",
         true,
         true,
         false,
         withoutWorker,
         {},
         fourServices,
         repair("The worker is not running.")},
        {"unhealthy, exited and dead",
         true,
         true,
         false,
         Snapshot{true,
                  true,
                  {entry("postgres", "running", "unhealthy"), entry("core", "exited", ""),
                   entry("keyproxy", "restarting", ""), entry("worker", "dead", "")}},
         {},
         fourServices,
         repair("Vesk's page, the database and the worker are not running.")},
        {"restarting and created are not reported",
         true,
         true,
         false,
         Snapshot{true,
                  true,
                  {entry("postgres", "created", ""), entry("core", "restarting", ""),
                   entry("keyproxy", "running", "starting"), entry("worker")}},
         {},
         fourServices,
         none},
        {"first entry of a name counts",
         true,
         true,
         false,
         duplicate,
         {},
         fourServices,
         repair("The worker is not running.")},
        {"code-install failed",
         true,
         true,
         false,
         allUp({entry("code-init", "exited", "", 0), entry("code-install", "exited", "", 1),
                entry("worker-perms", "exited", "", 2)}),
         {},
         fourServices,
         repair("Vesk's code could not be installed from Quayside, so nothing of Vesk's could "
                "start. Its log says why; most often the install code is missing or used up.")},
        {"code-init failed",
         true,
         true,
         false,
         allUp({entry("code-init", "exited", "", 3)}),
         {},
         fourServices,
         repair("Vesk's code could not be put in place, so nothing of Vesk's could start.")},
        {"guard-init failed",
         true,
         true,
         false,
         allUp({entry("guard-init", "exited", "", 1)}),
         {},
         fourServices,
         repair("Vesk's protected core could not be put in place.")},
        {"worker-perms failed",
         true,
         true,
         false,
         allUp({entry("worker-perms", "exited", "", 1)}),
         {},
         fourServices,
         repair("The worker's folders could not be given to it.")},
        {"one-shots done",
         true,
         true,
         false,
         allUp({entry("code-install", "exited", "", 0), entry("other", "exited", "", 1),
                entry("code-init", "running", "", 1)}),
         {},
         fourServices,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Repair got = Repair::decide(c.setupDone, c.wantRunning, c.stackDiffers, c.seen,
                                          c.givenUp, c.expected);
        EXPECT_EQ(got.which, c.repair.which);
        EXPECT_EQ(got.reason, c.repair.reason);
    }
}

// The advice is appended to the reason, so a reason has to be a full sentence with its own full
// stop. Finishing the set-up has fixed words instead, and the kind with nothing to do has an empty
// text and no button.
TEST(Repair, Words) {
    const Repair repair =
        Repair::repairing("The worker kept failing, so it is no longer restarted by itself.");
    EXPECT_EQ(repair.why(),
              "The worker kept failing, so it is no longer restarted by itself. Press "
              "Repair: it runs the setup steps again and keeps your data.");
    EXPECT_EQ(repair.buttonTitle(), "Repair");
    EXPECT_EQ(Repair::finishingSetUp().why(),
              "This version of Vesk for Mac runs Vesk in a new way. Press Finish setting up to "
              "start it; your data is kept.");
    EXPECT_EQ(Repair::finishingSetUp().buttonTitle(), "Finish setting up");
    EXPECT_EQ(Repair::nothing().why(), "");
    EXPECT_EQ(Repair::nothing().buttonTitle(), std::nullopt);
}

} // namespace
} // namespace vesk

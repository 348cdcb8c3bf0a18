/*
 * Pins down how a Compose listing becomes ServiceState values, what those values answer about a
 * container, and how they travel as JSON. Text from Compose goes through parseList, which is
 * lenient: it drops entries it cannot use, fills in defaults and returns the rest sorted by
 * service. The type's own JSON form goes through toJson and fromJson, and there a missing or
 * mistyped field refuses the whole value. The tests share no state beyond the fixture files they
 * read.
 */
#include "core/stack/ServiceState.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Keeps the order of the input, so one comparison checks both which entries survived and how they
// were sorted.
std::vector<std::string> servicesOf(const std::vector<ServiceState>& states) {
    std::vector<std::string> names;
    for (const auto& s : states) {
        names.push_back(s.service);
    }
    return names;
}

std::string fixture(const char* name) {
    return test::readText(std::string(VESK_FIXTURES) + "/stack/" + name);
}

TEST(ServiceState, ReadsBothStylesOfRealComposeOutput) {
    // Older Compose: one JSON array (here pretty-printed over many lines).
    auto array = ServiceState::parseList(fixture("ps-array.json"));
    // ASSERT ends the test here on a wrong count; the indexing below would otherwise run past the
    // end of the vector.
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0], ServiceState("db", "compose-ps-json-db-1", "running", "", "", 0));
    EXPECT_EQ(array[1].service, "wordpress");
    EXPECT_EQ(array[1].name, "compose-ps-json-wordpress-1");
    EXPECT_TRUE(array[1].isUp());

    // Newer Compose: one object per line.
    auto lines = ServiceState::parseList(fixture("ps-lines.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ServiceState("postgres", "relay-postgres-1", "running", "healthy",
                                     "Up 5 seconds (healthy)", 0));
    EXPECT_EQ(lines[1],
              ServiceState("relay", "relay-relay-1", "running", "", "Up Less than a second", 0));
}

TEST(ServiceState, ParseListEdgeCases) {
    // The cases put worker before core, so a result in input order cannot pass for a sorted one.
    const std::string worker = R"({"Service":"worker","Name":"vesk-worker-1","State":"running"})";
    const std::string core = R"({"Service":"core","Name":"vesk-core-1","State":"running"})";
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> services;
    };
    // Only a line feed separates entries. With "[" + core + ", 1]" the text is valid JSON but one
    // element is no object, so the array reading is given up; read as a line it is still an array,
    // not an object, and even the good core entry is lost. In the last case the object has no
    // Service, and 42 and "text" are not objects.
    const Case cases[] = {
        {"empty", "", {}},
        {"only blanks and newlines", " \n\t\r\n  \n", {}},
        {"array, sorted by service", "[" + worker + "," + core + "]", {"core", "worker"}},
        {"one object a line", worker + "\n" + core + "\n", {"core", "worker"}},
        {"CR LF lines", worker + "\r\n" + core + "\r\n", {"core", "worker"}},
        {"NEL, LS and PS inside a text stay on their line",
         "{\"Service\":\"worker\",\"Labels\":\"a\u0085b\u2028c\u2029d\"}\n" + core,
         {"core", "worker"}},
        {"a line that is not JSON is skipped",
         worker + "\nwarning: oops\n" + core,
         {"core", "worker"}},
        {"without Service, or with a number there",
         worker + "\n{\"Name\":\"x\"}\n{\"Service\":5}\n" + core,
         {"core", "worker"}},
        {"not an array of objects: read line by line, the line is skipped",
         "[" + core + ", 1]",
         {}},
        {"not valid JSON after [", "[" + core, {}},
        {"foreign JSON", "{\"services\":{}}\n42\n\"text\"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(servicesOf(ServiceState::parseList(c.output)), c.services) << c.what;
    }
}

// A missing or empty name becomes vesk-<service>-1, so worker with "Name":"" gets vesk-worker-1.
// State and health are put in lower case while the status text keeps its case. A value of the
// wrong type counts as absent: State 5 gives "", and ExitCode "3" gives 0, not 3.
TEST(ServiceState, FieldsTakeTheirDefaultsAndCase) {
    auto states = ServiceState::parseList(
        R"json([{"Service":"core","State":"Running","Health":"Healthy","ExitCode":"3","Status":"Up 2 minutes (healthy)"},
            {"Service":"worker","Name":"","State":5,"ExitCode":137},
            {"Service":"postgres","Name":"first","ExitCode":1.0},
            {"Service":"postgres","Name":"second","ExitCode":null}])json");
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0], ServiceState("core", "vesk-core-1", "running", "healthy",
                                      "Up 2 minutes (healthy)", 0));
    // Same service: the input order stays.
    EXPECT_EQ(states[1].name, "first");
    // 1.0 is a JSON float but a whole number, so it is taken as exit code 1; the null of the
    // second entry falls back to 0.
    EXPECT_EQ(states[1].exitCode, 1);
    EXPECT_EQ(states[2].name, "second");
    EXPECT_EQ(states[2].exitCode, 0);
    EXPECT_EQ(states[3], ServiceState("worker", "vesk-worker-1", "", "", "", 137));
}

TEST(ServiceState, UpAndFinishedCleanly) {
    struct Case {
        const char* state;
        const char* health;
        std::int64_t exitCode;
        bool up;
        bool clean;
    };
    // Up means running and not unhealthy; a health of "" or "starting" does not count against it.
    // A clean finish needs both the state exited and code 0, since a running container carries
    // code 0 as well. Health plays no part in it: exited, healthy, 0 is clean.
    const Case cases[] = {
        {"running", "", 0, true, false},         {"running", "healthy", 0, true, false},
        {"running", "starting", 0, true, false}, {"running", "unhealthy", 0, false, false},
        {"restarting", "", 0, false, false},     {"exited", "healthy", 0, false, true},
        {"exited", "", 1, false, false},         {"created", "", 0, false, false},
    };
    for (const auto& c : cases) {
        ServiceState s("core", "", c.state, c.health, "", c.exitCode);
        EXPECT_EQ(s.isUp(), c.up) << c.state << " " << c.health;
        EXPECT_EQ(s.finishedCleanly(), c.clean) << c.state << " " << c.exitCode;
        // The name is empty here, so the id has to come from the service.
        EXPECT_EQ(s.id(), "core");
    }
}

TEST(ServiceState, OwnJsonFormRoundTripsAndIsStrict) {
    ServiceState s("core", "vesk-core-1", "exited", "", "Exited (2) 3 seconds ago", 2);
    auto encoded = s.toJson();
    // Comparing parsed JSON makes key order and spacing irrelevant. The keys start in lower case,
    // unlike Compose's "Service" and "State", so this form and a Compose listing are not
    // interchangeable.
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({"service":"core","name":"vesk-core-1",
        "state":"exited","health":"","status":"Exited (2) 3 seconds ago","exitCode":2})"));
    EXPECT_EQ(ServiceState::fromJson(encoded), s);

    // Decoding keeps an empty name as it is.
    auto noName = encoded;
    noName["name"] = "";
    // Checked first because the next line dereferences the result, which is empty when decoding
    // fails.
    ASSERT_TRUE(ServiceState::fromJson(noName));
    EXPECT_EQ(ServiceState::fromJson(noName)->name, "");

    for (const char* key : {"service", "name", "state", "health", "status", "exitCode"}) {
        // A fresh copy on each pass leaves exactly one key missing, so a failure points at that
        // key.
        auto missing = encoded;
        missing.erase(key);
        EXPECT_FALSE(ServiceState::fromJson(missing)) << key;
    }
    auto floatCode = encoded;
    // A fraction must refuse the whole value; cutting it to 2 would pass off a different exit code
    // as the stored one.
    floatCode["exitCode"] = 2.5;
    EXPECT_FALSE(ServiceState::fromJson(floatCode));
    auto numberState = encoded;
    numberState["state"] = 1;
    EXPECT_FALSE(ServiceState::fromJson(numberState));
}

} // namespace
} // namespace vesk

/*
 * Checks how a failed start is put into words for the user. The service to blame is found in what
 * Compose printed or in a list of service states, and its log is reduced to the last few cleaned
 * lines. StartFailure::explain combines the Compose output, the service if one is known, and the
 * log into a reason and lines, which message() joins with advice on what to press.
 */
#include "core/supervision/StartFailure.h"


#include <gtest/gtest.h>

namespace vesk {
namespace {

using Lines = std::vector<std::string>;

TEST(StartFailure, ServiceInComposeOutput) {
    struct Case {
        const char* output;
        std::optional<std::string> service;
    };
    // In these container names the service lies between the project and the final number:
    // vesk-worker-perms-1 gives worker-perms, and vesk-core-12 gives core. The words around the
    // name matter too: a container that is Started, or a service that is running, is not blamed.
    const Case cases[] = {
        {"service \"code-init\" didn't complete successfully: exit 1", "code-init"},
        {"dependency failed to start: container vesk-worker-perms-1 exited (1)", "worker-perms"},
        {"dependency failed to start: container vesk-postgres-1 is unhealthy", "postgres"},
        {" Container vesk-code-install-1  Error\n", "code-install"},
        {" container vesk-core-12\tError response from daemon", "core"},
        // The first pattern wins even when the third matches earlier in the text.
        {" Container vesk-keyproxy-1  Error\n"
         "service \"code-install\" didn't complete successfully: exit 2\n",
         "code-install"},
        {" Container vesk-keyproxy-1  Error\n"
         "dependency failed to start: container vesk-guard-init-1 exited (1)\n",
         "guard-init"},
        // The third pattern's project part has no hyphen.
        {" Container my-vesk-core-1  Error", "vesk-core"},
        {" Container vesk-core-1  Started", std::nullopt},
        {"service \"core\" is running", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(StartFailure::serviceIn(c.output), c.service);
    }
}

// Folding comes before the cut to the last lines. With 1, 2, 3, 3, 4 and a limit of 2, the threes
// count as one line and the result is "3 (2 times)" and "4"; cutting first would lose the count.
TEST(StartFailure, OwnLinesCleanSplitAndFold) {
    struct Case {
        const char* name;
        std::string log;
        int most;
        Lines lines;
    };
    // Cleaning comes before folding: three lines that differ in prefix, time stamp and outer
    // blanks become the same "chown: denied" and fold into one. Prefix and time stamp are each
    // optional, and a line with nothing left is dropped.
    const Case cases[] = {
        {"every line break",
         "a\nb\rc\r\nd\ve\ff\u0085g\u2028h\u2029i\n\n",
         20,
         {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
        {"prefix, bar and time stamp",
         "vesk-worker-perms-1  | 2025-01-31T09:15:00.123456789Z chown: denied\n"
         "vesk-worker-perms-1  | chown: denied\n"
         "worker-perms-1|2025-01-31T09:15:01Z \tchown: denied \t\n",
         8,
         {"chown: denied (3 times)"}},
        {"only neighbours fold", "a\nb\na\na\n", 8, {"a", "b", "a (2 times)"}},
        {"blank lines and bare prefixes go", "  \t\nvesk-core-1 | \n\tx\t\n", 8, {"x"}},
        {"time stamp without a prefix", "2025-01-31T09:15:00Z started\n", 8, {"started"}},
        {"the last ones are kept", "1\n2\n3\n3\n4\n", 2, {"3 (2 times)", "4"}},
        {"none asked for", "1\n2\n", 0, {}},
        {"empty log", "", 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StartFailure::ownLines(c.log, c.most), c.lines);
    }
}

TEST(StartFailure, ExplainKeepsTheLastEightLinesAndQuotesTheService) {
    std::string log;
    // Stops at 9 because the number fills the single digit left in the seconds of the time stamp,
    // 01 to 09.
    for (int i = 1; i <= 9; ++i) {
        log += "vesk-worker-1 | 2025-01-31T09:15:0" + std::to_string(i) + "Z line " +
               std::to_string(i) + "\n";
    }
    const StartFailure failure = StartFailure::explain("", std::string("worker"), log);
    EXPECT_EQ(failure.service, "worker");
    EXPECT_EQ(failure.reason, "The part called worker stopped. It said: line 9");
    EXPECT_EQ(failure.lines, (Lines{"line 2", "line 3", "line 4", "line 5", "line 6", "line 7",
                                    "line 8", "line 9"}));
    EXPECT_EQ(failure.message(),
              "Vesk's containers did not start. The part called worker stopped. It said: line 9. "
              "Press Try again: it starts them again from where they stopped, and keeps your "
              "data.\n\nIts last lines:\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline "
              "8\nline 9");
}

TEST(StartFailure, ExplainTable) {
    struct Case {
        const char* name;
        // Not quoted when a service is given: the case with an empty log passes both, and this
        // text appears nowhere in its result.
        std::string upOutput;
        // Without a service, the reason comes from the last line of upOutput that is not empty,
        // trimmed. If that line holds nothing but blanks, an earlier one such as "starting" is not
        // used instead.
        std::optional<std::string> service;
        std::string log;
        StartFailure failure;
        std::string message;
    };
    // Begins with a space because it directly follows the reason's full stop. The case of the
    // missing free word has advice of its own and does not use it.
    const std::string tryAgain =
        " Press Try again: it starts them again from where they stopped, and keeps your data.";
    // A line that begins with the service's name is quoted before a later one: "code-init: no room
    // left on the disk." beats "exit", and loses the name. The full stop after the reason is not
    // doubled when the quoted line already has one. The last lines are left out when the single
    // line there is already in the reason. In the case of the missing free word, the repeated line
    // about the install code is taken out of lines, leaving "fetching".
    const Case cases[] = {
        {"the service's own line is said without its name",
         "",
         "code-init",
         "code-init: copying\ncode-init: no room left on the disk.\nexit\n",
         {"code-init",
          "The part called code-init stopped. It said: no room left on the disk.",
          {"code-init: copying", "code-init: no room left on the disk.", "exit"}},
         "Vesk's containers did not start. The part called code-init stopped. It said: no room "
         "left on the disk." +
             tryAgain +
             "\n\nIts last lines:\ncode-init: copying\ncode-init: no room left on the "
             "disk.\nexit"},
        {"an empty log",
         "whatever Compose said",
         "worker-perms",
         "",
         {"worker-perms", "The part called worker-perms stopped, and printed nothing.", {}},
         "Vesk's containers did not start. The part called worker-perms stopped, and printed "
         "nothing." +
             tryAgain},
        {"one line that the reason already holds",
         "",
         "guard-init",
         "guard-init-1 | key missing\n",
         {"guard-init",
          "The part called guard-init stopped. It said: key missing",
          {"key missing"}},
         "Vesk's containers did not start. The part called guard-init stopped. It said: key "
         "missing." +
             tryAgain},
        {"code-install without the free word",
         "",
         "code-install",
         "vesk-code-install-1 | fetching\n"
         "vesk-code-install-1 | no install code to fetch it with\n"
         "vesk-code-install-1 | no install code to fetch it with\n",
         {"code-install",
          "The part that fetches Vesk's code was started without the free install word. Vesk's "
          "code is free: no account or install code is needed",
          {"fetching"}},
         "Vesk's containers did not start. The part that fetches Vesk's code was started "
         "without the free install word. Vesk's code is free: no account or install code is "
         "needed. Press Try again: setup gives it the free word and starts it again, and keeps "
         "your data.\n\nIts last lines:\nfetching"},
        {"code-install with another failure",
         "",
         "code-install",
         "code 403 from Quayside\n",
         {"code-install",
          "The part called code-install stopped. It said: code 403 from Quayside",
          {"code 403 from Quayside"}},
         "Vesk's containers did not start. The part called code-install stopped. It said: code "
         "403 from Quayside." +
             tryAgain},
        {"no service: Compose's last line, trailing empty lines skipped",
         "Network vesk_default Created\n Container vesk-core-1 Starting\n\t no space left  "
         "\n\n\r\n",
         std::nullopt,
         "",
         {std::nullopt, "Docker said: no space left", {}},
         "Vesk's containers did not start. Docker said: no space left." + tryAgain},
        {"no service and a last line of blanks",
         "starting\n   \t",
         std::nullopt,
         "",
         {std::nullopt, "Docker did not say why.", {}},
         "Vesk's containers did not start. Docker did not say why." + tryAgain},
        {"no service and nothing said",
         "",
         std::nullopt,
         "",
         {std::nullopt, "Docker did not say why.", {}},
         "Vesk's containers did not start. Docker did not say why." + tryAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartFailure failure = StartFailure::explain(c.upOutput, c.service, c.log);
        EXPECT_EQ(failure.service, c.failure.service);
        EXPECT_EQ(failure.reason, c.failure.reason);
        EXPECT_EQ(failure.lines, c.failure.lines);
        EXPECT_EQ(failure.message(), c.message);
    }
}

TEST(StartFailure, FailedOneShot) {
    auto service = [](std::string name, std::string state, int code) {
        return ServiceState(std::move(name), "", std::move(state), "", "", code);
    };
    // Three entries each miss a condition: guard-init ended with 0, core is not a one-shot, and
    // worker-perms is still running despite its code of 1. A code-init that exited with 1 is not
    // returned here either, although Repair::decide has a reason for it.
    const std::vector<ServiceState> none{
        service("guard-init", "exited", 0), service("core", "exited", 1),
        service("code-init", "exited", 1), service("worker-perms", "running", 1)};
    EXPECT_EQ(StartFailure::failedOneShot(none), std::nullopt);

    std::vector<ServiceState> some = none;
    some.push_back(service("code-install", "exited", 2));
    some.push_back(service("worker-perms", "exited", 1));
    // The entries from none still come first, so the search has to go past them. Of the two
    // failures added, code-install is returned, with its exit code of 2.
    EXPECT_EQ(StartFailure::failedOneShot(some), service("code-install", "exited", 2));
}

} // namespace
} // namespace vesk

#include "core/foundation/ProcessRunner.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace vesk {
namespace {

Command sh(const std::string& script, double timeout = 10, std::optional<std::string> input = {},
           std::map<std::string, std::string> environment = {}) {
    return Command("/bin/sh", {"-c", script}, std::move(environment), timeout, std::move(input));
}

double secondsOf(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SystemRunner, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        int status;
        std::string output;
        std::string error;
    };
    const Case cases[] = {
        {"echo hello", 0, "hello\n", ""}, {"printf out; printf err >&2; exit 3", 3, "out", "err"},
        {"kill -KILL $$", 137, "", ""},   {"kill -TERM $$", 143, "", ""},
        {"exit 255", 255, "", ""},
    };
    for (const auto& c : cases) {
        auto result = SystemRunner::runBlocking(sh(c.script));
        EXPECT_EQ(result.status, c.status) << c.script;
        EXPECT_EQ(result.output, c.output) << c.script;
        EXPECT_EQ(result.error, c.error) << c.script;
        EXPECT_FALSE(result.timedOut) << c.script;
        EXPECT_EQ(result.ok(), c.status == 0) << c.script;
    }
}

TEST(SystemRunner, AChildGetsTheDefaultBrokenPipeSignalThoughThisProcessIgnoresIt) {
    // The programs ignore SIGPIPE for themselves; a child writing to a reader that went away must
    // still end as it would from a shell, not run on writing into nothing.
    ::signal(SIGPIPE, SIG_IGN);
    auto status = SystemRunner::runBlocking(Command("/bin/cat", {"/proc/self/status"}));
    auto at = status.output.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    unsigned long long ignored = std::stoull(status.output.substr(at + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << status.output.substr(at, 30);
}

TEST(SystemRunner, TimeOutEndsTheWholeProcessGroup) {
    test::TempHome home;
    const auto marker = home.path() / "grandchild-survived";
    CommandResult result;
    // The grandchild would write its marker after 3 s unless the time-out's SIGTERM reaches the
    // whole group.
    double took = secondsOf([&] {
        result = SystemRunner::runBlocking(
            sh("(sleep 3; touch '" + marker.string() + "') & sleep 30", 1));
    });
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, 143);
    EXPECT_FALSE(result.ok());
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 4.0);
    ::sleep(3);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SystemRunner, ZeroTimeOutEndsAProgramThatOutlastsOneCycle) {
    auto result = SystemRunner::runBlocking(sh("sleep 2", 0));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, 143);
    // A timed-out program that still exits 0 is not ok.
    auto trapped = SystemRunner::runBlocking(sh("trap 'exit 0' TERM; sleep 2 & wait", 0));
    EXPECT_TRUE(trapped.timedOut);
    EXPECT_EQ(trapped.status, 0);
    EXPECT_FALSE(trapped.ok());
}

TEST(SystemRunner, MissingOrUnrunnableProgramIs127WithTheReason) {
    test::TempHome home;
    const auto notExecutable = home.write("plain.txt", "text", 0644);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"/nonexistent/tool", "No such file or directory"},
        {notExecutable.string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        auto result = SystemRunner::runBlocking(Command(c.path, {"x"}, {}, 5));
        EXPECT_EQ(result.status, 127);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.error, "Could not start " + c.path + ": " + c.reason);
        EXPECT_FALSE(result.timedOut);
    }
}

TEST(SystemRunner, EmptyEnvironmentInheritsAndAnyEntryReplacesAll) {
    ::setenv("VESK_RUNNER_PROBE", "inherited", 1);
    auto inherited = SystemRunner::runBlocking(sh("printf '%s' \"$VESK_RUNNER_PROBE\""));
    EXPECT_EQ(inherited.output, "inherited");

    auto replaced =
        SystemRunner::runBlocking(Command("/usr/bin/env", {}, {{"ONLY", "this one"}}, 10));
    EXPECT_EQ(replaced.output, "ONLY=this one\n");
    ::unsetenv("VESK_RUNNER_PROBE");
}

TEST(SystemRunner, AbsentInputIsTheNullDeviceAndPresentInputIsAPipe) {
    auto absent = SystemRunner::runBlocking(sh("cat; echo end", 10));
    EXPECT_EQ(absent.output, "end\n");
    auto empty = SystemRunner::runBlocking(sh("cat; echo end", 10, std::string()));
    EXPECT_EQ(empty.output, "end\n");
    auto given = SystemRunner::runBlocking(sh("cat", 10, std::string("token\nsecond line")));
    EXPECT_EQ(given.output, "token\nsecond line");
    // A child that never reads its input must not make the run fail or hang.
    auto ignored =
        SystemRunner::runBlocking(sh("exec 0<&-; echo done", 10, std::string(1 << 20, 'x')));
    EXPECT_EQ(ignored.output, "done\n");
    EXPECT_EQ(ignored.status, 0);
}

TEST(SystemRunner, LargeOutputComesBackWholeAndInvalidUtf8IsReplaced) {
    auto large = SystemRunner::runBlocking(
        sh("head -c 300000 /dev/zero | tr '\\0' a; head -c 100000 /dev/zero | tr '\\0' b >&2"));
    EXPECT_EQ(large.output, std::string(300000, 'a'));
    EXPECT_EQ(large.error, std::string(100000, 'b'));

    auto invalid = SystemRunner::runBlocking(sh("printf 'a\\377b\\303'; printf '\\200' >&2"));
    EXPECT_EQ(invalid.output, "a\xEF\xBF\xBD"
                              "b\xEF\xBF\xBD");
    EXPECT_EQ(invalid.error, "\xEF\xBF\xBD");
}

TEST(SystemRunner, ManyRunsAtOnceKeepTheirOwnResults) {
    std::vector<std::thread> threads;
    std::vector<CommandResult> results(16);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([i, &results] {
            results[i] = SystemRunner::runBlocking(
                sh("sleep 0.2; echo " + std::to_string(i) + "; exit " + std::to_string(i)));
        });
    }
    double took = secondsOf([&] {
        for (auto& t : threads) {
            t.join();
        }
    });
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(results[i].status, i);
        EXPECT_EQ(results[i].output, std::to_string(i) + "\n");
    }
    // No run waits out another run's drain: the pipes never leak into other children.
    EXPECT_LT(took, 2.0);
}

TEST(Command, DescriptionIsTheProgramNameAndQuotedArguments) {
    Command c("/x/docker", {"compose", "--file", "/a b/compose.yml"}, {{"SECRET", "s"}}, 5,
              std::string("token"));
    EXPECT_EQ(c.description(), "docker compose --file '/a b/compose.yml'");
    EXPECT_EQ(Command("/usr/bin/true", {}).description(), "true");

    Command same = c;
    EXPECT_EQ(same, c);
    same.input = std::nullopt;
    EXPECT_NE(same, c);
    same = c;
    same.input = std::string();
    EXPECT_NE(same, c);
}

} // namespace
} // namespace vesk

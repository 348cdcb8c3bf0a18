#include "core/foundation/LogStream.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(LogLines, KeepsTheNewestBytesFromALineStart) {
    LogLines lines(10);
    lines.add("abc\ndefghijk\n");
    EXPECT_EQ(lines.waiting(), 9u);
    EXPECT_EQ(lines.take(), (LogLines::Taken{"defghijk\n", true}));
    EXPECT_EQ(lines.take(), (LogLines::Taken{"", false}));

    // Newest bytes that begin a line and fill the limit exactly are that whole line.
    lines.add("abc\ndefghijkl\n");
    EXPECT_EQ(lines.take(), (LogLines::Taken{"defghijkl\n", true}));

    lines.add(std::string(20, 'x'));
    EXPECT_EQ(lines.waiting(), 10u);
    EXPECT_EQ(lines.take(), (LogLines::Taken{"", true}));
    EXPECT_EQ(lines.take(), (LogLines::Taken{"", false}));
}

TEST(LogLines, APartialLineWaitsForItsLineFeed) {
    LogLines lines(100);
    lines.add("one\ntw");
    EXPECT_EQ(lines.take().text, "one\n");
    EXPECT_EQ(lines.take().text, "");
    lines.add("o\xff\n");
    EXPECT_EQ(lines.take().text, "two\xEF\xBF\xBD\n");
}

// Takes until `wanted` has arrived or a few seconds have passed.
std::string collect(LogStream& stream, size_t wanted) {
    std::string text;
    for (int i = 0; i < 500 && text.size() < wanted; ++i) {
        text += stream.take().text;
        if (text.size() < wanted) {
            std::this_thread::sleep_for(10ms);
        }
    }
    return text;
}

bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(LogStream, OutputAndErrorArriveInTheOrderWritten) {
    LogStream stream(
        Command("/bin/sh", {"-c", "echo one; echo two >&2; echo three; echo four >&2"}), 4096);
    ASSERT_TRUE(stream.start());
    EXPECT_EQ(collect(stream, 19), "one\ntwo\nthree\nfour\n");
    for (int i = 0; i < 300 && !stream.ended(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(stream.ended());
    stream.stop();
    stream.stop();
}

TEST(LogStream, AMissingProgramEndsAtOnceWithItsReason) {
    LogStream stream(Command("/nonexistent/tail", {"-f", "x"}), 4096);
    EXPECT_FALSE(stream.start());
    EXPECT_TRUE(stream.ended());
    EXPECT_EQ(stream.take().text, "Could not start /nonexistent/tail: No such file or directory\n");
}

TEST(LogStream, StopAndDestructionEndTheWholeProcessGroupAndReapIt) {
    test::TempHome home;
    for (bool destroy : {false, true}) {
        const auto pidFile = home.path() / (destroy ? "destroyed" : "stopped");
        auto stream = std::make_unique<LogStream>(
            Command("/bin/sh", {"-c", "sleep 300 & echo $$ $! > '" + pidFile.string() +
                                          "'; echo ready; wait"}),
            4096);
        ASSERT_TRUE(stream->start());
        ASSERT_EQ(collect(*stream, 6), "ready\n");
        pid_t leader = 0;
        pid_t sleeper = 0;
        std::istringstream(test::readText(pidFile)) >> leader >> sleeper;
        EXPECT_FALSE(processGone(sleeper));
        if (destroy) {
            stream.reset();
        } else {
            stream->stop();
            stream->stop();
        }
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            std::this_thread::sleep_for(10ms);
            // The leader is our child and only goes once reaped; the sleeper is not ours and is
            // reaped by init once killed.
            gone = processGone(leader) && processGone(sleeper);
        }
        EXPECT_TRUE(gone) << (destroy ? "destroyed" : "stopped");
    }
}

TEST(LogStream, StopAfterTheOutputEndedSendsNoSignal) {
    test::TempHome home;
    const auto marker = home.path() / "terminated";
    const auto pidFile = home.path() / "pid";
    LogStream stream(
        Command("/bin/sh", {"-c", "trap 'touch \"" + marker.string() + "\"' TERM; echo $$ > '" +
                                      pidFile.string() + "'; exec >/dev/null 2>&1; sleep 1"}),
        4096);
    ASSERT_TRUE(stream.start());
    for (int i = 0; i < 300 && !stream.ended(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(stream.ended());
    stream.stop();
    const pid_t leader = std::stoi(test::readText(pidFile));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::this_thread::sleep_for(10ms);
        gone = processGone(leader);
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(LogStream, AFollowerNobodyReadsStaysWithinItsLimit) {
    LogStream stream(
        Command("/bin/sh",
                {"-c", "i=0; while [ $i -lt 20000 ]; do echo line $i; i=$((i+1)); done"}),
        1000);
    ASSERT_TRUE(stream.start());
    for (int i = 0; i < 1000 && !stream.ended(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(stream.ended());
    auto taken = stream.take();
    EXPECT_TRUE(taken.gap);
    EXPECT_LE(taken.text.size(), 1000u);
    EXPECT_TRUE(taken.text.starts_with("line "));
    EXPECT_TRUE(taken.text.ends_with("line 19999\n"));
}

} // namespace
} // namespace vesk

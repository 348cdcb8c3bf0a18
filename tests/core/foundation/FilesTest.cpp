#include "core/foundation/Files.h"
#include "core/foundation/Error.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vesk {
namespace {

TEST(Files, AtomicWriteReplacesWholeWithTheModeAndLeavesNoTemporaryFile) {
    test::TempHome home;
    const auto file = home.path() / "secret.env";
    Files::writeAtomically(file, "first", 0600);
    Files::writeAtomically(file, "second", 0600);
    EXPECT_EQ(test::readText(file), "second");
    EXPECT_EQ(test::modeOf(file), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);

    // A narrow umask still gives exactly the mode asked for.
    mode_t old = ::umask(0077);
    Files::writeAtomically(home.path() / "tool", "#!/bin/sh\n", 0755);
    ::umask(old);
    EXPECT_EQ(test::modeOf(home.path() / "tool"), 0755u);
}

TEST(Files, AFailedWriteThrowsAndKeepsWhatWasThere) {
    test::TempHome home;
    // A folder where the file should go: the rename fails after the temporary file was written.
    const auto blocked = home.path() / "state.json";
    Files::makeFolders(blocked / "inside", 0700);
    EXPECT_THROW(Files::writeAtomically(blocked, "new"), Error);
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);

    EXPECT_THROW(Files::writeAtomically(home.path() / "missing" / "x", "new"), Error);
}

TEST(Files, AWriterKilledMidWriteInAForkedChildLeavesTheOldFileAndNoObstacle) {
    test::TempHome home;
    const auto file = home.path() / "current.json";
    Files::writeAtomically(file, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file-size limit kills the child inside its write, before the rename, so its
        // temporary file stays behind under the name the parent's next write would pick.
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{1, 1};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Files::writeAtomically(file, "the new text");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(test::readText(file), "old");

    Files::writeAtomically(file, "new");
    EXPECT_EQ(test::readText(file), "new");
}

TEST(Files, MakeFoldersGivesEveryNewFolderItsMode) {
    test::TempHome home;
    Files::makeFolders(home.path() / "a" / "b" / "c", 0700);
    for (const char* f : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(test::modeOf(home.path() / f), 0700u) << f;
    }
    Files::makeFolders(home.path() / "a" / "b", 0755); // existing folders keep their mode
    EXPECT_EQ(test::modeOf(home.path() / "a" / "b"), 0700u);
    home.write("file", "x");
    EXPECT_THROW(Files::makeFolders(home.path() / "file" / "sub"), Error);
}

TEST(Files, JsonIsPrettyWithSortedKeysOrCompact) {
    test::TempHome home;
    const auto file = home.path() / "x.json";
    Files::writeJson(file, nlohmann::json{{"b", 1}, {"a", "\xff"}});
    EXPECT_EQ(test::readText(file), "{\n  \"a\": \"\xEF\xBF\xBD\",\n  \"b\": 1\n}\n");
    Files::writeJson(file, nlohmann::json::array({"x", "y"}), 0600, true);
    EXPECT_EQ(test::readText(file), "[\"x\",\"y\"]\n");
    EXPECT_EQ(Files::read(file), "[\"x\",\"y\"]\n");
    EXPECT_EQ(Files::read(home.path() / "none"), std::nullopt);
}

TEST(Files, AFileThatOpensButCannotBeReadIsAbsentNotEmpty) {
    test::TempHome home;
    EXPECT_EQ(Files::read(home.path()), std::nullopt);
    // Opens, then every read fails (nothing is mapped at address 0).
    EXPECT_EQ(Files::read("/proc/self/mem"), std::nullopt);
    home.write("empty", "");
    EXPECT_EQ(Files::read(home.path() / "empty"), "");
}

TEST(Files, AFileLargerThanTheLimitReadsAsAbsent) {
    test::TempHome home;
    const auto file = home.write("manifest.json", std::string(100, 'x'));
    EXPECT_EQ(Files::read(file, 100)->size(), 100u);
    EXPECT_EQ(Files::read(file, 99), std::nullopt);
    // A sparse file claims any size without taking the room: it is refused before a byte is read.
    ASSERT_EQ(::truncate(file.c_str(), 64LL << 30), 0);
    EXPECT_EQ(Files::read(file), std::nullopt);
}

TEST(Files, APipeOrADeviceWhereAFileBelongsReadsAsAbsentWithoutWaiting) {
    test::TempHome home;
    const auto pipe = home.path() / "stack.env";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the reader wait on the pipe after all, this writer lets it go on (to an empty text)
    // rather than leave the test hanging: it opens and closes the other end once a reader is there.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(Files::read(pipe), std::nullopt);
    done = true;
    writer.join();

    EXPECT_EQ(Files::read("/dev/null"), std::nullopt);
}

} // namespace
} // namespace vesk

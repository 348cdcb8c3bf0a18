#include "app/entry/SingleInstance.h"
#include "tests/support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vesk {
namespace {

// A later launch as the first one sees it: connected into the first's queue, its lines written,
// and gone at once, holding no descriptor here afterwards. False when the queue was full.
bool knock(const QString& path, const std::string& lines) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.toStdString();
    std::memcpy(address.sun_path, name.c_str(), std::min(name.size() + 1, sizeof address.sun_path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected && !lines.empty()) {
        [[maybe_unused]] const ssize_t written = ::write(fd, lines.data(), lines.size());
    }
    ::close(fd);
    return connected;
}

// Requests the log tells were dropped: one for a burst's first line, the number in its summary
// for the rest.
int dropped(const std::vector<std::string>& log) {
    int count = 0;
    for (const std::string& line : log) {
        if (line.rfind("Dropped a request", 0) == 0) {
            ++count;
        } else if (line.rfind("Dropped ", 0) == 0) {
            count += std::stoi(line.substr(8));
        }
    }
    return count;
}

int dropLines(const std::vector<std::string>& log) {
    int count = 0;
    for (const std::string& line : log) {
        count += line.rfind("Dropped", 0) == 0;
    }
    return count;
}

// Runs the event loop until `done`; the deadline only guards against a hang.
bool runUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(120000);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// The first launch in a temporary home, its log kept in memory (writing a file would take a
// descriptor, which some cases leave none of).
class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest()
        : instance(home.paths().home() / "run" / "vesk-for-mac",
                   [lines = &log](const std::string& line) { lines->push_back(line); }) {
        std::filesystem::create_directories(home.paths().home() / "run");
    }

    test::TempHome home;
    std::vector<std::string> log;
    SingleInstance instance;
};

// With no descriptor left the first launch takes each waiting connection and closes it at once,
// and keeps listening. While none is left the test calls nothing that the sanitizers check by
// dynamic type: such a check opens a pipe, which would fail for want of a descriptor.
TEST_F(SingleInstanceTest, ABurstWithNoFileLeftIsDroppedAndTheSocketStillAnswers) {
    ASSERT_EQ(instance.claim(), SingleInstance::Role::first);
    int shown = 0;
    QObject::connect(&instance, &SingleInstance::showSetup, [&shown] { ++shown; });
    const QString socket = instance.socketPath();
    const std::vector<std::string>& lines = log;

    // 2,048 later launches at once, all in the queue before the first takes any.
    int queued = 0;
    for (int i = 0; i < 2048; ++i) {
        queued += knock(socket, "show-setup\n");
    }
    // As many as the system's queue holds (all of them here).
    ASSERT_GT(queued, 1);

    // A lowered limit, and every descriptor under it taken.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = before;
    lowered.rlim_cur = rlim_t(highest + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        filler.push_back(fd);
    }
    const int full = errno;
    const bool handled = runUntil([&] { return shown + dropped(lines) >= queued; });
    for (const int fd : filler) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_EQ(full, EMFILE);
    ASSERT_TRUE(handled) << shown << " shown, " << dropped(lines) << " dropped of " << queued;

    EXPECT_EQ(shown + dropped(lines), queued);
    EXPECT_GT(dropped(lines), 0) << "the limit bit";
    EXPECT_LE(dropLines(lines), 2) << "a burst is told once, with a count";
    // Still listening: the next launch is heard.
    EXPECT_TRUE(std::filesystem::exists(socket.toStdString()));
    const int seen = shown;
    ASSERT_TRUE(knock(socket, "show-setup\n"));
    EXPECT_TRUE(runUntil([&] { return shown > seen; }));
}

TEST_F(SingleInstanceTest, ConnectionsAreServedAFewAtATimeAndABurstOfBadOnesIsLoggedOnce) {
    ASSERT_EQ(instance.claim(), SingleInstance::Role::first);
    int shown = 0;
    QObject::connect(&instance, &SingleInstance::showSetup, [&shown] { ++shown; });
    const QString socket = instance.socketPath();

    // Launches that connect and say nothing yet: only so many are served at once, the rest
    // wait their turn, none is dropped.
    std::vector<int> quiet;
    for (int i = 0; i < 3 * SingleInstance::servedAtOnce; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = socket.toStdString();
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        quiet.push_back(fd);
    }
    ASSERT_TRUE(runUntil([&] { return instance.serving() == SingleInstance::servedAtOnce; }));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(instance.serving(), SingleInstance::servedAtOnce);
    for (const int fd : quiet) {
        ASSERT_EQ(::write(fd, "show-setup\n", 11), 11);
        ::close(fd);
    }
    ASSERT_TRUE(runUntil([&] { return shown == int(quiet.size()); }));
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(runUntil([&] { return instance.serving() == 0; }));

    // A hundred unknown requests at once: one line for the first, one with the count.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(knock(socket, "remove-everything\n"));
    }
    ASSERT_TRUE(runUntil([&] { return dropped(log) == 100; }));
    EXPECT_EQ(dropLines(log), 2);
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("remove-everything"), std::string::npos) << line;
    }
}

} // namespace
} // namespace vesk

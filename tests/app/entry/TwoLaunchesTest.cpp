/*
 * Runs the built app as separate processes that share one temporary home, and watches them from
 * outside through the socket, the window trace, the log and the saved files. The process kept in
 * the fixture plays the long-running first launch, while launch starts short-lived later ones and
 * some tests write raw lines to the socket themselves. All of them go through prepare, whose
 * shared runtime folder is what lets a later launch find the first. Since the processes work at
 * their own pace, results are polled with waitFor.
 */
#include "core/supervision/DesiredState.h"
#include "tests/support/TempHome.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace two_launches_test {
namespace {

// A file that does not exist yet reads as empty, so the tests can poll for text before the app has
// created the file.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The built app, started for real on the offscreen platform in a temporary home with a runtime
// folder of its own. Each launch notes its windows in a trace file.
class TwoLaunchesTest : public ::testing::Test {
protected:
    // Only the runtime folder is made here, open to its owner alone whatever the umask. The socket
    // folder below it is left for the app to create, so its mode can be tested.
    TwoLaunchesTest() {
        std::filesystem::create_directories(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    }
    // A failed assertion can leave the first launch running. It is killed and waited for here,
    // before the temporary home goes away.
    ~TwoLaunchesTest() override {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished(10000);
        }
    }

    std::filesystem::path runtime() const { return home.paths().home() / "run"; }
    std::filesystem::path socketFolder() const { return runtime() / "vesk-for-mac"; }
    std::filesystem::path trace() const { return home.paths().home() / "windows.txt"; }
    std::string appLog() const { return read(home.paths().appLog()); }

    void prepare(QProcess& process) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString root = QString::fromStdString(home.paths().home().string());
        environment.insert("HOME", root);
        // A runtime folder of its own keeps the test from reaching an app that the user really has
        // running.
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime().string()));
        environment.insert("XDG_CONFIG_HOME", root + "/.config");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("VESK_TEST_WINDOW_TRACE", QString::fromStdString(trace().string()));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(VESK_APP_PROGRAM));
        // The child's error output goes straight to the test's own, where it helps to explain a
        // failure.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }

    // Sleeps between checks instead of running an event loop, which is enough because the
    // conditions look at files that other processes write. The condition is tested before the
    // deadline, so one that already holds returns at once.
    static bool waitFor(const std::function<bool()>& done, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    void startFirst() {
        prepare(first);
        first.start();
        ASSERT_TRUE(first.waitForStarted(10000));
    }

    // Starts the first launch and waits until it listens and has opened its setup window.
    void startListening() {
        startFirst();
        // Both are needed: the socket for later launches to connect to, and the open window
        // because a later launch is expected to raise it.
        ASSERT_TRUE(waitFor([this] {
            return std::filesystem::exists(socketFolder() / "socket") &&
                   read(trace()).find("open setup") != std::string::npos;
        }));
    }

    // Blocks until the later launch ends. Gives its exit code, -1 when it had to be killed after
    // 30 seconds, or -2 when it crashed.
    int launch(const QStringList& arguments) const {
        QProcess later;
        prepare(later);
        later.setArguments(arguments);
        later.start();
        if (!later.waitForFinished(30000)) {
            later.kill();
            later.waitForFinished();
            return -1;
        }
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -2;
    }

    // Declared before the process, so it is destroyed after it.
    test::TempHome home;
    QProcess first;
};

TEST_F(TwoLaunchesTest, ALaterLaunchHandsItsRequestsToTheFirst) {
    startListening();
    struct stat seen {};
    // Unlike stat, lstat does not follow a symbolic link, so the mode is that of the entry itself.
    // The mask 07777 drops the file type but keeps the special bits, so exactly 0700 is required.
    ASSERT_EQ(::lstat(socketFolder().c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 07777, 0700u);

    // Opened again before setup: the first brings its setup window forward; the later ends.
    EXPECT_EQ(launch({}), 0);
    // The later launch may end before the first has acted on its request, so the trace is polled.
    EXPECT_TRUE(waitFor([this] { return read(trace()).find("raise setup") != std::string::npos; }));

    // An install-code link: kept in stack.env, logged without the code.
    EXPECT_EQ(launch({"vesk-for-mac://install-code?code=Secret42code"}), 0);
    EXPECT_TRUE(waitFor([this] {
        return read(home.paths().stackEnv()).find("Secret42code") != std::string::npos;
    }));
    EXPECT_NE(appLog().find("Kept an install code"), std::string::npos);
    EXPECT_EQ(appLog().find("Secret42code"), std::string::npos);

    // A line far over the limit and an unknown command are dropped with a line in the log.
    {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString((socketFolder() / "socket").string()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        // With the newline this is 10,001 bytes, well over the 4096 that the log line names.
        socket.write(QByteArray(10000, 'x') + "\n");
        // No event loop runs here, so this wait is what pushes the buffered bytes out.
        socket.waitForBytesWritten(5000);
        EXPECT_TRUE(
            waitFor([this] { return appLog().find("longer than 4096") != std::string::npos; }));
    }
    {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString((socketFolder() / "socket").string()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("remove-everything\n");
        socket.waitForBytesWritten(5000);
        EXPECT_TRUE(
            waitFor([this] { return appLog().find("unknown request") != std::string::npos; }));
    }
    EXPECT_EQ(appLog().find("remove-everything"), std::string::npos);
    // Four letters are enough to catch even a shortened copy of the long line.
    EXPECT_EQ(appLog().find("xxxx"), std::string::npos);
    // The first still answers.
    EXPECT_EQ(first.state(), QProcess::Running);
    // Had the first stopped listening, this launch would become a first one and stay open, and
    // launch would give -1 after its timeout.
    EXPECT_EQ(launch({}), 0);
}

TEST_F(TwoLaunchesTest, ASocketFolderOthersCanEnterIsRefused) {
    // The folder must exist before the app starts, so that the app finds it with these
    // permissions, which add up to 0755.
    std::filesystem::create_directories(socketFolder());
    std::filesystem::permissions(socketFolder(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
    startFirst();
    EXPECT_TRUE(waitFor([this] { return appLog().find("has mode 0755") != std::string::npos; }));
    // The refusal costs only the socket: the app still opens its window and keeps running.
    EXPECT_TRUE(waitFor([this] { return read(trace()).find("open setup") != std::string::npos; }));
    EXPECT_FALSE(std::filesystem::exists(socketFolder() / "socket"));
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(TwoLaunchesTest, SigtermQuitsAtOnceWithoutStoppingVesk) {
    DesiredState desired;
    desired.setupDone = true;
    desired.want = DesiredState::Want::running;
    desired.save(home.paths());
    // Taken after the save and before the start, so it holds the wish to run exactly as the app
    // finds it.
    const std::string before = read(home.paths().stateFile());
    startFirst();
    ASSERT_TRUE(waitFor([this] { return std::filesystem::exists(socketFolder() / "socket"); }));
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    // On Unix terminate sends SIGTERM. Unhandled, the signal would end the process as a crash, so
    // a normal exit with 0 shows that the app shut itself down.
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // Unchanged bytes mean that Vesk is still wanted running after the app has gone.
    EXPECT_EQ(read(home.paths().stateFile()), before);
    EXPECT_EQ(appLog().find("Quit Vesk for Mac"), std::string::npos);
    // It no longer listens: the next launch becomes the first.
    EXPECT_FALSE(std::filesystem::exists(socketFolder() / "socket"));
}

} // namespace
} // namespace two_launches_test
} // namespace vesk

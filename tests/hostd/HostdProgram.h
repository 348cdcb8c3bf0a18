#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/ProcessRunner.h"
#include "tests/support/TempHome.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

// The built vesk-hostd, run as a child process over a temporary home.
namespace vesk::test {

// The environment of a run: the home, the system's search path and the sanitizers' settings;
// nothing else of the test's own.
// How long the program waits for a busy change lock in tests that hold it (VESK_TEST_LOCK_WAIT):
// long enough that a command which did not wait would show, far shorter than the real wait.
inline constexpr const char* lockWait = "2";

inline std::map<std::string, std::string> hostdEnvironment(const TempHome& home) {
    std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                   {"PATH", "/usr/bin:/bin"}};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment[name] = value;
        }
    }
    return environment;
}

inline CommandResult runHostd(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& environment,
                              double timeout = 60) {
    return SystemRunner::runBlocking(Command(VESK_HOSTD, args, environment, timeout));
}

inline CommandResult runHostd(const TempHome& home, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& extra = {},
                              double timeout = 60) {
    auto environment = hostdEnvironment(home);
    for (const auto& [name, value] : extra) {
        environment[name] = value;
    }
    return runHostd(args, environment, timeout);
}

// The argument and environment lists of posix_spawn: `program` then `args`, and NAME=value for
// each entry, each list ended by a null pointer; the texts live as long as the object.
struct SpawnTexts {
    std::vector<std::string> texts;
    std::vector<std::string> variables;
    std::vector<char*> argv;
    std::vector<char*> envp;

    SpawnTexts(std::vector<std::string> program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment)
        : texts(std::move(program)) {
        texts.insert(texts.end(), args.begin(), args.end());
        for (const auto& [name, value] : environment) {
            variables.push_back(name + "=" + value);
        }
        for (auto& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        for (auto& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
    }
    SpawnTexts(const SpawnTexts&) = delete;
    SpawnTexts& operator=(const SpawnTexts&) = delete;
};

// How a run whose reader went away ended: the one line read before the reader closed its end
// of the pipe, and the exit status (128 plus the signal when a signal ended the program).
struct ShortReadRun {
    std::string firstLine;
    int status = -1;
};

// Runs the program with its standard output on a pipe, reads its first line and then closes the
// pipe, as `vesk-hostd ... | head -1` does; waits (at most `timeout` seconds) for the end.
inline ShortReadRun runHostdReadingOneLine(const std::vector<std::string>& args,
                                           const std::map<std::string, std::string>& environment,
                                           double timeout = 120) {
    ShortReadRun run;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    SpawnTexts spawn({VESK_HOSTD}, args, environment);
    auto& argp = spawn.argv;
    auto& envp = spawn.envp;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The test program may ignore SIGPIPE; the program must start with the default, as from a
    // shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int failed =
        posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (failed != 0) {
        ::close(pipeEnds[0]);
        ADD_FAILURE() << "could not start " << argp[0];
        return run;
    }
    for (char c; ::read(pipeEnds[0], &c, 1) == 1 && c != '\n';) {
        run.firstLine += c;
    }
    ::close(pipeEnds[0]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return run;
}

// The message of a log line ("2025-01-31T09:15:00Z message"), or a test failure naming the line
// when it has no such shape.
inline std::string logMessage(const std::string& line) {
    static const std::regex shape(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z (.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, shape)) {
        ADD_FAILURE() << "not a log line: " << line;
        return "";
    }
    return match[7];
}

// vesk-hostd running in the background with its standard output in a file, as an unprivileged
// user when the test runs as root (through setpriv), ended by the test. The process and the
// programs it started are gone when the object is.
class RunningHostd {
public:
    // The user the program runs as when the test is root.
    static constexpr uid_t user = 65534;

    RunningHostd(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment,
                 const std::filesystem::path& output) {
        std::vector<std::string> argv;
        if (::geteuid() == 0) {
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                    "--regid=" + std::to_string(user), "--clear-groups", "--"};
        }
        argv.push_back(VESK_HOSTD);
        SpawnTexts spawn(argv, args, environment);
        auto& argp = spawn.argv;
        auto& envp = spawn.envp;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int failed = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            ADD_FAILURE() << "could not start " << argp[0];
        }
    }
    ~RunningHostd() { stop(); }
    RunningHostd(const RunningHostd&) = delete;
    RunningHostd& operator=(const RunningHostd&) = delete;

    // Stops the program, then kills it and every program it had started (the runner gives each
    // its own process group, so they would not go with it), and waits until all are gone. Gives
    // how the program ended (a waitpid status).
    int stop() {
        if (pid_ < 0) {
            return status_;
        }
        ::kill(pid_, SIGSTOP); // it starts nothing new from here on
        const std::vector<pid_t> children = childrenOf(pid_);
        ::kill(pid_, SIGKILL);
        for (pid_t child : children) {
            ::kill(child, SIGKILL);
        }
        ::waitpid(pid_, &status_, 0);
        pid_ = -1;
        for (pid_t child : children) {
            for (int i = 0; i < 500 && std::filesystem::exists("/proc/" + std::to_string(child));
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return status_;
    }

    // Whether it still runs; once it ended, stop() gives how.
    bool running() {
        if (pid_ >= 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ >= 0;
    }

    static std::vector<pid_t> childrenOf(pid_t parent) {
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream status(entry.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("PPid:", 0) == 0) {
                    if (std::stoi(line.substr(5)) == parent) {
                        found.push_back(std::stoi(name));
                    }
                    break;
                }
            }
        }
        return found;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Waits up to `seconds` for the condition, looking every 50 ms.
inline bool eventually(const std::function<bool()>& condition, double seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace vesk::test

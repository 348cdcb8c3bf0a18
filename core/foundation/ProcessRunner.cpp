#include "core/foundation/ProcessRunner.h"

#include "core/foundation/Text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vesk {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int cycleMilliseconds = 100;
constexpr double drainSeconds = 2.0;
constexpr double killAfterSeconds = 5.0;
constexpr size_t chunkSize = 65536;

// A parent started with descriptor 0, 1 or 2 closed would hand one of those numbers to a pipe,
// and the child's dup2 order could then close the very descriptor it just duplicated.
void ensureStandardDescriptors() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
                int opened = ::open("/dev/null", O_RDWR);
                if (opened >= 0 && opened != fd) {
                    ::dup2(opened, fd);
                    ::close(opened);
                }
            }
        }
    });
}

void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Pipe ends are close-on-exec so that programs started at the same time by other threads never
// inherit them (they would hold our pipes open); dup2 onto 0 to 2 clears the flag in the child.
bool makePipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A descriptor that turns readable when the child ends, so the wait ends with the child rather
// than on the next 100 ms tick. Absent (-1) where the kernel lacks it; then the loop just ticks.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

CommandResult failed(std::string error) {
    CommandResult result;
    result.status = 127;
    result.error = std::move(error);
    return result;
}

// Reads everything available now; false once the pipe reached its end or failed.
bool drain(int fd, std::string& into, char* buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, chunkSize);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        return false;
    }
}

} // namespace

CommandResult SystemRunner::runBlocking(const Command& command) {
    ensureStandardDescriptors();

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (!makePipe(out)) {
        return failed("pipe failed");
    }
    if (!makePipe(err)) {
        closeIfOpen(out[0]);
        closeIfOpen(out[1]);
        return failed("pipe failed");
    }
    if (command.input && !makePipe(in)) {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) {
            closeIfOpen(*fd);
        }
        return failed("pipe failed");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (command.input) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) {
        if (fd > 2) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // This process ignores SIGPIPE so that a reader going away cannot end it mid-change; an
    // ignored signal would pass to the child through exec, so the child gets the default back.
    sigset_t defaultSignals;
    sigemptyset(&defaultSignals);
    sigaddset(&defaultSignals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);

    const std::string path = command.executable.string();
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(command.arguments.size() + 1);
    argumentTexts.push_back(path);
    argumentTexts.insert(argumentTexts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argumentTexts) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    char** environment = environ;
    if (!command.environment.empty()) {
        for (const auto& [key, value] : command.environment) {
            environmentTexts.push_back(key + "=" + value);
        }
        for (auto& e : environmentTexts) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = 0;
    int spawnError =
        ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeIfOpen(out[1]);
    closeIfOpen(err[1]);
    closeIfOpen(in[0]);

    if (spawnError != 0) {
        closeIfOpen(out[0]);
        closeIfOpen(err[0]);
        closeIfOpen(in[1]);
        return failed("Could not start " + path + ": " + std::strerror(spawnError));
    }

    if (command.input) {
        ignoreSigpipe();
        const char* data = command.input->data();
        size_t left = command.input->size();
        while (left > 0) {
            ssize_t n = ::write(in[1], data, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
        closeIfOpen(in[1]);
    }

    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);

    const auto start = SteadyClock::now();
    double timeout = command.timeout;
    if (!(timeout > 0)) {
        timeout = 0;
    } else if (timeout > 1e9) {
        timeout = 1e9;
    }
    const auto deadline = start + std::chrono::duration_cast<SteadyClock::duration>(
                                      std::chrono::duration<double>(timeout));

    int pidfd = openPidfd(pid);
    std::string output;
    std::string error;
    std::vector<char> buffer(chunkSize);
    bool outOpen = true;
    bool errOpen = true;
    bool ended = false;
    SteadyClock::time_point endedAt;
    bool signalled = false;
    SteadyClock::time_point signalledAt;
    int status = 0;
    bool timedOut = false;

    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        int outIndex = -1;
        int errIndex = -1;
        if (outOpen) {
            outIndex = static_cast<int>(count);
            fds[count++] = {out[0], POLLIN, 0};
        }
        if (errOpen) {
            errIndex = static_cast<int>(count);
            fds[count++] = {err[0], POLLIN, 0};
        }
        // Once the child is seen ending its pidfd stays readable, so it only joins the wait
        // before that.
        int pidIndex = -1;
        if (!ended && pidfd >= 0) {
            pidIndex = static_cast<int>(count);
            fds[count++] = {pidfd, POLLIN, 0};
        }
        if (count > 0) {
            ::poll(fds, count, cycleMilliseconds);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(cycleMilliseconds));
        }

        if (outIndex >= 0 && fds[outIndex].revents != 0) {
            outOpen = drain(out[0], output, buffer.data());
        }
        if (errIndex >= 0 && fds[errIndex].revents != 0) {
            errOpen = drain(err[0], error, buffer.data());
        }

        // With a pidfd its readiness already says whether the child has ended, so the
        // non-waiting query is only made when it might succeed.
        const bool mayHaveEnded = pidfd < 0 || (pidIndex >= 0 && fds[pidIndex].revents != 0);
        if (!ended && mayHaveEnded) {
            int waitStatus = 0;
            pid_t waited = ::waitpid(pid, &waitStatus, WNOHANG);
            if (waited == pid) {
                ended = true;
                endedAt = SteadyClock::now();
                status =
                    WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
            } else if (waited < 0 && errno != EINTR) {
                // Someone else reaped it: nothing more to wait for.
                ended = true;
                endedAt = SteadyClock::now();
            }
        }

        if (ended) {
            if ((!outOpen && !errOpen) || secondsSince(endedAt) > drainSeconds) {
                break;
            }
            continue;
        }
        if (SteadyClock::now() >= deadline) {
            if (!signalled) {
                ::kill(-pid, SIGTERM);
                signalled = true;
                signalledAt = SteadyClock::now();
                timedOut = true;
            } else if (secondsSince(signalledAt) > killAfterSeconds) {
                ::kill(-pid, SIGKILL);
            }
        }
    }

    closeIfOpen(out[0]);
    closeIfOpen(err[0]);
    closeIfOpen(pidfd);

    CommandResult result;
    result.status = status;
    result.output = Text::decodeUtf8(std::move(output));
    result.error = Text::decodeUtf8(std::move(error));
    result.timedOut = timedOut;
    return result;
}

} // namespace vesk

#include "core/foundation/LogStream.h"

#include "core/foundation/Text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vesk {

void LogLines::add(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() <= limit_) {
        return;
    }
    const size_t tailStart = pending_.size() - limit_;
    // From the line feed just before the tail on: a tail that begins a line keeps that line.
    const size_t newline = pending_.find('\n', tailStart - 1);
    if (newline != std::string::npos) {
        pending_.erase(0, newline + 1);
    } else {
        pending_.erase(0, tailStart);
    }
    dropped_ = true;
}

LogLines::Taken LogLines::take() {
    Taken taken;
    taken.gap = dropped_;
    dropped_ = false;
    const size_t last = pending_.rfind('\n');
    if (last == std::string::npos) {
        return taken;
    }
    taken.text = Text::decodeUtf8(pending_.substr(0, last + 1));
    pending_.erase(0, last + 1);
    return taken;
}

struct LogStream::Shared {
    explicit Shared(Command command, size_t limit) : command(std::move(command)), lines(limit) {}
    ~Shared() {
        if (wakeWrite >= 0) {
            ::close(wakeWrite);
        }
        if (wakeRead >= 0) {
            ::close(wakeRead);
        }
    }

    const Command command;
    mutable std::mutex lock;
    LogLines lines;
    bool reading = false; // the reader thread is on the pipe
    int wakeWrite = -1;   // a byte here tells the reader to let go of the pipe
    // The wake-up pipe's read end once the reader has left on its own: it stays open until the
    // follower is gone, so that a stop() racing with the end of the output never writes into a
    // pipe without a reader (which would raise SIGPIPE).
    int wakeRead = -1;
    pid_t pid = 0;
    bool stopped = false;
    bool endedFlag = false;
};

namespace {

constexpr size_t chunkSize = 65536;

// Gives the command about three seconds to go, then kills its group; nobody waits for this.
void reap(pid_t pid) {
    std::thread([pid] {
        for (int attempt = 0; attempt < 30; ++attempt) {
            int status = 0;
            pid_t waited = ::waitpid(pid, &status, WNOHANG);
            if (waited != 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void cancel(int wakeWrite) {
    if (wakeWrite >= 0) {
        char byte = 1;
        while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

// The end of the output (or a failed read or wait): the follower ends and its command is reaped,
// unless stop() came first and already did that. The wake-up read end passes to the follower.
void finished(const std::shared_ptr<LogStream::Shared>& shared, int wakeRead) {
    pid_t toReap = 0;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->wakeRead = wakeRead;
        if (!shared->stopped) {
            toReap = shared->pid;
        }
        shared->reading = false;
        shared->endedFlag = true;
    }
    if (toReap > 0) {
        reap(toReap);
    }
}

// Waits on readiness of the pipe and of the wake-up descriptor; no timer. It holds the follower
// only weakly, so it never keeps a follower alive that its owner let go.
void readLoop(std::weak_ptr<LogStream::Shared> weak, int pipeRead, int wakeRead) {
    std::vector<char> buffer(chunkSize);
    for (;;) {
        pollfd fds[2] = {{pipeRead, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (auto shared = weak.lock()) {
                finished(shared, wakeRead);
                ::close(pipeRead);
                return;
            }
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        auto shared = weak.lock();
        if (!shared) {
            break;
        }
        bool atEnd = false;
        for (;;) {
            ssize_t n = ::read(pipeRead, buffer.data(), buffer.size());
            if (n > 0) {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->lines.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                break;
            }
            atEnd = true;
            break;
        }
        if (atEnd) {
            finished(shared, wakeRead);
            ::close(pipeRead);
            return;
        }
    }
    // Woken by stop() (which writes only once), or the follower is gone: nobody writes any more.
    ::close(pipeRead);
    ::close(wakeRead);
}

} // namespace

LogStream::LogStream(Command command, size_t limit)
    : shared_(std::make_shared<Shared>(std::move(command), limit)) {}

LogStream::~LogStream() {
    stop();
}

bool LogStream::start() {
    Shared& s = *shared_;
    auto fail = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.lines.add(line + "\n");
        s.endedFlag = true;
        return false;
    };

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail("pipe failed");
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return fail("pipe failed");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    const std::string path = s.command.executable.string();
    std::vector<std::string> argumentTexts{path};
    argumentTexts.insert(argumentTexts.end(), s.command.arguments.begin(),
                         s.command.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argumentTexts) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    char** environment = environ;
    if (!s.command.environment.empty()) {
        for (const auto& [key, value] : s.command.environment) {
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
    ::close(fds[1]);
    if (spawnError != 0) {
        ::close(fds[0]);
        ::close(wake[0]);
        ::close(wake[1]);
        return fail("Could not start " + path + ": " + std::strerror(spawnError));
    }

    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.pid = pid;
        s.reading = true;
        s.wakeWrite = wake[1];
    }
    std::thread(readLoop, std::weak_ptr<Shared>(shared_), fds[0], wake[0]).detach();
    return true;
}

LogLines::Taken LogStream::take() {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->lines.take();
}

bool LogStream::ended() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->endedFlag;
}

void LogStream::stop() {
    pid_t toSignal = 0;
    int wakeWrite = -1;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->stopped) {
            return;
        }
        shared_->stopped = true;
        if (!shared_->endedFlag) {
            toSignal = shared_->pid;
        }
        if (shared_->reading) {
            shared_->reading = false;
            wakeWrite = shared_->wakeWrite;
        }
    }
    cancel(wakeWrite);
    if (toSignal > 0) {
        ::kill(-toSignal, SIGTERM);
        reap(toSignal);
    }
}

} // namespace vesk

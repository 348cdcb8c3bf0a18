#include "tests/support/CrashHelper.h"

#include "core/foundation/Json.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {

namespace {

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

class CrashingRunner final : public ProcessRunner {
public:
    CrashingRunner(ProcessRunner& inner, int step, CrashWhen when, int report)
        : inner_(inner), step_(step), when_(when), report_(report) {}

    CommandResult run(const Command& command) override {
        const int count = ++count_;
        writeAll(report_, json({{"command", command.description()}}).dump() + "\n");
        if (count == step_ && when_ == CrashWhen::beforeCommand) {
            ::_exit(137);
        }
        CommandResult result = inner_.run(command);
        if (count == step_ && when_ == CrashWhen::afterCommand) {
            ::_exit(137);
        }
        return result;
    }

private:
    ProcessRunner& inner_;
    int step_;
    CrashWhen when_;
    int report_;
    int count_ = 0;
};

} // namespace

CrashResult runCrashing(const std::function<void(ProcessRunner&)>& operation, int step,
                        CrashWhen when, ProcessRunner* inner) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::close(fds[0]);
        SystemRunner system;
        CrashingRunner runner(inner ? *inner : system, step, when, fds[1]);
        int status = 0;
        try {
            operation(runner);
        } catch (const std::exception& error) {
            writeAll(fds[1], json({{"thrown", error.what()}}).dump() + "\n");
            status = 3;
        } catch (...) {
            writeAll(fds[1], json({{"thrown", "an exception that is not a std::exception"}})
                                     .dump() +
                                 "\n");
            status = 3;
        }
        ::_exit(status);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int wait = 0;
    while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
    }
    CrashResult result;
    result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    result.crashed = WIFEXITED(wait) && WEXITSTATUS(wait) == 137;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto record = parseJson(line);
        if (!record || !record->is_object()) {
            continue;
        }
        if (record->contains("command")) {
            result.commands.push_back((*record)["command"].get<std::string>());
        } else if (record->contains("thrown")) {
            result.thrown = (*record)["thrown"].get<std::string>();
        }
    }
    return result;
}

CommandResult CappedRunner::run(const Command& command) {
    Command capped = command;
    if (capped.timeout <= 0 || capped.timeout > cap_) {
        capped.timeout = cap_;
    }
    return inner_.run(capped);
}

} // namespace vesk::test

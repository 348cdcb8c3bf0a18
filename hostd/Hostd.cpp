#include "hostd/Hostd.h"

#include "hostd/Commands.h"

#include "core/foundation/Text.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <mutex>
#include <unistd.h>

namespace vesk::hostd {

namespace {

// Puts the whole text on the descriptor. A pipe takes a line of up to PIPE_BUF bytes in one piece;
// a longer one may be taken in parts, and the lock keeps another thread's line out of the gaps.
void writeWhole(int fd, std::string_view text) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Standard output is gone (a reader that went away, a full disk): the line is lost,
            // and nothing else can say so. The work goes on and keeps the exit status it earns.
            return;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
}

// A piece of a log line with its control characters written out ("\u{1B}"), as the outcomes
// write them: a name that a message echoes (a backup given to `restore`) must never send an
// escape sequence to the terminal. Tabs stay.
std::string withoutControls(std::string_view piece) {
    static constexpr char digits[] = "0123456789ABCDEF";
    auto written = [](unsigned value) {
        return std::string{'\\', 'u', '{', digits[(value >> 4) & 15], digits[value & 15], '}'};
    };
    std::string out;
    for (size_t i = 0; i < piece.size(); ++i) {
        const auto byte = static_cast<unsigned char>(piece[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            out += written(byte);
        } else if (byte == 0xC2 && i + 1 < piece.size() &&
                   static_cast<unsigned char>(piece[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(piece[i + 1]) <= 0x9F) {
            out += written(static_cast<unsigned char>(piece[++i]));
        } else {
            out += piece[i];
        }
    }
    return out;
}

} // namespace

Output Output::standard() {
    return {[](std::string_view text) { writeWhole(STDOUT_FILENO, text); }};
}

void Output::say(std::string_view line) const {
    std::string text(line);
    text += '\n';
    write(text);
}

void Output::log(std::string_view text) const {
    // The core's messages can carry command lines and tails of error texts with line breaks in
    // them; each piece gets the time of its own line, so that nothing a command printed can pass
    // for one of the program's result lines. One write, so the pieces stay together.
    const std::string stamp = Supervisor::timestamp() + " ";
    std::string out;
    for (const auto& piece : Text::lines(text)) {
        out += stamp + withoutControls(piece) + "\n";
    }
    write(out.empty() ? stamp + withoutControls(text) + "\n" : out);
}

Log Output::logFunction() const {
    return [out = *this](const std::string& text) { out.log(text); };
}

Hostd::Hostd(Paths paths, Output out, ProcessRunner& runner, std::vector<std::string> args)
    : paths(std::move(paths)), out(std::move(out)), log(this->out.logFunction()),
      sup(this->paths, runner, log), args(std::move(args)) {}

ReleaseStore Hostd::releaseStore() const {
    return sup.updater().store;
}

const std::vector<CommandEntry>& commands() {
    static const std::vector<CommandEntry> entries{
        {"watch", watch},          {"status", status}, {"release", release},
        {"check", check},          {"apply", apply},   {"backups", backups},
        {"restore", restore},      {"back", back},     {"terminal-script", terminalScript},
        {"wipe-linux", wipeLinux}, {"kept", kept},     {"bring-back", bringBack},
    };
    return entries;
}

int dispatch(Hostd& hostd) {
    if (!hostd.args.empty()) {
        for (const auto& entry : commands()) {
            if (hostd.args.front() == entry.word) {
                return entry.run(hostd);
            }
        }
    }
    hostd.out.say(usageLine);
    return exitUsage;
}

int main(int argc, char** argv) {
    // A reader that goes away (`vesk-hostd restore x | head -1`) must not end a command half-way
    // through a change: a write to a closed pipe fails with EPIPE instead of killing the process.
    ::signal(SIGPIPE, SIG_IGN);
    const Output out = Output::standard();
    try {
        static SystemRunner runner;
        Hostd hostd(Paths::current(), out, runner, std::vector<std::string>(argv + 1, argv + argc));
        return dispatch(hostd);
    } catch (const std::exception& error) {
        // The core's operations give their failures as values; whatever still escapes is said as
        // a log line rather than ending the program without a word.
        out.log(error.what());
        return exitFailed;
    }
}

} // namespace vesk::hostd

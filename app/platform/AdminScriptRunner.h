#pragma once

#include <string>

namespace vesk {

// What became of a root shell script handed to the system's administrator password prompt.
struct AdminOutcome {
    enum class Case { ok, cancelled, refused };
    Case which = Case::ok;
    // For refused: the system's message; may be empty.
    std::string message;

    static AdminOutcome ok() { return {Case::ok, {}}; }
    static AdminOutcome cancelled() { return {Case::cancelled, {}}; }
    static AdminOutcome refused(std::string message) { return {Case::refused, std::move(message)}; }

    bool operator==(const AdminOutcome&) const = default;
};

// Runs one root shell script behind the system's administrator password prompt, which shows
// `prompt`. Blocks until the person answered and the script ran; the model calls it off the main
// thread.
class AdminScriptRunner {
public:
    virtual ~AdminScriptRunner() = default;
    virtual AdminOutcome run(const std::string& script, const std::string& prompt) = 0;
};

} // namespace vesk

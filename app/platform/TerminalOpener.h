#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vesk {

// Opens a terminal window that runs a script.
class TerminalOpener {
public:
    // Told once how the start went: absent when the terminal started, else the system's reason.
    // May come before or after open() returns, on any thread.
    using Done = std::function<void(const std::optional<std::string>& error)>;

    virtual ~TerminalOpener() = default;
    // Asks for the terminal and returns without waiting for it.
    virtual void open(const std::filesystem::path& script, Done done) = 0;
};

} // namespace vesk

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Plain facts about the computer and this process, as the system reports them. A fact the system
// cannot tell, or one that only a Mac has, is absent.
namespace vesk::HostProbe {

// The login name of the process's effective user.
std::optional<std::string> userName();
// Installed memory in bytes.
std::optional<std::uint64_t> physicalMemory();
// Processors online.
std::optional<int> processorCount();
// Bytes an ordinary user may still write on the volume that holds `folder`.
std::optional<std::uint64_t> freeDisk(const std::filesystem::path& folder);

struct MacOSVersion {
    int major = 0;
    int minor = 0;
    bool operator==(const MacOSVersion&) const = default;
};
// The macOS version; absent on any other system.
std::optional<MacOSVersion> macOSVersion();
// The running program's own file.
std::optional<std::filesystem::path> executablePath();

} // namespace vesk::HostProbe

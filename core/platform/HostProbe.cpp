#include "core/platform/HostProbe.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace vesk::HostProbe {

std::optional<std::string> userName() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (true) {
        int status = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || found == nullptr || found->pw_name == nullptr ||
            found->pw_name[0] == '\0') {
            return std::nullopt;
        }
        return std::string(found->pw_name);
    }
}

std::optional<std::uint64_t> physicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::optional<int> processorCount() {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0) {
        return std::nullopt;
    }
    return static_cast<int>(count);
}

std::optional<std::uint64_t> freeDisk(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<MacOSVersion> macOSVersion() {
    return std::nullopt;
}

std::optional<std::filesystem::path> executablePath() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace vesk::HostProbe

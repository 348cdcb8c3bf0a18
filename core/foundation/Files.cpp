#include "core/foundation/Files.h"

#include "core/foundation/Error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::Files {
namespace fs = std::filesystem;

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

[[noreturn]] void fail(const fs::path& path, const std::string& what, int error) {
    throw Error("Could not " + what + " " + path.string() + ": " + reason(error));
}

std::string temporaryName(const fs::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    std::string name = ".";
    name += path.filename().string();
    name += ".tmp-";
    name += suffix;
    return name;
}

} // namespace

void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void writeAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    const fs::path folder = path.parent_path();
    fs::path temporary;
    // O_EXCL with the final mode: the file never exists with wider rights than asked for. The
    // umask may narrow the mode; fchmod below brings it to exactly `mode` before any byte lands.
    // A name can be taken already: a forked child shares the generator's state, and one killed
    // before its rename leaves its temporary file behind, so a taken name means another try.
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder / temporaryName(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || attempt == 15)) {
            fail(path, "write", errno);
        }
    }
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(path, "write", error);
    };
    if (::fchmod(fd, mode) != 0) {
        abandon(errno);
    }
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon(errno);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        abandon(errno);
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        fail(path, "write", error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        fail(path, "write", error);
    }
    syncFolder(folder);
}

void writeJson(const fs::path& path, const nlohmann::json& value, mode_t mode, bool compact) {
    // Invalid UTF-8 in a text is written with replacement characters rather than failing.
    std::string text = compact
                           ? value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                           : value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    writeAtomically(path, text, mode);
}

void makeFolders(const fs::path& path, mode_t mode) {
    if (path.empty()) {
        return;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            fail(path, "make the folder", ENOTDIR);
        }
        return;
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        makeFolders(parent, mode);
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        if (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return;
        }
        fail(path, "make the folder", errno);
    }
    // The umask may have narrowed the mode; owner-only folders must be exactly what was asked.
    if (::chmod(path.c_str(), mode) != 0) {
        fail(path, "make the folder", errno);
    }
}

std::optional<std::string> read(const fs::path& path, std::size_t limit) {
    // A stream would hand back whatever came before a failed read as if it were the whole file;
    // callers rewrite files from what they read, so a failure must never look like content.
    // Regular files only, opened without waiting: a named pipe or a device where a file belongs
    // would otherwise hold the caller in open or read for as long as nobody writes to it. Nothing
    // else is opened at all (opening a device can do things of its own); the check after the open
    // covers a file swapped in between.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // One odd file (a sparse one claims any size) must not take all memory and with it every
    // reader that lists the files beside it; the count while reading covers a file that grows.
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    if (info.st_size > 0) {
        text.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (text.size() + static_cast<size_t>(n) > limit) {
                ::close(fd);
                return std::nullopt;
            }
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ::close(fd);
        if (n < 0) {
            return std::nullopt;
        }
        return text;
    }
}

} // namespace vesk::Files

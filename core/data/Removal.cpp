#include "core/data/Removal.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk::Removal {
namespace fs = std::filesystem;

namespace {

std::error_code fromErrno(int error) {
    return {error, std::generic_category()};
}

class Folder {
public:
    explicit Folder(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && dir_ == nullptr) {
            ::close(fd);
        }
    }
    ~Folder() {
        if (dir_ != nullptr) {
            ::closedir(dir_);
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool open() const { return dir_ != nullptr; }
    int fd() const { return ::dirfd(dir_); }

    // The names in the folder, without "." and "..": read whole before anything is removed, so
    // that removing does not disturb the reading.
    std::error_code names(std::vector<std::string>& out) {
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir_);
            if (entry == nullptr) {
                return errno == 0 ? std::error_code{} : fromErrno(errno);
            }
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                out.push_back(name);
            }
        }
    }

private:
    DIR* dir_;
};

std::error_code removeEntry(int parent, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::error_code{} : fromErrno(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
            return fromErrno(errno);
        }
        return {};
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        // Swapped for a link or a file since it was looked at: remove that entry itself.
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
            return fromErrno(errno);
        }
        return {};
    }
    if (fd < 0) {
        return errno == ENOENT ? std::error_code{} : fromErrno(errno);
    }
    Folder folder(fd);
    if (!folder.open()) {
        return fromErrno(errno);
    }
    std::vector<std::string> names;
    std::error_code first = folder.names(names);
    for (const auto& child : names) {
        const std::error_code failed = removeEntry(folder.fd(), child);
        if (failed && !first) {
            first = failed;
        }
    }
    if (first) {
        return first;
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return fromErrno(errno);
    }
    return {};
}

} // namespace

fs::path standardised(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

Presence at(const fs::path& path, std::error_code& reason) {
    reason.clear();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        return Presence::present;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return Presence::absent;
    }
    reason = fromErrno(errno);
    return Presence::unknown;
}

std::error_code removeAll(const fs::path& path) {
    const fs::path clean = standardised(path);
    const std::string name = clean.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const fs::path parent = clean.parent_path();
    const int parentFd =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        // No parent folder means no entry either.
        return errno == ENOENT || errno == ENOTDIR ? std::error_code{} : fromErrno(errno);
    }
    const std::error_code failed = removeEntry(parentFd, name);
    ::close(parentFd);
    return failed;
}

} // namespace vesk::Removal

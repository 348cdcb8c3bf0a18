/*
 * Fetches one address into a file so that the destination changes only after a complete,
 * successful answer. fetch() checks the address and path, makes the folder, clears old temporary
 * files and only then creates its own Temporary. The HTTP client writes into that object's
 * descriptor; the response is judged next, and keepAs() comes last. Failures are thrown, and
 * unwinding destroys the Temporary, which deletes the partial file.
 */
#include "app/platform/HttpDownloader.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Error.h"
#include "core/foundation/Files.h"
#include "core/foundation/Http.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Minutes for the largest tool on a slow line; a transfer that stalls ends much earlier.
constexpr double wholeTimeout = 3600;
constexpr double stallTimeout = 60;

// Plain http is for a test build's loopback server only; everything real goes over https.
bool mayUsePlainHttp(const UrlParts& parts) {
    if constexpr (!BuildSettings::testBuild) {
        (void)parts;
        return false;
    }
    return parts.scheme == "http" && parts.host == "127.0.0.1";
}

// Shortens whole GiB only: 1073741824 gives "1 GiB", while 1610612736 (one and a half) stays
// "1610612736 bytes" rather than being rounded.
std::string size(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
        return std::to_string(bytes >> 30) + " GiB";
    }
    return std::to_string(bytes) + " bytes";
}

// The temporary file of one download; removed unless it was put in place.
class Temporary {
public:
    // mkostemp() fills in the X's in place, so the pattern then holds the real name, such as
    // .tool.zip.download-a1B2c3. The file sits beside its destination because rename() works only
    // within one file system.
    explicit Temporary(const fs::path& keepAt) {
        std::string pattern =
            (keepAt.parent_path() / ("." + keepAt.filename().string() + ".download-XXXXXX"))
                .string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw Error("The download could not be started: " + keepAt.parent_path().string() +
                        ": " + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~Temporary() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int fd() const { return fd_; }

    // Flushes the file to the disk and renames it over `keepAt`; throws with the reason.
    void keepAs(const fs::path& keepAt) {
        // Before the rename, or a power cut could leave the final name on a file whose contents
        // never reached the disk.
        if (::fsync(fd_) != 0) {
            throw Error("The download could not be saved: " + std::string(std::strerror(errno)));
        }
        int fd = fd_;
        // Given up before close(), so the destructor does not close the same number again if
        // close() reports an error.
        fd_ = -1;
        if (::close(fd) != 0) {
            throw Error("The download could not be saved: " + std::string(std::strerror(errno)));
        }
        // Renamed over the old file, never after removing it: a failed rename keeps the old one.
        if (::rename(path_.c_str(), keepAt.c_str()) != 0) {
            throw Error("The download could not be put at " + keepAt.string() + ": " +
                        std::strerror(errno));
        }
        // The temporary name is gone now; an empty path tells the destructor to delete nothing.
        path_.clear();
        Files::syncFolder(keepAt.parent_path());
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Temporary files of earlier downloads of the same file that a quit or crash left behind.
void removeLeftovers(const fs::path& keepAt) {
    // Must match the name pattern built in Temporary.
    const std::string prefix = "." + keepAt.filename().string() + ".download-";
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(keepAt.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

} // namespace

fs::path HttpDownloader::fetch(const std::string& address, const fs::path& keepAt,
                               const Progress& progress) {
    std::optional<UrlParts> parts = parseUrl(address);
    const bool plain = parts && mayUsePlainHttp(*parts);
    if (!parts || (parts->scheme != "https" && !plain)) {
        throw Error("Vesk downloads its tools only over https, and " + address +
                    " is no https address.");
    }
    // Refuses "folder/" (no file name) and a bare "tool" (no folder), since the steps below need
    // both parts.
    if (keepAt.filename().empty() || !keepAt.has_parent_path()) {
        throw Error("A download needs a file to be kept in.");
    }
    Files::makeFolders(keepAt.parent_path(), 0700);
    // Before the Temporary exists, since its own name carries the same prefix and would be removed
    // too.
    removeLeftovers(keepAt);
    Temporary temporary(keepAt);

    HttpRequest request;
    request.url = address;
    request.timeout = wholeTimeout;
    request.maxResponseBytes = maxBytes_;
    request.httpsOnly = !plain;
    request.redirectsHttpsOnly = true;
    double shown = 0;
    bool sized = false;
    HttpProgress onProgress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        if (total && *total > 0 && progress) {
            sized = true;
            double fraction = static_cast<double>(received) / static_cast<double>(*total);
            fraction = fraction > 1 ? 1 : fraction;
            // Reports only rises: at 50 of 200 received it passes on 0.25, and a repeated or lower
            // count is dropped.
            if (fraction > shown) {
                shown = fraction;
                progress(fraction);
            }
        }
        return true;
    };
    HttpResponse response = httpDownload(request, temporary.fd(), onProgress, stallTimeout);

    const std::string failed = "The download of " + address + " failed: ";
    if (response.tooLarge) {
        throw Error(failed + "it is larger than " + size(maxBytes_) + ".");
    }
    if (response.timedOut) {
        throw Error(failed + "it took too long.");
    }
    if (!response.answered()) {
        throw Error(failed + response.error + ".");
    }
    if (response.status < 200 || response.status > 299) {
        throw Error(failed + "the server answered with status " +
                    std::to_string(response.status) + ".");
    }
    temporary.keepAs(keepAt);
    // Sent after the file is in place if the last report fell short of 1. The sized flag is set
    // only when progress holds a function, so the call is valid.
    if (sized && shown < 1) {
        progress(1.0);
    }
    return keepAt;
}

} // namespace vesk

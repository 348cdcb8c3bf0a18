// Texts the model puts together from its logs and its state.
#include "app/model/AppModel.h"

#include "core/foundation/Text.h"
#include "core/supervision/SupportReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vesk {

namespace {

constexpr const char* noLogYet = "No log yet.";

} // namespace

// Gives at most the last bytes of the file, where a negative count reads as 0. A file that cannot
// be opened or measured gives a plain sentence instead of an error, so callers can show the result
// as it is.
std::string AppModel::tail(const std::filesystem::path& file, std::int64_t bytes) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return noLogYet;
    }
    // The end as it is now: whatever the app or the daemon appends meanwhile is not read.
    const off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0) {
        ::close(fd);
        return noLogYet;
    }
    const off_t wanted = static_cast<off_t>(std::max<std::int64_t>(bytes, 0));
    // With 60000 wanted, a file of 100000 bytes is read from offset 40000 and one of 5000 from 0.
    const off_t start = length > wanted ? length - wanted : 0;
    std::string read(static_cast<std::size_t>(length - start), '\0');
    std::size_t got = 0;
    while (got < read.size()) {
        ssize_t n = ::pread(fd, read.data() + got, read.size() - got,
                            start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 means the file became shorter after it was measured. What came so far is
        // kept, and the resize below drops the unfilled rest.
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    read.resize(got);
    return Text::decodeUtf8(std::move(read));
}

std::string AppModel::words(const StepState& state) {
    return reportWords(state);
}

std::string AppModel::supportAddress() const {
    std::optional<std::string> own = env_.bundle ? env_.bundle->supportEmail() : std::nullopt;
    // A bundle address without an @ counts as none.
    if (own && own->find('@') != std::string::npos) {
        return *own;
    }
    return SupportReport::defaultAddress();
}

} // namespace vesk

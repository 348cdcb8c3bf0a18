/*
 * Looks up the running user's account entry and cuts the full name out of its comment field.
 */
#include "app/platform/AccountName.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vesk::AccountName {

std::string fromComment(std::string_view comment) {
    // Without a comma, find gives npos and the whole text is kept.
    return std::string(comment.substr(0, comment.find(',')));
}

std::string fullName() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small, so it doubles, 4096 to 8192 and on, until it
        // holds at least 1 MiB; after that the error gives an empty name.
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_gecos == nullptr) {
            return {};
        }
        return fromComment(found->pw_gecos);
    }
}

} // namespace vesk::AccountName

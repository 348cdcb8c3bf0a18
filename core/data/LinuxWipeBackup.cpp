// The backup saved into the person's Documents folder before a wipe.

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/data/Removal.h"
#include "core/foundation/Error.h"
#include "core/foundation/Files.h"
#include "core/foundation/Shell.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

namespace vesk {
namespace fs = std::filesystem;

namespace {

// The local date and minute, "yyyy-MM-dd HHmm", as the person reads dates on this Mac.
std::string localMinute(double now) {
    const std::time_t seconds = static_cast<std::time_t>(std::floor(now));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H%M", &local);
    return text;
}

} // namespace

std::pair<std::optional<fs::path>, std::string>
LinuxWipe::saveBackup(const MakeBackup& backup, const path& documents, double now) {
    std::pair<std::optional<path>, std::string> made;
    try {
        made = backup(backupLevel);
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
    if (!made.first) {
        return {std::nullopt, made.second};
    }
    return copyToDocuments(*made.first, documents, now);
}

std::pair<std::optional<fs::path>, std::string>
LinuxWipe::copyToDocuments(const path& backup, const path& documents, double now) {
    auto failure = [&](const std::string& why) -> std::pair<std::optional<path>, std::string> {
        return {std::nullopt, "the backup was made at " + backup.string() +
                                  ", and could not be copied to Documents: " + why};
    };
    const path folder = documents / ("Vesk backup " + localMinute(now));
    try {
        Files::makeFolders(folder, 0700);
    } catch (const Error& error) {
        return failure(error.what());
    }
    const std::string name = Removal::standardised(backup).filename().string();
    const path target = folder / name;

    // The copy is made under a hidden name and renamed into place whole, so that a copy cut short
    // never lies in Documents under the backup's name, and an earlier copy of that name stays
    // until the new one is complete.
    const path partial = folder / ("." + name + ".copying");
    Removal::removeAll(partial);
    std::error_code error;
    fs::copy(backup, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        Removal::removeAll(partial);
        return failure(error.message());
    }
    // Owner-only. A folder keeps its search right, or not even its owner could open it.
    if (fs::is_directory(fs::symlink_status(partial, error))) {
        KeptData::lockDown(partial);
    } else {
        ::fchmodat(AT_FDCWD, partial.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
    }
    // Whatever had the name goes (a link as a link); a failure shows in the rename.
    Removal::removeAll(target);
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        const std::error_code renameError(errno, std::generic_category());
        Removal::removeAll(partial);
        return failure(renameError.message());
    }
    try {
        Files::writeAtomically(folder / "What this is.txt", backupNote(hostdPath(), target), 0644);
    } catch (const Error& error) {
        return failure(error.what());
    }
    return {folder, ""};
}

std::string LinuxWipe::backupNote(const std::string& hostd, const path& target) {
    return "A copy of Vesk's database, saved by Vesk for Mac before Vesk's Linux was wiped.\n"
           "It holds Vesk's memory, chats and settings. Keep it private: it is all of your Vesk's "
           "data.\n"
           "Vesk's keys and its own code are not in it. A Connected Vesk is brought back with its "
           "recovery words.\n"
           "\n"
           "To put it back into a new Vesk on this Mac, once Vesk runs again, in Terminal:\n" +
           Shell::quote(hostd) + " restore " + Shell::quote(target.string()) + "\n";
}

std::string LinuxWipe::hostdPath() {
    std::error_code error;
    const path self = fs::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return "vesk-hostd";
    }
    return (self.parent_path() / "vesk-hostd").string();
}

} // namespace vesk

/*
 * Judges which commands and which removals belong to wiping Vesk's Linux machine, and measures
 * what the machine takes on the disk. For a command, the environment is checked first, then the
 * program, then its arguments by the rules of that program; whatever is not recognised is turned
 * down. Removal is limited to two fixed lists of paths, and the measuring uses the first of them,
 * so the size shown is that of the machine's own entries. Nothing here runs a command or deletes
 * anything; callers must ask before they act.
 */
#include "core/data/LinuxWipe.h"

#include "core/data/Removal.h"
#include "core/foundation/Text.h"
#include "core/stack/LinuxTerminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace vesk {
namespace fs = std::filesystem;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return Text::startsWith(text, prefix);
}

// A single-dash argument is a cluster of one-letter flags ("-fp x" is "-f -p x"), and a letter may
// carry its value glued on ("-pother"): whether the letter appears among the flags before any "=".
bool clusterHolds(std::string_view argument, char letter) {
    if (argument.size() < 2 || argument[0] != '-' || argument[1] == '-') {
        return false;
    }
    // Without an "=" the length wraps to a huge number and substr takes all the rest. With one it
    // stops before it: "-fp=x" gives "fp", while "-f=p" gives only "f", so the p in the value does
    // not count.
    const std::string_view flags = argument.substr(1, argument.find('=') - 1);
    return flags.find(letter) != std::string_view::npos;
}

bool colimaArgumentsMayRun(const std::vector<std::string>& arguments) {
    static const std::vector<std::string> subcommands{"start",  "stop", "delete",
                                                      "status", "list", "ssh"};
    if (arguments.empty() ||
        std::find(subcommands.begin(), subcommands.end(), arguments[0]) == subcommands.end()) {
        return false;
    }
    const bool ssh = arguments[0] == "ssh";
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // The profile must be given ahead of any "--": after it colima reads no flags, so a profile
    // written there would leave the command on colima's default machine.
    const auto end = std::find(rest.begin(), rest.end(), "--");
    // The search stops at "--", and the check against rest.end() comes before the value is read,
    // so a "--profile" in last place is refused without reading past the end.
    const auto profile = std::find(rest.begin(), end, "--profile");
    if (profile == end || profile + 1 == rest.end() || *(profile + 1) != Paths::profile) {
        return false;
    }
    // Only this one pair is taken out, so a second "--profile", even with the same value, is still
    // there for the loop below to refuse.
    rest.erase(profile, profile + 2);
    if (ssh) {
        // What follows "--" runs inside the machine.
        rest.erase(std::find(rest.begin(), rest.end(), "--"), rest.end());
    }
    // Whatever remains must be a flag, so a flag's value has to be joined to it: "--cpu=4" passes,
    // while "--cpu" "4" fails at the bare "4", which could as well be a profile's name.
    for (const auto& argument : rest) {
        if (!startsWith(argument, "-")) {
            return false;
        }
        // Outside ssh, whatever follows "--" is a positional argument, which colima takes as the
        // name of the profile to act on.
        if (argument == "--") {
            return false;
        }
        if (startsWith(argument, "--profile") || clusterHolds(argument, 'p')) {
            return false;
        }
    }
    return true;
}

bool dockerArgumentsMayRun(const std::vector<std::string>& arguments) {
    // The subcommand must come first, which rules out all of Docker's global options in front of
    // it, short spellings included.
    if (arguments.empty() || startsWith(arguments[0], "-")) {
        return false;
    }
    // These options would lead to another Docker than the DOCKER_HOST that mayRun has checked.
    // They are refused in any place, even inside a command meant for a container.
    for (const auto& argument : arguments) {
        if (argument == "--host" || argument == "--context" || startsWith(argument, "--host=") ||
            startsWith(argument, "--context=")) {
            return false;
        }
    }
    if (arguments[0] != "compose") {
        return true;
    }
    // The name must be given as two separate arguments; "--project-name=" with the right value is
    // not found here and is refused.
    const auto first = std::find(arguments.begin(), arguments.end(), "--project-name");
    if (first == arguments.end() || first + 1 == arguments.end() ||
        *(first + 1) != Paths::composeProject) {
        return false;
    }
    // Compose takes the last project name it is given, so any second one, in any spelling,
    // would move the command to another project.
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // The accepted pair is skipped by its position, not its value, so repeating it is refused
        // too. The cluster test also catches a p among a subcommand's own short flags, which must
        // then be written in their long form.
        if (it == first || it == first + 1) {
            continue;
        }
        if (*it == "--project-name" || startsWith(*it, "--project-name=") ||
            clusterHolds(*it, 'p')) {
            return false;
        }
    }
    return true;
}

bool somethingAt(const fs::path& entry) {
    std::error_code ignored;
    return Removal::at(entry, ignored) == Removal::Presence::present;
}

// The bytes an entry itself takes on the disk, 0 when it cannot be read.
std::int64_t ownBlocks(const fs::path& entry) {
    // lstat looks at a link itself and not at its target. st_blocks counts units of 512 bytes, so
    // 8 blocks are 4096 bytes, and a sparse disk image counts only for what is really stored.
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

} // namespace

CommandResult LinuxWipe::refusal() {
    return {refusedStatus, "", refusedText, false};
}

bool LinuxWipe::mayRun(const Command& command) const {
    const auto& environment = command.environment;
    auto holds = [&](const std::string& name, const std::string& value) {
        const auto found = environment.find(name);
        return found != environment.end() && found->second == value;
    };
    // A variable that is missing fails just like one with another value, since the program would
    // then fall back on its own default.
    if (!holds("HOME", paths.home().string()) ||
        !holds("DOCKER_HOST", "unix://" + paths.dockerSocket().string()) ||
        !holds("DOCKER_CONFIG", paths.dockerConfig().string())) {
        return false;
    }
    for (const auto& name : LinuxTerminal::redirecting()) {
        if (environment.count(name) != 0) {
            return false;
        }
    }
    // Compose takes its project, files, profiles and folders from COMPOSE_* settings too, ahead of
    // a file's own name: only this system's own project may be named there, and nothing else.
    for (const auto& [name, value] : environment) {
        if (startsWith(name, "COMPOSE_") &&
            !(name == "COMPOSE_PROJECT_NAME" && value == Paths::composeProject)) {
            return false;
        }
    }
    // The full path must match, so a bare "docker" that would be looked up in PATH is refused.
    const std::string program = command.executable.string();
    if (program == paths.tool("colima").string()) {
        return colimaArgumentsMayRun(command.arguments);
    }
    if (program == paths.tool("docker").string()) {
        return dockerArgumentsMayRun(command.arguments);
    }
    return false;
}

bool LinuxWipe::mayRemove(const path& candidate) const {
    // Both sides are standardised, so another spelling of a listed path still matches. The whole
    // path must be equal: a folder above a listed entry, or a file inside one, is refused.
    const path wanted = Removal::standardised(candidate);
    for (const auto& list : {colimaFolders(), appFiles()}) {
        for (const auto& entry : list) {
            if (Removal::standardised(entry) == wanted) {
                return true;
            }
        }
    }
    return false;
}

// No entry lies inside another, so bytesOnDisk can add them up without counting anything twice.
std::vector<LinuxWipe::path> LinuxWipe::colimaFolders() const {
    const path colima = paths.colimaHome();
    const std::string instance = std::string("colima-") + Paths::profile;
    return {colima / Paths::profile, colima / "_lima" / instance,
            colima / "_lima" / "_disks" / instance, colima / "_store" / (instance + ".json")};
}

std::vector<LinuxWipe::path> LinuxWipe::appFiles() const {
    return {paths.stackOwn(), paths.stackOwnGood(), paths.appliedFile(), paths.heldFile()};
}

// Names starting with "_" hold colima's shared data, such as "_lima", and are not profiles. A
// missing colima folder gives an empty list, and an error on the way ends the list with what was
// found so far.
std::vector<std::string> LinuxWipe::otherProfiles() const {
    std::vector<std::string> profiles;
    std::error_code error;
    for (fs::directory_iterator it(paths.colimaHome(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (startsWith(name, "_") || startsWith(name, ".") || name == Paths::profile) {
            continue;
        }
        std::error_code notFolder;
        if (it->is_directory(notFolder)) {
            profiles.push_back(name);
        }
    }
    std::sort(profiles.begin(), profiles.end());
    return profiles;
}

bool LinuxWipe::anythingLeft() const {
    const auto folders = colimaFolders();
    return std::any_of(folders.begin(), folders.end(),
                       [](const path& entry) { return somethingAt(entry); });
}

std::int64_t LinuxWipe::bytesOnDisk() const {
    std::int64_t total = 0;
    for (const auto& entry : colimaFolders()) {
        total += allocated(entry);
    }
    return total;
}

// A link is measured as a link and never followed, here or in the walk below. What cannot be
// entered is skipped and an error ends the walk, so the result can be less than the true size. For
// a folder the sum covers what is in it, without the folder's own blocks.
std::int64_t LinuxWipe::allocated(const path& entry) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(entry, error))) {
        return ownBlocks(entry);
    }
    fs::recursive_directory_iterator it(entry, fs::directory_options::skip_permission_denied,
                                        error);
    if (error) {
        return ownBlocks(entry);
    }
    std::int64_t total = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        total += ownBlocks(it->path());
    }
    return total;
}

// Units are decimal: 12400000000 gives "12 GB", 2340000000 gives "2.3 GB" and 45600000 gives "46
// MB". The smallest answer is "1 MB", even for 0 bytes.
std::string LinuxWipe::size(std::int64_t bytes) {
    const double gigabytes = static_cast<double>(bytes) / 1e9;
    char text[64];
    if (gigabytes >= 10) {
        std::snprintf(text, sizeof text, "%lld GB",
                      static_cast<long long>(std::llround(gigabytes)));
    } else if (gigabytes >= 0.1) {
        std::snprintf(text, sizeof text, "%.1f GB", gigabytes);
    } else {
        const long long megabytes = std::max(1LL, std::llround(static_cast<double>(bytes) / 1e6));
        std::snprintf(text, sizeof text, "%lld MB", megabytes);
    }
    return text;
}

std::string LinuxWipe::tilde(const path& entry) const {
    const std::string full = Removal::standardised(entry).string();
    const std::string home = Removal::standardised(paths.home()).string();
    // The slash keeps a neighbour with a longer name apart: with the home /Users/a, /Users/ab/x
    // stays whole while /Users/a/x becomes ~/x. The home folder itself is also left whole.
    if (startsWith(full, home + "/")) {
        return "~" + full.substr(home.size());
    }
    return full;
}

// Keeps the order of the output and does not look at the exit status, so the caller has to tell a
// failed command from an empty list.
std::vector<std::string> LinuxWipe::names(const CommandResult& result) {
    std::vector<std::string> found;
    for (const auto& line : Text::lines(result.output)) {
        std::string name = Text::trim(line);
        if (!name.empty()) {
            found.push_back(std::move(name));
        }
    }
    return found;
}

} // namespace vesk

// The plan of a wipe, its report and the texts of its confirmation screen.

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Text.h"

#include <algorithm>

namespace vesk {

namespace {

using Text::joined;

} // namespace

// These strings are more than labels: fromRawValue() compares against them, std::hash<Part> hashes
// them and run() writes them into its closing log line. Each must stay distinct, since a lookup
// gives the first match.
std::string_view LinuxWipe::Part::rawValue() const {
    switch (value_) {
    case hold:
        return "hold";
    case keepData:
        return "keepData";
    case containers:
        return "containers";
    case machine:
        return "machine";
    case folders:
        return "folders";
    case appFiles:
        return "appFiles";
    }
    // Reached only by a value outside the six cases. The switch has no default, so a new case
    // needs its own name here or it would come out as empty text.
    return "";
}

std::string_view LinuxWipe::Part::title() const {
    switch (value_) {
    case hold:
        return "Stop Vesk from starting again";
    case keepData:
        return "Save and check a copy of your Vesk's data";
    case containers:
        return "Vesk's containers, images, volumes and networks";
    case machine:
        return "Vesk's Linux machine and its disks";
    case folders:
        return "Colima's and Lima's folders for it";
    case appFiles:
        return "What this app read from that Vesk";
    }
    return "";
}

// Searches allCases() by rawValue(), so a part absent from that list is never found. The match is
// exact and case-sensitive: "keepData" gives a part, "keepdata" and empty text give none.
std::optional<LinuxWipe::Part> LinuxWipe::Part::fromRawValue(std::string_view raw) {
    for (Part part : allCases()) {
        if (part.rawValue() == raw) {
            return part;
        }
    }
    return std::nullopt;
}

// Built once on first use and alive until the program ends, so the reference stays valid. The
// order is the order in which run() goes through the parts.
const std::vector<LinuxWipe::Part>& LinuxWipe::Part::allCases() {
    static const std::vector<Part> all{hold, keepData, containers, machine, folders, appFiles};
    return all;
}

std::vector<LinuxWipe::Part> LinuxWipe::Part::parts(bool keepData) {
    std::vector<Part> parts = allCases();
    if (!keepData) {
        // Erasing at end() would be undefined behaviour, so this relies on allCases() holding
        // keepData. What remains is five parts in unchanged order.
        parts.erase(std::find(parts.begin(), parts.end(), Part::keepData));
    }
    return parts;
}

// A removed outcome's text is shown as it stands, so it must be a whole sentence; a failed one is
// put after a prefix, so its text is only the reason. The other two kinds carry no text.
std::string LinuxWipe::Outcome::words() const {
    switch (kind) {
    case Kind::removed:
        return text;
    case Kind::failed:
        return "Could not remove: " + text;
    case Kind::alreadyGone:
        return "Already gone.";
    case Kind::goneWithDisk:
        return "The Linux machine was not running: they go with its disk.";
    }
    return text;
}

// alreadyGone and goneWithDisk count as success, and so does a report without lines.
bool LinuxWipe::Report::ok() const {
    return std::none_of(lines.begin(), lines.end(),
                        [](const Line& line) { return line.outcome.failed(); });
}

// The failed keep line is proof enough, because run() returns on it before it touches containers,
// machine or folders.
bool LinuxWipe::Report::nothingRemoved() const {
    return std::any_of(lines.begin(), lines.end(), [](const Line& line) {
        return line.part == Part::keepData && line.outcome.failed();
    });
}

// The order of the tests matters. A failed keep also makes ok() false, so it is asked first;
// keptData is set from the request before the wipe begins, so it says something about the result
// only once ok() holds.
std::string LinuxWipe::Report::headline() const {
    if (nothingRemoved()) {
        return "Nothing was removed";
    }
    if (!ok()) {
        return "Vesk's Linux is not wiped completely";
    }
    if (keptData) {
        return "Vesk's Linux is removed, and your data is kept";
    }
    return "Vesk's Linux and its data are wiped";
}

std::string LinuxWipe::Report::summary() const {
    if (nothingRemoved()) {
        // Vesk was started again only when the failed keep's line says so: the start runs only
        // for a Vesk that was meant to run, and may itself fail.
        const bool started = std::any_of(lines.begin(), lines.end(), [](const Line& line) {
            // run() puts the ending last in the failed text, so a suffix test tells the two apart:
            // a text closing with keptNothing does not match.
            return line.part == Part::keepData && line.outcome.failed() &&
                   Text::endsWith(line.outcome.text, keptNothingStarted);
        });
        return started ? "Your data could not be saved and checked, so nothing was removed and "
                         "Vesk was started again."
                       : "Your data could not be saved and checked, so nothing was removed.";
    }
    if (!ok()) {
        return "Something of it is still there. Press Wipe again; if it still cannot, restart the "
               "Mac "
               "and press Wipe again.";
    }
    if (keptData) {
        return "Nothing of Vesk's Linux is left on this Mac, and a checked copy of your Vesk's "
               "data is.";
    }
    return "Nothing of Vesk's Linux is left on this Mac.";
}

// " wipe " is trimmed and matches; "wipe it" and empty text do not.
bool LinuxWipe::confirmed(std::string_view typed) {
    // Only ASCII letters change case, so no other letter can pass for one of the word's.
    return Text::lowerAscii(Text::trim(typed)) == Text::lowerAscii(word);
}

std::vector<std::string> LinuxWipe::goes(std::optional<std::int64_t> bytes, bool keepData) const {
    // A given 0 counts as known and is not measured again.
    const std::int64_t measured = bytes ? *bytes : bytesOnDisk();
    // With nothing on the disk the bracket is dropped, because size() would word 0 as "1 MB".
    const std::string sizePart =
        measured > 0 ? " (" + size(measured) + " on this Mac's disk)" : std::string();
    std::vector<std::string> folders;
    for (const auto& folder : colimaFolders()) {
        folders.push_back(tilde(folder));
    }
    return {
        keepData
            ? "Vesk's containers, images, volumes and networks inside its Linux, once a copy of "
              "your data is saved and checked."
            : "Vesk's containers, images, volumes and networks inside its Linux, with all of "
              "Vesk's "
              "data in them.",
        std::string("Vesk's Linux machine and its disks: Colima's machine \"") + Paths::profile +
            "\"" + sizePart + ".",
        "Colima's and Lima's folders for that machine: " + joined(folders, ", ") + ".",
        "What this app read from that Vesk's own stack file.",
    };
}

// Five lines are fixed. The two about kept copies exclude each other, so at most one is added.
std::vector<std::string> LinuxWipe::stays(bool keepData) const {
    const KeptData kept(paths);
    std::vector<std::string> lines;
    if (keepData) {
        lines.push_back("A checked copy of your Vesk's data, in " + tilde(kept.root()) +
                        "/ (it holds Vesk's keys).");
    }
    lines.push_back(
        "Vesk for Mac, its menu-bar item, its login items and Vesk starting with the Mac.");
    lines.push_back(
        "Vesk's own tools (Colima, Lima, Docker's command-line tool, Docker Compose) and this "
        "app's settings.");
    lines.push_back("The backups this app made, in " + tilde(paths.backups()) +
                    ", and any backup saved to Documents.");
    const auto others = otherProfiles();
    lines.push_back(others.empty()
                        ? "Docker Desktop, Homebrew, ~/.docker and any other Colima machine."
                        : "Docker Desktop, Homebrew, ~/.docker, and your other Colima machines: " +
                              joined(others, ", ") + ".");
    // When keepData is set, the first line already names this folder, so copies() is not even
    // asked.
    if (!keepData && !kept.copies().empty()) {
        lines.push_back("Copies of Vesk's data kept earlier, in " + tilde(kept.root()) + "/.");
    }
    lines.push_back("Vesk's registration on Quayside: a wipe on this Mac never deletes it.");
    return lines;
}

} // namespace vesk

// Saving a kept copy: the stack is stopped, the database dumped and proved by a test restore, the
// volumes archived and checked inside Linux, and everything copied to the Mac and checked again
// against the digests taken inside Linux before the manifest, written last, makes it a copy.

#include "core/data/GuardedRunner.h"
#include "core/data/KeptData.h"
#include "core/data/Leftover.h"
#include "core/data/LinuxWipe.h"
#include "core/data/Removal.h"
#include "core/foundation/Files.h"
#include "core/foundation/Text.h"
#include "core/host/MacChip.h"
#include "core/host/Machine.h"
#include "core/releases/StackUpdater.h"
#include "core/stack/Stack.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <sys/stat.h>

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr const char* prefix = "Keep my data: ";

constexpr const char* noImage = "this Mac has no release of Vesk's images named (release.env), so "
                                "there is nothing to save the copy with";
constexpr const char* machineDidNotStart =
    "Vesk's Linux machine did not start, so its data could not be read";
constexpr const char* dockerSilent = "Docker in Vesk's Linux did not answer";
constexpr const char* notStopped =
    "Vesk could not be stopped, so its data could not be copied unchanged: ";
constexpr const char* noFolder = "the folder for the copy could not be made: ";
constexpr const char* unreadable = "Vesk's database could not be read: ";
constexpr const char* dumpFailed = "pg_dump failed: ";
constexpr const char* checkFailed = "the saved database did not restore into a test database: ";
constexpr const char* noDigestInside =
    "the saved database's checksum could not be taken inside Linux: ";
constexpr const char* dumpNotCopied = "the database could not be copied to this Mac: ";
constexpr const char* dumpUnreadable = "the saved database could not be read on this Mac";
constexpr const char* dumpDiffers = "the database copy on this Mac is not the one saved in Linux";
constexpr const char* notListed = "Vesk's volumes could not be listed: ";
constexpr const char* noHelper = "the container that copies the data could not be made";
constexpr const char* volumesNotSaved = "the volumes could not be saved: ";
constexpr const char* missingChecksum = "the saved volumes did not all report a checksum";
constexpr const char* volumesNotCopied = "the volumes could not be copied to this Mac: ";
constexpr const char* listNotWritten = "the copy's list could not be written: ";
constexpr const char* notInPlace = "the finished copy could not take its name: ";

constexpr const char* startingLinux = "Starting Vesk's Linux to save your data";
constexpr const char* stopping = "Stopping Vesk so nothing changes while it is copied";
constexpr const char* savingDatabase = "Saving Vesk's memory database";
constexpr const char* checkingDatabase =
    "Checking the saved database by restoring it into a test database";
constexpr const char* savingVolumes = "Saving the workspace, code, identity and keys";
constexpr const char* checkingCopy = "Checking the copy on this Mac";

// A failed try is followed by a pause even when it was the last one, so a Docker that stays silent
// costs 30 pauses of 2, 60 in the clock's unit, on top of the tries themselves.
constexpr int dockerTries = 30;
constexpr double dockerPause = 2;
// Given to the steps whose length grows with the amount of data: copying the dump, running the
// helper container and copying its archives.
constexpr double longStep = 7200;
constexpr double helperRemoval = 60;
constexpr double helperRemovalAfter = 120;

std::string folderProblem(const fs::path& folder, int error) {
    return "Could not make the folder " + folder.string() + ": " + std::strerror(error);
}

// Gives 0 both for a file whose size cannot be read and for one too large for the signed type. The
// manifest only records this number; whether a file is the right one is settled by its digest
// before this is called.
std::int64_t sizeOf(const fs::path& file) {
    std::error_code error;
    const auto bytes = fs::file_size(file, error);
    if (error || bytes > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
        return 0;
    }
    return static_cast<std::int64_t>(bytes);
}

// An empty text is not a number here, and only ASCII digits pass, whatever the locale.
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// The digit check comes first because from_chars alone would take "-5" and would stop happily at
// the "a" of "12a". A text of digits can still be too large: 9223372036854775808 passes isDigits,
// is out of range for from_chars, and gives none.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    if (!isDigits(text) ||
        std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The first field of sha256sum's first line, when it is a digest.
std::optional<std::string> digestIn(const std::string& output) {
    const auto lines = Text::lines(output);
    if (lines.empty()) {
        return std::nullopt;
    }
    const auto fields = Text::split(lines.front(), ' ');
    // A SHA-256 digest is 256 bits, so 64 hexadecimal characters; the first word of an error
    // message does not pass. Capital letters are refused too, because digests are later compared
    // as plain text.
    if (fields.empty() || fields.front().size() != 64 ||
        !std::all_of(fields.front().begin(), fields.front().end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
        return std::nullopt;
    }
    return fields.front();
}

// What the helper container reported for its archives.
struct Report {
    std::vector<std::string> checked;
    std::map<std::string, std::string> digests;
    std::map<std::string, std::int64_t> sizes;
};

// Picks the helper's own lines out of text that may hold anything else, and skips what does not
// fit. "SIZE code 2048" becomes sizes["code"] = 2048, and "FSCK-OK code" adds "code" to checked. A
// name reported twice keeps its last digest and size.
Report readReport(const std::string& text) {
    Report report;
    for (const auto& line : Text::lines(text)) {
        const auto fields = Text::split(line, ' ');
        if (fields.size() == 2 && fields[0] == "FSCK-OK") {
            report.checked.push_back(fields[1]);
        } else if (fields.size() == 3 && fields[0] == "SUM" && Text::endsWith(fields[2], ".tar")) {
            // The key loses its last four characters, ".tar", so "code.tar" is filed under "code",
            // the short name that save looks up.
            report.digests[fields[2].substr(0, fields[2].size() - 4)] = fields[1];
        } else if (fields.size() == 3 && fields[0] == "SIZE") {
            if (const auto bytes = wholeNumber(fields[2])) {
                report.sizes[fields[1]] = *bytes;
            }
        }
    }
    return report;
}

// The sum is made in 128 bits and only then cut to the largest 64-bit value, so adding cannot
// overflow: two sizes of 2^62 make 2^63, which is returned as 2^63 - 1. No lower limit is needed,
// since wholeNumber lets no negative size in.
std::int64_t saturatingSum(const std::map<std::string, std::int64_t>& sizes) {
    __int128 total = 0;
    for (const auto& [name, bytes] : sizes) {
        total += bytes;
    }
    const __int128 most = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::min(total, most));
}

// An empty text is what marks the first word, so the words are expected not to be empty: "code"
// and "keys" with ", " between give "code, keys".
std::string joined(const std::vector<std::string>& words, const std::string& between) {
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "" : between) + word;
    }
    return text;
}

} // namespace

// More than keepFree must remain after the copy: a total of exactly free - keepFree is refused.
// With less than keepFree free the right side is negative, and even a total of 0 does not fit. The
// 128-bit type keeps the subtraction from overflowing.
bool KeptData::roomFor(std::int64_t total, std::int64_t free) {
    return static_cast<__int128>(total) < static_cast<__int128>(free) - keepFree;
}

// Gives the finished copy's path and an empty text, or no path and the reason. There are three
// ways to give up, and a new step must use the one that fits its place: refuse while this save has
// no folder, fail once it has one, and failWithoutHelper while the helper container exists. None
// of them, nor success, starts the whole stack again; that is left to the caller.
std::pair<std::optional<KeptData::path>, std::string>
KeptData::save(ProcessRunner& runner, const Log& log, const Log& progress,
               const std::optional<std::string>& release, double now,
               const FlowSettings& settings) const {
    using Outcome = std::pair<std::optional<path>, std::string>;
    Clock& clock = settings.clock ? *settings.clock : SystemClock::shared();
    const GuardedRunner steps(paths, runner, log, prefix, settings.alsoRefuses);
    const Stack stack(paths);
    // The progress function may be empty, and calling an empty one would throw.
    auto say = [&](const std::string& words) {
        if (progress) {
            progress(words);
        }
    };
    auto refuse = [](std::string reason) { return Outcome{std::nullopt, std::move(reason)}; };

    // Asked before the machine or the stack is touched, so a Mac with no image named keeps running
    // as it was.
    const auto image = releaseImage("VESK_BASE_IMAGE");
    if (!image) {
        return refuse(noImage);
    }

    say(startingLinux);
    const Machine machine(paths, thisMac());
    // The start command runs only when the status does not say running; a machine that is already
    // up goes straight on to the wait for Docker.
    if (!Machine::parseStatus(steps.run(machine.status())).running &&
        !steps.exec("Starting the Linux machine", machine.start()).ok()) {
        return refuse(machineDidNotStart);
    }
    // A machine that runs does not yet mean a Docker that answers, so it is asked again until it
    // does or the tries are used up.
    bool docker = false;
    for (int attempt = 0; attempt < dockerTries && !docker; ++attempt) {
        docker = steps.run(stack.dockerReachable()).ok();
        if (!docker) {
            clock.sleep(dockerPause);
        }
    }
    if (!docker) {
        return refuse(dockerSilent);
    }

    // Archives taken while a service still writes to its volumes would not be a copy of anything;
    // so a stop that did not take stops the save here, leaving the stack as the stop left it.
    say(stopping);
    const CommandResult stopped = steps.exec("Stopping Vesk", stack.stop());
    if (!stopped.ok()) {
        return refuse(notStopped + GuardedRunner::tail(stopped));
    }
    // pg_dump needs a running server, so the database comes back up after the full stop, without
    // the services that would write to the other volumes. A value here is the reason it failed.
    if (const auto why = steps.startDatabaseAlone(clock)) {
        return refuse(*why);
    }

    // The copy is made under a dot name, which no listing shows, and takes its stamp only once
    // its list is written: a save killed on the way leaves no folder that looks like a copy, and
    // the next save clears what it left. A copy of the same stamp is another save's, so it is
    // neither written into nor removed.
    const std::string stamp = StackUpdater::stamp(now);
    const path done = root() / stamp;
    const path folder = root() / ("." + stamp);
    try {
        Files::makeFolders(root(), 0700);
    } catch (const Error& error) {
        return refuse(noFolder + std::string(error.what()));
    }
    // Sets the mode whether the folder was just made or was there before with wider rights.
    if (::chmod(root().c_str(), 0700) != 0) {
        return refuse(noFolder + folderProblem(root(), errno));
    }
    // Must come before this save makes its own folder, whose dot name has the very form that is
    // cleared.
    clearUnfinishedSaves();
    std::error_code looked;
    // Tested against absent and not for present, so an answer that leaves doubt also counts as
    // taken.
    if (Removal::at(done, looked) != Removal::Presence::absent) {
        return refuse("a kept copy of the same second (" + stamp +
                      ") is already on this Mac, and it is left as it is");
    }
    // A plain mkdir fails if the folder exists. Success therefore shows that the folder is this
    // save's own, which is what allows fail to remove it with everything in it.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return refuse(noFolder + folderProblem(folder, errno));
    }
    // A umask can only have narrowed the mode; this brings back the owner's own rights.
    if (::chmod(folder.c_str(), 0700) != 0) {
        Removal::removeAll(folder);
        return refuse(noFolder + folderProblem(folder, errno));
    }
    auto fail = [&](std::string reason) {
        Removal::removeAll(folder);
        return Outcome{std::nullopt, std::move(reason)};
    };

    say(savingDatabase);
    // Counted before the dump, while the database runs alone, to have a number that the test
    // restore must reach.
    const CommandResult counted =
        steps.exec("Counting the database's tables", postgres(tableCount, "vesk"));
    // A command that ends well but prints no number is treated like one that failed, since there
    // would be nothing to compare.
    const auto tables = counted.ok() ? lastNumber(counted.output) : std::nullopt;
    if (!tables) {
        return fail(unreadable + GuardedRunner::tail(counted));
    }
    const CommandResult dumped = steps.exec("Saving the database", dump());
    if (!dumped.ok()) {
        return fail(dumpFailed + GuardedRunner::tail(dumped));
    }
    say(checkingDatabase);
    const CommandResult checked =
        steps.exec("Restoring the saved database into a test database", checkDump());
    const auto restored = checked.ok() ? lastNumber(checked.output) : std::nullopt;
    if (!restored) {
        return fail(checkFailed + GuardedRunner::tail(checked));
    }
    // A restore can end without an error and still lack tables: with 42 counted and 41 restored
    // the save stops here.
    if (*restored != *tables) {
        return fail("the saved database restored " + std::to_string(*restored) + " tables of " +
                    std::to_string(*tables));
    }
    // The digest of the dump that was just proved, taken where it lies, so that the copy on the
    // Mac can be shown to be that dump and not a part of it.
    const CommandResult summed =
        steps.exec("Taking the saved database's checksum inside Linux", dumpDigest());
    const auto insideDigest = summed.ok() ? digestIn(summed.output) : std::nullopt;
    if (!insideDigest) {
        return fail(noDigestInside + GuardedRunner::tail(summed));
    }
    const path dumpFile = folder / "database.dump";
    const CommandResult copied = steps.exec(
        "Copying the database to this Mac",
        stack.compose({"cp", std::string("postgres:") + dumpInside, dumpFile.string()},
                      std::nullopt, longStep));
    // Run before the copy's result is looked at, so it happens whether the copy worked or not. Its
    // own result is not checked, because the copy on the Mac does not depend on it.
    steps.exec("Removing the database copy inside Linux", removeDump());
    std::error_code missing;
    // Success reported by the copy command is not enough; the file must also be there.
    if (!copied.ok() || !fs::exists(dumpFile, missing)) {
        return fail(dumpNotCopied + GuardedRunner::tail(copied));
    }
    std::string dumpDigestOnMac;
    try {
        dumpDigestOnMac = hash(dumpFile);
    } catch (const Error&) {
        return fail(dumpUnreadable);
    }
    if (dumpDigestOnMac != *insideDigest) {
        return fail(dumpDiffers);
    }

    say(savingVolumes);
    const CommandResult listing = steps.run(Leftover::listVolumes(stack));
    if (!listing.ok()) {
        return fail(notListed + GuardedRunner::tail(listing));
    }
    const auto listed = Leftover::volumes(listing.output);
    std::vector<std::string> found;
    // Walks the list of volumes to keep, not Docker's listing, so found holds short names in that
    // list's order. A volume that does not exist is left out without an error, and the manifest
    // then names only what was there.
    for (const auto& name : volumes()) {
        if (std::find(listed.begin(), listed.end(), volumeName(name)) != listed.end()) {
            found.push_back(name);
        }
    }
    // A container left by an interrupted save would still hold the name, and Docker refuses to
    // make a second one under it. The result is ignored, since normally there is nothing to
    // remove.
    const Command removeHelper = stack.docker({"rm", "--force", containerName}, helperRemoval);
    steps.run(removeHelper);
    // This only makes the container; it is started further down. If making it fails there is
    // nothing to take away, so plain fail is enough.
    if (!steps.exec("Making the copying container", saveContainer(*image, found)).ok()) {
        return fail(noHelper);
    }
    const Command removeHelperAfter =
        stack.docker({"rm", "--force", containerName}, helperRemovalAfter);
    // The archives lie in the container's own /out, so it must outlive its run until they are
    // copied. Until then every failure has to leave through here.
    auto failWithoutHelper = [&](std::string reason) {
        steps.run(removeHelperAfter);
        return fail(std::move(reason));
    };
    // With --attach the command lasts as long as the container's process and passes on its output
    // and exit status, so the result is that of the saving itself.
    const CommandResult helper = steps.exec(
        "Saving and checking the volumes",
        stack.docker({"start", "--attach", std::string(containerName)}, longStep));
    // The line break keeps an unfinished last line of the output from running into the first line
    // of the errors, which would hide a report line from readReport.
    const std::string reportText = helper.output + "\n" + helper.error;
    // Both the exit status and the word SAVED are required. When either is missing, the first line
    // naming a failed volume makes a better reason than the tail of the output, so it is looked
    // for first.
    if (!helper.ok() || reportText.find("SAVED") == std::string::npos) {
        for (const auto& line : Text::lines(reportText)) {
            if (Text::startsWith(line, "FSCK-FAILED") || Text::startsWith(line, "TAR-FAILED")) {
                return failWithoutHelper("a saved volume did not check out (" + line + ")");
            }
        }
        return failWithoutHelper(volumesNotSaved + GuardedRunner::tail(helper));
    }
    const Report report = readReport(reportText);
    // Besides refusing an incomplete report, this guarantees that the later look-up with
    // digests.at finds every name in found.
    for (const auto& name : found) {
        if (report.digests.count(name) == 0) {
            return failWithoutHelper(missingChecksum);
        }
    }
    // The archive sizes are known only now that the helper has made them. The dump is already on
    // the Mac, so the free space read here has its size taken off.
    const std::int64_t total = saturatingSum(report.sizes);
    const std::int64_t free = settings.freeBytes ? settings.freeBytes() : freeBytes();
    if (!roomFor(total, free)) {
        // The total may already be the largest 64-bit value, so keepFree is added in 128 bits and
        // the sum cut back for display.
        const __int128 needed = static_cast<__int128>(total) + keepFree;
        const auto most = static_cast<__int128>(std::numeric_limits<std::int64_t>::max());
        return failWithoutHelper("this Mac needs " +
                                 LinuxWipe::size(static_cast<std::int64_t>(std::min(needed, most))) +
                                 " free for the copy and has " + LinuxWipe::size(free) +
                                 ". Free some space, then try again");
    }

    say("Copying the workspace, code, identity and keys to this Mac (" + LinuxWipe::size(total) +
        ")");
    const path volumesFolder = folder / "volumes";
    if (::mkdir(volumesFolder.c_str(), 0700) != 0 || ::chmod(volumesFolder.c_str(), 0700) != 0) {
        return failWithoutHelper(noFolder + folderProblem(volumesFolder, errno));
    }
    // The "/." copies what is in /out and not the folder itself, so /out/code.tar arrives as
    // volumes/code.tar, the path the manifest records.
    const CommandResult archives = steps.exec(
        "Copying the volumes to this Mac",
        stack.docker({"cp", std::string(containerName) + ":/out/.", volumesFolder.string()},
                     longStep));
    // The container goes whether or not the copy worked, and from here on plain fail is the right
    // way out.
    steps.run(removeHelperAfter);
    if (!archives.ok()) {
        return fail(volumesNotCopied + GuardedRunner::tail(archives));
    }

    say(checkingCopy);
    Manifest manifest;
    manifest.format = 1;
    manifest.savedAt = now;
    manifest.release = release;
    manifest.tables = *tables;
    for (const auto& name : found) {
        const std::string file = "volumes/" + name + ".tar";
        std::string digest;
        try {
            digest = hash(folder / file);
        } catch (const Error&) {
        }
        // A file that could not be read leaves the digest empty and is refused together with one
        // that differs.
        if (digest.empty() || digest != report.digests.at(name)) {
            return fail("the copy of " + name + " on this Mac is not the one saved inside Linux");
        }
        manifest.volumes.push_back({name, file, sizeOf(folder / file), digest});
    }
    manifest.database = {"database", "database.dump", sizeOf(dumpFile), dumpDigestOnMac};
    manifest.checked.push_back("database restored into a test database: " +
                               std::to_string(*tables) + " tables");
    for (const auto& name : report.checked) {
        manifest.checked.push_back("git fsck: " + name);
    }

    lockDown(folder);
    try {
        writeManifest(manifest, folder);
    } catch (const Error& error) {
        return fail(listNotWritten + std::string(error.what()));
    }
    // rename(2) puts the whole copy in place at once; it cannot replace a copy (a folder with
    // files in it), and the stamp was free above, under the change lock.
    if (::rename(folder.c_str(), done.c_str()) != 0) {
        return fail(notInPlace + done.string() + ": " + std::strerror(errno));
    }
    // The rename changed the entries of root(), so that is the folder to sync.
    Files::syncFolder(root());
    steps.note("saved and checked at " + done.string() + ", " +
               LinuxWipe::size(manifest.bytes()) + ", " + std::to_string(*tables) +
               " tables, volumes " + joined(found, ", "));
    return {done, ""};
}

// The names are gathered first and removed afterwards, because deleting entries while a folder is
// being walked leaves it open what the walk still sees. A root that is missing or cannot be read
// ends the walk early, and only what was found by then is removed.
void KeptData::clearUnfinishedSaves() const {
    std::vector<path> unfinished;
    std::error_code error;
    for (fs::directory_iterator it(root(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The form is a dot, eight digits, a dash and six digits, 16 characters, as in
        // ".12345678-123456". It has to follow what StackUpdater::stamp makes. A finished copy has
        // no dot and is 15 long, so it never matches, and neither does another hidden file such as
        // .DS_Store.
        if (name.size() == 16 && name[0] == '.' && isDigits(name.substr(1, 8)) && name[9] == '-' &&
            isDigits(name.substr(10))) {
            unfinished.push_back(it->path());
        }
    }
    for (const auto& folder : unfinished) {
        Removal::removeAll(folder);
    }
}

} // namespace vesk

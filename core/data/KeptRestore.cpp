// Bringing a kept copy back into a new Linux machine: the copy is proved on the Mac first, then
// the volumes are made and filled through the restoring helper container, and the database is
// restored into the database service started alone.

#include "core/data/GuardedRunner.h"
#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/stack/Stack.h"

namespace vesk {

namespace {

// Carries out a restore as one straight sequence in which the first failed step returns its reason
// and the rest do not run. One GuardedRunner runs the commands, which come from KeptData's
// builders and from Stack. The volumes are filled first, by a helper container that is created,
// given the archives, started and removed; the dump then goes to dumpInside and is loaded by
// restoreDump(). A failure does not undo what earlier steps put into Linux.
constexpr const char* prefix = "Bring back your Vesk: ";

constexpr const char* noImage = "this Mac has no release of Vesk's images named (release.env)";
constexpr const char* noHelper = "the container that puts the data back could not be made";
// Reasons ending in a colon are completed with the tail of the failed command's output; the others
// are used as they stand.
constexpr const char* notCopiedIn = "the kept volumes could not be copied into Linux: ";
constexpr const char* notPutBack = "the kept volumes could not be put back: ";
constexpr const char* dumpNotCopiedIn = "the kept database could not be copied into Linux";
constexpr const char* notRestored = "the database could not be restored: ";

constexpr const char* checking = "Checking the kept copy";
constexpr const char* puttingBackDatabase = "Putting back Vesk's memory database";

constexpr double longStep = 7200;

} // namespace

std::pair<bool, std::string> KeptData::restore(const Copy& copy, ProcessRunner& runner,
                                               const Log& log, const Log& progress,
                                               const FlowSettings& settings) const {
    using Outcome = std::pair<bool, std::string>;
    Clock& clock = settings.clock ? *settings.clock : SystemClock::shared();
    const GuardedRunner steps(paths, runner, log, prefix, settings.alsoRefuses);
    const Stack stack(paths);
    auto say = [&](const std::string& words) {
        // An empty callback is skipped, so progress is optional.
        if (progress) {
            progress(words);
        }
    };
    auto fail = [](std::string reason) { return Outcome{false, std::move(reason)}; };
    const Manifest& manifest = copy.manifest;

    // Every file is read and checked before anything in Linux changes, and a list this Mac would
    // not have written is refused before any of its names reaches a command.
    say(checking);
    if (auto problemFound = problem(copy)) {
        return fail(*problemFound);
    }
    // Looked up before the first volume is made, so that a missing image name leaves Linux
    // unchanged.
    const auto image = releaseImage("VESK_BASE_IMAGE");
    if (!image) {
        return fail(noImage);
    }

    std::vector<std::string> names;
    // The manifest decides which volumes come back, not volumes(), so a copy that lists fewer
    // restores just those.
    for (const auto& item : manifest.volumes) {
        names.push_back(item.name);
    }
    say("Putting back the workspace, code, identity and keys (" +
        LinuxWipe::size(manifest.bytes()) + ")");
    for (const auto& name : names) {
        // Docker accepts creating a volume that already exists and keeps its content, so a
        // repeated restore gets past this step.
        if (!steps.exec("Making the volume " + name, createVolume(name)).ok()) {
            return fail("the volume " + name + " could not be made");
        }
    }
    // The helper's name is fixed, and a container left by an interrupted restore would block the
    // creation below. Finding none is the usual case, so the result is ignored.
    const Command removeHelper = stack.docker({"rm", "--force", restoreName}, 60);
    steps.run(removeHelper);
    if (!steps.exec("Making the restoring container", restoreContainer(*image, names)).ok()) {
        return fail(noHelper);
    }
    // The "/." copies what is in the folder rather than the folder itself, so the archives arrive
    // as /in/<name>.tar, where the script looks. Docker can copy into a container that is created
    // but not yet started.
    const CommandResult copiedIn = steps.exec(
        "Copying the kept volumes into Linux",
        stack.docker({"cp", (copy.folder / "volumes").string() + "/.",
                      std::string(restoreName) + ":/in"},
                     longStep));
    if (!copiedIn.ok()) {
        steps.run(removeHelper);
        return fail(notCopiedIn + GuardedRunner::tail(copiedIn));
    }
    // "--attach" makes the command wait for the script and pass on its output and exit status; a
    // plain start would return at once.
    const CommandResult unpacked =
        steps.exec("Unpacking the kept volumes",
                   stack.docker({"start", "--attach", std::string(restoreName)}, longStep));
    // Removed before the result is judged, so the container goes on success and failure alike; its
    // output is already held in unpacked.
    steps.run(stack.docker({"rm", "--force", restoreName}, 120));
    // A good exit status is not enough: the script's closing word must have arrived too, on either
    // stream.
    if (!unpacked.ok() ||
        (unpacked.output + unpacked.error).find("RESTORED") == std::string::npos) {
        return fail(notPutBack + GuardedRunner::tail(unpacked));
    }

    say(puttingBackDatabase);
    // A value here is the reason the database did not start. It must be running before the dump
    // can be copied in and loaded.
    if (const auto why = steps.startDatabaseAlone(clock)) {
        return fail(*why);
    }
    if (!steps.exec("Copying the kept database into Linux",
                    stack.compose({"cp", (copy.folder / manifest.database.file).string(),
                                   std::string("postgres:") + dumpInside},
                                  std::nullopt, longStep))
             .ok()) {
        return fail(dumpNotCopiedIn);
    }
    const CommandResult restored = steps.exec("Restoring the database", restoreDump());
    // A successful exit without a readable count is treated as a failure as well.
    const auto tables = restored.ok() ? lastNumber(restored.output) : std::nullopt;
    if (!tables) {
        return fail(notRestored + GuardedRunner::tail(restored));
    }
    // With 42 tables in the manifest and 40 found, the reason reads "the database came back with
    // 40 tables of 42". The transaction has been committed by then, so the restored data stays in
    // the database.
    if (*tables != manifest.tables) {
        return fail("the database came back with " + std::to_string(*tables) + " tables of " +
                    std::to_string(manifest.tables));
    }
    steps.note(std::to_string(names.size()) + " volumes and the database (" +
               std::to_string(manifest.tables) + " tables) are back from " + copy.folder.string());
    return {true, ""};
}

} // namespace vesk

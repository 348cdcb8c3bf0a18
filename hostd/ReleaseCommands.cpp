/*
 * Prints what the release store holds, in a fixed order: the running release with its images, the
 * one kept for going back, the one waiting, then the note and the failed checks of the last look.
 * The answers come from one store object through its current, previous and status calls, and a
 * part that is absent is left out, except that a missing running release is said in words. The
 * command takes no change lock and gives exitDone even then.
 */
#include "hostd/Commands.h"

#include "core/foundation/Text.h"

#include <string>

namespace vesk::hostd {

namespace {

// The start of a commit: as many characters as a person needs to find it.
std::string shortCommit(const std::string& commit) {
    std::string text;
    const auto characters = Text::characters(commit);
    // The size test comes first, so "abc" stays "abc" and an empty commit stays empty; a commit of
    // 40 characters ends after its eighth.
    for (size_t i = 0; i < characters.size() && i < 8; ++i) {
        text += characters[i];
    }
    return text;
}

} // namespace

int release(Hostd& hostd) {
    const ReleaseStore store = hostd.releaseStore();
    const Output& out = hostd.out;

    if (const auto current = store.current()) {
        const std::string version = std::to_string(current->version);
        out.say("running: " + current->name() + ", release " + version + " (" + current->label() +
                "), code from commit " + shortCommit(current->commit));
        for (const auto& [key, reference] : current->images) { // a map: sorted by key
            out.say("  " + key + ": " + reference);
        }
    } else {
        out.say("running: no release yet");
    }

    if (const auto previous = store.previous()) {
        out.say("before it, kept for going back: " + previous->name() + ", release " +
                std::to_string(previous->version));
    }

    const UpdateStatus status = store.status();
    if (status.waiting) {
        out.say("waiting: release " + std::to_string(*status.waiting) + " (" +
                StackRelease::label(*status.waiting) + ")");
    }
    if (!status.note.empty()) {
        out.say("last look: " + status.note);
    }
    // No list and an empty list print the same: nothing.
    for (const auto& entry : status.failedChecks.value_or(std::vector<std::string>{})) {
        out.say("  failed: " + entry);
    }
    return exitDone;
}

} // namespace vesk::hostd

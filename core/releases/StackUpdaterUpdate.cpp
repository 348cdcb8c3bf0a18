// The update check that brings a newer release to an install, and the choice of the release an
// install starts from.

#include "core/releases/StackUpdater.h"
#include "core/releases/UpdaterWords.h"

#include "core/foundation/Text.h"
#include "core/releases/UpdateCheck.h"

#include <exception>

namespace vesk {

namespace {

using updaterWords::say;

using Outcome = StackUpdater::Outcome;

constexpr const char* lookingFor = "Looking for a newer Vesk base: ";
constexpr const char* offlineNote = "Quayside could not be reached; Vesk runs as before.";
constexpr const char* refusedNote =
    "Quayside sent a release that did not pass its checks, so Vesk runs as before.";
constexpr const char* upToDateNote = "Up to date.";
constexpr const char* stackKindRefused = "it is a stack release, and this app follows base releases";
constexpr const char* noSource = "Vesk has no place to ask for its releases.";
constexpr const char* unknownError = "Something unexpected went wrong.";

// The log keeps the start of a fetch error; the outcome keeps all of it.
constexpr std::size_t fetchErrorHead = 200;
// A refusal can quote what the document itself says before its signature is checked (the id of
// the key it names), so its log line and outcome keep only a bounded start of it.
constexpr std::size_t refusalHead = 300;

// The text as one line of at most `count` user-perceived characters: ill-formed bytes become
// U+FFFD and every control character or line break a blank, so that nothing another party wrote
// can start a line of its own in a log.
std::string oneLine(std::string_view text, std::size_t count) {
    // Enough bytes for `count` characters of any ordinary script; a longer text is cut first so
    // that a huge answer is never split into characters as a whole.
    const std::size_t enough = count * 16;
    std::string line = Text::decodeUtf8(std::string(text.substr(0, enough)));
    std::string flat;
    flat.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x20 || byte == 0x7f) {
            flat += ' ';
        } else if (byte == 0xc2 && i + 1 < line.size() &&
                   static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(line[i + 1]) <= 0x9f) {
            flat += ' '; // U+0080 to U+009F, NEL among them
            ++i;
        } else if (byte == 0xe2 && i + 2 < line.size() &&
                   static_cast<unsigned char>(line[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(line[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(line[i + 2]) == 0xa9)) {
            flat += ' '; // the line and paragraph separators
            i += 2;
        } else {
            flat += line[i];
        }
    }
    std::string first;
    std::size_t taken = 0;
    for (auto& character : Text::characters(flat)) {
        if (taken++ == count) {
            break;
        }
        first += character;
    }
    return first;
}

// What a caught error says, as its own description.
std::string textOf(std::exception_ptr caught) {
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return unknownError;
    }
}

} // namespace

std::optional<std::string> StackUpdater::firstRelease(
    const std::optional<std::string>& bundled) const {
    if (auto current = store.currentData()) {
        return current;
    }

    struct Candidate {
        std::string bytes;
        StackRelease release;
    };
    // A document that verifies as a new one and is a base release; none otherwise, in silence.
    const auto usable = [this](const std::string& bytes) -> std::optional<Candidate> {
        try {
            StackRelease release = store.verify(bytes);
            if (release.isBase()) {
                return Candidate{bytes, std::move(release)};
            }
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };

    std::optional<Candidate> candidate;
    if (bundled) {
        candidate = usable(*bundled);
    }
    std::optional<std::string> fetched;
    if (source) {
        try {
            fetched = source->fetch(std::nullopt);
        } catch (...) {
        }
    }
    if (fetched) {
        if (auto offered = usable(*fetched)) {
            const std::int64_t better = candidate ? candidate->release.version : 0;
            if (offered->release.version > better) {
                candidate = std::move(offered);
            }
        }
    }
    if (!candidate) {
        return std::nullopt;
    }
    const StackRelease& release = candidate->release;
    say(log, "First release: " + release.name() + " (" + std::to_string(release.version) + ", " +
                 StackRelease::label(release.version) + ")");
    return std::move(candidate->bytes);
}

StackUpdater::Outcome StackUpdater::checkAndApply(bool running) const {
    const std::optional<StackRelease> current = store.current();
    const UpdateStatus kept = store.status();
    const double checkedAt = clock.now();
    const std::optional<std::int64_t> currentVersion =
        current ? std::optional(current->version) : std::nullopt;
    const bool currentIsBase = current && current->isBase();
    const std::optional<std::string> line = currentIsBase ? current->line : std::nullopt;

    // Every way out writes one status: the kept one with the time of this check and its changes.
    const auto record = [&](const std::string& note, std::optional<std::int64_t> waiting) {
        UpdateStatus status = kept;
        status.checkedAt = checkedAt;
        status.note = note;
        status.waiting = waiting;
        store.save(status, log);
    };

    std::string document;
    try {
        if (!source) {
            throw Error(noSource);
        }
        document = source->fetch(line);
    } catch (...) {
        const std::string why = textOf(std::current_exception());
        say(log, std::string(lookingFor) + "Quayside could not be reached (" +
                     oneLine(why, fetchErrorHead) + "); running " +
                     (current ? current->name() : "nothing") + " as before");
        record(offlineNote, kept.waiting);
        return Outcome::Offline{.current = currentVersion, .why = why};
    }

    const auto refuse = [&](const ReleaseProblem& problem) -> Outcome {
        const std::string description = oneLine(problem.description(), refusalHead);
        say(log, std::string(lookingFor) + "refused what Quayside sent. " + description);
        record(problem.kind() == ReleaseProblem::Kind::needsNewerApp
                   ? "A newer Vesk base needs Vesk for Mac " + problem.detail() +
                         " or later. Download it from Quayside."
                   : std::string(refusedNote),
               kept.waiting);
        return Outcome::Refused{description};
    };

    StackRelease fetched;
    try {
        fetched = store.verify(document);
    } catch (const ReleaseProblem& problem) {
        return refuse(problem);
    } catch (...) {
        record(refusedNote, kept.waiting);
        return Outcome::Refused{oneLine(textOf(std::current_exception()), refusalHead)};
    }
    if (!fetched.isBase()) {
        return refuse(ReleaseProblem::notARelease(stackKindRefused));
    }
    const std::string name = fetched.name();

    if (!current) {
        record("A newer Vesk (" + name + ") is put in place when you press Finish setting up.",
               fetched.version);
        return Outcome::Waiting{fetched.version};
    }
    // A stack release that an earlier app put in place has no line and its own numbering: any
    // base release moves the install onto the base releases.
    if (currentIsBase) {
        if (fetched.line != current->line) {
            return refuse(ReleaseProblem::otherLine(fetched.line.value_or("?")));
        }
        if (current->version >= fetched.version) {
            if (current->version > fetched.version) {
                say(log, std::string(lookingFor) + "Quayside has " +
                             std::to_string(fetched.version) + ", older than " +
                             std::to_string(current->version) + ", which runs; kept " +
                             std::to_string(current->version));
            }
            record(upToDateNote, std::nullopt);
            return Outcome::UpToDate{currentVersion};
        }
    }
    if (store.failed().contains(fetched.version)) {
        record("Vesk " + name + " did not pass here before, so it is not tried again.",
               kept.waiting);
        return Outcome::UpToDate{currentVersion};
    }
    if (!running) {
        record("A newer Vesk (" + name + ") is put in place when Vesk is started.",
               fetched.version);
        return Outcome::Waiting{fetched.version};
    }

    const Outcome outcome = apply(document, fetched, *current);
    std::string updatedName;
    std::optional<AppliedStack> applied;
    if (const auto* updated = outcome.as<Outcome::Updated>()) {
        // current.json names the release in use, unless recording it failed after the stack
        // came up: then it still names the one before, which must not be called the update.
        const auto inUse = store.current();
        updatedName = inUse && inUse->version == updated->to ? inUse->name()
                      : fetched.version == updated->to       ? name
                                                             : StackRelease::label(updated->to);
        applied = AppliedStack::load(paths);
    }
    store.save(UpdateCheck::afterApply(kept, outcome, fetched, *current, updatedName, applied,
                                       checkedAt),
               log);
    return outcome;
}

} // namespace vesk

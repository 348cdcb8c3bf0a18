// The helper containers that save and bring back Vesk's volumes, their scripts, and the commands
// run in the database service while a kept copy is saved or brought back.

#include "core/data/KeptData.h"

#include "core/foundation/Files.h"
#include "core/foundation/Text.h"
#include "core/releases/ReleaseCheck.h"
#include "core/stack/Stack.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <sys/statvfs.h>

namespace vesk {

namespace {

// Turns volume names, an image reference and SQL into the scripts and command lines of a save or a
// restore, and reads back the values those need. The builders return a Command and leave running
// it to the caller. Volume names pass requireKnown() before they are spliced into a script or a
// mount, and an image from release.env passes isPlainImage(). The dump commands share one path,
// dumpInside: dump() writes it, dumpDigest() and checkDump() read it, and restoreDump() expects
// the kept dump to lie there already. Both scripts that load a dump print a table count, which
// lastNumber() picks out of their output.
constexpr const char* baseKeyValue = "=";
constexpr const char* database = "vesk";
constexpr const char* user = "vesk";
// Kept apart from "vesk" so that a trial restore never writes to the live database. checkDump()
// also spells this name out in its last two commands, so all places must change together.
constexpr const char* checkDatabase = "vesk_keep_check";
constexpr double containerTimeout = 120;
constexpr double volumeTimeout = 60;
constexpr double queryTimeout = 120;
constexpr double databaseTimeout = 7200;

// The names are spliced into shell text and mount arguments: only Vesk's own volume names, which
// are plain words, may go there.
void requireKnown(const std::vector<std::string>& names) {
    const auto& known = KeptData::volumes();
    for (const auto& name : names) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw Error("\"" + name +
                        "\" is not one of Vesk's volumes, so no helper container is "
                        "made for it.");
        }
    }
}

// The result stands unquoted in a shell "for n in ..." list, where the shell splits it at blanks
// again: {"code", "workspace"} becomes "code workspace". This works only because no known name
// contains a blank.
std::string words(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text;
}

std::string lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : "\n") + lines[i];
    }
    return text;
}

// An image reference that docker reads as one image and nothing else: printable ASCII without
// blanks (so no control character, line break or look-alike letter), not an option, and under one
// of the registries a release may name.
bool isPlainImage(std::string_view reference) {
    // The empty case comes first because front() needs a character. Bytes of 0x80 and above fail
    // the range whether char is signed or not: as negative values they are below the blank, as
    // positive ones above 0x7f.
    if (reference.empty() || reference.front() == '-' ||
        !std::all_of(reference.begin(), reference.end(),
                     [](char c) { return c > ' ' && c < 0x7f; })) {
        return false;
    }
    // The installed release may still be one of the maker's earlier organisation.
    const auto& registries = ReleaseCheck::keptRegistries();
    // This is a bare text prefix match, so an entry of the list itself decides where the registry
    // part ends.
    return std::any_of(registries.begin(), registries.end(), [&](const std::string& prefix) {
        return Text::startsWith(reference, prefix);
    });
}

// Reads the whole text as one number. from_chars takes "-" but not "+", so one "+" is removed
// first; "+-5" is refused because it would otherwise pass as -5. "+42" gives 42, while "42 rows"
// (the end is not reached), an empty text and a value beyond 64 bits give none.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string> KeptData::releaseImage(const std::string& key) const {
    // A file that cannot be read becomes an empty text, so the search below simply finds nothing.
    const std::string text = Text::decodeUtf8(Files::read(paths.releaseEnv()).value_or(""));
    // With the "=" included, a longer key that merely begins with this one does not match. The
    // match is made at the start of the line, so an indented or commented line does not count
    // either.
    const std::string prefix = key + baseKeyValue;
    for (const auto& line : Text::split(text, '\n')) {
        if (!Text::startsWith(line, prefix)) {
            continue;
        }
        // A CR LF line end leaves its CR on the line; Compose drops it from the value, and so
        // does this reader, so that both name the same image.
        std::string_view rest = std::string_view(line).substr(prefix.size());
        if (!rest.empty() && rest.back() == '\r') {
            rest.remove_suffix(1);
        }
        std::string value = Text::trimBlanks(rest);
        if (!value.empty()) {
            // The first non-empty value decides: when it is refused, later lines with the same key
            // are not tried. An empty value, by contrast, lets the search go on.
            if (!isPlainImage(value)) {
                return std::nullopt;
            }
            return value;
        }
    }
    return std::nullopt;
}

std::string KeptData::volumeName(const std::string& name) {
    return std::string(Paths::composeProject) + "_" + name;
}

std::string KeptData::saveScript(const std::vector<std::string>& names) {
    requireKnown(names);
    const std::string all = words(names);
    // "set -e" ends the script at the first unhandled failure, so SAVED is reached only after the
    // steps before it. Archives are packed from inside each volume, which keeps their paths
    // relative and lets them unpack at any mount. The repositories are checked in a copy unpacked
    // from the archive, not in the volume, so the check proves the archive itself. A folder counts
    // as a repository when it has a HEAD file and an objects folder; a "*.git" pattern that
    // matches nothing fails that test. "cd /out" makes the SUM lines carry bare file names.
    return lines({
        "set -e",
        "mkdir -p /out /check",
        "for n in " + all + "; do tar -C \"/v/$n\" --numeric-owner -cpf \"/out/$n.tar\" . ; done",
        "for n in " + all +
            "; do tar -tf \"/out/$n.tar\" >/dev/null || { echo \"TAR-FAILED $n\"; exit 3; }; done",
        "for n in code workspace; do",
        "  [ -f \"/out/$n.tar\" ] || continue",
        "  mkdir -p \"/check/$n\" && tar -C \"/check/$n\" -xpf \"/out/$n.tar\"",
        "  found=0",
        "  for d in \"/check/$n\" \"/check/$n\"/*.git \"/check/$n/.git\"; do",
        "    if [ -f \"$d/HEAD\" ] && [ -d \"$d/objects\" ]; then",
        "      found=1",
        "      git -c safe.directory='*' --git-dir=\"$d\" fsck --full --no-progress >/dev/null "
        "2>&1 "
        "|| { echo \"FSCK-FAILED $n\"; exit 4; }",
        "    fi",
        "  done",
        "  [ $found = 1 ] && echo \"FSCK-OK $n\" || echo \"FSCK-NONE $n\"",
        "  rm -rf \"/check/$n\"",
        "done",
        "cd /out",
        "for n in " + all + "; do echo \"SIZE $n $(wc -c < \"$n.tar\")\"; done",
        "sha256sum *.tar | sed 's/^/SUM /'",
        "echo SAVED",
    });
}

std::string KeptData::restoreScript(const std::vector<std::string>& names) {
    requireKnown(names);
    // The archives must be in /in before the container starts, because unpacking begins at once.
    // Nothing empties a volume first, so files already there and absent from the archive remain.
    // Repositories are checked in place, and FSCK-OK appears once for each repository, not once
    // for each volume as in the save script.
    return lines({
        "set -e",
        "for n in " + words(names) +
            "; do tar -C \"/v/$n\" --numeric-owner -xpf \"/in/$n.tar\"; done",
        "for n in code workspace; do",
        "  for d in \"/v/$n\" \"/v/$n\"/*.git \"/v/$n/.git\"; do",
        "    if [ -f \"$d/HEAD\" ] && [ -d \"$d/objects\" ]; then",
        "      git -c safe.directory='*' --git-dir=\"$d\" fsck --full --no-progress >/dev/null "
        "2>&1 "
        "|| { echo \"FSCK-FAILED $n\"; exit 4; }",
        "      echo \"FSCK-OK $n\"",
        "    fi",
        "  done",
        "done",
        "rm -rf /in",
        "echo RESTORED",
    });
}

Command KeptData::container(const std::string& name, const std::string& image,
                            const std::vector<std::string>& mounts, bool readOnly,
                            const std::string& script) const {
    requireKnown(mounts);
    // Root is needed to read every file whatever its owner, and to give unpacked files their
    // recorded numeric owners.
    std::vector<std::string> arguments{"create", "--name", name,           "--network", "none",
                                       "--user", "0:0",    "--entrypoint", "sh"};
    for (const auto& mount : mounts) {
        arguments.push_back("--volume");
        // For "code" read-only this gives "vesk_code:/v/code:ro".
        arguments.push_back(volumeName(mount) + ":/v/" + mount + (readOnly ? ":ro" : ""));
    }
    // Docker takes what follows the image as arguments of the entry point, so the options must all
    // come before it and sh receives "-c" and the script.
    arguments.insert(arguments.end(), {image, "-c", script});
    return Stack(paths).docker(std::move(arguments), containerTimeout);
}

Command KeptData::saveContainer(const std::string& image,
                                const std::vector<std::string>& names) const {
    return container(containerName, image, names, true, saveScript(names));
}

Command KeptData::restoreContainer(const std::string& image,
                                   const std::vector<std::string>& names) const {
    return container(restoreName, image, names, false, restoreScript(names));
}

Command KeptData::createVolume(const std::string& name) const {
    // The labels and the name are those Compose would use itself, so it takes the volume for the
    // project's own when the stack starts.
    return Stack(paths).docker({"volume", "create", "--label",
                                std::string("com.docker.compose.project=") + Paths::composeProject,
                                "--label", "com.docker.compose.volume=" + name, volumeName(name)},
                               volumeTimeout);
}

Command KeptData::postgres(const std::string& sql, const std::string& databaseName) const {
    // "-T" asks for no terminal, which keeps the output plain for parsing. "-c" closes the flag
    // group because the SQL must be the very next argument.
    return Stack(paths).compose({"exec", "-T", "postgres", "psql", "-U", user, "-d", databaseName,
                                 "-v", "ON_ERROR_STOP=1", "-tAc", sql},
                                std::nullopt, queryTimeout);
}

Command KeptData::dump() const {
    // pg_restore cannot read a plain SQL dump, so "-Fc" is required by both checkDump() and
    // restoreDump().
    return Stack(paths).compose(
        {"exec", "-T", "postgres", "pg_dump", "-U", user, "-d", database, "-Fc", "-f", dumpInside},
        std::nullopt, databaseTimeout);
}

Command KeptData::dumpDigest() const {
    return Stack(paths).compose({"exec", "-T", "postgres", "sha256sum", dumpInside}, std::nullopt,
                                databaseTimeout);
}

Command KeptData::removeDump() const {
    // "-f" makes a missing dump a success, so this can run whether or not a dump was made.
    return Stack(paths).compose({"exec", "-T", "postgres", "rm", "-f", dumpInside}, std::nullopt,
                                volumeTimeout);
}

Command KeptData::checkDump() const {
    // The first dropdb clears a database left by a failed check, which would make createdb fail.
    // The count is printed before the final drop, so a dump that does not load never yields one.
    const std::string check = std::string("set -e; dropdb -U vesk --if-exists ") + checkDatabase +
                              "; createdb -U vesk " + checkDatabase + "; " +
                              "pg_restore -U vesk -d " + checkDatabase +
                              " --exit-on-error --single-transaction " + dumpInside + "; " +
                              "psql -U vesk -d vesk_keep_check -tAc \"" + tableCount +
                              "\"; dropdb -U vesk vesk_keep_check";
    return Stack(paths).compose({"exec", "-T", "postgres", "sh", "-c", check}, std::nullopt,
                                databaseTimeout);
}

Command KeptData::restoreDump() const {
    // Nothing is dropped beforehand, so a table that already exists is an error and the single
    // transaction rolls back as a whole. The single quotes in tableCount stay literal inside the
    // double quotes of the shell text.
    const std::string restore =
        std::string("set -e; pg_restore -U vesk -d vesk --exit-on-error --single-transaction ") +
        dumpInside + "; rm -f " + dumpInside + "; psql -U vesk -d vesk -tAc \"" + tableCount + "\"";
    return Stack(paths).compose({"exec", "-T", "postgres", "sh", "-c", restore}, std::nullopt,
                                databaseTimeout);
}

std::optional<std::int64_t> KeptData::lastNumber(std::string_view output) {
    const auto all = Text::lines(output);
    // Searching from the end skips messages on either side of the count: "notice", "42", "done"
    // gives 42.
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
        if (auto number = wholeNumber(Text::trimBlanks(*line))) {
            return number;
        }
    }
    return std::nullopt;
}

std::int64_t KeptData::freeBytes() const {
    struct statvfs info {};
    if (::statvfs(paths.home().c_str(), &info) != 0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The product of two
    // 64-bit values can exceed 64 bits, so it is formed in 128 and capped below; 1,000,000 blocks
    // of 4096 give 4,096,000,000 bytes.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) *
                                    static_cast<unsigned __int128>(info.f_frsize);
    const auto most = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > most ? most : bytes);
}

} // namespace vesk

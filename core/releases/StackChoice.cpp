// Which compose file runs on a release with a protected core: the install's own stack file from the
// code volume when the release's stack check allows it, else the last own one it allowed, else the
// release's; and the helpers that read, hash and resolve those files.
//
// The own stack folder is written by the install's own code, inside the Linux machine, so every
// byte of it is treated as hostile until checked: it is unpacked here by libarchive with only
// regular files and folders taken, and its compose file is scanned for anything that would make
// Compose read files outside the folder before Compose is ever run on it.

#include "core/releases/StackUpdater.h"
#include "core/releases/UpdaterWords.h"

#include "core/foundation/Base64.h"
#include "core/foundation/Files.h"
#include "core/foundation/Json.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/Text.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"
#include "core/stack/StackPolicy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

namespace vesk {
namespace fs = std::filesystem;

namespace {

using updaterWords::say;
using updaterWords::firstCharacters;

// --- Limits of the own stack folder ---

// The largest own stack folder taken, counted as the Base64 text the container prints.
constexpr size_t largestEncoded = 64u << 20;
// The most bytes of file contents written while unpacking (the archive is plain tar, so its
// contents can never be larger than the archive; this holds whatever the archive claims).
constexpr std::int64_t largestContents = 64 << 20;
// The most files and folders taken.
constexpr size_t mostEntries = 10000;
// The most files the reach check reads: the compose file and the files it includes.
constexpr size_t mostComposeFiles = 100;

constexpr mode_t ownerOnlyFile = 0600;
constexpr mode_t ownerOnlyFolder = 0700;

// The error text of a failed command, or its output when the error text is empty.
std::string whatItSaid(const CommandResult& result) {
    std::string text = Text::trim(result.error);
    if (text.empty()) {
        text = Text::trim(result.output);
    }
    return text;
}

// The secrets of stack.env, each found under its name in any case and spelling a program may
// print it in, and as any piece a cut leaves.
Text::SecretValues secretValues(const std::vector<std::pair<std::string, std::string>>& values) {
    Text::SecretValues found;
    for (const auto& [name, value] : values) {
        found.add(value, name);
    }
    return found;
}

// What stands in a sentence where a secret was: its name, never its value.
std::string named(const std::string& name) {
    return "(" + name + ")";
}

// A character of a variable's name as Compose prints it: Compose takes letters, digits and
// "_.-[]" in an env file's names, and any letter beyond ASCII.
bool isPrintedNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-' || c == '[' || c == ']' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The variables Compose fills in, from what `config --environment` prints: one "NAME=value" line
// each, sorted as whole lines, ending in a line break, with a value's own line breaks printed as
// they are. A line that does not begin with a name and "=" goes on the value before it. None when
// the text cannot be read so: a first line that begins no variable, no final line break, a name
// twice, or entries out of Compose's order (as a line inside a value that looks like "NAME=" would
// leave them).
std::optional<std::map<std::string, std::string>> printedEnvironment(std::string_view printed) {
    std::map<std::string, std::string> values;
    if (printed.empty()) {
        return values;
    }
    if (printed.back() != '\n') {
        return std::nullopt;
    }
    printed.remove_suffix(1);
    std::vector<std::string> entries;
    for (const auto& line : Text::split(printed, '\n', true)) {
        size_t name = 0;
        while (name < line.size() && isPrintedNameCharacter(line[name])) {
            ++name;
        }
        if (name > 0 && name < line.size() && line[name] == '=') {
            entries.push_back(line);
        } else if (entries.empty()) {
            return std::nullopt;
        } else {
            entries.back() += "\n" + line;
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && !(entries[i - 1] < entries[i])) {
            return std::nullopt;
        }
        const size_t equals = entries[i].find('=');
        if (!values.emplace(entries[i].substr(0, equals), entries[i].substr(equals + 1)).second) {
            return std::nullopt;
        }
    }
    return values;
}

// The name of a variable written as "$NAME" or "${NAME}" and nothing else; empty otherwise.
std::string variableOnly(std::string_view text) {
    std::string_view name;
    if (Text::startsWith(text, "${") && text.size() > 3 && text.back() == '}') {
        name = text.substr(2, text.size() - 3);
    } else if (Text::startsWith(text, "$") && text.size() > 1) {
        name = text.substr(1);
    }
    const bool valid =
        !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
        std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
        });
    return valid ? std::string(name) : std::string();
}

// The variables that lead, as Compose fills them in from the stack's env files, to a settings
// file that the release's own services read (say ${VESK_SETTINGS_FILE} for stack.env), in both
// spellings Compose reads. An own service may read such a file only where the released service of
// its name does, which the stack check holds it to; Compose reading it is no reach out of the
// folder.
std::set<std::string>
releasedSettingsVariables(const nlohmann::json& reference,
                          const std::map<std::string, std::string>& environment) {
    std::set<std::string> released;
    if (const auto services = reference.find("services");
        services != reference.end() && services->is_object()) {
        for (const auto& [name, service] : services->items()) {
            if (service.is_object() && service.contains("env_file")) {
                for (const auto& path : StackPolicy::envFiles(service["env_file"])) {
                    released.insert(path);
                }
            }
        }
    }
    std::set<std::string> variables;
    for (const auto& [name, value] : environment) {
        if (released.count(value) && variableOnly("$" + name) == name) {
            variables.insert("${" + name + "}");
            variables.insert("$" + name);
        }
    }
    return variables;
}

// Puts each service's env files, as the model without filled-in variables names them, into the
// resolved model, each as the file that Compose reads: a path made absolute from its compose
// file's folder, or, where the whole name of the file is one variable, the file that variable
// names. Any other path with a variable in it is kept from the name that holds the first "$" on,
// without the folder in front, so that no rule takes it for a file below the folder.
void addEnvFiles(nlohmann::json& model, const nlohmann::json& asWritten,
                 const std::map<std::string, std::string>& values) {
    const auto services = model.find("services");
    const auto written = asWritten.find("services");
    if (services == model.end() || !services->is_object() || written == asWritten.end() ||
        !written->is_object()) {
        return;
    }
    for (auto& [name, service] : services->items()) {
        const auto source = written->find(name);
        if (!service.is_object() || source == written->end() || !source->is_object() ||
            !source->contains("env_file")) {
            continue;
        }
        nlohmann::json files = nlohmann::json::array();
        const nlohmann::json& entries = (*source)["env_file"];
        for (const auto& entry : entries.is_array() ? entries : nlohmann::json::array({entries})) {
            const nlohmann::json& given = entry.is_object() ? entry.value("path", nlohmann::json())
                                                            : entry;
            if (!given.is_string()) {
                continue;
            }
            const std::string path = given.get<std::string>();
            std::string read = path;
            if (const size_t dollar = path.find('$'); dollar != std::string::npos) {
                const size_t slash = path.rfind('/', dollar);
                const std::string fileName =
                    path.substr(slash == std::string::npos ? 0 : slash + 1);
                const std::string variable = variableOnly(fileName);
                const auto value = variable.empty() ? values.end() : values.find(variable);
                if (value != values.end() && !value->second.empty()) {
                    const fs::path named = value->second;
                    read = (named.is_absolute() || slash == std::string::npos
                                ? named
                                : fs::path(path.substr(0, slash)) / named)
                               .lexically_normal()
                               .string();
                } else {
                    read = fileName;
                }
            }
            nlohmann::json file = {{"path", read}};
            if (entry.is_object() && entry.contains("required")) {
                file["required"] = entry["required"];
            }
            files.push_back(std::move(file));
        }
        service["env_file"] = std::move(files);
    }
}

// A name or value from the own stack folder, fit for a sentence and a log line: control characters
// become "?", and a long one is cut.
std::string shown(std::string_view text) {
    std::string safe = Text::decodeUtf8(std::string(text));
    for (char& c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    const auto characters = Text::characters(safe);
    if (characters.size() > 120) {
        std::string cut;
        for (size_t i = 0; i < 120; ++i) {
            cut += characters[i];
        }
        return cut + "...";
    }
    return safe;
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

void removeQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// --- Unpacking the own stack folder ---

struct Unpacked {
    enum class Kind { done, refused, failed };
    Kind kind = Kind::done;
    std::string why; // what was refused (for the person) or what failed (for the log)
};

Unpacked refused(std::string why) {
    return {Unpacked::Kind::refused, std::move(why)};
}
Unpacked failed(std::string why) {
    return {Unpacked::Kind::failed, std::move(why)};
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The components of an entry's name below the folder; none for a name that is absolute, climbs
// out with "..", or cannot be read. "./a//b/" gives {"a", "b"}; "." gives nothing.
std::optional<std::vector<std::string>> componentsOf(const char* name) {
    if (name == nullptr || *name == '\0' || *name == '/') {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (auto& part : Text::split(name, '/')) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            return std::nullopt;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string name;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i > 0) {
            name += "/";
        }
        name += parts[i];
    }
    return name;
}

// Opens (making it when missing) each folder of `parts` below `root`, never through a link; the
// last one opened stays open.
std::optional<FileDescriptor> openFolders(int root, const std::vector<std::string>& parts,
                                          size_t count, std::string& why) {
    FileDescriptor current(::dup(root));
    if (!current) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    for (size_t i = 0; i < count; ++i) {
        const char* part = parts[i].c_str();
        if (::mkdirat(current.get(), part, ownerOnlyFolder) != 0 && errno != EEXIST) {
            why = joined(parts, i + 1) + ": " + std::strerror(errno);
            return std::nullopt;
        }
        FileDescriptor next(
            ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            why = joined(parts, i + 1) + ": " + std::strerror(errno);
            return std::nullopt;
        }
        current = std::move(next);
    }
    return current;
}

Unpacked unpackInto(int root, archive* reader) {
    size_t entries = 0;
    std::int64_t written = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            return {};
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            const char* error = archive_error_string(reader);
            return failed(error ? error : "the archive could not be read");
        }
        if (++entries > mostEntries) {
            return refused("the stack folder holds more than " + std::to_string(mostEntries) +
                           " files and folders");
        }
        const char* name = archive_entry_pathname(entry);
        const auto parts = componentsOf(name);
        if (!parts) {
            return refused("the stack folder names a place outside itself (" +
                           shown(name ? name : "") + ")");
        }
        const auto shownName = [&] { return shown(joined(*parts, parts->size())); };
        const auto type = archive_entry_filetype(entry);
        if (parts->empty() && type != AE_IFDIR) {
            return refused("the stack folder names a place outside itself (" +
                           shown(name ? name : "") + ")");
        }
        if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
            return refused("the stack folder holds a link (" + shownName() +
                           "), and only files and folders are taken from it");
        }
        if (type == AE_IFDIR) {
            std::string why;
            if (!openFolders(root, *parts, parts->size(), why)) {
                return failed(why);
            }
            continue;
        }
        if (type != AE_IFREG || archive_entry_sparse_count(entry) > 0) {
            return refused("the stack folder holds a device or another special file (" +
                           shownName() + "), and only files and folders are taken from it");
        }
        std::string why;
        auto folder = openFolders(root, *parts, parts->size() - 1, why);
        if (!folder) {
            return failed(why);
        }
        FileDescriptor file(::openat(folder->get(), parts->back().c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     ownerOnlyFile));
        if (!file) {
            if (errno == EEXIST) {
                return refused("the stack folder holds " + shownName() + " twice");
            }
            return failed(shownName() + ": " + std::strerror(errno));
        }
        // Only the owner's rights: an executable keeps its owner's execute right, so that an own
        // image can still be built from its scripts; nothing is ever set-id.
        const bool executable = (archive_entry_perm(entry) & S_IXUSR) != 0;
        if (::fchmod(file.get(), executable ? ownerOnlyFolder : ownerOnlyFile) != 0) {
            return failed(shownName() + ": " + std::strerror(errno));
        }
        for (;;) {
            const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
            if (got == 0) {
                break;
            }
            if (got < 0) {
                const char* error = archive_error_string(reader);
                return failed(error ? error : "the archive could not be read");
            }
            written += got;
            if (written > largestContents) {
                return refused("the stack folder is larger than 64 MiB");
            }
            for (la_ssize_t done = 0; done < got;) {
                const ssize_t n = ::write(file.get(), buffer.data() + done,
                                          static_cast<size_t>(got - done));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return failed(shownName() + ": " + std::strerror(errno));
                }
                done += n;
            }
        }
    }
}

// Unpacks a plain tar archive into the empty folder `into`.
Unpacked unpack(const std::string& bytes, const fs::path& into) {
    FileDescriptor root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        return failed(into.string() + ": " + std::strerror(errno));
    }
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    if (!reader) {
        return failed("no memory to read the archive");
    }
    // Plain tar only: no decompression, so an archive cannot grow when it is read.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        const char* error = archive_error_string(reader.get());
        return failed(error ? error : "the archive could not be read");
    }
    return unpackInto(root.get(), reader.get());
}

// What copying the own stack folder out of the code volume came to.
struct OwnStackCopy {
    bool arrived = false; // unpacked, and holds a compose.yml
    std::string refusal;  // why the folder was not taken; empty unless it was refused
};

// The command that prints the own stack folder as Base64 text; its output stops one byte beyond
// the limit, so a huge folder can never fill this process's memory.
std::string ownStackScript() {
    return "cd /code/deploy/stack && tar -cf - . | base64 -w0 | head -c " +
           std::to_string(largestEncoded + 1);
}

OwnStackCopy copyOwnStack(const StackUpdater& updater, const std::string& base,
                          const fs::path& into) {
    removeQuietly(into);
    if (!updater.codeVolumeExists()) {
        return {};
    }
    const CommandResult result = updater.runner.run(Stack(updater.paths).docker(
        {"run", "--rm", "--network", "none", "-v", std::string(StackUpdater::codeVolume) + ":/code:ro",
         "--entrypoint", "sh", base, "-c", ownStackScript()},
        120));
    if (!result.ok()) {
        return {};
    }
    const auto refuse = [&](const std::string& why) {
        removeQuietly(into);
        say(updater.log, "Vesk's own stack folder was not taken: " + why);
        return OwnStackCopy{.arrived = false, .refusal = why};
    };
    if (result.output.size() > largestEncoded) {
        return refuse("the stack folder is larger than 64 MiB");
    }
    const auto bytes = Base64::decode(Text::trim(result.output));
    if (!bytes || bytes->empty()) {
        return {};
    }
    try {
        Files::makeFolders(into, ownerOnlyFolder);
    } catch (const std::exception&) {
        return {};
    }
    const Unpacked unpacked = unpack(*bytes, into);
    if (unpacked.kind == Unpacked::Kind::refused) {
        return refuse(unpacked.why);
    }
    if (unpacked.kind == Unpacked::Kind::failed) {
        removeQuietly(into);
        say(updater.log, "Vesk's own stack folder could not be unpacked: " + unpacked.why);
        return {};
    }
    return {.arrived = isRegularFile(into / "compose.yml")};
}

// --- Where Compose would reach before it is run ---

// The keys whose values name files or folders that Compose reads: other compose files (include,
// extends' file, include's path), settings files (env_file, label_file), and what a build sends
// to the builder. Secrets' and configs' "file" is covered by "file".
const std::vector<std::string_view>& reachingKeys() {
    static const std::vector<std::string_view> keys{
        "include", "extends",     "env_file", "label_file",          "build",
        "context", "dockerfile", "path",     "additional_contexts", "project_directory",
        "file"};
    return keys;
}

// Keys whose values name further compose files that Compose reads along with the first.
bool namesComposeFiles(std::string_view key) {
    return key == "include" || key == "path" || key == "file";
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
}

size_t indentOf(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) {
        ++n;
    }
    return n;
}

bool isBlankOrComment(std::string_view line) {
    const size_t start = indentOf(line);
    return start == line.size() || line[start] == '#';
}

// How YAML's flow syntax reads a text: quotes (opened only where a value can begin), brackets,
// and a comment after a blank. With `stop`, the walk ends before the first "," or closing bracket
// that is not inside a bracket the text itself opened: the end of a value inside a flow collection.
struct FlowWalk {
    size_t end = 0;     // where the text, or the value, ends
    int depth = 0;      // brackets opened and not closed before `end`
    bool openQuote = false;
    bool stopped = false; // ended at a separator or closing bracket
};

FlowWalk walk(std::string_view text, bool stop) {
    char quote = 0;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) {
                if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                    ++i;
                } else {
                    quote = 0;
                }
            }
            continue;
        }
        const char before = i == 0 ? ' ' : text[i - 1];
        if (c == '#' && (before == ' ' || before == '\t')) {
            return {i, depth, false, false};
        }
        if ((c == '"' || c == '\'') &&
            std::string_view(" \t[{,:").find(before) != std::string_view::npos) {
            quote = c;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}' || c == ',') {
            if (stop && depth == 0) {
                return {i, 0, false, true};
            }
            if (c != ',') {
                --depth;
            }
        }
    }
    return {text.size(), depth, quote != 0, false};
}

// One line's text up to its comment, with the brackets and the quote it leaves open.
struct LineText {
    std::string text;
    int depth = 0;
    bool openQuote = false;
};

LineText withoutComment(std::string_view line) {
    const FlowWalk walked = walk(line, false);
    return {Text::trimBlanks(line.substr(0, walked.end)), walked.depth, walked.openQuote};
}

struct KeyAt {
    size_t column = 0;     // where the key (or its opening quote) begins
    std::string_view key;  //
    size_t valueStart = 0; // just after the colon
    int flowDepth = 0;     // flow brackets of the line open around the key
};

// Every place in the line where one of the reaching keys stands as a key: plain or quoted, not
// part of a longer name, followed by a colon. Keys inside quoted texts count too, which can only
// make the check stricter.
std::vector<KeyAt> keysIn(std::string_view line) {
    std::vector<KeyAt> found;
    for (const auto key : reachingKeys()) {
        for (size_t at = line.find(key); at != std::string_view::npos;
             at = line.find(key, at + 1)) {
            size_t begin = at;
            if (begin > 0 && (line[begin - 1] == '"' || line[begin - 1] == '\'')) {
                --begin;
            }
            if (begin > 0 && isNameCharacter(line[begin - 1])) {
                continue;
            }
            size_t after = at + key.size();
            if (after < line.size() && (line[after] == '"' || line[after] == '\'')) {
                ++after;
            }
            while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) {
                ++after;
            }
            if (after >= line.size() || line[after] != ':') {
                continue;
            }
            const FlowWalk before = walk(line.substr(0, begin), false);
            if (before.end < begin) {
                continue; // in a comment
            }
            found.push_back({begin, key, after + 1, before.depth});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const KeyAt& a, const KeyAt& b) { return a.column < b.column; });
    return found;
}

// Whether a line of a block (its sequence dashes taken off) is a "key: value" entry.
bool isMappingEntry(std::string_view text) {
    if (text.empty() || text[0] == '"' || text[0] == '\'' || text[0] == '[' || text[0] == '{') {
        return false;
    }
    const size_t colon = text.find(':');
    return colon != std::string_view::npos &&
           (colon + 1 == text.size() || text[colon + 1] == ' ' || text[colon + 1] == '\t');
}

std::string_view withoutDashes(std::string_view text) {
    while (!text.empty() && text[0] == '-' && (text.size() == 1 || text[1] == ' ')) {
        text.remove_prefix(std::min<size_t>(2, text.size()));
        while (!text.empty() && text[0] == ' ') {
            text.remove_prefix(1);
        }
    }
    return text;
}

// A value without the anchor and tag in front of it.
std::string_view withoutProperties(std::string_view value) {
    while (!value.empty() && (value[0] == '&' || value[0] == '!')) {
        const size_t blank = value.find_first_of(" \t");
        value = blank == std::string_view::npos ? std::string_view() : value.substr(blank);
        while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) {
            value.remove_prefix(1);
        }
    }
    return value;
}

// The words of a value that could name a place: split at blanks, flow punctuation, quotes and
// "=" ("name=path" lists), and each word once more at ":" (a quoted key runs into its value).
std::vector<std::string> wordsOf(std::string_view value) {
    std::vector<std::string> words;
    std::string word;
    auto finish = [&] {
        if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    };
    for (const char c : value) {
        if (c == ' ' || c == '\t' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}' ||
            c == '"' || c == '\'' || c == '=') {
            finish();
        } else {
            word += c;
        }
    }
    finish();
    return words;
}

class ReachScan {
public:
    ReachScan(fs::path root, std::set<std::string> settingsVariables)
        : root_(std::move(root)), settingsVariables_(std::move(settingsVariables)) {}

    std::vector<std::string> run() {
        links();
        std::vector<fs::path> queue{root_ / "compose.yml"};
        std::set<fs::path> seen;
        for (size_t i = 0; i < queue.size() && seen.size() < mostComposeFiles; ++i) {
            const fs::path file = queue[i].lexically_normal();
            if (!seen.insert(file).second) {
                continue;
            }
            const auto bytes = Files::read(file);
            if (!bytes) {
                continue;
            }
            const bool first = i == 0;
            if (!first && (bytes->find('\0') != std::string::npos || !Text::isValidUtf8(*bytes))) {
                // Compose cannot read it as a compose file either.
                continue;
            }
            scan(file, *bytes, queue);
        }
        return std::move(problems_);
    }

private:
    void add(std::string problem) {
        if (std::find(problems_.begin(), problems_.end(), problem) == problems_.end()) {
            problems_.push_back(std::move(problem));
        }
    }

    // A link could lead a name that looks inside the folder anywhere at all.
    void links() {
        std::error_code error;
        fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied,
                                            error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_symlink(error)) {
                add("the stack folder holds a link (" +
                    shown(it->path().lexically_relative(root_).generic_string()) +
                    "), which could lead anywhere");
            }
        }
    }

    void scan(const fs::path& file, const std::string& bytes, std::vector<fs::path>& queue) {
        const std::string name = file.lexically_relative(root_).generic_string();
        for (auto& problem : StackPolicy::textProblems(bytes, {})) {
            add(name == "compose.yml" ? problem : name + ": " + problem);
        }
        std::string text = bytes;
        // YAML ends a line at CR as well as at LF.
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
            text.erase(at, 1);
        }
        std::replace(text.begin(), text.end(), '\r', '\n');
        const std::vector<std::string> lines = Text::split(text, '\n', true);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            const size_t start = indentOf(line);
            if (start < line.size() && line[start] == '?' &&
                (start + 1 == line.size() || line[start + 1] == ' ')) {
                add(name + " uses an explicit YAML key ('?'), which this check cannot follow");
            }
            for (const KeyAt& key : keysIn(line)) {
                values(name, file.parent_path(), key, lines, i, queue);
            }
        }
    }

    // Checks everything the key's value holds: an inline value with its continuation lines, or
    // the block below the key.
    void values(const std::string& name, const fs::path& folder, const KeyAt& key,
                const std::vector<std::string>& lines, size_t index,
                std::vector<fs::path>& queue) {
        const std::string where = std::string(key.key) + " in " + name;
        std::vector<std::string> texts;
        const std::string_view rest = std::string_view(lines[index]).substr(key.valueStart);
        LineText inline_ = withoutComment(rest);
        size_t next = index + 1;
        if (key.flowDepth > 0) {
            // Inside a flow collection the value ends at the next separator; when that is not on
            // this line, everything up to the collection's end counts as the value.
            const FlowWalk value = walk(rest, true);
            if (value.stopped) {
                inline_ = {Text::trimBlanks(rest.substr(0, value.end)), 0, false};
            } else {
                int depth = key.flowDepth + inline_.depth;
                for (; depth > 0 && next < lines.size(); ++next) {
                    const LineText more = withoutComment(lines[next]);
                    inline_.text += " " + more.text;
                    depth += more.depth;
                }
                inline_.depth = 0;
            }
            next = lines.size();
        }
        if (!inline_.text.empty()) {
            if (inline_.text[0] == '|' || inline_.text[0] == '>' || inline_.openQuote) {
                add(where + " has a value spread over lines, which this check cannot read");
                return;
            }
            // A mapping's own keys are checked where they stand, and the rest of it (a build's
            // arguments, say) names no place; only additional build contexts are named at will.
            const std::string_view form = withoutProperties(inline_.text);
            const bool words = form.empty() || form[0] != '{' || key.key == "additional_contexts";
            if (words) {
                texts.push_back(inline_.text);
            }
            int depth = inline_.depth;
            for (; depth > 0 && next < lines.size(); ++next) {
                const LineText more = withoutComment(lines[next]);
                if (more.openQuote) {
                    add(where + " has a value spread over lines, which this check cannot read");
                    return;
                }
                if (words) {
                    texts.push_back(more.text);
                }
                depth += more.depth;
            }
            if (depth > 0) {
                add(where + " has a value this check cannot read");
                return;
            }
            // A plain value goes on over the lines indented below its key.
            for (; next < lines.size(); ++next) {
                if (isBlankOrComment(lines[next])) {
                    continue;
                }
                if (indentOf(lines[next]) <= key.column) {
                    break;
                }
                texts.push_back(withoutComment(lines[next]).text);
            }
        } else {
            for (; next < lines.size(); ++next) {
                const std::string_view line = lines[next];
                if (isBlankOrComment(line)) {
                    continue;
                }
                const size_t indent = indentOf(line);
                const LineText item = withoutComment(line.substr(indent));
                const bool dash = !item.text.empty() && item.text[0] == '-';
                if (indent < key.column || (indent == key.column && !dash)) {
                    break;
                }
                std::string_view entry = withoutDashes(item.text);
                if (isMappingEntry(entry)) {
                    // Keys below are checked where they stand; only the named folders of
                    // additional build contexts sit under names of the stack's own choosing.
                    if (key.key == "additional_contexts") {
                        texts.emplace_back(entry.substr(entry.find(':') + 1));
                    }
                    continue;
                }
                texts.emplace_back(entry);
            }
        }
        for (const auto& text : texts) {
            for (const auto& word : wordsOf(text)) {
                check(where, folder, key.key, text, word, queue);
            }
        }
    }

    void check(const std::string& where, const fs::path& folder, std::string_view key,
               const std::string& value, const std::string& word, std::vector<fs::path>& queue) {
        if (word == "-" || word[0] == '&' || word[0] == '!') {
            return; // a sequence dash, an anchor's name, a tag
        }
        if (word[0] == '*') {
            add(where + " takes its value from an alias (" + shown(word) +
                "), which this check cannot follow");
            return;
        }
        if (word.find('$') != std::string::npos) {
            if (key == "env_file" && onlySettingsVariables(value)) {
                return; // a settings file of the release's own services, and nothing else
            }
            add(where + " is made from a variable (" + shown(value) +
                "), so where it leads cannot be checked");
            return;
        }
        if (word.find("://") != std::string::npos || Text::startsWith(word, "git@")) {
            add(where + " reaches outside the stack's own folder (" + shown(word) + ")");
            return;
        }
        for (const auto& piece : Text::split(word, ':')) {
            bool outside = piece[0] == '/' || piece[0] == '~';
            for (const auto& part : Text::split(piece, '/')) {
                outside = outside || part == "..";
            }
            if (outside) {
                add(where + " reaches outside the stack's own folder (" + shown(word) + ")");
                return;
            }
        }
        if (namesComposeFiles(key)) {
            const fs::path named = folder / word;
            if (isRegularFile(named)) {
                queue.push_back(named);
            }
        }
    }

    // Whether every item of an env_file value that holds a "$" is one of the release's settings
    // variables as it stands: "${VESK_SETTINGS_FILE}", or a list holding it.
    bool onlySettingsVariables(std::string_view value) const {
        std::string items(value);
        for (char& c : items) {
            if (c == '[' || c == ']' || c == '"' || c == '\'' || c == ',' || c == '\t') {
                c = ' ';
            }
        }
        for (const auto& item : Text::split(items, ' ')) {
            if (item.find('$') != std::string::npos && !settingsVariables_.count(item)) {
                return false;
            }
        }
        return true;
    }

    fs::path root_;
    std::set<std::string> settingsVariables_;
    std::vector<std::string> problems_;
};

// Why Compose must not be run on the own compose file in this folder: every place where it, or a
// file it includes, would make Compose read or send something outside the folder. Empty when
// nothing reaches out. An env_file may name one of `settingsVariables` as it stands.
std::vector<std::string> reachProblems(const fs::path& folder,
                                       const std::set<std::string>& settingsVariables) {
    return ReachScan(folder, settingsVariables).run();
}

// Keeps the allowed own stack folder as the last good one: copied whole under a hidden name first,
// so that a copy cut short never replaces the earlier good one.
void keepAsLastGood(const Paths& paths) {
    const fs::path partial = paths.support() / ".stack-own-good.partial";
    removeQuietly(partial);
    std::error_code error;
    fs::copy(paths.stackOwn(), partial, fs::copy_options::recursive, error);
    if (error) {
        removeQuietly(partial);
        return;
    }
    removeQuietly(paths.stackOwnGood());
    fs::rename(partial, paths.stackOwnGood(), error);
    if (error) {
        removeQuietly(partial);
    }
}

std::string inUse(AppliedStack::Source source) {
    switch (source) {
    case AppliedStack::Source::own:
        return "Vesk's own";
    case AppliedStack::Source::lastGood:
        return "the last of Vesk's own that was allowed";
    case AppliedStack::Source::release:
        break;
    }
    return "the release's";
}

} // namespace

StackUpdater::ResolvedCompose StackUpdater::resolve(const fs::path& composeFile,
                                                    const fs::path& envFile) const {
    const Stack stack(paths);
    CommandResult result =
        runner.run(stack.compose(composeFile, {paths.stackEnv(), envFile},
                                 {"config", "--format", "json", "--no-env-resolution"}, 60));
    if (result.ok()) {
        if (auto value = parseJson(result.output); value && value->is_object()) {
            // Compose reads each env file into its service's `environment` and leaves the key out
            // of this form, so the files are asked for once more, as written: the rules judge
            // which service reads which file.
            CommandResult written = runner.run(
                stack.compose(composeFile, {paths.stackEnv(), envFile},
                              {"config", "--format", "json", "--no-interpolate"}, 60));
            const auto asWritten = written.ok() ? parseJson(written.output) : std::nullopt;
            if (asWritten && asWritten->is_object()) {
                // A variable that names an env file takes the value Compose fills in, from the
                // environment it reads (the process's first, then the env files by its own rules).
                // That environment holds the secrets of stack.env: it is read here and wiped,
                // and never quoted.
                CommandResult printed = runner.run(stack.compose(
                    composeFile, {paths.stackEnv(), envFile}, {"config", "--environment"}, 60));
                auto environment =
                    printed.ok() ? printedEnvironment(printed.output) : std::nullopt;
                std::fill(printed.output.begin(), printed.output.end(), '\0');
                if (environment) {
                    addEnvFiles(*value, *asWritten, *environment);
                    return {.json = std::move(*value),
                            .text = result.output,
                            .error = {},
                            .environment = std::move(*environment)};
                }
                // Its words are Compose's error text alone: what it printed is never quoted.
                const bool explained = !printed.ok() && !Text::trim(printed.error).empty();
                result = {.status = printed.ok() ? 1 : printed.status,
                          .output = {},
                          .error = explained ? printed.error : "its environment could not be read",
                          .timedOut = printed.timedOut};
            } else {
                result = std::move(written);
                if (result.ok()) {
                    result = {
                        .status = 1, .output = {}, .error = "its env files could not be read"};
                }
            }
        }
    }
    // Compose's words may quote a value it filled in: the secrets are named first, then the words
    // are cut, so that a cut never runs through a value and leaves a piece of it.
    const auto values = StackFiles::secrets(paths);
    const Text::SecretValues secrets = secretValues(values);
    const std::string said = secrets.replaced(whatItSaid(result), named);
    std::string tail = Text::lastCharacters(said, 300);
    // A cut through the name that stands for a secret takes the rest of that name too.
    const size_t cut = said.size() - tail.size();
    for (const auto& [name, value] : values) {
        const std::string marker = named(name);
        for (size_t at = said.find(marker); at != std::string::npos && at < cut;
             at = said.find(marker, at + 1)) {
            if (at + marker.size() > cut) {
                tail.erase(0, std::min(tail.size(), at + marker.size() - cut));
            }
        }
    }
    return {.json = std::nullopt,
            .text = {},
            .error = "Compose could not read it: " + Text::trim(secrets.withoutCutEnds(tail))};
}

std::optional<nlohmann::json> StackUpdater::resolveWithValues(const fs::path& composeFile,
                                                              const fs::path& envFile) const {
    // "--profile *" before the subcommand: a service kept behind a profile is judged as well.
    const Command command =
        Stack(paths).compose(composeFile, {paths.stackEnv(), envFile},
                             {"--profile", "*", "config", "--format", "json"}, 60);
    CommandResult result = runner.run(command);
    std::optional<nlohmann::json> value;
    if (result.ok()) {
        if (auto parsed = parseJson(result.output); parsed && parsed->is_object()) {
            value = std::move(*parsed);
        }
    }
    std::fill(result.output.begin(), result.output.end(), '\0');
    return value;
}

bool StackUpdater::readOwnStack(const std::string& base, const fs::path& into) const {
    return copyOwnStack(*this, base, into).arrived;
}

std::string StackUpdater::folderHash(const fs::path& folder) {
    std::vector<std::string> lines;
    std::error_code error;
    const fs::path top = folder.lexically_normal();
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (!fs::is_regular_file(it->symlink_status(typeError)) || typeError) {
            continue;
        }
        try {
            const std::string digest = SHA256Hasher::hexOfFile(it->path());
            lines.push_back("/" + it->path().lexically_relative(top).generic_string() + ":" +
                            digest);
        } catch (const std::exception&) {
            // An unreadable file is left out.
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += "\n";
        }
        text += lines[i];
    }
    return SHA256Hasher::hex(text);
}

std::optional<nlohmann::json> StackUpdater::appliedJSON() const {
    const auto bytes = Files::read(paths.stackFile());
    if (!bytes) {
        return std::nullopt;
    }
    auto value = parseJson(*bytes);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

bool StackUpdater::resolvedWithoutInstallCode() const {
    const auto compose = appliedJSON();
    if (!compose) {
        return false;
    }
    const auto services = compose->find("services");
    if (services == compose->end() || !services->is_object()) {
        return false;
    }
    const auto install = services->find("code-install");
    if (install == services->end() || !install->is_object()) {
        return false;
    }
    const auto environment = install->find("environment");
    if (environment == install->end() || !environment->is_object() || environment->empty()) {
        return false;
    }
    const auto code = environment->find("VESK_INSTALL_CODE");
    if (code == environment->end()) {
        return false;
    }
    const std::string value = code->is_string() ? code->get<std::string>() : std::string();
    return Text::trim(value).empty() && StackFiles::installCode(paths).has_value();
}

StackChoice StackUpdater::prepareStack(const StackRelease& release) const {
    using Source = AppliedStack::Source;
    const auto notPut = [](std::string why) {
        return StackChoice{.ok = false, .source = Source::release, .refused = {}, .why = why};
    };

    try {
        StackFiles::ensureFreeInstall(paths);
    } catch (const std::exception&) {
        // The stack then starts without an install code; the install-code heal tries again.
    }
    try {
        // The resolved compose file holds the install's own values: owner-only, like stack.env.
        Files::makeFolders(paths.stack(), ownerOnlyFolder);
        ::chmod(paths.stack().c_str(), ownerOnlyFolder);
        Files::writeAtomically(paths.referenceFile(), release.compose, ownerOnlyFile);
    } catch (const std::exception& error) {
        return notPut(error.what());
    }

    const ResolvedCompose reference = resolve(paths.referenceFile(), paths.releaseEnv());
    if (!reference.json) {
        return notPut("The release's own stack file: " + reference.error);
    }
    const auto baseImage = release.images.find("base");
    const std::string base = baseImage == release.images.end() ? "" : baseImage->second;
    const auto policy = release.stackPolicy();
    if (!policy) {
        return notPut("The release names no stack check to hold Vesk's own stack file to.");
    }

    // What stack.env hands to the stack, and the release's file resolved with it, for the rules
    // that keep its secrets with the release's own services.
    StackPolicy::StackSecrets secrets;
    secrets.names = StackFiles::names(Text::decodeUtf8(Files::read(paths.stackEnv()).value_or("")));
    secrets.values = StackFiles::secrets(paths);
    const auto referenceWithValues = resolveWithValues(paths.referenceFile(), paths.releaseEnv());
    if (!referenceWithValues) {
        return notPut("The release's own stack file could not be read with the stack's settings.");
    }
    secrets.reference = *referenceWithValues;
    // The own folder's stack file resolved once more with every value, then the whole check.
    const auto checked = [&](const fs::path& folder, const ResolvedCompose& resolved) {
        const auto withValues = resolveWithValues(folder / "compose.yml", paths.releaseEnv());
        if (!withValues) {
            return std::vector<std::string>{
                "Vesk's own stack file could not be read with the stack's settings."};
        }
        secrets.own = *withValues;
        auto problems =
            StackPolicy::check(*resolved.json, *reference.json, *policy, base, folder, std::nullopt,
                               &secrets);
        secrets.own = nlohmann::json();
        return problems;
    };

    std::optional<Source> chosen;
    std::string chosenText;
    std::optional<std::string> seenHash;
    std::vector<std::string> refused;

    const auto settingsVariables =
        releasedSettingsVariables(*reference.json, reference.environment);
    const OwnStackCopy own = copyOwnStack(*this, base, paths.stackOwn());
    if (!own.refusal.empty()) {
        refused.push_back(own.refusal);
    } else if (own.arrived) {
        seenHash = folderHash(paths.stackOwn());
        if (auto reach = reachProblems(paths.stackOwn(), settingsVariables); !reach.empty()) {
            refused = std::move(reach);
        } else {
            const ResolvedCompose resolved =
                resolve(paths.stackOwn() / "compose.yml", paths.releaseEnv());
            if (!resolved.json) {
                refused = {"Vesk's own stack file could not be read. " + resolved.error};
            } else if (auto problems = checked(paths.stackOwn(), resolved); !problems.empty()) {
                refused = std::move(problems);
            } else {
                keepAsLastGood(paths);
                chosen = Source::own;
                chosenText = resolved.text;
            }
        }
    }

    if (!chosen && isRegularFile(paths.stackOwnGood() / "compose.yml") &&
        reachProblems(paths.stackOwnGood(), settingsVariables).empty()) {
        const ResolvedCompose resolved =
            resolve(paths.stackOwnGood() / "compose.yml", paths.releaseEnv());
        if (resolved.json && checked(paths.stackOwnGood(), resolved).empty()) {
            chosen = Source::lastGood;
            chosenText = resolved.text;
        }
    }
    if (!chosen) {
        chosen = Source::release;
        chosenText = reference.text;
    }

    // Compose's own words about a file it could not read may quote a filled-in value, and a rule
    // may quote one as the file gave it, in capitals, or JSON-escaped: each is named instead,
    // whatever its case and spelling, and so is any piece of one.
    const Text::SecretValues values = secretValues(secrets.values);
    for (auto& item : refused) {
        item = values.replaced(item, named);
    }

    try {
        Files::writeAtomically(paths.stackFile(), chosenText, ownerOnlyFile);
    } catch (const std::exception& error) {
        return StackChoice{.ok = false, .source = *chosen, .refused = refused, .why = error.what()};
    }
    AppliedStack{.source = *chosen,
                 .release = release.version,
                 .seenHash = seenHash,
                 .refused = refused,
                 .at = clock.now()}
        .save(paths);

    if (!refused.empty()) {
        std::string items;
        for (size_t i = 0; i < refused.size(); ++i) {
            items += (i > 0 ? " | " : "") + refused[i];
        }
        say(log, "The stack check refused Vesk's own stack file: " + firstCharacters(items, 1500));
    }
    say(log, "The stack in use is " + inUse(*chosen));
    return StackChoice{.ok = true, .source = *chosen, .refused = refused, .why = {}};
}

} // namespace vesk

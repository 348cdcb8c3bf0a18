#include "core/stack/StackFiles.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Error.h"
#include "core/foundation/Files.h"
#include "core/foundation/Http.h"
#include "core/foundation/Json.h"
#include "core/foundation/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::StackFiles {

namespace fs = std::filesystem;

namespace {

constexpr const char* commentLine =
    "# Made by Vesk for Mac. Keep this file: the database needs this password.";
const std::string passwordKey = std::string(passwordName) + "=";
constexpr const char* portKey = "VESK_PORT=";
constexpr const char* publicURLKey = "VESK_PUBLIC_URL=";
const std::string installCodeKey = std::string(installCodeName) + "=";
constexpr const char* installURLKey = "VESK_INSTALL_URL=";
constexpr std::int64_t defaultPort = 8420;
constexpr std::size_t passwordBytes = 24;
constexpr std::size_t longestInstallCode = 200;

constexpr const char* refusedCode =
    "The install code must be 1 to 200 letters, digits, hyphens or underscores.";
constexpr const char* refusedAddress =
    "A public address cannot hold a line break or another control character.";
constexpr const char* addressProblem =
    "Type the address as https://, then its name only, such as https://vesk.example.com.";

// stack.env holds the database password: owner read and write only, from its first byte on.
constexpr mode_t secretFile = 0600;
constexpr mode_t secretFolder = 0700;

// The text of stack.env for the readers: a missing or unreadable file reads as empty.
std::string readForReading(const Paths& paths) {
    return Text::decodeUtf8(Files::read(paths.stackEnv()).value_or(""));
}

// True unless the file is known to be missing: a file that cannot be looked at counts as there.
bool isThere(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 || errno != ENOENT;
}

// The bytes of stack.env for a rewrite. Only a missing file counts as empty: an existing file that
// cannot be read must never be replaced by one without its password. The bytes are kept as they
// are, so that lines no writer owns come back unchanged.
std::string readForRewrite(const Paths& paths) {
    const fs::path file = paths.stackEnv();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        throw Error("Could not read " + file.string() + ": " + std::strerror(errno));
    }
    auto bytes = Files::read(file);
    if (!bytes) {
        throw Error("Could not read " + file.string() + ".");
    }
    return std::move(*bytes);
}

void writeEnv(const Paths& paths, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    if (lines.empty()) {
        text = "\n";
    }
    Files::makeFolders(paths.stack(), secretFolder);
    Files::writeAtomically(paths.stackEnv(), text, secretFile);
}

// The first value of `key` in the text that passes `accept`, trimmed of blanks and tabs. The key
// must open the line; a value that fails does not end the search. A CR LF line end leaves its CR
// on the line; Compose drops it from the value, and so does this reader.
std::optional<std::string> firstValue(std::string_view text, std::string_view key,
                                      const std::function<bool(const std::string&)>& accept) {
    for (const auto& line : Text::split(text, '\n')) {
        if (!Text::startsWith(line, key)) {
            continue;
        }
        std::string_view rest = std::string_view(line).substr(key.size());
        if (!rest.empty() && rest.back() == '\r') {
            rest.remove_suffix(1);
        }
        std::string value = Text::trimBlanks(rest);
        if (accept(value)) {
            return value;
        }
    }
    return std::nullopt;
}

bool notEmpty(const std::string& value) {
    return !value.empty();
}

std::optional<std::int64_t> readInteger(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read with its sign so that the most negative value fits too.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, error] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> without(std::vector<std::string> lines,
                                 std::initializer_list<std::string_view> keys) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& line) {
                                   return std::any_of(keys.begin(), keys.end(), [&](auto key) {
                                       return Text::startsWith(line, key);
                                   });
                               }),
                lines.end());
    return lines;
}

bool isCodeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// Whether the stored value names a host other than this Mac itself.
bool isOwnPublicAddress(const std::string& value) {
    auto parts = parseUrl(value);
    if (!parts || parts->host.empty()) {
        return false;
    }
    std::string host = Text::lower(parts->host);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host != "127.0.0.1" && host != "localhost" && host != "::1";
}

} // namespace

const std::vector<std::string>& expectedServices() {
    static const std::vector<std::string> names{"core", "keyproxy", "postgres", "worker"};
    return names;
}

const std::vector<std::string>& guardedServices() {
    static const std::vector<std::string> names{"core",   "keyproxy", "guard",
                                                "worker", "checkdb",  "postgres"};
    return names;
}

const std::vector<std::string>& oneShots() {
    static const std::vector<std::string> names{"worker-perms", "code-init", "guard-init",
                                                "code-install"};
    return names;
}

const std::set<std::string>& oneShot() {
    static const std::set<std::string> names{"guard-init", "code-install", "worker-perms"};
    return names;
}

const std::string& installURL() {
    static const std::string address =
        std::string("https://") + BuildSettings::accountHost + "/mac/code/install";
    return address;
}

std::vector<std::string> expected(const Paths& paths) {
    auto text = Files::read(paths.stackFile());
    auto document = text ? parseJson(*text) : std::nullopt;
    if (!document || !document->is_object()) {
        return expectedServices();
    }
    auto services = document->find("services");
    if (services == document->end() || !services->is_object()) {
        return expectedServices();
    }
    std::vector<std::string> names;
    for (const auto& name : guardedServices()) {
        if (services->contains(name)) {
            names.push_back(name);
        }
    }
    return names;
}

std::string randomSecret(std::size_t bytes) {
    std::string random(bytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes) {
        ssize_t n = ::getrandom(random.data() + filled, bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error(std::string("Could not draw random bytes: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char byte : random) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

void install(std::string_view compose, const Paths& paths, std::int64_t port) {
    Files::makeFolders(paths.stack(), secretFolder);
    Files::writeAtomically(paths.stackFile(), compose, 0600);

    const std::string portLine = portKey + std::to_string(port);
    if (!isThere(paths.stackEnv())) {
        // The only copy of the database password: a failure here must stop the setup.
        writeEnv(paths, {commentLine, passwordKey + randomSecret(passwordBytes), portLine});
        return;
    }
    const std::string bytes = readForRewrite(paths);
    const bool hasPort = firstValue(bytes, portKey, [](const std::string& value) {
                             return readInteger(value).has_value();
                         }).has_value();
    if (firstValue(Text::decodeUtf8(bytes), passwordKey, notEmpty)) {
        if (hasPort) {
            return; // never replace a stored password or port, nor anything else in this file
        }
        // Compose needs the port as much as the password: add it, keep every other line as it is.
        auto lines = without(Text::split(bytes, '\n', true), {portKey});
        while (!lines.empty() && lines.back().empty()) {
            lines.pop_back();
        }
        lines.push_back(portLine);
        writeEnv(paths, lines);
        return;
    }
    // Made earlier by another writer (an install code, a public address) without a password.
    std::vector<std::string> lines{commentLine, passwordKey + randomSecret(passwordBytes)};
    if (!hasPort) {
        lines.push_back(portLine);
    }
    // Empty password lines (and unreadable port lines being replaced) would otherwise win over the
    // new ones in Compose, which takes the last value of a name.
    std::vector<std::string> rest = hasPort
                                        ? without(Text::split(bytes, '\n'), {passwordKey})
                                        : without(Text::split(bytes, '\n'), {passwordKey, portKey});
    for (auto& line : rest) {
        if (line != commentLine) {
            lines.push_back(std::move(line));
        }
    }
    writeEnv(paths, lines);
}

std::int64_t port(std::string_view envFileText) {
    std::int64_t found = defaultPort;
    firstValue(envFileText, portKey, [&](const std::string& value) {
        auto number = readInteger(value);
        if (number) {
            found = *number;
        }
        return number.has_value();
    });
    return found;
}

std::optional<std::string> publicAddress(const Paths& paths) {
    return firstValue(readForReading(paths), publicURLKey, isOwnPublicAddress);
}

TypedAddress publicAddress(std::string_view typed) {
    std::string text = Text::lower(Text::trim(typed));
    if (text.empty()) {
        return {};
    }
    if (text.find("://") == std::string::npos) {
        text = "https://" + text;
    }
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    const TypedAddress refused{std::nullopt, addressProblem};
    auto parts = parseUrl(text);
    if (!parts || parts->scheme != "https" || parts->host.empty() || parts->port ||
        (!parts->path.empty() && parts->path != "/") || parts->query || parts->fragment) {
        return refused;
    }
    const std::string& host = parts->host;
    if (host.find('.') == std::string::npos || host.front() == '.' || host.back() == '.' ||
        !std::all_of(host.begin(), host.end(), isHostCharacter)) {
        return refused;
    }
    // Nothing else may stand in the text: no user part, no empty query or fragment mark.
    if (text != "https://" + host) {
        return refused;
    }
    return {text, std::nullopt};
}

void setPublicAddress(const std::optional<std::string>& address, const Paths& paths) {
    if (address && std::any_of(address->begin(), address->end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        throw Error(refusedAddress);
    }
    auto lines = without(Text::split(readForRewrite(paths), '\n', true), {publicURLKey});
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (address) {
        lines.push_back(publicURLKey + *address);
    }
    writeEnv(paths, lines);
}

void setInstallCode(std::string_view code, const Paths& paths) {
    const std::string trimmed = Text::trim(code);
    if (trimmed.empty() || trimmed.size() > longestInstallCode ||
        !std::all_of(trimmed.begin(), trimmed.end(), isCodeCharacter)) {
        throw Error(refusedCode);
    }
    auto lines = without(Text::split(readForRewrite(paths), '\n'), {installCodeKey, installURLKey});
    lines.push_back(installCodeKey + trimmed);
    lines.push_back(installURLKey + installURL());
    writeEnv(paths, lines);
}

std::optional<std::string> installCode(const Paths& paths) {
    return firstValue(readForReading(paths), installCodeKey, notEmpty);
}

void ensureFreeInstall(const Paths& paths) {
    if (!isThere(paths.stackEnv()) || installCode(paths)) {
        return;
    }
    setInstallCode(freeInstallCode, paths);
}

bool differs(std::string_view compose, const Paths& paths) {
    const std::optional<std::string> inUse = Files::read(paths.stackFile());
    return !inUse || *inUse != compose;
}

void clearHeld(const Paths& paths) {
    ::unlink(paths.heldFile().c_str());
}

std::optional<std::string> databasePassword(const Paths& paths) {
    return firstValue(readForReading(paths), passwordKey, notEmpty);
}

const std::vector<std::string>& secretNames() {
    static const std::vector<std::string> list{passwordName, installCodeName};
    return list;
}

std::vector<std::string> names(std::string_view envFileText) {
    std::vector<std::string> found;
    for (const auto& line : Text::split(envFileText, '\n')) {
        std::string_view raw = line;
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        const std::string trimmed = Text::trimBlanks(raw);
        std::string_view rest = trimmed;
        // Compose reads "export NAME=value" as NAME too.
        if (Text::startsWith(rest, "export ") || Text::startsWith(rest, "export\t")) {
            rest.remove_prefix(7);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
                rest.remove_prefix(1);
            }
        }
        const size_t equals = rest.find('=');
        std::string_view name = rest.substr(0, equals);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.remove_suffix(1);
        }
        if (name.empty() || name.front() == '#' ||
            name.find_first_of(" \t") != std::string_view::npos) {
            continue;
        }
        if (std::find(found.begin(), found.end(), name) == found.end()) {
            found.emplace_back(name);
        }
    }
    return found;
}

std::vector<std::pair<std::string, std::string>> secrets(const Paths& paths) {
    const std::string text = readForReading(paths);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& name : secretNames()) {
        auto value = firstValue(text, name + "=", notEmpty);
        // The word an install without a code stores is no secret.
        if (value && !(name == installCodeName && *value == freeInstallCode)) {
            found.emplace_back(name, std::move(*value));
        }
    }
    return found;
}

} // namespace vesk::StackFiles

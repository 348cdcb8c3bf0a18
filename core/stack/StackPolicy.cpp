#include "core/stack/StackPolicy.h"

#include "core/foundation/Json.h"
#include "core/stack/StackPolicyRules.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::StackPolicy {

namespace fs = std::filesystem;

namespace detail {

namespace {
const json& nullValue() {
    static const json value;
    return value;
}
const json& emptyObject() {
    static const json value = json::object();
    return value;
}

// Whole floats within 64 bits, written as integers so that 80.0 and 80 read alike.
std::optional<json> wholeNumber(double number) {
    if (!std::isfinite(number) || number != std::trunc(number)) {
        return std::nullopt;
    }
    if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
        return json(static_cast<std::int64_t>(number));
    }
    if (number >= 0 && number < 18446744073709551616.0) {
        return json(static_cast<std::uint64_t>(number));
    }
    return std::nullopt;
}

std::string numberText(double number) {
    if (std::isnan(number)) {
        return "nan";
    }
    if (std::isinf(number)) {
        return number > 0 ? "inf" : "-inf";
    }
    if (auto whole = wholeNumber(number)) {
        return whole->dump();
    }
    return json(number).dump();
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One text, number or other single value in compact JSON. Without `plain`, a text that is not
// UTF-8 or a float that JSON cannot hold (not a number, infinite) cannot be written; with it they
// get a plain stand-in that spells out their bytes or name, so that different values keep
// different forms.
std::optional<std::string> singleValue(const json& value, bool plain) {
    switch (value.type()) {
    case json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (Text::isValidUtf8(text)) {
            return value.dump();
        }
        return plain ? std::optional(json("<bytes " + hex(text) + ">").dump()) : std::nullopt;
    }
    case json::value_t::number_float: {
        double number = value.get<double>();
        if (!std::isfinite(number)) {
            return plain ? std::optional(json("<number " + numberText(number) + ">").dump())
                         : std::nullopt;
        }
        return wholeNumber(number).value_or(value).dump();
    }
    default:
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

// Compact JSON with sorted keys and whole floats as integers, written without recursion: a value
// from a stack file may be nested deeper than the call stack reaches.
std::optional<std::string> compactForm(const json& value, bool plain) {
    struct Open {
        const json* container;
        json::const_iterator next;
        bool first;
    };
    std::string out;
    std::vector<Open> open;
    auto write = [&](const json& item) {
        if (item.is_object() || item.is_array()) {
            out += item.is_object() ? '{' : '[';
            open.push_back({&item, item.cbegin(), true});
            return true;
        }
        auto text = singleValue(item, plain);
        if (text) {
            out += *text;
        }
        return text.has_value();
    };
    if (!write(value)) {
        return std::nullopt;
    }
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.container->cend()) {
            out += top.container->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!top.first) {
            out += ',';
        }
        top.first = false;
        if (top.container->is_object()) {
            auto key = singleValue(json(top.next.key()), plain);
            if (!key) {
                return std::nullopt;
            }
            out += *key + ':';
        }
        const json& item = *top.next;
        ++top.next; // before `write`, which may move `open` and with it `top`
        if (!write(item)) {
            return std::nullopt;
        }
    }
    return out;
}
} // namespace

const json& member(const json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullValue();
    }
    auto found = value.find(key);
    return found == value.end() ? nullValue() : *found;
}

const json& objectOr(const json& value) {
    return value.is_object() ? value : emptyObject();
}

std::string textOr(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string textOf(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        return value.get<std::string>();
    case json::value_t::boolean:
        return value.get<bool>() ? "1" : "0";
    case json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case json::value_t::number_float:
        return numberText(value.get<double>());
    default:
        return canonical(value);
    }
}

std::optional<std::int64_t> readInteger(std::string_view text) {
    size_t at = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    if (at == text.size()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        if (magnitude > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) {
            return std::nullopt;
        }
        return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                   ? INT64_MIN
                   : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
    for (const auto& element : list) {
        if (element == item) {
            return true;
        }
    }
    return false;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string singleQuoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::optional<fs::path> resolvedPath(const fs::path& location) {
    if (location.native().find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path absolute = location;
    if (!location.is_absolute()) {
        absolute = fs::current_path(error) / location;
        if (error) {
            return std::nullopt;
        }
    }
    // ".." goes first, by the text, as the tools that later open the path do it.
    fs::path real = fs::weakly_canonical(absolute.lexically_normal(), error);
    if (error) {
        return std::nullopt;
    }
    // The existing part is free of links now; a link still standing in the path leads nowhere.
    fs::path walked;
    for (const auto& part : real) {
        if (part.empty()) {
            continue;
        }
        walked /= part;
        struct stat info {};
        if (::lstat(walked.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                break;
            }
            return std::nullopt;
        }
        if (S_ISLNK(info.st_mode)) {
            return std::nullopt;
        }
    }
    std::string text = real.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return fs::path(text);
}

bool isInside(const fs::path& resolved, const fs::path& folder) {
    const std::string& path = resolved.native();
    std::string prefix = folder.native();
    if (path == prefix) {
        return true;
    }
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    return Text::startsWith(path, prefix);
}

std::optional<std::string> readRegularFile(const fs::path& path) {
    // Larger than any stack file or Dockerfile: a bigger one is not read into memory.
    constexpr off_t sizeLimit = off_t{64} << 20;
    if (path.native().find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Only regular files are opened at all: opening a device or a pipe can do things of its own.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= sizeLimit) {
        std::string out;
        char buffer[65536];
        while (true) {
            ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 || static_cast<off_t>(out.size()) + count > sizeLimit) {
                out.clear();
                ::close(fd);
                return std::nullopt;
            }
            if (count == 0) {
                break;
            }
            out.append(buffer, static_cast<size_t>(count));
        }
        bytes = std::move(out);
    }
    ::close(fd);
    return bytes;
}

} // namespace detail

using namespace detail;

std::optional<json> policy(std::string_view text) {
    auto value = parseJson(text);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    const json& format = member(*value, "format");
    bool one = false;
    if (format.is_boolean()) {
        one = format.get<bool>();
    } else if (format.is_number_integer()) {
        one = format.get<std::int64_t>() == 1;
    } else if (format.is_number_unsigned()) {
        one = format.get<std::uint64_t>() == 1;
    } else if (format.is_number_float()) {
        one = format.get<double>() == 1.0;
    }
    if (!one) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> strings(const json& value) {
    std::vector<std::string> out;
    if (value.is_array()) {
        for (const auto& element : value) {
            out.push_back(textOf(element));
        }
    }
    return out;
}

bool truthy(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
        return false;
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
        return value.get<double>() != 0.0;
    case json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
        return !value.empty();
    default:
        return true;
    }
}

std::string canonical(const json& value) {
    if (value.is_null() || value.is_discarded()) {
        return "null";
    }
    auto form = compactForm(value, false);
    if (!form) {
        form = compactForm(value, true);
    }
    return value.is_object() || value.is_array() ? *form : "[" + *form + "]";
}

std::vector<std::string> names(const json& value) {
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (const auto& [key, item] : value.items()) {
            keys.push_back(key);
        }
        return keys;
    }
    return strings(value);
}

std::vector<std::string> envFiles(const json& value) {
    std::vector<std::string> paths;
    auto add = [&](const json& element) {
        if (element.is_string()) {
            paths.push_back(element.get<std::string>());
        } else if (member(element, "path").is_string()) {
            paths.push_back(member(element, "path").get<std::string>());
        }
    };
    if (value.is_array()) {
        for (const auto& element : value) {
            add(element);
        }
    } else if (!value.is_null()) {
        add(value);
    }
    return paths;
}

const std::set<std::string>& saidOnItsOwn() {
    static const std::set<std::string> keys{"privileged",  "pid",     "ipc",
                                            "userns_mode", "cgroup",  "uts",
                                            "devices",     "sysctls", "env_file"};
    return keys;
}

const std::vector<HiddenText>& hidden() {
    static const std::vector<HiddenText> table{
        {Text::Regex::make(R"(\\[xuU]|\\\r?\n)"), "spells something with a backslash escape"},
        // (?m): "^" matches at the start of every line.
        {Text::Regex::make(R"((?m)!!|!<|^%TAG)"), "uses a YAML tag"},
    };
    return table;
}

const std::optional<Text::Regex>& domainShape() {
    static const std::optional<Text::Regex> pattern =
        Text::Regex::make(R"(^(?=.{4,253}$)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$)");
    return pattern;
}

std::vector<std::string> check(const json& compose, const json& reference, const json& policy,
                               const std::string& base, const std::optional<fs::path>& stackDir,
                               const std::optional<std::string>& text,
                               const StackSecrets* secrets) {
    Problems problems;
    try {
        auto words = strings(member(policy, "refused_words"));
        std::optional<std::string> read;
        const std::string* bytes = text ? &*text : nullptr;
        if (!bytes && stackDir) {
            read = readRegularFile(*stackDir / "compose.yml");
            if (read) {
                bytes = &*read;
            } else {
                problems.push_back("the stack folder has no compose.yml to read");
            }
        }
        if (bytes) {
            auto found = textProblems(*bytes, words);
            problems.insert(problems.end(), found.begin(), found.end());
            secretProblems(*bytes, compose, reference, policy, problems);
        }

        const json& services = objectOr(member(compose, "services"));
        std::string settled = base;
        if (settled.empty()) {
            settled =
                textOr(member(member(objectOr(member(reference, "services")), "core"), "image"));
        }

        stackWideProblems(compose, reference, policy, problems);
        auto ports = publicPortProblems(services, policy);
        problems.insert(problems.end(), ports.begin(), ports.end());
        reservedPortProblems(services, reference, policy, problems);
        for (const auto& [name, service] : services.items()) {
            serviceProblems(name, service, compose, reference, policy, settled, stackDir, problems);
        }
        handedSecretProblems(compose, reference, policy, stackDir, bytes, secrets, problems);
        if (secrets) {
            // A rule quotes a value as the model gives it, and the model is resolved: a secret
            // filled in shows there as it is, in capitals (a capability) or JSON-escaped. Each is
            // named instead, in any case and spelling, and so is any piece of one.
            Text::SecretValues values;
            for (const auto& [name, value] : secrets->values) {
                values.add(value, name);
            }
            for (auto& problem : problems) {
                problem = values.replaced(problem,
                                          [](const std::string& name) { return "(" + name + ")"; });
            }
        }
    } catch (...) {
        // Only running out of memory gets here. A check that did not finish must not allow the
        // file, so it ends with a problem of its own.
        problems.push_back("the stack file could not be checked to the end");
    }
    return problems;
}

} // namespace vesk::StackPolicy

#include "core/supervision/KnownSecrets.h"

#include "core/foundation/Base64.h"
#include "core/foundation/Files.h"
#include "core/foundation/Json.h"
#include "core/foundation/Text.h"
#include "core/stack/StackFiles.h"

#include <algorithm>
#include <array>

namespace vesk {

namespace {

constexpr std::string_view removed = "[removed]";

// Names of settings that hold a secret, as the report's own patterns know them.
bool namesASecret(std::string_view name) {
    static constexpr std::array<std::string_view, 9> words{
        "PASSWORD", "PASSWD", "SECRET", "TOKEN", "API_KEY", "_KEY", "INSTALL_CODE", "_PASS",
        "CREDENTIAL"};
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return upper.find(word) != std::string::npos;
    });
}

std::string percentEncoded(std::string_view text, const char* digits, bool plusForSpace) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            out.push_back(c);
        } else if (byte == ' ' && plusForSpace) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        }
    }
    return out;
}

std::string jsonEscaped(std::string_view text) {
    const std::string quoted = json(std::string(text)).dump(-1, ' ', false,
                                                             json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string urlSafe(std::string text) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

bool isWordByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c >= 0x80;
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// NAME=value lines of an environment file, in the way Compose reads them: blanks around the
// value and one pair of matching quotes go.
void addSettings(KnownSecrets& known, std::string_view text) {
    for (const auto& line : Text::split(text, '\n')) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = Text::trimBlanks(std::string_view(line).substr(0, equals));
        if (name.empty() || name.front() == '#' || !namesASecret(name)) {
            continue;
        }
        std::string value = Text::trimBlanks(std::string_view(line).substr(equals + 1));
        if (!value.empty() && value.back() == '\r') {
            value.pop_back();
        }
        if (name == "VESK_INSTALL_CODE" && value == StackFiles::freeInstallCode) {
            continue; // the code every free install shares is no secret
        }
        known.add(value);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            known.add(std::string_view(value).substr(1, value.size() - 2));
        }
    }
}

void addSignIns(KnownSecrets& known, const json& config) {
    const auto auths = config.find("auths");
    if (auths == config.end() || !auths->is_object()) {
        return;
    }
    for (const auto& [registry, entry] : auths->items()) {
        if (!entry.is_object()) {
            continue;
        }
        for (const char* member : {"auth", "identitytoken", "registrytoken", "password"}) {
            const auto found = entry.find(member);
            if (found != entry.end() && found->is_string()) {
                known.add(found->get_ref<const std::string&>());
            }
        }
        const auto auth = entry.find("auth");
        if (auth != entry.end() && auth->is_string()) {
            // "user:token": the token is the secret; the name is kept readable.
            if (auto decoded = Base64::decode(auth->get_ref<const std::string&>())) {
                const size_t colon = decoded->find(':');
                if (colon != std::string::npos) {
                    known.add(std::string_view(*decoded).substr(colon + 1));
                }
            }
        }
    }
}

} // namespace

std::vector<std::string> KnownSecrets::spellings(std::string_view value) {
    std::vector<std::string> all{std::string(value)};
    const std::string escaped = jsonEscaped(value);
    all.push_back(escaped);
    all.push_back(replaced(escaped, "/", "\\/"));
    // A JSON document logged as a string inside another one.
    all.push_back(jsonEscaped(escaped));
    const std::string percent = percentEncoded(value, "0123456789ABCDEF", false);
    all.push_back(percent);
    all.push_back(percentEncoded(value, "0123456789abcdef", false));
    all.push_back(percentEncoded(value, "0123456789ABCDEF", true));
    // An address carried inside another address.
    all.push_back(percentEncoded(percent, "0123456789ABCDEF", false));

    // Base64 of the value alone, and of the value at each of the three positions it can take
    // inside a longer encoded text ("user:token", a whole JSON document): only the characters
    // that the value's bits alone decide.
    const std::string whole = Base64::encode(value);
    all.push_back(whole);
    all.push_back(urlSafe(whole));
    for (size_t offset = 0; offset < 3; ++offset) {
        const std::string encoded = Base64::encode(std::string(offset, '\0') + std::string(value));
        const size_t first = (8 * offset + 5) / 6;
        const size_t end = 8 * (offset + value.size()) / 6;
        if (end > first) {
            const std::string inner = encoded.substr(first, end - first);
            all.push_back(inner);
            all.push_back(urlSafe(inner));
        }
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

KnownSecrets KnownSecrets::read(const Paths& paths) {
    KnownSecrets known;
    if (auto env = Files::read(paths.stackEnv())) {
        addSettings(known, Text::decodeUtf8(std::move(*env)));
    }
    if (auto text = Files::read(paths.dockerConfig() / "config.json")) {
        if (auto config = parseJson(*text); config && config->is_object()) {
            addSignIns(known, *config);
        }
    }
    return known;
}

void KnownSecrets::add(std::string_view value) {
    if (value.size() < shortest ||
        std::find(values_.begin(), values_.end(), value) != values_.end()) {
        return;
    }
    values_.emplace_back(value);
    for (const std::string& spelling : spellings(value)) {
        if (spelling.size() < piece) {
            whole_.push_back(spelling);
            continue;
        }
        for (size_t at = 0; at + piece <= spelling.size(); ++at) {
            std::uint64_t packed = 0;
            for (size_t i = 0; i < piece; ++i) {
                packed = (packed << 8) | static_cast<unsigned char>(spelling[at + i]);
            }
            pieces_.insert(packed);
        }
    }
}

std::string KnownSecrets::removeFrom(std::string_view text) const {
    if (values_.empty()) {
        return std::string(text);
    }
    std::vector<char> covered(text.size(), 0);
    bool any = false;
    auto cover = [&](size_t from, size_t to) {
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(from),
                  covered.begin() + static_cast<std::ptrdiff_t>(to), 1);
        any = true;
    };
    std::uint64_t window = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        window = (window << 8) | static_cast<unsigned char>(text[i]);
        if (i + 1 >= piece && pieces_.contains(window)) {
            cover(i + 1 - piece, i + 1);
        }
    }
    for (const std::string& word : whole_) {
        for (size_t at = text.find(word); at != std::string_view::npos;
             at = text.find(word, at + 1)) {
            const size_t end = at + word.size();
            const bool alone = (at == 0 || !isWordByte(static_cast<unsigned char>(text[at - 1]))) &&
                               (end == text.size() ||
                                !isWordByte(static_cast<unsigned char>(text[end])));
            if (alone) {
                cover(at, end);
            }
        }
    }
    if (!any) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!covered[i]) {
            out.push_back(text[i++]);
            continue;
        }
        // The whole run goes, widened to whole characters so that no byte of a character is left
        // on its own.
        size_t end = i;
        while (end < text.size() && covered[end]) {
            ++end;
        }
        while (end < text.size() && isContinuation(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        size_t start = i;
        while (start > 0 && isContinuation(static_cast<unsigned char>(text[start])) &&
               !covered[start - 1]) {
            --start;
            out.pop_back();
        }
        out += removed;
        i = end;
    }
    return out;
}

} // namespace vesk

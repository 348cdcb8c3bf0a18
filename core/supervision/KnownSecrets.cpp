/*
 * Gathers secret values from the stack's environment file and from the Docker sign-ins into one
 * store, then replaces them in texts. KnownSecrets::read hands each file to its own helper, and
 * the helpers and outside callers alike go through add. removeFrom knows just what was added
 * before the call, so gathering has to come first.
 */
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
    // Matched anywhere in the upper-cased name: "db_password" becomes "DB_PASSWORD" and counts,
    // while "MONKEY" does not, because "_KEY" needs its underscore.
    static constexpr std::array<std::string_view, 9> words{"PASSWORD",     "PASSWD",  "SECRET",
                                                           "TOKEN",        "API_KEY", "_KEY",
                                                           "INSTALL_CODE", "_PASS",   "CREDENTIAL"};
    std::string upper(name);
    // Shifts ASCII letters alone, 'k' (107) to 'K' (75); other bytes pass unchanged and no locale
    // plays a part.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return upper.find(word) != std::string::npos;
    });
}

// NAME=value lines of an environment file, in the way Compose reads them: blanks around the
// value and one pair of matching quotes go.
void addSettings(KnownSecrets& known, std::string_view text) {
    for (const auto& line : Text::split(text, '\n')) {
        // The first equals sign ends the name, so a value may hold more of them: "TOKEN=ab=="
        // gives "ab==".
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = Text::trimBlanks(std::string_view(line).substr(0, equals));
        if (name.empty() || name.front() == '#' || !namesASecret(name)) {
            continue;
        }
        std::string value = Text::trimBlanks(std::string_view(line).substr(equals + 1));
        // Splitting at '\n' can leave the '\r' of a CRLF line end. It has to go before the quote
        // test below, which expects the closing quote to be the last character.
        if (!value.empty() && value.back() == '\r') {
            value.pop_back();
        }
        if (name == "VESK_INSTALL_CODE" && value == StackFiles::freeInstallCode) {
            continue; // the code every free install shares is no secret
        }
        known.add(value);
        // The value was just added with its quotes; the inner text is added as well. The size test
        // keeps a lone quote from passing as its own partner and the length from wrapping below
        // zero.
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
    // An entry of the wrong shape is skipped by itself, so the other sign-ins are still collected.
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
                // Cutting at the first colon keeps a token that has colons whole: "ann:x:y" adds
                // "x:y". Without a colon nothing is added here, though the encoded form already
                // was.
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
    return Text::SecretValues::spellings(value);
}

// The two sources are independent: a missing or malformed one leaves what the other gave.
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
    values_.add(value);
}

// The callback ignores which secret matched, so the same mark stands for each of them.
std::string KnownSecrets::removeFrom(std::string_view text) const {
    return values_.replaced(text, [](const std::string&) { return std::string(removed); });
}

} // namespace vesk

#include "core/setup/PublicName.h"

#include "core/foundation/Http.h"
#include "core/foundation/Text.h"
#include "core/setup/FirstRun.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

namespace vesk {

namespace {
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
} // namespace

std::string ChosenName::plain(std::string_view typed) {
    std::string name = Text::lower(Text::trim(typed));
    const std::string ending = "." + Text::lower(domain);
    if (Text::endsWith(name, ending)) {
        name.resize(name.size() - ending.size());
    }
    std::replace(name.begin(), name.end(), '_', '-');
    std::replace(name.begin(), name.end(), ' ', '-');
    // Whole characters as a person sees them go: a letter with a combining accent is no ASCII
    // letter, whether the accent is part of it or follows it. What is kept is ASCII, so bytes and
    // characters are the same there.
    std::string kept;
    for (const std::string& character : Text::characters(name)) {
        if (character.size() == 1 && isNameCharacter(character[0]) && kept.size() < 40) {
            kept += character;
        }
    }
    return kept;
}

std::optional<std::string> ChosenName::shapeProblem(std::string_view name) {
    const bool fine =
        name.size() >= 3 && name.size() <= 30 &&
        std::all_of(name.begin(), name.end(), isNameCharacter) && name.front() != '-' &&
        name.back() != '-' && name.find("--") == std::string_view::npos &&
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (fine) {
        return std::nullopt;
    }
    return std::string(shapeSentence);
}

std::string ChosenName::address(std::string_view name) {
    return std::string(name) + "." + domain;
}

std::string NameWait::Phase::line() const {
    return which == Case::ready ? std::string(NameWait::working) : text;
}

NameWait::Phase NameWait::phase(const std::optional<SetupState>& state, double now) const {
    const bool overdue = now - started > patience;
    const auto said = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (text && !text->empty()) {
            return text;
        }
        return std::nullopt;
    };
    if (state && state->name_progress && state->name_progress->name == host) {
        const SetupState::NameProgress& progress = *state->name_progress;
        if (progress.state == "ready") {
            return Phase::ready(progress.address.value_or("https://" + host));
        }
        if (progress.state == "failed") {
            return Phase::failed(said(progress.said).value_or(failed));
        }
        if (overdue) {
            return Phase::failed(failed);
        }
        return Phase::working(said(progress.said).value_or(working));
    }
    if (state && !state->name_progress && state->address) {
        std::optional<UrlParts> parts = parseUrl(*state->address);
        if (parts && parts->host == host) {
            return Phase::ready(*state->address);
        }
    }
    return overdue ? Phase::failed(failed) : Phase::working(working);
}

std::string NameWait::detail(const std::optional<SetupState>& state) {
    if (state && state->name_progress && state->name_progress->detail &&
        !state->name_progress->detail->empty()) {
        return *state->name_progress->detail;
    }
    std::string relayState = state && state->relay_state ? *state->relay_state : "unknown";
    return "Relay: " + relayState + ".";
}

namespace {

std::optional<std::string> stringMember(const json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool isStackLocal(const UrlParts& parts, int port) {
    return parts.scheme == "http" && parts.host == FirstRun::host && parts.port == port;
}

} // namespace

std::optional<std::string> OpenTarget::pick(const json& answer, int port, bool relayAnswers) {
    if (stringMember(answer, "where") == "relay" && relayAnswers) {
        if (std::optional<std::string> url = stringMember(answer, "url")) {
            std::optional<UrlParts> parts = parseUrl(*url);
            // Only a web address goes to the browser: a relay address is https; anything else
            // from the answer (another scheme, plain http elsewhere) gives the local page.
            if (parts && (parts->scheme == "https" || isStackLocal(*parts, port))) {
                if (std::optional<std::string> target = buildUrl(*parts)) {
                    return target;
                }
            }
        }
    }
    std::string path = stringMember(answer, "local").value_or("/");
    if (!Text::startsWith(path, "/")) {
        path.insert(0, "/");
    }
    const std::string text =
        "http://" + std::string(FirstRun::host) + ":" + std::to_string(port) + path;
    std::optional<UrlParts> parts = parseUrl(text);
    if (parts && isStackLocal(*parts, port)) {
        if (std::optional<std::string> target = buildUrl(*parts)) {
            return target;
        }
    }
    return FirstRun::home(port);
}

std::optional<std::string> OpenTarget::healthURL(std::string_view address) {
    // Only the path and the query change: everything else of the address stays as it is, the
    // user part included, so the address is changed in place by libcurl's URL parser rather than
    // taken apart and built again.
    const std::string text(address);
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    char* port = nullptr;
    char* url = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        // Port 0 is no place to ask.
        (curl_url_get(handle, CURLUPART_PORT, &port, 0) != CURLUE_OK || std::atoi(port) > 0) &&
        curl_url_set(handle, CURLUPART_PATH, "/healthz", 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_QUERY, nullptr, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_URL, &url, 0) == CURLUE_OK && url != nullptr) {
        result = url;
    }
    curl_free(port);
    curl_free(url);
    curl_url_cleanup(handle);
    return result;
}

} // namespace vesk

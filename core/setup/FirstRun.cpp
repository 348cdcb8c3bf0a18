#include "core/setup/FirstRun.h"

#include "core/foundation/Http.h"
#include "core/foundation/Json.h"
#include "core/foundation/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <vector>

namespace vesk {

namespace {

bool isCodeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Trimmed text of allowed length made only of code characters. Every allowed character is one
// byte, so the byte length is the character count once the characters are checked.
std::optional<std::string> codeOf(std::string_view text, size_t shortest, size_t longest) {
    std::string trimmed = Text::trim(text);
    if (trimmed.size() < shortest || trimmed.size() > longest ||
        !std::all_of(trimmed.begin(), trimmed.end(), isCodeCharacter)) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<std::string> localAddress(int port, std::string path,
                                        std::optional<std::string> query = std::nullopt) {
    UrlParts parts;
    parts.scheme = "http";
    parts.host = FirstRun::host;
    parts.port = port;
    parts.path = std::move(path);
    parts.query = std::move(query);
    return buildUrl(parts);
}

// The scheme, the host and the raw query of a link of any scheme, read by libcurl's URL parser.
struct LinkParts {
    std::string scheme;
    std::string host;
    std::string query;
};

std::optional<LinkParts> linkParts(std::string_view link) {
    const std::string text(link);
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::optional<LinkParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        auto part = [&](CURLUPart which) {
            char* value = nullptr;
            std::string result;
            if (curl_url_get(handle, which, &value, 0) == CURLUE_OK && value != nullptr) {
                result = value;
            }
            curl_free(value);
            return result;
        };
        parts = LinkParts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_QUERY)};
    }
    curl_url_cleanup(handle);
    return parts;
}

} // namespace

std::optional<std::string> FirstRun::code(std::string_view output) {
    return codeOf(output, 16, 128);
}

std::optional<std::string> FirstRun::home(int port) {
    return localAddress(port, "/");
}

std::optional<std::string> FirstRun::setupPage(int port, std::string_view code,
                                               const std::optional<std::string>& next) {
    std::string query = "code=" + percentEncode(code);
    if (next) {
        query += "&next=" + percentEncode(*next);
    }
    return localAddress(port, "/setup", query);
}

std::optional<std::string> FirstRun::claudePage(int port) {
    return localAddress(port, claudePath);
}

std::optional<std::string> InstallCodeLink::code(std::string_view link) {
    std::optional<LinkParts> parts = linkParts(link);
    if (!parts || Text::lower(parts->scheme) != scheme ||
        Text::lower(parts->host) != "install-code") {
        return std::nullopt;
    }
    // The host must stand where a host stands, right after "//": libcurl also reads one out of
    // "vesk-for-mac:/install-code" and "vesk-for-mac:///install-code", which hold none.
    const std::string authority = std::string(scheme) + "://";
    if (Text::lower(link.substr(0, authority.size())) != authority ||
        Text::startsWith(link.substr(authority.size()), "/")) {
        return std::nullopt;
    }
    // The first item named exactly "code" counts; the others are ignored.
    for (const std::string& item : Text::split(parts->query, '&')) {
        const size_t equals = item.find('=');
        if (percentDecode(item.substr(0, equals)) != "code") {
            continue;
        }
        if (equals == std::string::npos) {
            return std::nullopt;
        }
        return codeOf(percentDecode(item.substr(equals + 1)), 8, 200);
    }
    return std::nullopt;
}

FirstRunState FirstRunState::parse(const CommandResult& result) {
    if (!result.ok()) {
        return unknown();
    }
    std::vector<std::string> all = Text::lines(result.output);
    auto last = std::find_if(all.rbegin(), all.rend(),
                             [](const std::string& line) { return Text::startsWith(line, "{"); });
    if (last == all.rend()) {
        return unknown();
    }
    std::optional<json> report = parseJson(*last);
    if (!report || !report->is_object()) {
        return unknown();
    }
    auto done = report->find("done");
    if (done != report->end() && done->is_boolean() && done->get<bool>()) {
        return FirstRunState::done();
    }
    auto next = report->find("next");
    if (next != report->end() && next->is_string()) {
        return onScreen(next->get<std::string>());
    }
    return onScreen("you");
}

std::string FirstRunState::sentence() const {
    if (which == Case::done) {
        return "Vesk is ready. Open Vesk from the menu bar whenever you want it.";
    }
    if (which == Case::unknown || page == "you" || page == "connect") {
        return "Vesk is installed. Press Start Vesk: your browser opens, and you choose "
               "Independent Vesk or Connected Vesk there.";
    }
    if (page == "born" || page == "words") {
        return "Your Vesk is being set up in your browser: follow its screens. Start Vesk opens "
               "it again.";
    }
    return "Paste an Anthropic or OpenAI key in your browser, so Vesk can answer. Start Vesk "
           "opens it again.";
}

ClaudeSignIn::State ClaudeSignIn::parse(const CommandResult& result) {
    std::optional<json> status = parseJson(result.output);
    if (!status || !status->is_object()) {
        return State::unknown();
    }
    auto loggedIn = status->find("loggedIn");
    if (loggedIn == status->end() || !loggedIn->is_boolean()) {
        return State::unknown();
    }
    if (!loggedIn->get<bool>()) {
        return State::signedOut();
    }
    auto method = status->find("authMethod");
    const std::string how =
        method != status->end() && method->is_string() ? method->get<std::string>() : "";
    if (how.find("api_key") != std::string::npos) {
        return State::signedIn("with your Anthropic API key");
    }
    auto email = status->find("email");
    if (email != status->end() && email->is_string() &&
        !email->get_ref<const std::string&>().empty()) {
        return State::signedIn("as " + email->get<std::string>());
    }
    return State::signedIn("with your Claude account");
}

} // namespace vesk

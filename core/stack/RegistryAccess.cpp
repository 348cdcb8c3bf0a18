#include "core/stack/RegistryAccess.h"

#include "core/foundation/Base64.h"
#include "core/foundation/BuildSettings.h"
#include "core/foundation/Error.h"
#include "core/foundation/Files.h"
#include "core/foundation/Json.h"
#include "core/foundation/Text.h"
#include "core/stack/Stack.h"

#include <algorithm>
#include <array>

namespace vesk {

namespace {

constexpr const char* userAgent = "VeskForMac/0.5.4";
constexpr double requestTimeout = 20;

HttpRequest anonymousRequest(std::string url) {
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.timeout = requestTimeout;
    request.headers = {{"User-Agent", userAgent}};
    return request;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != text.npos; });
}

// The "auths" object of the system's own Docker configuration, read anew each time.
std::optional<json> storedSignIns(const Paths& paths) {
    auto text = Files::read(paths.dockerConfig() / "config.json");
    auto config = text ? parseJson(*text) : std::nullopt;
    if (!config || !config->is_object()) {
        return std::nullopt;
    }
    auto auths = config->find("auths");
    if (auths == config->end() || !auths->is_object()) {
        return std::nullopt;
    }
    return *auths;
}

std::array<std::string, 2> signInKeys() {
    return {Stack::registry(), "https://" + Stack::registry()};
}

// A stored "auth" counts when it is strict base64 of UTF-8 "user:token", both parts non-empty.
bool isUsableAuth(const json& entry) {
    if (!entry.is_object()) {
        return false;
    }
    auto auth = entry.find("auth");
    if (auth == entry.end() || !auth->is_string()) {
        return false;
    }
    auto decoded = Base64::decode(auth->get_ref<const std::string&>());
    if (!decoded || !Text::isValidUtf8(*decoded)) {
        return false;
    }
    const size_t colon = decoded->find(':');
    return colon != std::string::npos && colon > 0 && colon + 1 < decoded->size();
}

} // namespace

namespace RegistryAccess {

std::vector<std::string> repositoriesOf(const std::vector<std::string>& prefixes) {
    const std::string host = std::string(BuildSettings::registryHost) + "/";
    std::vector<std::string> repositories;
    for (std::string prefix : prefixes) {
        for (size_t at = prefix.find(host); at != std::string::npos; at = prefix.find(host, at)) {
            prefix.erase(at, host.size());
        }
        repositories.push_back(prefix + "vesk-guard");
    }
    return repositories;
}

const std::vector<std::string>& imageRegistries() {
    static const std::vector<std::string> prefixes{std::string(BuildSettings::registryHost) + "/" +
                                                   BuildSettings::organisation + "/"};
    return prefixes;
}

const std::vector<std::string>& openImages() {
    static const std::vector<std::string> repositories = repositoriesOf(imageRegistries());
    return repositories;
}

const std::string& openImage() {
    static const std::string first = openImages().empty() ? std::string() : openImages().front();
    return first;
}

std::optional<Answer> anonymousGet(const HttpRequest& request) {
    // Every request gets a fresh client: nothing (cookies, credentials, connections) is kept.
    HttpResponse response = httpSend(request);
    if (!response.answered()) {
        return std::nullopt;
    }
    return Answer{response.status, std::move(response.body)};
}

bool isPublic(std::string_view repository, std::string_view registry, const Get& get) {
    const std::string tokenURL = std::string(registry) + "/token?scope=" +
                                 percentEncode("repository:" + std::string(repository) + ":pull") +
                                 "&service=" + percentEncode(Stack::registry());
    if (!parseUrl(tokenURL)) {
        return false;
    }
    auto tokenAnswer = get(anonymousRequest(tokenURL));
    if (!tokenAnswer || tokenAnswer->status != 200) {
        return false;
    }
    auto document = parseJson(tokenAnswer->body);
    if (!document || !document->is_object()) {
        return false;
    }
    auto token = document->find("token");
    if (token == document->end() || !token->is_string() ||
        token->get_ref<const std::string&>().empty()) {
        return false;
    }
    const std::string tagsURL =
        std::string(registry) + "/v2/" + std::string(repository) + "/tags/list?n=1";
    if (!parseUrl(tagsURL)) {
        return false;
    }
    HttpRequest tags = anonymousRequest(tagsURL);
    tags.headers.emplace_back("Authorization", "Bearer " + token->get<std::string>());
    auto tagsAnswer = get(tags);
    return tagsAnswer && tagsAnswer->status == 200;
}

bool anyPublic(const std::vector<std::string>& repositories, std::string_view registry,
               const Get& get) {
    for (const auto& repository : repositories) {
        if (isPublic(repository, registry, get)) {
            return true;
        }
    }
    return false;
}

bool isPublic(std::string_view registry, const Get& get) {
    return anyPublic(openImages(), registry, get);
}

} // namespace RegistryAccess

const std::string& Stack::registry() {
    static const std::string host = BuildSettings::registryHost;
    return host;
}

const std::string& Stack::registryTokenPage() {
    static const std::string page =
        std::string("https://") + BuildSettings::registryWebHost +
        "/settings/tokens/new?scopes=read:packages&description=Vesk%20for%20Mac";
    return page;
}

bool Stack::pullNeedsSignIn(std::string_view text) {
    const std::string lowered = Text::lower(text);
    return lowered.find(Text::lower(registry())) != std::string::npos &&
           containsAny(lowered, {"denied", "unauthorized", "authentication required"});
}

bool Stack::signedInToRegistry() const {
    auto auths = storedSignIns(paths);
    if (!auths) {
        return false;
    }
    const auto keys = signInKeys();
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& key) { return auths->contains(key); });
}

std::optional<std::string> Stack::registryAuthorization() const {
    auto auths = storedSignIns(paths);
    if (!auths) {
        return std::nullopt;
    }
    for (const auto& key : signInKeys()) {
        auto entry = auths->find(key);
        if (entry != auths->end() && isUsableAuth(*entry)) {
            // As stored: decoding and encoding again could only change it.
            return "Basic " + (*entry)["auth"].get<std::string>();
        }
    }
    return std::nullopt;
}

Command Stack::registryLogin(const std::string& user, const std::string& token) const {
    // docker stores the sign-in in this folder: it must be owner-only before anything lands.
    Files::makeFolders(paths.dockerConfig(), 0700);
    Command login = docker({"login", registry(), "--username", user, "--password-stdin"}, 60);
    login.input = token + "\n";
    return login;
}

Command Stack::registryLogout() const {
    return docker({"logout", registry()}, 30);
}

std::string Stack::registryLoginProblem(std::string_view text) {
    const std::string lowered = Text::lower(text);
    if (containsAny(lowered, {"denied", "unauthorized", "incorrect", "401"})) {
        return "GitHub did not accept that user name and token. Check both, and that the token can "
               "read packages, then press Sign in again.";
    }
    if (containsAny(lowered, {"no such host", "timeout", "connection", "network"})) {
        return "GitHub could not be reached. Check that this Mac is online, then press Sign in "
               "again.";
    }
    return "Signing in to GitHub did not work. Press Sign in again; if it keeps failing, press "
           "Logs.";
}

Stack::PullResult Stack::pullDroppingStaleSignIn(const Command& pull, const Run& run,
                                                 const std::function<bool()>& imagesArePublic,
                                                 const Log& log) const {
    CommandResult first = run(pull);
    if (first.ok() || !pullNeedsSignIn(first.output + first.error) || !signedInToRegistry()) {
        return {first, false};
    }
    // Private images need the sign-in; a check that cannot reach the registry answers false too.
    if (!imagesArePublic()) {
        return {first, false};
    }
    log("GitHub's registry refused this Mac's sign-in, and Vesk's images are public: the sign-in "
        "is removed and the download tried again");
    CommandResult signOut = run(registryLogout());
    if (!signOut.ok()) {
        const std::string& said = signOut.error.empty() ? signOut.output : signOut.error;
        log("Signing out of GitHub's registry failed (exit " + std::to_string(signOut.status) +
            "): " + Text::lastCharacters(said, 200));
        return {first, false};
    }
    return {run(pull), true};
}

} // namespace vesk

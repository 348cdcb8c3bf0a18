#include "app/model/AppModel.h"

#include "core/foundation/Http.h"
#include "core/setup/FirstRun.h"

namespace vesk {

namespace {

constexpr double healthTimeout = 4;

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

QCoro::Task<> AppModel::openVeskAddress() {
    const std::optional<nlohmann::json> noBody;
    const std::map<std::string, std::string> noQuery;
    SetupAnswer answer = co_await setupCall("open", "POST", noBody, noQuery);
    // A number that is no TCP port is never narrowed into one: nothing local opens then.
    const std::int64_t port = this->port();
    const int localPort = port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;

    if (!answer.ok()) {
        // The first-run page carries its code in its address: no log line on this branch.
        std::optional<std::string> page = co_await firstRunPage(std::nullopt);
        if (!page && localPort != 0) {
            page = FirstRun::home(localPort);
        }
        if (page && env_.urlOpener) {
            env_.urlOpener->open(*page);
        }
        co_return;
    }

    const nlohmann::json object = answer.json();
    bool relayAnswers = false;
    std::optional<std::string> url = textMember(object, "url");
    std::optional<UrlParts> relay = url ? parseUrl(*url) : std::nullopt;
    // Only a public https relay is looked at; whatever else the answer names never gets a
    // request from here.
    if (textMember(object, "where") == "relay" && relay && relay->scheme == "https") {
        if (std::optional<std::string> health = OpenTarget::healthURL(*url)) {
            HttpRequest request;
            request.method = "GET";
            request.url = *health;
            request.timeout = healthTimeout;
            request.followRedirects = false;
            request.httpsOnly = true;
            std::function<HttpResponse(const HttpRequest&)> get = env_.healthGet;
            auto healthWork = [get, request] { return get ? get(request) : httpSend(request); };
            HttpResponse response = co_await runOff(std::move(healthWork));
            relayAnswers = response.status >= 1 && response.status <= 499;
        }
    }

    std::optional<std::string> target = OpenTarget::pick(object, localPort, relayAnswers);
    if (!target) {
        co_return;
    }
    std::optional<UrlParts> parts = parseUrl(*target);
    const bool relayOpened = relayAnswers && parts && parts->host != FirstRun::host;
    append("Open Vesk: " + (parts ? parts->host : std::string()) + " (" +
               (relayOpened ? "its Tidewater address" : "this Mac's own address") + ")",
           env_.paths.appLog());
    if (env_.urlOpener) {
        env_.urlOpener->open(*target);
    }
}

} // namespace vesk

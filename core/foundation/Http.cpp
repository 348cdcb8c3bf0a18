#include "core/foundation/Http.h"

#include "core/foundation/Text.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace vesk {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Receiver {
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
    std::vector<std::pair<std::string, std::string>> headers;
    // A streamed answer: the file it goes to, what reached it, and why a write failed.
    int fd = -1;
    std::uint64_t written = 0;
    std::string writeError;
    const HttpProgress* progress = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const size_t n = size * count;
    if (receiver->body.size() + n > receiver->limit) {
        receiver->tooLarge = true;
        return 0;
    }
    receiver->body.append(data, n);
    return n;
}

size_t onFileBody(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const size_t n = size * count;
    if (receiver->written + n > receiver->limit) {
        receiver->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t wrote = ::write(receiver->fd, data + done, n - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            receiver->writeError = std::strerror(errno);
            return 0;
        }
        done += static_cast<size_t>(wrote);
    }
    receiver->written += n;
    return n;
}

int onTransferInfo(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* receiver = static_cast<Receiver*>(user);
    if (total > 0 && static_cast<std::uint64_t>(total) > receiver->limit) {
        receiver->tooLarge = true;
        return 1;
    }
    if (receiver->progress != nullptr && *receiver->progress) {
        std::optional<std::uint64_t> whole;
        if (total > 0) {
            whole = static_cast<std::uint64_t>(total);
        }
        if (!(*receiver->progress)(static_cast<std::uint64_t>(received < 0 ? 0 : received),
                                   whole)) {
            return 1;
        }
    }
    return 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (Text::startsWith(line, "HTTP/")) {
        // A new answer (after a redirect or 100 Continue): only the last one's headers count.
        receiver->headers.clear();
        return n;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        receiver->headers.emplace_back(Text::trim(line.substr(0, colon)),
                                       Text::trim(line.substr(colon + 1)));
    }
    return n;
}

// One exchange with the rules every request keeps: TLS verified, no cookies or .netrc, only http
// and https (only https when asked), no credentials for another host after a redirect, and header
// lines that could split the request left out.
class Exchange {
public:
    Exchange(const HttpRequest& request, Receiver& receiver) {
        globalInit();
        curl_ = curl_easy_init();
        if (curl_ == nullptr) {
            return;
        }
        CURL* curl = curl_;
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        const char* protocols = request.httpsOnly ? "https" : "http,https";
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                         request.redirectsHttpsOnly ? "https" : protocols);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.maxRedirects);
        curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        double timeout = request.timeout > 0 ? request.timeout : 0.001;
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(timeout * 1000 > 1e9 ? 1e9 : timeout * 1000));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &receiver);

        bool typed = false;
        for (const auto& [name, value] : request.headers) {
            // A header that could split the request is left out rather than sent.
            if (name.find_first_of("\r\n:") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos) {
                continue;
            }
            typed = typed || Text::lowerAscii(name) == "content-type";
            headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
        }
        const bool post = request.method == "POST";
        if (request.body || post) {
            // Sent as given, with no Expect: 100-continue round trip; a POST without a body sends
            // an empty one rather than leaving libcurl to read one from standard input.
            static const char empty[] = "";
            headers_ = curl_slist_append(headers_, "Expect:");
            if (!request.body && !typed) {
                // Nothing is sent, so nothing is labelled: libcurl would call it a form.
                headers_ = curl_slist_append(headers_, "Content-Type:");
            }
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body ? request.body->size() : 0));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                             request.body ? request.body->data() : empty);
        }
        // GET, HEAD and POST are libcurl's own, so that a redirect after a POST (301, 302, 303)
        // turns into a GET without the body as it should; a custom method would be sent again,
        // bodiless.
        const bool plain =
            post || ((request.method == "GET" || request.method == "HEAD") && !request.body);
        if (!plain) {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.method == "HEAD") {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
    }
    ~Exchange() {
        curl_slist_free_all(headers_);
        if (curl_ != nullptr) {
            curl_easy_cleanup(curl_);
        }
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    CURL* curl() const { return curl_; }

    // Runs the exchange; the answer's status and headers, or what went wrong.
    HttpResponse perform(Receiver& receiver) {
        HttpResponse response;
        if (curl_ == nullptr) {
            response.error = "could not make an HTTP client";
            return response;
        }
        CURLcode code = curl_easy_perform(curl_);
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
            response.status = status;
            response.body = std::move(receiver.body);
            response.headers = std::move(receiver.headers);
        } else if (receiver.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            response.tooLarge = true;
            response.error = "the answer was too large";
        } else if (!receiver.writeError.empty()) {
            response.error = "the answer could not be written: " + receiver.writeError;
        } else {
            response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
            response.error = curl_easy_strerror(code);
        }
        return response;
    }

private:
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
};

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string wanted = Text::lowerAscii(name);
    for (const auto& [key, value] : headers) {
        if (Text::lowerAscii(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

HttpResponse httpSend(const HttpRequest& request) {
    Receiver receiver;
    receiver.limit = request.maxResponseBytes;
    Exchange exchange(request, receiver);
    if (CURL* curl = exchange.curl()) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    }
    return exchange.perform(receiver);
}

HttpResponse httpDownload(const HttpRequest& request, int fd, const HttpProgress& progress,
                          double stallTimeout) {
    Receiver receiver;
    receiver.limit = request.maxResponseBytes;
    receiver.fd = fd;
    receiver.progress = &progress;
    Exchange exchange(request, receiver);
    if (CURL* curl = exchange.curl()) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onFileBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.maxResponseBytes));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &receiver);
        // A transfer that moves nothing for the stall time is given up; a slow one goes on.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(stallTimeout < 1 ? 1 : stallTimeout));
    }
    return exchange.perform(receiver);
}

std::optional<UrlParts> parseUrl(std::string_view url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::string text(url);
    if (text.find('\0') != std::string::npos ||
        curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(handle);
        return std::nullopt;
    }
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) {
            return std::nullopt;
        }
        std::string result(value);
        curl_free(value);
        return result;
    };
    UrlParts parts;
    parts.scheme = part(CURLUPART_SCHEME).value_or("");
    parts.host = part(CURLUPART_HOST).value_or("");
    if (auto port = part(CURLUPART_PORT)) {
        parts.port = std::atoi(port->c_str());
    }
    parts.path = part(CURLUPART_PATH).value_or("/");
    parts.query = part(CURLUPART_QUERY);
    parts.fragment = part(CURLUPART_FRAGMENT);
    curl_url_cleanup(handle);
    return parts;
}

std::optional<std::string> buildUrl(const UrlParts& parts) {
    if (parts.port && (*parts.port < 1 || *parts.port > 65535)) {
        return std::nullopt;
    }
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    bool ok = curl_url_set(handle, CURLUPART_SCHEME, parts.scheme.c_str(), 0) == CURLUE_OK &&
              curl_url_set(handle, CURLUPART_HOST, parts.host.c_str(), 0) == CURLUE_OK &&
              curl_url_set(handle, CURLUPART_PATH, parts.path.empty() ? "/" : parts.path.c_str(),
                           0) == CURLUE_OK;
    if (ok && parts.port) {
        ok = curl_url_set(handle, CURLUPART_PORT, std::to_string(*parts.port).c_str(), 0) ==
             CURLUE_OK;
    }
    if (ok && parts.query) {
        ok = curl_url_set(handle, CURLUPART_QUERY, parts.query->c_str(), 0) == CURLUE_OK;
    }
    if (ok && parts.fragment) {
        ok = curl_url_set(handle, CURLUPART_FRAGMENT, parts.fragment->c_str(), 0) == CURLUE_OK;
    }
    std::optional<std::string> result;
    char* url = nullptr;
    if (ok && curl_url_get(handle, CURLUPART_URL, &url, 0) == CURLUE_OK && url != nullptr) {
        result = url;
        curl_free(url);
    }
    curl_url_cleanup(handle);
    return result;
}

std::string percentEncode(std::string_view text) {
    globalInit();
    char* encoded = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (encoded == nullptr) {
        return {};
    }
    std::string out(encoded);
    curl_free(encoded);
    return out;
}

std::string percentDecode(std::string_view text) {
    globalInit();
    int length = 0;
    char* decoded =
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (decoded == nullptr) {
        return std::string(text);
    }
    std::string out(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return out;
}

} // namespace vesk

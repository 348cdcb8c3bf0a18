#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// One HTTP request. TLS is always verified; cookies, .netrc and proxies for loopback are never
// used; only http and https are spoken, also after a redirect; an Authorization header never
// follows a redirect to another host.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    double timeout = 30;                             // seconds for the whole exchange
    std::size_t maxResponseBytes = 16 * 1024 * 1024; // a larger answer is a failure
    bool followRedirects = true;
    long maxRedirects = 5;
    // Only https, for the address and every redirect.
    bool httpsOnly = false;
};

struct HttpResponse {
    // 0 when no answer came (refused, timed out, too large, bad address).
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // What went wrong on the way, empty when an answer came.
    std::string error;
    bool timedOut = false;
    // The answer was larger than maxResponseBytes (and is dropped).
    bool tooLarge = false;

    bool answered() const { return status != 0; }
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// Blocking; never throws.
HttpResponse httpSend(const HttpRequest& request);

// An address taken apart and put together with libcurl's URL parser.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::optional<int> port;
    std::string path; // decoded as stored by the parser (percent escapes kept)
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool operator==(const UrlParts&) const = default;
};

std::optional<UrlParts> parseUrl(std::string_view url);
// Absent when the parts do not make an address.
std::optional<std::string> buildUrl(const UrlParts& parts);
// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
std::string percentEncode(std::string_view text);
std::string percentDecode(std::string_view text);

} // namespace vesk

#pragma once

#include <cstdint>
#include <functional>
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
    // Only https for every redirect, whatever the address itself is.
    bool redirectsHttpsOnly = false;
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

// How far a streamed answer has come: the body bytes received, and the whole size when the server
// stated one. Return false to stop the transfer.
using HttpProgress = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;

// httpSend for large answers: the final answer's body goes to the open file `fd` as it arrives
// (response.body stays empty), whatever its status, and at most request.maxResponseBytes of it; a
// larger answer, also one that only announces a larger size, stops with tooLarge. The answer is
// taken as it is sent (no content encoding is asked for). `progress` runs on the calling thread,
// often and with the same numbers more than once. `stallTimeout` ends a transfer that moved no
// byte for that many seconds, beside the request's time-out for the whole exchange. A write to the
// file that fails stops the transfer with the system's reason in `error`. Blocking; never throws.
HttpResponse httpDownload(const HttpRequest& request, int fd, const HttpProgress& progress,
                          double stallTimeout = 60);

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

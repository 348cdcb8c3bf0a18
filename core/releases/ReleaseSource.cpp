/*
 * Fetches one signed release document over HTTP and returns its body unverified. fetch() settles
 * the address, refuses a disallowed scheme before anything is sent, makes a single request, and
 * then sorts the result into a ReleaseProblem, a plain Error or the bytes.
 */
#include "core/releases/ReleaseSource.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Error.h"
#include "core/foundation/Http.h"
#include "core/releases/ReleaseCheck.h"

#include <cstdio>

namespace vesk {

namespace {

std::string seconds(double value) {
    // %g drops needless zeros, so the limit of 30 reads as 30 and not 30.000000.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Plain http is for a test build's loopback server only; everything real goes over https.
bool mayUsePlainHttp(const std::string& address) {
    if constexpr (!BuildSettings::testBuild) {
        (void)address;
        return false;
    }
    auto parts = parseUrl(address);
    // The host is compared as text, so even in a test build localhost does not qualify.
    return parts && parts->scheme == "http" && parts->host == "127.0.0.1";
}

} // namespace

std::string HTTPReleaseSource::fetch(const std::optional<std::string>& line) {
    const std::string address = url ? *url : ReleaseCheck::releaseAddress(line);

    HttpRequest request;
    request.method = "GET";
    request.url = address;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", userAgent}};
    request.timeout = timeout;
    request.maxResponseBytes = maxDocumentBytes;
    request.maxRedirects = maxRedirects;
    request.httpsOnly = !mayUsePlainHttp(address);
    if (request.httpsOnly) {
        auto parts = parseUrl(address);
        if (!parts || parts->scheme != "https") {
            throw Error("Vesk asks for its releases only over https, and " + address +
                        " is no https address.");
        }
    }

    const HttpResponse response = httpSend(request);
    // Size and time limits are looked at before the general error text, so each keeps its own
    // sentence even if an error is set as well.
    if (response.tooLarge) {
        throw ReleaseProblem::notARelease("Quayside sent more than 4 MiB");
    }
    if (response.timedOut) {
        throw Error("The request timed out after " + seconds(timeout) + " seconds.");
    }
    if (!response.error.empty()) {
        throw Error(response.error + ".");
    }
    // An answer that is not HTTP has the status 0.
    if (response.status != 200) {
        // Any status but 200 is refused, other successes such as 204 included.
        throw ReleaseProblem::notARelease("Quayside answered " + std::to_string(response.status));
    }
    return response.body;
}

} // namespace vesk

#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vesk {

// Where signed release documents come from. A source only carries bytes: it never verifies,
// stores or logs a document.
class ReleaseSource {
public:
    virtual ~ReleaseSource() = default;
    // The bytes of the signed release document of `line` (none: the default line). Throws
    // vesk::Error with a sentence when there is no document to give: a ReleaseProblem when the
    // service answered with something that is no document, a plain Error when it could not be
    // asked.
    virtual std::string fetch(const std::optional<std::string>& line) = 0;
};

// Asks the maker's release service over https, once, with a total time limit, a cap on the size
// of the answer and at most three redirects. Only a test build may ask plain http, and only of
// 127.0.0.1.
class HTTPReleaseSource final : public ReleaseSource {
public:
    // With a url, every fetch asks it whatever the line; without, the line's release address.
    explicit HTTPReleaseSource(std::optional<std::string> url = std::nullopt)
        : url(std::move(url)) {}

    std::optional<std::string> url;
    // Seconds for the whole exchange, not only between two bytes: a slow drip cannot hold a
    // check for longer.
    double timeout = 30;

    // A release document is a few kilobytes; anything beyond this is no document.
    static constexpr std::size_t maxDocumentBytes = 4 * 1024 * 1024;
    static constexpr long maxRedirects = 3;
    static constexpr const char* userAgent = "VeskForMac/0.5.4";

    std::string fetch(const std::optional<std::string>& line) override;
};

} // namespace vesk

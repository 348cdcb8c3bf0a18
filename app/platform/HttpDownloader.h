#pragma once

#include "app/platform/Downloader.h"

#include <cstdint>

namespace vesk {

// Downloads over https with the core's HTTP client. The body goes to a dot-named temporary file
// beside `keepAt` (its folder made owner-only when missing, the file owner-only), is flushed to
// the disk and then renamed over `keepAt`: a failed or cut download leaves `keepAt` as it was and
// no temporary file. The address and every redirect must be https; a test build also takes plain
// http to 127.0.0.1 for the address itself.
class HttpDownloader final : public Downloader {
public:
    static constexpr std::uint64_t defaultMaxBytes = std::uint64_t{1} << 30;

    explicit HttpDownloader(std::uint64_t maxBytes = defaultMaxBytes) : maxBytes_(maxBytes) {}
    std::filesystem::path fetch(const std::string& address, const std::filesystem::path& keepAt,
                                const Progress& progress) override;

private:
    std::uint64_t maxBytes_;
};

} // namespace vesk

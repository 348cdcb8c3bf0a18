#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// A dotted version number of up to four parts, missing parts read as 0: "0.5.4" equals
// "0.5.4.0". Ordered part by part.
struct AppVersion {
    std::array<std::int64_t, 4> parts{};

    // Absent for the empty text, more than four parts, or a part that is not a whole number of
    // zero or more (an optional sign, then decimal digits).
    static std::optional<AppVersion> parse(std::string_view text);

    auto operator<=>(const AppVersion&) const = default;
};

} // namespace vesk

#include "core/releases/AppVersion.h"

#include "core/foundation/Text.h"

#include <charconv>

namespace vesk {

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    const auto pieces = Text::split(text, '.');
    if (pieces.empty() || pieces.size() > 4) {
        return std::nullopt;
    }
    AppVersion version;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        bool negative = false;
        if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
            negative = piece.front() == '-';
            piece.remove_prefix(1);
        }
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        if (error != std::errc() || end != piece.data() + piece.size()) {
            return std::nullopt;
        }
        // "-0" is zero; any other negative number is no version.
        if (negative && number != 0) {
            return std::nullopt;
        }
        version.parts[i] = number;
    }
    return version;
}

} // namespace vesk

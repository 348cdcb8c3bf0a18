#include "hostd/WatchCommand.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vesk::hostd {

namespace {

// Whether the text is one decimal number: an optional sign, digits with at most one point (at
// least one digit in all), and an optional exponent with digits. No blanks, no "inf" or "nan", no
// hexadecimal form.
bool isDecimalNumber(std::string_view text) {
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    return i == text.size();
}

} // namespace

double watchInterval(const char* value) {
    if (value == nullptr) {
        return defaultInterval;
    }
    std::string_view text(value);
    if (!isDecimalNumber(text)) {
        return defaultInterval;
    }
    if (text.front() == '+') {
        text.remove_prefix(1); // from_chars takes no plus sign
    }
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds < 0 || seconds > longestInterval) {
        return defaultInterval;
    }
    return seconds == 0 ? 0 : seconds; // -0 is no pause, like 0
}

} // namespace vesk::hostd

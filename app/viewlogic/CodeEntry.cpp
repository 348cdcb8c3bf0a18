/*
 * Turns each change of a code field into the text to show and, at times, a code to send. step()
 * cleans the text through asciiDigits(); if that altered it, sending waits for the call that
 * follows the write-back. Nothing is remembered here, so the caller brings the previous text and
 * last code.
 */
#include "app/viewlogic/CodeEntry.h"

#include "core/foundation/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vesk::CodeEntry {

std::string asciiDigits(std::string_view text) {
    std::string digits;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT gives a negative value for malformed UTF-8, which is skipped like other
        // non-digits.
        if (c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
            const std::int32_t value = u_charDigitValue(c);
            if (value >= 0 && value <= 9) {
                digits += static_cast<char>('0' + value);
            }
        }
    }
    return digits;
}

Step step(std::string_view previous, std::string_view typed, const std::optional<std::string>& lastSent,
          bool running) {
    std::string digits = asciiDigits(typed);
    if (digits != typed) {
        // Written back first; the write is a change of its own, and that step decides the send.
        return {std::move(digits), std::nullopt};
    }
    if (digits.size() != length || running) {
        return {std::move(digits), std::nullopt};
    }
    // After "123456" was sent, a typed space is written back; that step has previous "123456 " and
    // sends nothing.
    const bool unchanged = lastSent && *lastSent == digits && asciiDigits(previous) == digits;
    if (unchanged) {
        return {std::move(digits), std::nullopt};
    }
    std::optional<std::string> send = digits;
    return {std::move(digits), std::move(send)};
}

bool confirms(std::string_view code, bool running) {
    return Text::characterCount(code) == length && !running;
}

} // namespace vesk::CodeEntry

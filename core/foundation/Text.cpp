#include "core/foundation/Text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstring>
#include <mutex>

namespace vesk::Text {

namespace {
constexpr const char* replacement = "\xEF\xBF\xBD";
}

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    if (static_cast<size_t>(length) != bytes.size()) {
        // Larger than ICU's index type: check piecewise on code point boundaries.
        size_t at = 0;
        while (at < bytes.size()) {
            size_t end = std::min(bytes.size(), at + (size_t{1} << 30));
            while (end < bytes.size() && (static_cast<uint8_t>(bytes[end]) & 0xC0) == 0x80) {
                ++end;
            }
            if (!isValidUtf8(bytes.substr(at, end - at))) {
                return false;
            }
            at = end;
        }
        return true;
    }
    int32_t i = 0;
    while (i < length) {
        // Output is mostly ASCII: skip eight such bytes at a time.
        if (i + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string decodeUtf8(std::string bytes) {
    if (isValidUtf8(bytes)) {
        return bytes;
    }
    std::string out;
    out.reserve(bytes.size() + 16);
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    // U8_NEXT works on int32_t offsets: walk in windows that end on a lead byte.
    size_t base = 0;
    while (base < bytes.size()) {
        size_t end = std::min(bytes.size(), base + (size_t{1} << 30));
        while (end < bytes.size() && (s[end] & 0xC0) == 0x80 &&
               end - base < (size_t{1} << 30) + 4) {
            ++end;
        }
        const int32_t length = static_cast<int32_t>(end - base);
        const uint8_t* w = s + base;
        int32_t i = 0;
        while (i < length) {
            int32_t start = i;
            UChar32 c;
            U8_NEXT(w, i, length, c);
            if (c < 0) {
                out += replacement;
            } else {
                out.append(reinterpret_cast<const char*>(w + start),
                           static_cast<size_t>(i - start));
            }
        }
        base = end;
    }
    return out;
}

namespace {

template <typename Keep> std::string trimWith(std::string_view text, Keep isSpace) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isSpace(c)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !isSpace(c)) {
            break;
        }
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

} // namespace

std::string trim(std::string_view text) {
    return trimWith(text, [](UChar32 c) {
        // White space and the line breaks of Unicode (line feed to carriage return, NEL, LS, PS).
        return u_isUWhiteSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85;
    });
}

std::string trimSpaces(std::string_view text) {
    return trimWith(text,
                    [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string trimBlanks(std::string_view text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(start, end - start + 1));
}

size_t characterCount(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    size_t count = 0;
    if (U_SUCCESS(status)) {
        ubrk_setUText(bi, ut, &status);
    }
    if (U_SUCCESS(status)) {
        ubrk_first(bi);
        while (ubrk_next(bi) != UBRK_DONE) {
            ++count;
        }
    } else {
        count = text.size();
    }
    ubrk_close(bi);
    utext_close(ut);
    return count;
}

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> found;
    if (text.empty()) {
        return found;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) {
        ubrk_setUText(bi, ut, &status);
    }
    if (U_SUCCESS(status)) {
        int32_t start = ubrk_first(bi);
        for (int32_t end = ubrk_next(bi); end != UBRK_DONE; start = end, end = ubrk_next(bi)) {
            found.emplace_back(
                text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
        }
    } else {
        // Without ICU's help: one piece per code point.
        for (size_t at = 0; at < text.size();) {
            size_t next = at + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
                ++next;
            }
            found.emplace_back(text.substr(at, next - at));
            at = next;
        }
    }
    ubrk_close(bi);
    utext_close(ut);
    return found;
}

std::vector<std::string> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (keepEmpty || end > start) {
            parts.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> found;
    size_t start = 0;
    size_t at = 0;
    auto cut = [&](size_t end, size_t breakLength) {
        if (end > start) {
            found.emplace_back(text.substr(start, end - start));
        }
        at = end + breakLength;
        start = at;
    };
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            cut(at, 1);
        } else if (c == 0xC2 && at + 1 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) == 0x85) {
            cut(at, 2); // NEL
        } else if (c == 0xE2 && at + 2 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
            cut(at, 3); // LINE SEPARATOR, PARAGRAPH SEPARATOR
        } else {
            ++at;
        }
    }
    cut(text.size(), 0);
    return found;
}

std::string lastCharacters(std::string_view text, size_t count) {
    if (count == 0 || text.empty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    size_t start = 0;
    if (U_SUCCESS(status)) {
        ubrk_setUText(bi, ut, &status);
    }
    if (U_SUCCESS(status)) {
        int32_t boundary = ubrk_last(bi);
        for (size_t i = 0; i < count && boundary > 0; ++i) {
            int32_t previous = ubrk_previous(bi);
            if (previous == UBRK_DONE) {
                break;
            }
            boundary = previous;
        }
        start = boundary > 0 ? static_cast<size_t>(boundary) : 0;
    } else if (text.size() > count) {
        // Without ICU's help: at most `count` bytes, starting on a character's first byte.
        start = text.size() - count;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            ++start;
        }
    }
    ubrk_close(bi);
    utext_close(ut);
    return std::string(text.substr(start));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

namespace {
// Full Unicode case mapping (root locale), through UTF-16; the text as it is when ICU fails.
std::string mappedCase(std::string_view text, bool toUpper) {
    const std::string valid = decodeUtf8(std::string(text));
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, valid.data(), static_cast<int32_t>(valid.size()), &status);
    status = U_ZERO_ERROR;
    std::u16string wide(static_cast<size_t>(length), u'\0');
    u_strFromUTF8(wide.data(), length, nullptr, valid.data(), static_cast<int32_t>(valid.size()),
                  &status);
    std::u16string mapped(wide.size() * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t mappedLength =
        toUpper ? u_strToUpper(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(),
                               length, "", &status)
                : u_strToLower(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(),
                               length, "", &status);
    if (U_FAILURE(status)) {
        return valid;
    }
    std::string out(static_cast<size_t>(mappedLength) * 3 + 1, '\0');
    int32_t outLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, mapped.data(),
                mappedLength, &status);
    if (U_FAILURE(status)) {
        return valid;
    }
    out.resize(static_cast<size_t>(outLength));
    return out;
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}
} // namespace

std::string lower(std::string_view text) {
    return isAscii(text) ? lowerAscii(text) : mappedCase(text, false);
}

std::string upper(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return out;
    }
    return mappedCase(text, true);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += items[i];
    }
    return text;
}

} // namespace vesk::Text

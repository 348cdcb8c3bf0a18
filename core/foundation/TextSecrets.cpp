// Finding the values of secrets in texts that programs printed, whatever they made of them.
#include "core/foundation/Text.h"

#include "core/foundation/Base64.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace vesk::Text {

namespace {

using nlohmann::json;

// A folded text with, for each of its bytes, the range of the character of the original text that
// it came from.
struct FoldedText {
    std::string text;
    std::vector<std::uint32_t> begin;
    std::vector<std::uint32_t> end;
};

FoldedText foldedWithPlaces(std::string_view original) {
    FoldedText out;
    out.text.reserve(original.size());
    out.begin.reserve(original.size());
    out.end.reserve(original.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(original.data());
    const auto length = static_cast<std::int32_t>(original.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        if (bytes[at] < 0x80) {
            const char c = static_cast<char>(bytes[at]);
            out.text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++at;
        } else {
            UChar32 c = 0;
            U8_NEXT(bytes, at, length, c);
            if (c < 0) {
                // A byte that is no character stays itself.
                out.text.append(
                    original.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            } else {
                std::uint8_t encoded[U8_MAX_LENGTH];
                std::int32_t size = 0;
                U8_APPEND_UNSAFE(encoded, size, u_foldCase(c, U_FOLD_CASE_DEFAULT));
                out.text.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(size));
            }
        }
        while (out.begin.size() < out.text.size()) {
            out.begin.push_back(static_cast<std::uint32_t>(start));
            out.end.push_back(static_cast<std::uint32_t>(at));
        }
    }
    return out;
}

// Up to 8 bytes as one number, the first byte highest.
std::uint64_t packed(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

// A piece shorter than 8 bytes, packed with its length in the top byte, which its own bytes leave
// free.
std::uint64_t shortKey(size_t length, std::uint64_t bytes) {
    return (static_cast<std::uint64_t>(length) << 56) | bytes;
}

std::uint64_t lastBytes(std::uint64_t window, size_t length) {
    return window & ((std::uint64_t{1} << (8 * length)) - 1);
}

std::string percentEncoded(std::string_view text, const char* digits, bool plusForSpace) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            out.push_back(c);
        } else if (byte == ' ' && plusForSpace) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        }
    }
    return out;
}

// The text as a JSON string's inside; with `ascii`, every non-ASCII character as \uXXXX (a pair
// of them beyond the first plane), as encoders that keep to ASCII write it.
std::string jsonEscaped(std::string_view text, bool ascii = false) {
    const std::string quoted =
        json(std::string(text)).dump(-1, ' ', ascii, json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A JSON string's inside as an encoder that keeps it safe inside HTML writes it: &, < and > as
// \u0026, \u003c and \u003e, and the line and paragraph separators escaped too.
std::string htmlSafe(std::string text) {
    text = replacedAll(std::move(text), "&", "\\u0026");
    text = replacedAll(std::move(text), "<", "\\u003c");
    text = replacedAll(std::move(text), ">", "\\u003e");
    text = replacedAll(std::move(text), "\xE2\x80\xA8", "\\u2028");
    return replacedAll(std::move(text), "\xE2\x80\xA9", "\\u2029");
}

std::string urlSafe(std::string text) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

bool isWordByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string SecretValues::folded(std::string_view text) {
    return foldedWithPlaces(text).text;
}

std::vector<std::string> SecretValues::spellings(std::string_view value) {
    std::vector<std::string> all{std::string(value)};
    for (const bool ascii : {false, true}) {
        for (const bool html : {false, true}) {
            std::string escaped = jsonEscaped(value, ascii);
            if (html) {
                escaped = htmlSafe(std::move(escaped));
            }
            all.push_back(replacedAll(escaped, "/", "\\/"));
            // A JSON document logged as a string inside another one.
            all.push_back(jsonEscaped(escaped, ascii));
            all.push_back(std::move(escaped));
        }
    }
    const std::string percent = percentEncoded(value, "0123456789ABCDEF", false);
    all.push_back(percent);
    all.push_back(percentEncoded(value, "0123456789ABCDEF", true));
    // An address carried inside another address.
    all.push_back(percentEncoded(percent, "0123456789ABCDEF", false));

    // Base64 of the value alone, and of the value at each of the three positions it can take
    // inside a longer encoded text ("user:token", a whole JSON document): only the characters
    // that the value's bits alone decide.
    const std::string whole = Base64::encode(value);
    all.push_back(whole);
    all.push_back(urlSafe(whole));
    for (size_t offset = 0; offset < 3; ++offset) {
        const std::string encoded = Base64::encode(std::string(offset, '\0') + std::string(value));
        const size_t first = (8 * offset + 5) / 6;
        const size_t end = 8 * (offset + value.size()) / 6;
        if (end > first) {
            const std::string inner = encoded.substr(first, end - first);
            all.push_back(inner);
            all.push_back(urlSafe(inner));
        }
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

void SecretValues::add(std::string_view value, std::string_view label) {
    if (value.size() < shortest ||
        std::find(values_.begin(), values_.end(), value) != values_.end()) {
        return;
    }
    const size_t index = labels_.size();
    values_.emplace_back(value);
    labels_.emplace_back(label);
    // Upper and lower case of their own: a letter such as ß turns into two in capitals, which no
    // fold of the text gives back.
    std::vector<std::string> forms{std::string(value), upper(value), lower(value)};
    std::vector<std::string> spelled;
    for (const auto& form : forms) {
        for (auto& spelling : spellings(form)) {
            spelled.push_back(folded(spelling));
        }
    }
    std::sort(spelled.begin(), spelled.end());
    spelled.erase(std::unique(spelled.begin(), spelled.end()), spelled.end());
    for (auto& spelling : spelled) {
        const std::string_view bytes(spelling);
        for (size_t at = 0; at + piece <= bytes.size(); ++at) {
            pieces_.emplace(packed(bytes.substr(at, piece)), index);
        }
        for (size_t length = 1; length < piece; ++length) {
            for (size_t at = 0; at + length <= bytes.size(); ++at) {
                shortPieces_.emplace(shortKey(length, packed(bytes.substr(at, length))), index);
            }
        }
        spelled_.emplace_back(std::move(spelling), index);
    }
}

std::string
SecretValues::replaced(std::string_view text,
                       const std::function<std::string(const std::string&)>& with) const {
    if (values_.empty()) {
        return std::string(text);
    }
    constexpr size_t none = static_cast<size_t>(-1);
    const FoldedText fold = foldedWithPlaces(text);
    std::vector<size_t> covered(text.size(), none);
    bool any = false;
    auto cover = [&](size_t from, size_t to, size_t label) {
        // From folded bytes to the characters of the text they came from.
        for (size_t i = fold.begin[from]; i < fold.end[to - 1]; ++i) {
            if (covered[i] == none) {
                covered[i] = label;
            }
        }
        any = true;
    };
    auto startsCharacter = [&](size_t at) {
        return at == 0 || at == fold.text.size() || fold.begin[at] != fold.begin[at - 1];
    };
    std::uint64_t window = 0;
    for (size_t i = 0; i < fold.text.size(); ++i) {
        window = (window << 8) | static_cast<unsigned char>(fold.text[i]);
        const size_t end = i + 1;
        if (end >= piece) {
            if (auto found = pieces_.find(window); found != pieces_.end()) {
                cover(end - piece, end, found->second);
            }
        }
        // A piece is counted in the text's bytes too: of the whole characters that end here and
        // fold to fewer than 8 bytes, the longest run that is 8 bytes or more in the text. Its
        // shorter ends are inside it, and a run that is shorter in the text stops the search.
        if (!startsCharacter(end)) {
            continue;
        }
        for (size_t length = std::min(piece - 1, end); length > 0; --length) {
            const size_t from = end - length;
            if (fold.end[i] - fold.begin[from] < piece) {
                break;
            }
            if (!startsCharacter(from)) {
                continue;
            }
            if (auto found = shortPieces_.find(shortKey(length, lastBytes(window, length)));
                found != shortPieces_.end()) {
                cover(from, end, found->second);
                break;
            }
        }
    }
    for (const auto& [word, label] : spelled_) {
        if (word.size() >= piece) {
            continue;
        }
        for (size_t at = fold.text.find(word); at != std::string::npos;
             at = fold.text.find(word, at + 1)) {
            const size_t end = at + word.size();
            const bool alone =
                (at == 0 || !isWordByte(static_cast<unsigned char>(fold.text[at - 1]))) &&
                (end == fold.text.size() ||
                 !isWordByte(static_cast<unsigned char>(fold.text[end])));
            if (alone) {
                cover(at, end, label);
            }
        }
    }
    if (!any) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (covered[i] == none) {
            out.push_back(text[i++]);
            continue;
        }
        // The whole run goes, widened to whole characters so that no byte of a character is left
        // on its own.
        const size_t label = covered[i];
        size_t end = i;
        while (end < text.size() && covered[end] != none) {
            ++end;
        }
        while (end < text.size() && isContinuation(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        size_t start = i;
        while (start > 0 && isContinuation(static_cast<unsigned char>(text[start])) &&
               covered[start - 1] == none) {
            --start;
            out.pop_back();
        }
        out += with(labels_[label]);
        i = end;
    }
    return out;
}

std::string SecretValues::withoutCutEnds(std::string_view text) const {
    if (values_.empty() || text.empty()) {
        return std::string(text);
    }
    const FoldedText fold = foldedWithPlaces(text);
    const std::string_view folded = fold.text;
    size_t front = 0; // folded bytes to drop at the start
    size_t back = 0;  // and at the end
    for (const auto& [spelling, label] : spelled_) {
        const size_t most = std::min(spelling.size(), folded.size());
        for (size_t length = most; length >= shortest && length > front; --length) {
            if (folded.substr(0, length) ==
                std::string_view(spelling).substr(spelling.size() - length)) {
                front = length;
                break;
            }
        }
        for (size_t length = most; length >= shortest && length > back; --length) {
            if (folded.substr(folded.size() - length) ==
                std::string_view(spelling).substr(0, length)) {
                back = length;
                break;
            }
        }
    }
    if (front == 0 && back == 0) {
        return std::string(text);
    }
    const size_t from = front == 0 ? 0 : fold.end[front - 1];
    const size_t to = back == 0 ? text.size() : fold.begin[folded.size() - back];
    return to > from ? std::string(text.substr(from, to - from)) : std::string();
}

} // namespace vesk::Text

/*
 * Turns an update outcome into one line of text, in a form whose quoted parts cannot break the
 * line. printed() visits the variant and picks the wording by the type it holds; the small helpers
 * render versions, truth values and lists, and free text goes through quotedText(). Nothing is
 * stored between calls, so the result depends only on the outcome passed in.
 */
#include "core/releases/OutcomeText.h"

#include "core/foundation/Text.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

namespace vesk {

namespace {

std::string hexByte(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {'\\', 'u', '{', digits[(value >> 4) & 15], digits[value & 15], '}'};
}

std::string version(std::int64_t value) {
    return std::to_string(value);
}

// Chosen by overload when the outcome's version may be missing: 7 prints as Optional(7) and an
// absent one as nil, while a plain integer prints bare.
std::string version(const std::optional<std::int64_t>& value) {
    return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}

std::string truth(bool value) {
    return value ? "true" : "false";
}

// Each item is quoted on its own, so a comma inside an item cannot be mistaken for the separator.
// An empty list gives [].
std::string texts(const std::vector<std::string>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + quotedText(values[i]);
    }
    return text + "]";
}

} // namespace

std::string quotedText(std::string_view raw) {
    // Decoding comes first because the loop walks bytes and relies on valid UTF-8: there 0xC2 only
    // ever starts a two-byte character, so looking one byte ahead is enough.
    const std::string text = Text::decodeUtf8(std::string(raw));
    std::string result = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '\\':
            result += "\\\\";
            continue;
        case '"':
            result += "\\\"";
            continue;
        case '\'':
            result += "\\'";
            continue;
        case '\n':
            result += "\\n";
            continue;
        case '\r':
            result += "\\r";
            continue;
        case '\t':
            result += "\\t";
            continue;
        case '\0':
            result += "\\0";
            continue;
        default:
            break;
        }
        // Control characters with a short escape were handled in the switch; the rest of the ASCII
        // ones end here.
        if (byte < 0x20 || byte == 0x7F) {
            result += hexByte(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the second row of control characters: some terminals act on them
            // as on escape sequences.
            result += hexByte(static_cast<unsigned char>(text[i + 1]));
            // The second byte is already part of the escape; without this step it would be handled
            // again as a stray byte.
            ++i;
        } else {
            // Bytes of longer characters are copied one by one and so come out unchanged.
            result += static_cast<char>(byte);
        }
    }
    return result + "\"";
}

std::string printed(const StackUpdater::Outcome& outcome) {
    using O = StackUpdater::Outcome;
    return std::visit(
        [](const auto& c) -> std::string {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, O::UpToDate>) {
                return "upToDate(current: " + version(c.current) + ")";
            } else if constexpr (std::is_same_v<Case, O::Offline>) {
                return "offline(current: " + version(c.current) + ", why: " + quotedText(c.why) +
                       ")";
            } else if constexpr (std::is_same_v<Case, O::Refused>) {
                return "refused(" + quotedText(c.why) + ")";
            } else if constexpr (std::is_same_v<Case, O::Waiting>) {
                return "waiting(" + version(c.version) + ")";
            } else if constexpr (std::is_same_v<Case, O::Updated>) {
                return "updated(from: " + version(c.from) + ", to: " + version(c.to) + ")";
            } else if constexpr (std::is_same_v<Case, O::CheckFailed>) {
                return "checkFailed(" + version(c.version) + ", failed: " + texts(c.failed) + ")";
            } else if constexpr (std::is_same_v<Case, O::NotChecked>) {
                return "notChecked(" + version(c.version) + ", why: " + quotedText(c.why) + ")";
            } else if constexpr (std::is_same_v<Case, O::RolledBack>) {
                return "rolledBack(failed: " + version(c.failed) + ", back: " + version(c.back) +
                       ", healthyAgain: " + truth(c.healthyAgain) + ")";
            } else if constexpr (std::is_same_v<Case, O::NotDownloaded>) {
                return "notDownloaded(" + version(c.version) + ", why: " + quotedText(c.why) + ")";
            } else {
                // The last branch takes whatever is left, so this stops the build when a new case
                // is added to the variant without a form of its own.
                static_assert(std::is_same_v<Case, O::WentBack>);
                return "wentBack(from: " + version(c.from) + ", to: " + version(c.to) +
                       ", healthy: " + truth(c.healthy) + ")";
            }
        },
        outcome.value);
}

} // namespace vesk

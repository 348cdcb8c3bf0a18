/*
 * Turns release documents from JSON text into typed records, and gives those records their display
 * names. Decoding takes two separate steps: SignedRelease::decode opens the envelope and leaves
 * its payload as text, and StackRelease::decode reads such a payload. Both are all or nothing, so
 * one value of the wrong type makes the whole result absent. They check shape only: kinds, format
 * numbers and digests are passed on as read, for the caller to judge.
 */
#include "core/releases/StackRelease.h"

#include "core/foundation/Json.h"
#include "core/stack/StackPolicy.h"

#include <array>

namespace vesk {

namespace {

// A map of texts to texts: every value must be text.
std::optional<std::map<std::string, std::string>> textMap(const json& value) {
    // An empty object gives an empty map, which is not the same as absent: absent means the value
    // was not an object of texts.
    if (!value.is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> map;
    for (const auto& [key, item] : value.items()) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        map.emplace(key, item.get<std::string>());
    }
    return map;
}

// The parser keeps non-negative integers as unsigned, so those need the upper bound:
// 9223372036854775807 passes and 9223372036854775808 does not. Negative integers are already
// signed, and a number written as 1.0 is a float and is turned down.
bool fitsInt64(const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
    }
    return value.is_number_integer();
}

std::optional<StackRelease::GuardInfo> readGuard(const json& value) {
    JsonReader reader(value);
    StackRelease::GuardInfo info;
    info.version = reader.string("version");
    const json contracts = reader.object("contracts");
    // Checked before the loop, so contracts is only walked once both keys have read well.
    if (!reader.ok()) {
        return std::nullopt;
    }
    for (const auto& [name, numbers] : contracts.items()) {
        if (!numbers.is_array()) {
            return std::nullopt;
        }
        std::vector<std::int64_t> list;
        for (const auto& number : numbers) {
            if (!fitsInt64(number)) {
                return std::nullopt;
            }
            // The cast cannot change the value, because fitsInt64 has already ruled out anything
            // above INT64_MAX.
            list.push_back(number.is_number_unsigned()
                               ? static_cast<std::int64_t>(number.get<std::uint64_t>())
                               : number.get<std::int64_t>());
        }
        info.contracts.emplace(name, std::move(list));
    }
    return info;
}

std::optional<StackRelease::PostgresInfo> readPostgres(const json& value) {
    JsonReader reader(value);
    StackRelease::PostgresInfo info{reader.string("version")};
    return reader.ok() ? std::optional(info) : std::nullopt;
}

std::optional<StackRelease::CodeInfo> readCode(const json& value) {
    JsonReader reader(value);
    StackRelease::CodeInfo info;
    info.commit = reader.string("commit");
    info.run = reader.optString("run");
    info.passedAt = reader.optString("passed_at");
    return reader.ok() ? std::optional(info) : std::nullopt;
}

// An optional nested record: absent or null leaves it absent; anything that does not read fails
// the whole release.
template <typename T, typename Read>
bool nested(JsonReader& reader, const char* key, std::optional<T>& field, Read read) {
    // An earlier failed read on the same reader also ends here, so false does not always mean that
    // this key is at fault.
    auto value = reader.optObject(key);
    if (!reader.ok()) {
        return false;
    }
    if (value) {
        field = read(*value);
        // A record that is present must read in full: "code": {} fails the release, as commit is
        // required, while leaving out "code" does not.
        return field.has_value();
    }
    return true;
}

} // namespace

std::optional<SignedRelease> SignedRelease::decode(std::string_view bytes) {
    auto value = parseJson(bytes);
    if (!value) {
        return std::nullopt;
    }
    JsonReader reader(*value);
    SignedRelease envelope;
    envelope.format = reader.integer("format");
    envelope.key = reader.string("key");
    envelope.payload = reader.string("payload");
    envelope.signature = reader.string("signature");
    return reader.ok() ? std::optional(std::move(envelope)) : std::nullopt;
}

std::optional<StackRelease> StackRelease::decode(std::string_view payload) {
    auto value = parseJson(payload);
    if (!value) {
        return std::nullopt;
    }
    JsonReader reader(*value);
    StackRelease release;
    release.kind = reader.string("kind");
    release.format = reader.integer("format");
    release.channel = reader.string("channel");
    release.version = reader.integer("version");
    release.released = reader.string("released");
    release.commit = reader.string("commit");
    release.run = reader.optString("run");
    // Held as raw JSON until the reader has been checked; textMap then makes sure that each value
    // is text.
    const json images = reader.object("images");
    release.compose = reader.string("compose");
    release.line = reader.optString("line");
    release.level = reader.optString("level");
    const auto contents = reader.optObject("contents");
    release.changes = reader.optStrings("changes");
    if (!nested(reader, "code", release.code, readCode)) {
        return std::nullopt;
    }
    release.policy = reader.optString("policy");
    release.minApp = reader.string("min_app");
    release.rollbackOf = reader.optInteger("rollback_of");
    release.composeSHA256 = reader.string("compose_sha256");
    if (!nested(reader, "guard", release.guardInfo, readGuard) ||
        !nested(reader, "postgres", release.postgresInfo, readPostgres)) {
        return std::nullopt;
    }
    release.policySHA256 = reader.optString("policy_sha256");
    release.checkSHA256 = reader.optString("check_sha256");
    // The reads above do not stop one by one; this check answers for all of them, and must come
    // before images and contents are used.
    if (!reader.ok()) {
        return std::nullopt;
    }
    auto imageMap = textMap(images);
    if (!imageMap) {
        return std::nullopt;
    }
    release.images = std::move(*imageMap);
    if (contents) {
        release.contents = textMap(*contents);
        if (!release.contents) {
            return std::nullopt;
        }
    }
    return release;
}

bool StackRelease::isBase() const {
    return kind == baseKind || kind == releaseKind;
}

bool StackRelease::isGuarded() const {
    return kind == releaseKind;
}

std::string StackRelease::name() const {
    // The level counts only for the two base kinds; a release of another kind is named by its
    // version even when it carries a level.
    if (isBase() && level) {
        return "base " + *level;
    }
    return label(version);
}

std::string StackRelease::label(std::int64_t version) {
    const std::string text = std::to_string(version);
    // The fixed offsets below rely on this length. A shorter or longer number is returned as plain
    // digits.
    if (text.size() != 14) {
        return text;
    }
    static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Two characters as a decimal number, or absent when they are not both digits.
    auto number = [&](size_t at) -> std::optional<int> {
        const char a = text[at], b = text[at + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') {
            return std::nullopt;
        }
        return (a - '0') * 10 + (b - '0');
    };
    const auto month = number(4);
    // A month outside 1 to 12 shows as "?", which also keeps the array index in range.
    const std::string monthName = month && *month >= 1 && *month <= 12 ? months[*month - 1] : "?";
    const int day = number(6).value_or(0);
    // 20250205091530 becomes "5 Feb 2025, 09:15 UTC": the day loses its leading zero, the hour
    // keeps it, and the seconds are dropped, so two releases made within one minute share a label.
    return std::to_string(day) + " " + monthName + " " + text.substr(0, 4) + ", " +
           text.substr(8, 2) + ":" + text.substr(10, 2) + " UTC";
}

std::optional<nlohmann::json> StackRelease::stackPolicy() const {
    // No policy text and a text that StackPolicy::policy turns down both come back absent; look at
    // the policy field to tell them apart.
    if (!policy) {
        return std::nullopt;
    }
    return StackPolicy::policy(*policy);
}

} // namespace vesk

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {

// The core's own version: what a release's min_app is compared with, and what the app and the
// daemon show.
namespace AppInfo {
inline constexpr const char* version = "0.5.4";
} // namespace AppInfo

// The signed envelope of a release document: the payload is the JSON text of one StackRelease,
// carried as a JSON string, and the signature covers exactly the payload's UTF-8 bytes (after the
// envelope's escapes are undone). Only ReleaseCheck::verify decodes documents; nothing here
// writes, rewrites or signs one.
struct SignedRelease {
    std::int64_t format = 0;
    std::string key;       // id of the key that signed the payload
    std::string payload;   // the release as JSON text
    std::string signature; // standard base64 of the 64-byte Ed25519 signature

    // Absent when the bytes are not an envelope: not JSON, a key missing or null, a value of the
    // wrong type. Keys it does not name are ignored.
    static std::optional<SignedRelease> decode(std::string_view bytes);

    bool operator==(const SignedRelease&) const = default;
};

// One release of the stack. Versions are the UTC time the release was made as the number
// yyyyMMddHHmmss; releases are ordered by it.
struct StackRelease {
    struct GuardInfo {
        std::string version;
        std::map<std::string, std::vector<std::int64_t>> contracts;
        bool operator==(const GuardInfo&) const = default;
    };
    struct PostgresInfo {
        std::string version;
        bool operator==(const PostgresInfo&) const = default;
    };
    struct CodeInfo {
        std::string commit;
        std::optional<std::string> passedAt;
        std::optional<std::string> run;
        bool operator==(const CodeInfo&) const = default;
    };

    std::string kind;
    std::int64_t format = 0;
    std::string channel;
    std::int64_t version = 0;
    std::string released;
    std::string minApp;
    std::string commit;
    std::optional<std::string> run;
    std::optional<std::int64_t> rollbackOf;
    std::map<std::string, std::string> images; // image name to its full reference
    std::string compose;
    std::string composeSHA256;
    std::optional<std::string> line;  // "2.1"
    std::optional<std::string> level; // "2.1.3"
    std::optional<std::map<std::string, std::string>> contents;
    std::optional<std::vector<std::string>> changes;
    std::optional<GuardInfo> guardInfo;
    std::optional<PostgresInfo> postgresInfo;
    std::optional<CodeInfo> code;
    std::optional<std::string> policy; // the stack policy as JSON text
    std::optional<std::string> policySHA256;
    std::optional<std::string> checkSHA256;

    static constexpr const char* baseKind = "vesk-base";
    static constexpr const char* stackKind = "vesk-mac-stack";
    static constexpr const char* releaseKind = "vesk-release";

    // The payload's JSON text as a release, or absent; the rules are those of the envelope.
    static std::optional<StackRelease> decode(std::string_view payload);

    // A base release: "vesk-base", or "vesk-release" (a base release with a protected core).
    bool isBase() const;
    // A release with a protected core; it takes the guarded update path.
    bool isGuarded() const;
    // How the person sees the release named: "base 2.1.3", or the label of its version.
    std::string name() const;
    std::string label() const { return label(version); }
    // A yyyyMMddHHmmss version as "31 Jan 2025, 09:15 UTC"; any other number as it stands.
    static std::string label(std::int64_t version);
    // The release's stack policy when its text is a JSON object of format 1.
    std::optional<nlohmann::json> stackPolicy() const;

    bool operator==(const StackRelease&) const = default;
};

} // namespace vesk

#pragma once

#include "core/releases/ReleaseCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Signed release documents for the tests, made the way the release service makes them. The keys
// come from fixed seeds and OpenSSL signs; none of this is product code, and no key of a real
// service is here.
namespace vesk::test {

class ReleaseSigner {
public:
    static constexpr const char* keyId = "vesk-mac-stack-1";

    // The tests' own key: its seed is the bytes 1 to 32. A test build of the programs trusts it.
    ReleaseSigner();
    // Another key, from any 32-byte seed.
    explicit ReleaseSigner(std::string seed);

    // The public key: 32 raw bytes, and as standard base64.
    const std::string& publicKey() const { return publicKey_; }
    std::string publicKeyBase64() const;
    // The trusted keys to verify this signer's documents with: keyId to the public key.
    ReleaseCheck::Keys keys() const;

    // The 64-byte Ed25519 signature of the bytes.
    std::string sign(std::string_view message) const;
    // A whole document: the envelope around the payload text, its signature over exactly that
    // text.
    std::string documentOfText(std::string_view payload) const;
    std::string document(const nlohmann::json& payload) const;

private:
    std::string seed_;
    std::string publicKey_;
};

// Text as a JSON string in the release service's style: quotes, backslashes and "/" escaped, every
// character outside ASCII and every control character written as \uXXXX.
std::string jsonString(std::string_view text);

// An envelope with these members, written by hand so that tests can set each one.
std::string envelope(std::string_view payload, std::string_view signatureBase64,
                     std::string_view key = ReleaseSigner::keyId, std::int64_t format = 1);

// SHA-256 as lowercase hexadecimal, from OpenSSL.
std::string sha256Hex(std::string_view bytes);

// A reference to one of the maker's images under an organisation, pinned by a digest made from
// the name (so it is stable between runs).
std::string makerImage(std::string_view name, std::string_view organisation);
std::string makerImage(std::string_view name);
// The public database image, with a tag and a digest.
std::string postgresImage();

// Payloads that verify, one per kind. Change what a test needs, then reseal() so the digests fit
// again (or leave them stale on purpose).
struct ReleasePayload {
    // "vesk-base", format 1, line 2.1, level 2.1.3; a compose file naming its three images.
    static nlohmann::json base(std::int64_t version = 20250131091500);
    // "vesk-release", format 2, line 2.1, level 2.1.3; images by variable, guard, policy, code.
    static nlohmann::json guarded(std::int64_t version = 20250131091500);
    // "vesk-mac-stack", format 1, no line or level.
    static nlohmann::json stack(std::int64_t version = 20250131091500);

    // A compose text with one "image:" line per reference.
    static std::string composeRunning(const nlohmann::json& images);
    // compose_sha256 (and policy_sha256 when there is a policy) made to match again.
    static void reseal(nlohmann::json& payload);
};

} // namespace vesk::test

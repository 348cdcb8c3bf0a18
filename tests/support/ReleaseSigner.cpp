/*
 * Builds release payloads as JSON and signs them with an Ed25519 key derived from a fixed seed, so
 * the same input gives the same document on each run. A payload builder fills in the members and
 * lets reseal() add the digests; document() then turns the JSON into text once, and that one text
 * is both signed and wrapped by envelope(). Change a payload before it becomes text, and reseal it
 * after touching its compose or policy text, or the digests inside no longer fit.
 */
#include "tests/support/ReleaseSigner.h"

#include "core/foundation/Base64.h"
#include "core/foundation/BuildSettings.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vesk::test {

namespace {

// Changing a single byte here gives another key pair, and whatever holds the old public key then
// rejects the default signer's documents.
std::string defaultSeed() {
    std::string seed;
    for (int i = 1; i <= 32; ++i) {
        seed.push_back(static_cast<char>(i));
    }
    return seed;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The raw private key of Ed25519 is its 32-byte seed, so no derivation is needed before OpenSSL
// takes it. The returned pointer owns the key and frees it with EVP_PKEY_free, which does not run
// when creation failed and the pointer is null.
Key keyFrom(const std::string& seed) {
    if (seed.size() != 32) {
        throw std::invalid_argument("an Ed25519 seed has 32 bytes");
    }
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(seed.data()),
                                         seed.size()),
            EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("OpenSSL could not make a key");
    }
    return key;
}

// Read in binary mode and returned byte for byte, because policy_sha256 is taken over exactly this
// text. A file that cannot be opened throws instead of giving an empty policy that would still be
// sealed.
std::string fixturePolicy() {
    std::ifstream in(std::string(VESK_FIXTURES) + "/policy/policy.json", std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("the policy fixture cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ReleaseSigner::ReleaseSigner() : ReleaseSigner(defaultSeed()) {}

// Deriving the public key here makes a seed of the wrong length fail at construction, not at the
// first signature.
ReleaseSigner::ReleaseSigner(std::string seed) : seed_(std::move(seed)) {
    Key key = keyFrom(seed_);
    publicKey_.resize(32);
    // In and out: OpenSSL reads the room in the buffer from it and writes back the length it used.
    size_t size = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey_.data()),
                                    &size) != 1 ||
        size != 32) {
        throw std::runtime_error("OpenSSL could not give the public key");
    }
}

std::string ReleaseSigner::publicKeyBase64() const {
    return Base64::encode(publicKey_);
}

ReleaseCheck::Keys ReleaseSigner::keys() const {
    return {{keyId, publicKeyBase64()}};
}

// Makes the key again from the seed on each call, so the signer holds only plain strings and can
// be copied freely. Ed25519 signatures are deterministic: the same seed and message give the same
// 64 bytes.
std::string ReleaseSigner::sign(std::string_view message) const {
    Key key = keyFrom(seed_);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::string signature(64, '\0');
    size_t size = signature.size();
    // The digest argument is null because Ed25519 hashes the message itself; OpenSSL refuses a
    // digest here and signs only in one call, not in updates.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        size != 64) {
        throw std::runtime_error("OpenSSL could not sign");
    }
    return signature;
}

// The signature covers the payload before envelope() escapes it. A reader therefore has to undo
// the JSON string first and verify the resulting bytes, not the escaped form in the document.
std::string ReleaseSigner::documentOfText(std::string_view payload) const {
    return envelope(payload, Base64::encode(sign(payload)));
}

// dump() without arguments writes compact text with the members in key order, so equal payloads
// give equal text and equal signatures.
std::string ReleaseSigner::document(const nlohmann::json& payload) const {
    return documentOfText(payload.dump());
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    auto escape = [&](unsigned unit) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
        out += buffer;
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\' || c == '/') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7f) {
                escape(c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence (the payloads are valid UTF-8) as one code point.
        const int length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for 2, 3 or 4
        // bytes. The euro sign E2 82 AC gives 0x2, then 0x82, then 0x20ac.
        unsigned point = c & (0x3f >> (length - 1));
        for (int k = 1; k < length; ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        i += static_cast<size_t>(length);
        if (point >= 0x10000) {
            point -= 0x10000;
            escape(0xd800 + (point >> 10));
            escape(0xdc00 + (point & 0x3ff));
        } else {
            escape(point);
        }
    }
    return out + "\"";
}

// Nothing is checked here, so a wrong signature, key or format goes in as given. The text
// arguments are escaped and the format is written as a bare number.
std::string envelope(std::string_view payload, std::string_view signatureBase64,
                     std::string_view key, std::int64_t format) {
    return "{\"format\": " + std::to_string(format) + ", \"key\": " + jsonString(key) +
           ", \"payload\": " + jsonString(payload) +
           ", \"signature\": " + jsonString(signatureBase64) + "}";
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("OpenSSL could not hash");
    }
    std::string hex;
    // Two digits and the terminating null; the width in the format keeps leading zeros, so byte
    // 0x0a becomes "0a" and the result has 64 characters.
    char buffer[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
        hex += buffer;
    }
    return hex;
}

// Only the name goes into the digest: the same name under two organisations gives two references
// with one digest.
std::string makerImage(std::string_view name, std::string_view organisation) {
    return std::string(BuildSettings::registryHost) + "/" + std::string(organisation) + "/" +
           std::string(name) + "@sha256:" + sha256Hex(name);
}

std::string makerImage(std::string_view name) {
    return makerImage(name, BuildSettings::organisation);
}

std::string postgresImage() {
    return "pgvector/pgvector:pg16@sha256:" + sha256Hex("postgres");
}

// Each key becomes a service name and its reference goes in unquoted. The entry base with
// reference R gives "  base:" and, on the next line, "    image: R". A reference that is not a
// string throws.
std::string ReleasePayload::composeRunning(const nlohmann::json& images) {
    std::string compose = "services:\n";
    for (const auto& [name, reference] : images.items()) {
        compose += "  " + name + ":\n    image: " + reference.get<std::string>() + "\n";
    }
    return compose;
}

// The compose member must be a string, or get() throws. A payload whose policy was removed or is
// not a string keeps whatever policy_sha256 it already had.
void ReleasePayload::reseal(nlohmann::json& payload) {
    payload["compose_sha256"] = sha256Hex(payload["compose"].get<std::string>());
    if (payload.contains("policy") && payload["policy"].is_string()) {
        payload["policy_sha256"] = sha256Hex(payload["policy"].get<std::string>());
    }
}

nlohmann::json ReleasePayload::base(std::int64_t version) {
    nlohmann::json payload = {
        {"kind", "vesk-base"},
        {"format", 1},
        {"channel", "stable"},
        {"version", version},
        {"released", "2025-01-31T09:15:00Z"},
        {"min_app", "0.5.0"},
        {"commit", "0123456789abcdef0123456789abcdef01234567"},
        {"images",
         {{"base", makerImage("vesk-base")},
          {"code", makerImage("vesk-code")},
          {"postgres", postgresImage()}}},
        {"line", "2.1"},
        {"level", "2.1.3"},
    };
    // The compose text is made from the finished images and the digest from the finished compose
    // text, so these steps cannot change places. A test that swaps an image has to rebuild the
    // compose text too if both should agree.
    payload["compose"] = composeRunning(payload["images"]);
    reseal(payload);
    return payload;
}

nlohmann::json ReleasePayload::guarded(std::int64_t version) {
    // The JSON library reads a list of pairs that start with a string as an object and other lists
    // as arrays, so contracts becomes an object whose vault member is the array 1, 2. The compose
    // text names variables, so changing an image reference leaves compose_sha256 valid.
    nlohmann::json payload = {
        {"kind", "vesk-release"},
        {"format", 2},
        {"channel", "stable"},
        {"version", version},
        {"released", "2025-01-31T09:15:00Z"},
        {"min_app", "0.5.0"},
        {"commit", "0123456789abcdef0123456789abcdef01234567"},
        {"images",
         {{"base", makerImage("vesk-base")},
          {"guard", makerImage("vesk-guard")},
          {"postgres", postgresImage()}}},
        {"compose", "services:\n"
                    "  core:\n    image: ${VESK_BASE_IMAGE}\n"
                    "  guard:\n    image: ${VESK_GUARD_IMAGE}\n"
                    "  postgres:\n    image: ${VESK_POSTGRES_IMAGE}\n"},
        {"line", "2.1"},
        {"level", "2.1.3"},
        {"guard", {{"version", "1.4.0"}, {"contracts", {{"vault", {1, 2}}}}}},
        {"postgres", {{"version", "16"}}},
        {"code", {{"commit", "89abcdef0123456789abcdef0123456789abcdef"}}},
        {"policy", fixturePolicy()},
    };
    reseal(payload);
    return payload;
}

nlohmann::json ReleasePayload::stack(std::int64_t version) {
    nlohmann::json payload = {
        {"kind", "vesk-mac-stack"},
        {"format", 1},
        {"channel", "stable"},
        {"version", version},
        {"released", "2025-01-31T09:15:00Z"},
        {"min_app", "0.5.0"},
        {"commit", "0123456789abcdef0123456789abcdef01234567"},
        {"images",
         {{"core", makerImage("vesk-core")},
          {"workers", makerImage("vesk-workers")},
          {"keyproxy", makerImage("vesk-keyproxy")},
          {"postgres", postgresImage()}}},
    };
    payload["compose"] = composeRunning(payload["images"]);
    // There is no policy in this kind, so only compose_sha256 is added.
    reseal(payload);
    return payload;
}

} // namespace vesk::test

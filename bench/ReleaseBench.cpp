// Verifying a typical signed release document (envelope, Ed25519 signature, payload and every rule
// of its kind) beside OpenSSL's Ed25519 verification of the same payload bytes, and our own
// signature check alone, so that the cost of the rules shows apart from the signature's.

#include "core/foundation/Base64.h"
#include "core/foundation/BuildSettings.h"
#include "core/foundation/Ed25519.h"
#include "core/foundation/SHA256.h"
#include "core/releases/ReleaseCheck.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {

using nlohmann::json;

std::string image(const std::string& name) {
    return std::string(vesk::BuildSettings::registryHost) + "/" +
           vesk::BuildSettings::organisation + "/" + name +
           "@sha256:" + vesk::SHA256Hasher::hex(name);
}

// A guarded release the size of a real one: a compose file of some 4 KB, a policy of some 1.5 KB
// and a list of changes.
std::string typicalPayload() {
    std::string compose = "name: vesk\nservices:\n";
    for (const char* service : {"core", "worker", "keyproxy", "guard", "checkdb"}) {
        compose += std::string("  ") + service +
                   ":\n    image: ${VESK_BASE_IMAGE}\n    restart: unless-stopped\n"
                   "    env_file: [stack.env, release.env]\n    networks: [inside]\n"
                   "    healthcheck:\n      test: [\"CMD\", \"/usr/local/bin/health\"]\n"
                   "      interval: 10s\n      retries: 30\n"
                   "    volumes:\n      - code:/code:ro\n      - work:/work\n"
                   "    environment:\n      VESK_GUARD: ${VESK_GUARD_IMAGE}\n"
                   "      VESK_LOG_LEVEL: info\n      VESK_SERVICE: " +
                   service + "\n";
    }
    compose += "  postgres:\n    image: ${VESK_POSTGRES_IMAGE}\n    restart: unless-stopped\n"
               "volumes:\n  code: {}\n  work: {}\n  data: {}\nnetworks:\n  inside: {}\n";
    json policy = {{"format", 1},
                   {"refused_words", {"\"include\"", "\"extends\"", "\"file\""}},
                   {"top_level", {"name", "services", "networks", "volumes"}},
                   {"required_services", {"core", "postgres", "keyproxy", "worker"}},
                   {"protected_services", {"core", "postgres", "keyproxy", "guard", "checkdb"}},
                   {"published_host_ips", {"127.0.0.1"}}};
    for (int i = 0; i < 20; ++i) {
        policy["service_keys"].push_back("key_number_" + std::to_string(i));
    }
    const std::string policyText = policy.dump(2);
    json payload = {
        {"kind", "vesk-release"},
        {"format", 2},
        {"channel", "stable"},
        {"version", 20250131091500},
        {"released", "2025-01-31T09:15:00Z"},
        {"min_app", "0.5.0"},
        {"commit", "0123456789abcdef0123456789abcdef01234567"},
        {"images",
         {{"base", image("vesk-base")},
          {"guard", image("vesk-guard")},
          {"postgres", "pgvector/pgvector:pg16@sha256:" + vesk::SHA256Hasher::hex("pg")}}},
        {"compose", compose},
        {"compose_sha256", vesk::SHA256Hasher::hex(compose)},
        {"line", "2.1"},
        {"level", "2.1.3"},
        {"guard", {{"version", "1.4.0"}, {"contracts", {{"vault", {1, 2}}, {"audit", {3}}}}}},
        {"postgres", {{"version", "16"}}},
        {"code", {{"commit", "89abcdef0123456789abcdef0123456789abcdef"}}},
        {"policy", policyText},
        {"policy_sha256", vesk::SHA256Hasher::hex(policyText)},
        {"changes", json::array()},
    };
    for (int i = 0; i < 12; ++i) {
        payload["changes"].push_back("Change number " + std::to_string(i) +
                                     ": something the person may want to read about.");
    }
    return payload.dump();
}

struct Document {
    std::string publicKey;
    std::string payload;
    std::string signature;
    std::string bytes;
};

const Document& document() {
    static const Document d = [] {
        Document result{std::string(32, '\0'), typicalPayload(), std::string(64, '\0'), ""};
        std::string seed;
        for (int i = 1; i <= 32; ++i) {
            seed.push_back(static_cast<char>(i));
        }
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), 32);
        size_t keySize = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(result.publicKey.data()),
                                    &keySize);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        size_t signatureSize = 64;
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(
            context, reinterpret_cast<unsigned char*>(result.signature.data()), &signatureSize,
            reinterpret_cast<const unsigned char*>(result.payload.data()), result.payload.size());
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
        result.bytes = json{{"format", 1},
                            {"key", vesk::ReleaseCheck::keyId},
                            {"payload", result.payload},
                            {"signature", vesk::Base64::encode(result.signature)}}
                           .dump();
        return result;
    }();
    return d;
}

void BM_VerifyReleaseDocument(benchmark::State& state) {
    const Document& d = document();
    const vesk::ReleaseCheck::Keys keys{
        {vesk::ReleaseCheck::keyId, vesk::Base64::encode(d.publicKey)}};
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(vesk::ReleaseCheck::verify(
                d.bytes, keys, vesk::AppInfo::version, vesk::ReleaseCheck::registries()));
        } catch (const std::exception& problem) {
            state.SkipWithError(problem.what());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.bytes.size()));
}

void BM_OwnEd25519OfThePayload(benchmark::State& state) {
    const Document& d = document();
    for (auto _ : state) {
        if (!vesk::Ed25519::verify(d.signature, d.payload, d.publicKey)) {
            state.SkipWithError("a valid signature was refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OpenSSLEd25519OfThePayload(benchmark::State& state) {
    const Document& d = document();
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(d.publicKey.data()), 32);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key);
        const int valid = EVP_DigestVerify(
            context, reinterpret_cast<const unsigned char*>(d.signature.data()), 64,
            reinterpret_cast<const unsigned char*>(d.payload.data()), d.payload.size());
        if (valid != 1) {
            state.SkipWithError("OpenSSL refused a valid signature");
            break;
        }
    }
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_VerifyReleaseDocument);
BENCHMARK(BM_OwnEd25519OfThePayload);
BENCHMARK(BM_OpenSSLEd25519OfThePayload);

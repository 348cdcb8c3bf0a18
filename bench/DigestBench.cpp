// SHA-256 of a 1 GiB file, ours beside OpenSSL's over the same bytes read the same way, the two
// hashes in memory, and Ed25519 verifications per second beside OpenSSL's on the same keys and
// messages.

#include "core/foundation/Ed25519.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/SHA256Engine.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vesk::SHA256Hasher;

// 64 bits wide because byte totals outgrow 32: three passes over the file already make
// 3,221,225,472 bytes.
constexpr int64_t gibibyte = int64_t{1} << 30;
constexpr size_t mebibyte = 1 << 20;

// Spends one 64-bit draw on each byte and keeps its low 8 bits. The generator is passed by
// reference, so successive calls continue one sequence, and a fixed seed gives the same bytes in
// every run.
std::string randomBytes(std::mt19937_64& rng, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

// A 1 GiB file in /tmp, made on first use and removed when the program ends.
class LargeFile {
public:
    LargeFile()
        : path_(std::filesystem::temp_directory_path() /
                ("vesk-digest-bench-" + std::to_string(::getpid()) + ".bin")) {
        std::mt19937_64 rng(7);
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        // 1024 chunks of 1 MiB, so that only one chunk is held in memory at a time.
        for (int64_t written = 0; written < gibibyte; written += mebibyte) {
            const std::string chunk = randomBytes(rng, mebibyte);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        // A stream stays failed after a failed write, so this one test also covers the writes in
        // the loop.
        if (!out.flush()) {
            throw std::runtime_error("could not write " + path_.string());
        }
    }
    ~LargeFile() {
        // The error_code overload reports a failed removal instead of throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const LargeFile& largeFile() {
    // Built at the first call, so a run whose filter leaves out both file benchmarks does not
    // write the gigabyte.
    static const LargeFile file;
    return file;
}

// Reads with plain read calls of 1 MiB and returns the 32 raw digest bytes, not hex digits.
std::string opensslFileDigest(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("could not open " + path.string());
    }
    // Left uninitialised, since the hash sees only bytes that read has just put there.
    auto chunk = std::make_unique_for_overwrite<char[]>(mebibyte);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    ssize_t got;
    while ((got = ::read(fd, chunk.get(), mebibyte)) > 0) {
        // A read may bring less than a full chunk, so the count it returned is hashed, not the
        // buffer's size.
        EVP_DigestUpdate(context.get(), chunk.get(), static_cast<size_t>(got));
    }
    ::close(fd);
    // Room for the longest digest OpenSSL has; size comes back as 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return std::string(reinterpret_cast<char*>(digest), size);
}

void BM_HexOfFile(benchmark::State& state) {
    // Fetched before the loop, so that making the file is not timed.
    const auto& path = largeFile().path();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SHA256Hasher::hexOfFile(path));
    }
    // Each iteration hashes the whole file, so the rate is iterations times 1 GiB over the time.
    state.SetBytesProcessed(state.iterations() * gibibyte);
}

void BM_OpenSSLFileSHA256(benchmark::State& state) {
    const auto& path = largeFile().path();
    for (auto _ : state) {
        benchmark::DoNotOptimize(opensslFileDigest(path));
    }
    state.SetBytesProcessed(state.iterations() * gibibyte);
}

// One 64 MiB buffer shared by the in-memory benchmarks, so that ours and OpenSSL's hash the same
// bytes.
const std::string& memoryBytes() {
    static const std::string bytes = [] {
        std::mt19937_64 rng(8);
        return randomBytes(rng, 64 * mebibyte);
    }();
    return bytes;
}

void BM_SHA256InMemory(benchmark::State& state) {
    using vesk::SHA256Engine::Kind;
    // The benchmark's argument picks the engine: 0 is portable, 1 is processor.
    const Kind kind = state.range(0) == 0 ? Kind::portable : Kind::processor;
    if (kind == Kind::processor && !vesk::SHA256Engine::processorAvailable()) {
        state.SkipWithError("no SHA instructions on this processor");
        return;
    }
    // hex() takes no engine argument, so the choice is made here, ahead of the timed calls.
    vesk::SHA256Engine::force(kind);
    state.SetLabel(kind == Kind::portable ? "portable" : "processor");
    const std::string& bytes = memoryBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SHA256Hasher::hex(bytes));
    }
    vesk::SHA256Engine::force(Kind::processor);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_OpenSSLSHA256InMemory(benchmark::State& state) {
    const std::string& bytes = memoryBytes();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        // The one-shot call covers set-up, hashing and finish, so all three are in the measured
        // time.
        EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// The strings hold raw bytes, not hex: 32 for the key, 256 for the message and 64 for the
// signature.
struct SignedMessage {
    std::string publicKey;
    std::string message;
    std::string signature;
};

// 64 messages of 256 bytes, each signed by OpenSSL under a key of its own, so that both
// verifiers see changing keys, messages and signatures rather than one of each.
const std::vector<SignedMessage>& signedMessages() {
    static const std::vector<SignedMessage> all = [] {
        std::mt19937_64 rng(9);
        std::vector<SignedMessage> result;
        for (int i = 0; i < 64; ++i) {
            const std::string seed = randomBytes(rng, 32);
            // The key and signature are sized in advance because OpenSSL writes straight into
            // their storage.
            SignedMessage s{std::string(32, '\0'), randomBytes(rng, 256), std::string(64, '\0')};
            EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
                EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                32);
            // In and out: the room in the buffer before the call, the length written after it.
            // signatureSize below works the same way.
            size_t keySize = 32;
            EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(s.publicKey.data()),
                                        &keySize);
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            size_t signatureSize = 64;
            // No digest is named because Ed25519 does its own hashing; OpenSSL takes the message
            // whole in one call, with no update steps.
            EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
            EVP_DigestSign(context, reinterpret_cast<unsigned char*>(s.signature.data()),
                           &signatureSize, reinterpret_cast<const unsigned char*>(s.message.data()),
                           s.message.size());
            EVP_MD_CTX_free(context);
            EVP_PKEY_free(key);
            result.push_back(std::move(s));
        }
        return result;
    }();
    return all;
}

void BM_Ed25519Verify(benchmark::State& state) {
    const auto& all = signedMessages();
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps round, so calls 0 and 64 check the same message.
        const SignedMessage& s = all[i++ % all.size()];
        const bool valid = vesk::Ed25519::verify(s.signature, s.message, s.publicKey);
        // A refusal turns the run into an error, so no speed is reported for a verifier that gets
        // a valid signature wrong.
        if (!valid) {
            state.SkipWithError("a valid signature was refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The keys are imported before timing starts; each verification resets and sets up its context as
// a caller with one signature to check would (without the reset, a context that has verified
// under one key refuses the next).
void BM_OpenSSLEd25519Verify(benchmark::State& state) {
    const auto& all = signedMessages();
    std::vector<EVP_PKEY*> keys;
    // Keeps the order of the messages: keys[n] belongs to all[n].
    for (const SignedMessage& s : all) {
        keys.push_back(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(s.publicKey.data()),
            32));
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t i = 0;
    for (auto _ : state) {
        // Taken once per pass, because the key and the message come from two lists and must share
        // an index.
        const size_t n = i++ % all.size();
        const SignedMessage& s = all[n];
        EVP_MD_CTX_reset(context);
        EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, keys[n]);
        const int valid = EVP_DigestVerify(
            context, reinterpret_cast<const unsigned char*>(s.signature.data()), 64,
            reinterpret_cast<const unsigned char*>(s.message.data()), s.message.size());
        // Only 1 means verified; OpenSSL gives 0 for a mismatch and may give a negative value for
        // other errors.
        if (valid != 1) {
            state.SkipWithError("OpenSSL refused a valid signature");
            break;
        }
    }
    // Leaving the loop by break also comes through here, so a refused signature still frees the
    // context and the keys.
    EVP_MD_CTX_free(context);
    for (EVP_PKEY* key : keys) {
        EVP_PKEY_free(key);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Real time, because waiting for the disk does not show in processor time; both file benchmarks
// use the same settings so that their figures compare.
BENCHMARK(BM_HexOfFile)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_OpenSSLFileSHA256)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
// Registers two runs, one for each engine.
BENCHMARK(BM_SHA256InMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSLSHA256InMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ed25519Verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSLEd25519Verify)->Unit(benchmark::kMicrosecond);

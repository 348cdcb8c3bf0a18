#include "core/foundation/SHA256.h"

#include "core/foundation/Error.h"
#include "core/foundation/SHA256Engine.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vesk {

namespace {

constexpr uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<uint32_t, 8> initialHash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr size_t fileChunk = 1 << 20;

inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint32_t loadBigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void compressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
    uint32_t w[64];
    for (; blocks > 0; --blocks, data += 64) {
        for (int t = 0; t < 16; ++t) {
            w[t] = loadBigEndian(data + 4 * t);
        }
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t bigSigma1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t choose = (e & f) ^ (~e & g);
            uint32_t t1 = h + bigSigma1 + choose + roundConstants[t] + w[t];
            uint32_t bigSigma0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = bigSigma0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)

bool detectProcessorSha() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    const bool ssse3 = ecx & (1u << 9);
    const bool sse41 = ecx & (1u << 19);
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    const bool sha = ebx & (1u << 29);
    return ssse3 && sse41 && sha;
}

// The x86-64 SHA extensions keep the working values as two vectors (A B E F and C D G H) and do
// two rounds per instruction; the message schedule runs four words ahead with msg1 and msg2.
__attribute__((target("sha,sse4.1"))) void compressProcessor(uint32_t state[8], const uint8_t* data,
                                                             size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i msg[4];
        for (int i = 0; i < 4; ++i) {
            msg[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        }
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            const __m128i current = msg[g % 4];
            __m128i wk = _mm_add_epi32(
                current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&roundConstants[4 * g])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            if (g >= 3 && g <= 14) {
                __m128i& next = msg[(g + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, msg[(g + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
            if (g >= 1 && g <= 12) {
                __m128i& later = msg[(g + 3) % 4];
                later = _mm_sha256msg1_epu32(later, current);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#else

bool detectProcessorSha() {
    return false;
}

void compressProcessor(uint32_t state[8], const uint8_t* data, size_t blocks) {
    compressPortable(state, data, blocks);
}

#endif

const bool processorHasSha = detectProcessorSha();
std::atomic<bool> portableForced{false};

std::string hexOfWords(const std::array<uint32_t, 8>& words) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (size_t i = 0; i < 8; ++i) {
        for (int nibble = 0; nibble < 8; ++nibble) {
            text[8 * i + nibble] = digits[(words[i] >> (28 - 4 * nibble)) & 0xf];
        }
    }
    return text;
}

class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { ::close(fd_); } // an error while closing a file only read is of no interest
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int fd_;
};

[[noreturn]] void failOn(const std::filesystem::path& path, const char* what, int error) {
    throw Error(std::string("Could not ") + what + " " + path.string() + ": " +
                std::strerror(error));
}

} // namespace

namespace SHA256Engine {

bool processorAvailable() {
    return processorHasSha;
}

Kind active() {
    return processorHasSha && !portableForced.load(std::memory_order_relaxed) ? Kind::processor
                                                                              : Kind::portable;
}

void force(Kind kind) {
    portableForced.store(kind == Kind::portable, std::memory_order_relaxed);
}

void compress(uint32_t state[8], const uint8_t* data, size_t blocks) {
    if (active() == Kind::processor) {
        compressProcessor(state, data, blocks);
    } else {
        compressPortable(state, data, blocks);
    }
}

} // namespace SHA256Engine

SHA256Hasher::SHA256Hasher() : h_(initialHash) {}

void SHA256Hasher::update(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    length_ += bytes.size();
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t size = bytes.size();
    if (buffered_ > 0) {
        const size_t take = std::min(size, 64 - buffered_);
        std::memcpy(buffer_.data() + buffered_, data, take);
        buffered_ += take;
        data += take;
        size -= take;
        if (buffered_ < 64) {
            return;
        }
        SHA256Engine::compress(h_.data(), buffer_.data(), 1);
        buffered_ = 0;
    }
    // Whole blocks are compressed straight from the caller's bytes.
    const size_t blocks = size / 64;
    if (blocks > 0) {
        SHA256Engine::compress(h_.data(), data, blocks);
        data += 64 * blocks;
        size -= 64 * blocks;
    }
    if (size > 0) {
        std::memcpy(buffer_.data(), data, size);
        buffered_ = size;
    }
}

std::string SHA256Hasher::finish() {
    // The 0x80 byte, zeros up to 56 modulo 64, then the length in bits, big-endian: one block,
    // or two when fewer than nine bytes are left in this one.
    uint8_t tail[128] = {};
    std::memcpy(tail, buffer_.data(), buffered_);
    tail[buffered_] = 0x80;
    const size_t total = buffered_ + 9 <= 64 ? 64 : 128;
    const uint64_t bits = length_ * 8;
    for (int i = 0; i < 8; ++i) {
        tail[total - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    SHA256Engine::compress(h_.data(), tail, total / 64);
    buffered_ = 0;
    return hexOfWords(h_);
}

std::string SHA256Hasher::hex(std::string_view bytes) {
    SHA256Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string SHA256Hasher::hexOfFile(const std::filesystem::path& path) {
    // Opened without blocking and checked before reading: a named pipe or a device put where a
    // file was expected would otherwise hold the caller forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        failOn(path, "open", errno);
    }
    FileCloser closer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failOn(path, "read", errno);
    }
    if (S_ISDIR(info.st_mode)) {
        failOn(path, "read", EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        throw Error("Could not read " + path.string() + ": it is not a regular file");
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        failOn(path, "read", errno);
    }
    auto chunk = std::make_unique_for_overwrite<char[]>(fileChunk);
    SHA256Hasher hasher;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.get(), fileChunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            failOn(path, "read", errno);
        }
        if (got == 0) {
            break;
        }
        hasher.update(std::string_view(chunk.get(), static_cast<size_t>(got)));
    }
    return hasher.finish();
}

} // namespace vesk

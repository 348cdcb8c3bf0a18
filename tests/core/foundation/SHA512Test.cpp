#include "core/foundation/SHA512.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace sha512_test {
namespace {

std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string opensslHash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha512(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

std::string randomBytes(std::mt19937_64& rng, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

TEST(SHA512, PublishedExamples) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mn"
         "opqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexOf(SHA512::hash(c.message)), c.digest) << c.message;
    }
}

TEST(SHA512, EveryLengthAcrossThePaddingBoundariesAgreesWithOpenSSL) {
    // 111 bytes still fit the length into the last block, 112 to 127 need an extra block.
    std::mt19937_64 rng(5);
    const std::string bytes = randomBytes(rng, 400);
    for (size_t size = 0; size <= bytes.size(); ++size) {
        const std::string_view message(bytes.data(), size);
        const std::string digest = SHA512::hash(message);
        ASSERT_EQ(digest.size(), 64u);
        EXPECT_EQ(digest, opensslHash(message)) << size << " bytes";
    }
}

TEST(SHA512, RandomInputsAgreeWithOpenSSL) {
    std::mt19937_64 rng(6);
    for (int round = 0; round < 300; ++round) {
        const std::string bytes = randomBytes(rng, rng() % 5000);
        ASSERT_EQ(SHA512::hash(bytes), opensslHash(bytes)) << bytes.size() << " bytes";
    }
}

} // namespace
} // namespace sha512_test
} // namespace vesk

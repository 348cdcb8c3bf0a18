#include "core/foundation/SHA256.h"

#include "core/foundation/Error.h"
#include "core/foundation/SHA256Engine.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace vesk {

namespace SHA256Engine {
void PrintTo(Kind kind, std::ostream* out) {
    *out << (kind == Kind::portable ? "portable" : "processor");
}
} // namespace SHA256Engine

namespace {

using SHA256Engine::Kind;

std::string opensslHex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string randomBytes(std::mt19937_64& rng, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

// Every test runs once with the portable code and once with the processor's SHA instructions
// (skipped where the processor has none).
class SHA256HasherTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::processor && !SHA256Engine::processorAvailable()) {
            GTEST_SKIP() << "no SHA instructions on this processor";
        }
        SHA256Engine::force(GetParam());
        ASSERT_EQ(SHA256Engine::active(), GetParam());
    }
    void TearDown() override { SHA256Engine::force(Kind::processor); }
};

TEST_P(SHA256HasherTest, PublishedExamples) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SHA256Hasher::hex(c.message), c.digest) << c.message.size() << " bytes";
    }
}

TEST_P(SHA256HasherTest, EveryLengthAcrossThePaddingBoundariesAgreesWithOpenSSL) {
    // 55 bytes still fit the length into the last block, 56 to 63 need an extra block.
    std::mt19937_64 rng(1);
    const std::string bytes = randomBytes(rng, 200);
    for (size_t size = 0; size <= bytes.size(); ++size) {
        const std::string_view message(bytes.data(), size);
        const std::string digest = SHA256Hasher::hex(message);
        EXPECT_EQ(digest, opensslHex(message)) << size << " bytes";
        ASSERT_EQ(digest.size(), 64u);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST_P(SHA256HasherTest, FeedingInPiecesGivesTheSameDigest) {
    std::mt19937_64 rng(2);
    const std::string bytes = randomBytes(rng, 1000);
    const std::string whole = SHA256Hasher::hex(bytes);
    const std::vector<std::vector<size_t>> patterns = {
        {0}, {1}, {63}, {64}, {65}, {0, 1, 63, 64, 65}, {65, 0, 63, 1, 64},
    };
    for (const auto& pattern : patterns) {
        SHA256Hasher hasher;
        size_t offset = 0;
        for (size_t i = 0; offset < bytes.size(); ++i) {
            size_t piece = pattern[i % pattern.size()];
            if (pattern.size() == 1 && piece == 0) {
                // Empty pieces between single bytes, so that the loop ends.
                hasher.update({});
                piece = 1;
            }
            piece = std::min(piece, bytes.size() - offset);
            hasher.update(std::string_view(bytes).substr(offset, piece));
            offset += piece;
        }
        EXPECT_EQ(hasher.finish(), whole) << "pattern starting " << pattern[0];
    }
}

TEST_P(SHA256HasherTest, ACopyGoesOnSeparately) {
    SHA256Hasher first;
    first.update(std::string(100, 'x'));
    SHA256Hasher second = first;
    first.update("one");
    second.update("two");
    EXPECT_EQ(first.finish(), SHA256Hasher::hex(std::string(100, 'x') + "one"));
    EXPECT_EQ(second.finish(), SHA256Hasher::hex(std::string(100, 'x') + "two"));
}

TEST_P(SHA256HasherTest, RandomInputsFedInRandomPiecesAgreeWithOpenSSL) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 300; ++round) {
        const std::string bytes = randomBytes(rng, rng() % 5000);
        SHA256Hasher hasher;
        for (size_t offset = 0; offset < bytes.size();) {
            const size_t piece = std::min<size_t>(rng() % 300, bytes.size() - offset);
            hasher.update(std::string_view(bytes).substr(offset, piece));
            offset += piece;
        }
        ASSERT_EQ(hasher.finish(), opensslHex(bytes)) << bytes.size() << " bytes";
    }
}

TEST_P(SHA256HasherTest, FileDigestEqualsTheDigestOfItsBytes) {
    test::TempHome home;
    std::mt19937_64 rng(4);
    const size_t mebibyte = 1 << 20;
    for (size_t size : {size_t{0}, mebibyte, mebibyte + 1, 2 * mebibyte + 100}) {
        const std::string bytes = randomBytes(rng, size);
        const auto file = home.write("file-" + std::to_string(size), bytes);
        EXPECT_EQ(SHA256Hasher::hexOfFile(file), opensslHex(bytes)) << size << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SHA256HasherTest,
                         ::testing::Values(Kind::portable, Kind::processor), [](const auto& info) {
                             return info.param == Kind::portable ? "portable" : "processor";
                         });

TEST(SHA256Hasher, FileThatCannotBeReadThrowsTheSystemsReason) {
    test::TempHome home;
    struct Case {
        std::filesystem::path path;
        const char* reason;
    };
    const auto pipe = home.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const Case cases[] = {
        {home.path() / "missing", "No such file or directory"},
        {home.path(), "Is a directory"},
        // Nobody writes into it: reading would wait forever.
        {pipe, "not a regular file"},
    };
    for (const auto& c : cases) {
        try {
            SHA256Hasher::hexOfFile(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const Error& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(c.path.string()), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
}

} // namespace
} // namespace vesk

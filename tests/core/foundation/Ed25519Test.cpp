#include "core/foundation/Ed25519.h"

#include "core/foundation/SHA512.h"
#include "tests/support/Ed25519Vectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using test::flipBit;
using test::fromHex;
using test::publishedVectors;
using Vector = test::SignedExample;

// The group order L, 32 bytes little-endian.
const std::string orderL =
    fromHex("edd3f55c1a631258d69cf7a2def9de14" + std::string(30, '0') + "10");

// A 32-byte little-endian number plus a small amount, which may be negative.
std::string littleEndianPlus(std::string number, int amount) {
    int carry = amount;
    for (char& byte : number) {
        const int sum = static_cast<unsigned char>(byte) + carry;
        byte = static_cast<char>(sum & 0xff);
        carry = sum >> 8; // rounds down, also below zero
    }
    return number;
}

std::string littleEndianSum(const std::string& a, const std::string& b) {
    std::string sum(32, '\0');
    int carry = 0;
    for (size_t i = 0; i < 32; ++i) {
        const int s = static_cast<unsigned char>(a[i]) + static_cast<unsigned char>(b[i]) + carry;
        sum[i] = static_cast<char>(s & 0xff);
        carry = s >> 8;
    }
    return sum;
}

// Encodings of points: the neutral point (x = 0, y = 1), the base point B and its negation.
const std::string neutral = fromHex("01") + std::string(31, '\0');
const std::string base =
    fromHex("5866666666666666666666666666666666666666666666666666666666666666");
const std::string minusBase =
    fromHex("58666666666666666666666666666666666666666666666666666666666666e6");

std::string scalar(int value) {
    return littleEndianPlus(std::string(32, '\0'), value);
}

TEST(Ed25519, PublishedVectorsVerify) {
    for (const auto& v : publishedVectors()) {
        EXPECT_TRUE(Ed25519::verify(v.signature, v.message, v.publicKey)) << v.name;
    }
}

TEST(Ed25519, FlippedBitsOfSignatureMessageOrKeyFail) {
    // The lowest and highest bits of R, S, the key and the message, and a few inside; every bit
    // is flipped in the slow tests.
    for (const auto& v : publishedVectors()) {
        for (size_t bit : {0, 100, 255, 256, 400, 507, 511}) {
            EXPECT_FALSE(Ed25519::verify(flipBit(v.signature, bit), v.message, v.publicKey))
                << v.name << ", signature bit " << bit;
        }
        for (size_t bit : {0, 130, 254, 255}) {
            EXPECT_FALSE(Ed25519::verify(v.signature, v.message, flipBit(v.publicKey, bit)))
                << v.name << ", key bit " << bit;
        }
        if (!v.message.empty()) {
            for (size_t bit : {size_t{0}, 8 * v.message.size() - 1}) {
                EXPECT_FALSE(Ed25519::verify(v.signature, flipBit(v.message, bit), v.publicKey))
                    << v.name << ", message bit " << bit;
            }
        }
    }
}

TEST(Ed25519, WrongLengthsFail) {
    const Vector v = publishedVectors()[1];
    EXPECT_FALSE(Ed25519::verify(v.signature.substr(0, 63), v.message, v.publicKey));
    EXPECT_FALSE(Ed25519::verify(v.signature + '\0', v.message, v.publicKey));
    EXPECT_FALSE(Ed25519::verify("", v.message, v.publicKey));
    EXPECT_FALSE(Ed25519::verify(v.signature, v.message, v.publicKey.substr(0, 31)));
    EXPECT_FALSE(Ed25519::verify(v.signature, v.message, v.publicKey + '\0'));
    EXPECT_FALSE(Ed25519::verify(v.signature, v.message, ""));
}

TEST(Ed25519, SFromTheGroupOrderUpwardsIsRefusedEvenWhenTheEquationHolds) {
    // With the neutral point as key, [h]A vanishes and a signature holds exactly when
    // [S]B = R; [S]B depends only on S modulo L, so S + L would hold without the range check.
    struct Case {
        const char* name;
        std::string r;
        std::string s;
        bool valid;
    };
    const Case cases[] = {
        {"S = 0", neutral, scalar(0), true},
        {"S = 1", base, scalar(1), true},
        {"S = L - 1", minusBase, littleEndianPlus(orderL, -1), true},
        {"S = L", neutral, orderL, false},
        {"S = L + 1", base, littleEndianPlus(orderL, 1), false},
        {"S = 2L", neutral, littleEndianSum(orderL, orderL), false},
        {"S = 2^256 - 1", neutral, std::string(32, '\xff'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ed25519::verify(c.r + c.s, "any message", neutral), c.valid) << c.name;
    }

    // A real signature with L added to S.
    const Vector v = publishedVectors()[0];
    const std::string s = v.signature.substr(32);
    EXPECT_FALSE(Ed25519::verify(v.signature.substr(0, 32) + littleEndianSum(s, orderL), v.message,
                                 v.publicKey));
}

TEST(Ed25519, KeyThatIsNotAPointFails) {
    // y = 2 gives x^2 = (y^2 - 1) / (d y^2 + 1), which has no square root.
    const std::string noPoint = fromHex("02") + std::string(31, '\0');
    EXPECT_FALSE(Ed25519::verify(neutral + scalar(0), "", noPoint));
    EXPECT_FALSE(Ed25519::verify(publishedVectors()[0].signature, "", noPoint));
}

TEST(Ed25519, NonCanonicalEncodingOfRFails) {
    // p + 1 encodes y = 1, the neutral point, but not canonically.
    const std::string pPlusOne =
        fromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_TRUE(Ed25519::verify(neutral + scalar(0), "m", neutral));
    EXPECT_FALSE(Ed25519::verify(pPlusOne + scalar(0), "m", neutral));
}

TEST(Ed25519, FixedVectorsKeepTheVerdictsOfTheEdgeCases) {
    // Made from the curve's arithmetic, not by a signer: with T of small order and A = [a]B + T,
    // [S]B - [h]A = [S - h a]B - [h]T, so R = [r]B + [k]T and S = r + h a hold exactly when
    // h = -k modulo the order of T; the message was varied until h came out so.
    struct Case {
        const char* message;
        const char* signature;
        const char* key;
        bool valid;
    };
    const Case cases[] = {
        // A mixed-order key: [a]B plus a point T of order 8. Also pins h reduced modulo L: the
        // unreduced 512-bit h gives another multiple of T and fails.
        {"mixed key, order 8 #25",
         "4c261951fba9f4ba7ece40431f212269f58becc2473c54cecda0e8f1e6f9d253"
         "d4e7e76b6838d26d994c69b4f28cbe68df7eab178fd69544b52562e5c2436908",
         "74bc3bface0bf8f33ce796763e2293911b089e89c7defb5bfb36d44c0dc364d3", true},
        // A mixed-order key with a point of order 4.
        {"mixed key, order 4 #3",
         "e23a112f799f9eed9800e373bdabe72d1429ba74455b1a22ac1001d4cc60abbb"
         "4fb945793fa4b7604edef9a605768c2e2de9735f6450bff39ac7f20db032fc0c",
         "a5504a8636803d2e432267803b902b7ae4e6fc62d861744e960880339adacefe", true},
        // The first key, with R moved by a point of order 8: the equation holds only times the
        // cofactor, and the check is the plain one.
        {"cofactor 8 only #1",
         "d5912d4242e5c909bc83ae974fdde6ebfe715b0cd5e3c032e3e86b29b042a691"
         "5086ea3bf383bf961ac29f8bd370adddc113c0cb22b2a2ef4a044ed9703ac90f",
         "74bc3bface0bf8f33ce796763e2293911b089e89c7defb5bfb36d44c0dc364d3", false},
        // A key of order 8 (T itself).
        {"order-8 key #0",
         "e23a112f799f9eed9800e373bdabe72d1429ba74455b1a22ac1001d4cc60abbb"
         "e878dca548664051e5e695d8c157b538a506f9a3dd9f0e9cfed7f4de62238207",
         "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true},
        // S = L - 1, the largest S allowed, under T.
        {"S = L - 1 #5",
         "13661d745ad63221ca5da0456fa618713511dc60668aa464e55b09a20ff7fc9d"
         "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",
         "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true},
        // S = L under T, with [S]B - [h]A = R holding: refused by the range check alone.
        {"S = L #7",
         "0000000000000000000000000000000000000000000000000000000000000080"
         "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",
         "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", false},
        // A key with y written as p (y = 0, a point of order 4): decoded modulo p, and hashed as
        // written (its canonical bytes would give another h, and fail).
        {"y = p #0",
         "e23a112f799f9eed9800e373bdabe72d1429ba74455b1a22ac1001d4cc60abbb"
         "e878dca548664051e5e695d8c157b538a506f9a3dd9f0e9cfed7f4de62238207",
         "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        // The key (0, -1) written with the sign bit set, though x = 0: accepted, hashed as written
        // (the canonical bytes would give an h of the other parity, and fail).
        {"x = 0, sign bit set #5",
         "3ae4df0afbd9dbdaeb27e4c7cab7426f218d02f4730dc7d577060ad31af894dc"
         "e878dca548664051e5e695d8c157b538a506f9a3dd9f0e9cfed7f4de62238207",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
        // R is the neutral point written with the sign bit set; [S]B - [h]A is the neutral point,
        // but R is compared as bytes with that point's canonical encoding, so it fails.
        {"non-canonical R",
         "0100000000000000000000000000000000000000000000000000000000000080"
         "01b120ab378e88afa88521cd4416fe76966dd24329344671a10ec043a986a301",
         "d0fe951357bbd72c4a34b6157f8b4026a5b63079def014d50823f4b76eb97a12", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ed25519::verify(fromHex(c.signature), c.message, fromHex(c.key)), c.valid)
            << c.message;
    }
}

TEST(Ed25519, ThreadsVerifyAtOnceFromTheFirstCall) {
    const auto vectors = publishedVectors();
    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const Vector& v = vectors[i % vectors.size()];
            if (Ed25519::verify(v.signature, v.message, v.publicKey)) {
                ++verified;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(verified.load(), 8);
}

} // namespace
} // namespace vesk

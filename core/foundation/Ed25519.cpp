#include "core/foundation/Ed25519.h"

#include "core/foundation/SHA512.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

// The check is [S]B + [h](-A) = R, done as one double-scalar multiplication with signed sliding
// windows: odd multiples of -A made per call, odd multiples of the base point B in a table that the
// compiler makes from the curve's definition (so there is no first-use cost, no lock and no list of
// numbers to trust). Elements of GF(p), p = 2^255 - 19, are five limbs of
// 51 bits multiplied with 128-bit products; points lie on -x^2 + y^2 = 1 + d x^2 y^2 and are added
// and doubled with the extended-coordinate formulas, which have no exceptional points on this
// curve (d is not a square), so small-order and mixed-order keys need no special cases.
//
// Everything verify looks at (key, message, signature) is public, so the arithmetic may take
// branches and look up tables by the scalars' digits; nothing here handles a secret.
//
// One check is added that the plain equation lacks: S must be below the group order, so that a
// signature cannot be altered by adding L to S.

namespace vesk::Ed25519 {

namespace {

using u128 = unsigned __int128;
using Bytes32 = std::array<uint8_t, 32>;

// ---- The field GF(2^255 - 19) ----

constexpr uint64_t low51 = (uint64_t{1} << 51) - 1;

// The number v[0] + v[1] 2^51 + v[2] 2^102 + v[3] 2^153 + v[4] 2^204, taken modulo p; it need not
// be below p. The bounds that keep the 64- and 128-bit sums from overflowing:
//   - mul and sq accept limbs below 2^54 and give "tight" limbs, below 2^51 + 2^17;
//   - carry accepts limbs below 2^63 and gives tight limbs;
//   - add of two tight elements stays below 2^52 + 2^18;
//   - sub2p (b tight) and sub4p (b below 2^53 - 76) give a + 2^52 and a + 2^53 at most.
// Each formula below keeps every input of a product below 2^54; the comments there say how.
struct Fe {
    uint64_t v[5];
};

constexpr Fe fe(uint64_t small) {
    return {{small, 0, 0, 0, 0}};
}

constexpr Fe add(const Fe& a, const Fe& b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

// a - b + 2p: 2p in limbs is 2^52 - 38, then 2^52 - 2 four times.
constexpr Fe sub2p(const Fe& a, const Fe& b) {
    return {{a.v[0] + 0xfffffffffffdaULL - b.v[0], a.v[1] + 0xffffffffffffeULL - b.v[1],
             a.v[2] + 0xffffffffffffeULL - b.v[2], a.v[3] + 0xffffffffffffeULL - b.v[3],
             a.v[4] + 0xffffffffffffeULL - b.v[4]}};
}

// a - b + 4p: 4p in limbs is 2^53 - 76, then 2^53 - 4 four times.
constexpr Fe sub4p(const Fe& a, const Fe& b) {
    return {{a.v[0] + 0x1fffffffffffb4ULL - b.v[0], a.v[1] + 0x1ffffffffffffcULL - b.v[1],
             a.v[2] + 0x1ffffffffffffcULL - b.v[2], a.v[3] + 0x1ffffffffffffcULL - b.v[3],
             a.v[4] + 0x1ffffffffffffcULL - b.v[4]}};
}

// Moves each limb's bits above 51 into the next limb; 2^255 is 19 modulo p, so what leaves the
// top limb comes back into the lowest times 19.
constexpr Fe carry(const Fe& a) {
    Fe r = a;
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= low51;
    r.v[2] += r.v[1] >> 51;
    r.v[1] &= low51;
    r.v[3] += r.v[2] >> 51;
    r.v[2] &= low51;
    r.v[4] += r.v[3] >> 51;
    r.v[3] &= low51;
    r.v[0] += 19 * (r.v[4] >> 51);
    r.v[4] &= low51;
    return r;
}

constexpr Fe neg(const Fe& a) {
    return carry(sub4p(fe(0), a));
}

// Carries the five 128-bit column sums of a product into tight limbs. With inputs below 2^54 the
// top column stays below 2^111, so 19 times its carry still fits in 64 bits.
constexpr Fe carryProduct(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
    r1 += static_cast<uint64_t>(r0 >> 51);
    r2 += static_cast<uint64_t>(r1 >> 51);
    r3 += static_cast<uint64_t>(r2 >> 51);
    r4 += static_cast<uint64_t>(r3 >> 51);
    Fe o{{static_cast<uint64_t>(r0) & low51, static_cast<uint64_t>(r1) & low51,
          static_cast<uint64_t>(r2) & low51, static_cast<uint64_t>(r3) & low51,
          static_cast<uint64_t>(r4) & low51}};
    o.v[0] += 19 * static_cast<uint64_t>(r4 >> 51);
    o.v[1] += o.v[0] >> 51;
    o.v[0] &= low51;
    return o;
}

// Limb products a_i b_j with i + j >= 5 weigh 2^255 2^(51 (i + j - 5)), which is 19 times
// 2^(51 (i + j - 5)) modulo p: they fold into the lower columns times 19.
constexpr Fe mul(const Fe& a, const Fe& b) {
    const uint64_t b1 = 19 * b.v[1];
    const uint64_t b2 = 19 * b.v[2];
    const uint64_t b3 = 19 * b.v[3];
    const uint64_t b4 = 19 * b.v[4];
    const u128 r0 = u128{a.v[0]} * b.v[0] + u128{a.v[1]} * b4 + u128{a.v[2]} * b3 +
                    u128{a.v[3]} * b2 + u128{a.v[4]} * b1;
    const u128 r1 = u128{a.v[0]} * b.v[1] + u128{a.v[1]} * b.v[0] + u128{a.v[2]} * b4 +
                    u128{a.v[3]} * b3 + u128{a.v[4]} * b2;
    const u128 r2 = u128{a.v[0]} * b.v[2] + u128{a.v[1]} * b.v[1] + u128{a.v[2]} * b.v[0] +
                    u128{a.v[3]} * b4 + u128{a.v[4]} * b3;
    const u128 r3 = u128{a.v[0]} * b.v[3] + u128{a.v[1]} * b.v[2] + u128{a.v[2]} * b.v[1] +
                    u128{a.v[3]} * b.v[0] + u128{a.v[4]} * b4;
    const u128 r4 = u128{a.v[0]} * b.v[4] + u128{a.v[1]} * b.v[3] + u128{a.v[2]} * b.v[2] +
                    u128{a.v[3]} * b.v[1] + u128{a.v[4]} * b.v[0];
    return carryProduct(r0, r1, r2, r3, r4);
}

// mul(a, a) with each cross product taken once and doubled.
constexpr Fe sq(const Fe& a) {
    const uint64_t a0x2 = 2 * a.v[0];
    const uint64_t a1x2 = 2 * a.v[1];
    const uint64_t a3x19 = 19 * a.v[3];
    const uint64_t a4x19 = 19 * a.v[4];
    const uint64_t a4x38 = 2 * a4x19;
    const u128 r0 = u128{a.v[0]} * a.v[0] + u128{a.v[1]} * a4x38 + u128{2 * a.v[2]} * a3x19;
    const u128 r1 = u128{a0x2} * a.v[1] + u128{a.v[2]} * a4x38 + u128{a.v[3]} * a3x19;
    const u128 r2 = u128{a0x2} * a.v[2] + u128{a.v[1]} * a.v[1] + u128{a.v[3]} * a4x38;
    const u128 r3 = u128{a0x2} * a.v[3] + u128{a1x2} * a.v[2] + u128{a.v[4]} * a4x19;
    const u128 r4 = u128{a0x2} * a.v[4] + u128{a1x2} * a.v[3] + u128{a.v[2]} * a.v[2];
    return carryProduct(r0, r1, r2, r3, r4);
}

// a^(2^n).
constexpr Fe sqTimes(Fe a, int n) {
    for (int i = 0; i < n; ++i) {
        a = sq(a);
    }
    return a;
}

// a^(2^250 - 1), and a^11 on the way: the common start of inversion and square roots. The
// exponents: a^9 = (a^2)^4 a, a^11 = a^9 a^2, a^31 = (a^11)^2 a^9 = a^(2^5 - 1); from there
// a^(2^(j + k) - 1) = (a^(2^j - 1))^(2^k) a^(2^k - 1) up to 2^250 - 1.
struct Chain {
    Fe pow11;
    Fe pow2to250minus1;
};

constexpr Chain chain(const Fe& a) {
    const Fe a2 = sq(a);
    const Fe a9 = mul(sqTimes(a2, 2), a);
    const Fe a11 = mul(a9, a2);
    const Fe e5 = mul(sq(a11), a9);            // 2^5 - 1
    const Fe e10 = mul(sqTimes(e5, 5), e5);     // 2^10 - 1
    const Fe e20 = mul(sqTimes(e10, 10), e10);  // 2^20 - 1
    const Fe e40 = mul(sqTimes(e20, 20), e20);  // 2^40 - 1
    const Fe e50 = mul(sqTimes(e40, 10), e10);  // 2^50 - 1
    const Fe e100 = mul(sqTimes(e50, 50), e50); // 2^100 - 1
    const Fe e200 = mul(sqTimes(e100, 100), e100);
    const Fe e250 = mul(sqTimes(e200, 50), e50);
    return {a11, e250};
}

// a^(p - 2) = a^(2^255 - 21) = (a^(2^250 - 1))^(2^5) a^11, the inverse of a nonzero a.
constexpr Fe invert(const Fe& a) {
    const Chain c = chain(a);
    return mul(sqTimes(c.pow2to250minus1, 5), c.pow11);
}

// a^((p - 5) / 8) = a^(2^252 - 3) = (a^(2^250 - 1))^4 a.
constexpr Fe pow2252minus3(const Fe& a) {
    return mul(sqTimes(chain(a).pow2to250minus1, 2), a);
}

// The 32 bytes of the bits 0..254 (bit 255 ignored), which may be a number from p up to 2^255 - 1.
constexpr Fe fromBytes(const uint8_t* s) {
    uint64_t w[4] = {};
    for (int i = 0; i < 32; ++i) {
        w[i / 8] |= uint64_t{s[i]} << (8 * (i % 8));
    }
    return {{w[0] & low51, ((w[0] >> 51) | (w[1] << 13)) & low51,
             ((w[1] >> 38) | (w[2] << 26)) & low51, ((w[2] >> 25) | (w[3] << 39)) & low51,
             (w[3] >> 12) & low51}};
}

// The canonical encoding: the number below p, little-endian.
constexpr Bytes32 toBytes(const Fe& a) {
    // Two carries leave every limb below 2^51 (the second one's top carry is at most 1 and only
    // comes when the lowest limb has just wrapped), so the value is below 2^255: at most p + 18.
    Fe r = carry(carry(a));
    // It is at least p exactly when adding 19 reaches 2^255; then subtract p by adding 19 and
    // dropping bit 255.
    uint64_t q = (r.v[0] + 19) >> 51;
    q = (r.v[1] + q) >> 51;
    q = (r.v[2] + q) >> 51;
    q = (r.v[3] + q) >> 51;
    q = (r.v[4] + q) >> 51;
    r.v[0] += 19 * q;
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= low51;
    r.v[2] += r.v[1] >> 51;
    r.v[1] &= low51;
    r.v[3] += r.v[2] >> 51;
    r.v[2] &= low51;
    r.v[4] += r.v[3] >> 51;
    r.v[3] &= low51;
    r.v[4] &= low51;

    const uint64_t w[4] = {r.v[0] | (r.v[1] << 51), (r.v[1] >> 13) | (r.v[2] << 38),
                           (r.v[2] >> 26) | (r.v[3] << 25), (r.v[3] >> 39) | (r.v[4] << 12)};
    Bytes32 out{};
    for (int i = 0; i < 32; ++i) {
        out[i] = static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8)));
    }
    return out;
}

constexpr bool equal(const Fe& a, const Fe& b) {
    return toBytes(a) == toBytes(b);
}

// The lowest bit of the canonical encoding: the sign of x in a point's encoding.
constexpr int isOdd(const Fe& a) {
    return toBytes(a)[0] & 1;
}

// d = -121665 / 121666, 2d, and a square root of -1: 2^((p - 1) / 4), as 2 is not a square.
constexpr Fe curveD = mul(neg(fe(121665)), invert(fe(121666)));
constexpr Fe curveD2 = carry(add(curveD, curveD));
// (p - 1) / 4 = 2^253 - 5 = (2^250 - 1) 2^3 + 3, and 2^3 = 8.
constexpr Fe sqrtMinusOne = mul(sqTimes(chain(fe(2)).pow2to250minus1, 3), fe(8));

// ---- Points ----

// x = X/Z, y = Y/Z.
struct Projective {
    Fe X, Y, Z;
};

// x = X/Z, y = Y/Z, x y = T/Z.
struct Extended {
    Fe X, Y, Z, T;
};

// x = X/Z, y = Y/T: what the addition and doubling formulas give before their last products.
struct Completed {
    Fe X, Z, Y, T;
};

// An extended point readied to be added: Y + X, Y - X, Z and 2 d T, each tight.
struct Cached {
    Fe yPlusX, yMinusX, Z, T2d;
};

// The same for a point with Z = 1: y + x, y - x, 2 d x y.
struct Affine {
    Fe yPlusX, yMinusX, xy2d;
};

constexpr Projective toProjective(const Completed& p) {
    return {mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T)};
}

constexpr Extended toExtended(const Completed& p) {
    return {mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T), mul(p.X, p.Y)};
}

constexpr Cached toCached(const Extended& p) {
    return {carry(add(p.Y, p.X)), carry(sub2p(p.Y, p.X)), p.Z, mul(p.T, curveD2)};
}

// 2P for a = -1: with A = X^2, B = Y^2, C = 2 Z^2, x = 2XY / (B - A) and
// y = (A + B) / (C - (B - A)).
constexpr Completed dbl(const Projective& p) {
    const Fe a = sq(p.X);
    const Fe b = sq(p.Y);
    const Fe zz = sq(p.Z);
    const Fe c = add(zz, zz);                       // < 2^52.1
    const Fe h = add(a, b);                         // < 2^52.1
    const Fe e = sub4p(sq(add(p.X, p.Y)), h);       // 2XY, < 2^53.4
    const Fe g = sub2p(b, a);                       // < 2^52.6
    return {e, g, h, sub4p(c, g)};                  // the last < 2^53.7
}

// P + Q: with A = (Y1 - X1)(Y2 - X2), B = (Y1 + X1)(Y2 + X2), C = 2d T1 T2, D = 2 Z1 Z2,
// x = (B - A) / (D + C) and y = (B + A) / (D - C). Subtracting Q swaps Y2 + X2 with Y2 - X2 and
// negates C. For Q with Z2 = 1, D is 2 Z1.
constexpr Completed addition(const Extended& p, const Fe& yPlusX, const Fe& yMinusX,
                             const Fe& t2d, const Fe& z2, bool subtract) {
    const Fe a = mul(sub2p(p.Y, p.X), subtract ? yPlusX : yMinusX);
    const Fe b = mul(add(p.Y, p.X), subtract ? yMinusX : yPlusX);
    const Fe c = mul(p.T, t2d);
    const Fe d = add(z2, z2); // < 2^52.1
    const Fe e = sub2p(b, a);
    const Fe h = add(b, a);
    return subtract ? Completed{e, sub2p(d, c), h, add(d, c)}
                    : Completed{e, add(d, c), h, sub2p(d, c)};
}

constexpr Completed add(const Extended& p, const Cached& q, bool subtract = false) {
    return addition(p, q.yPlusX, q.yMinusX, q.T2d, mul(p.Z, q.Z), subtract);
}

constexpr Completed add(const Extended& p, const Affine& q, bool subtract = false) {
    return addition(p, q.yPlusX, q.yMinusX, q.xy2d, p.Z, subtract);
}

constexpr Projective toProjective(const Extended& p) {
    return {p.X, p.Y, p.Z};
}

// The point of an encoding: y from bits 0..254 (a y from p up to 2^255 - 1 is taken modulo p), x
// from x^2 = (y^2 - 1) / (d y^2 + 1) with the parity given by bit 255. When x is 0, bit 255 is not
// looked at. False when there is no such x.
constexpr bool decode(const uint8_t* s, Extended& point) {
    const Fe one = fe(1);
    const Fe y = fromBytes(s);
    const Fe yy = sq(y);
    const Fe u = carry(sub2p(yy, one));
    const Fe v = add(mul(yy, curveD), one);
    // A root of u / v is x = u v^3 (u v^7)^((p - 5) / 8) when v x^2 = u, and x times the square
    // root of -1 when v x^2 = -u; otherwise u / v is not a square.
    const Fe v3 = mul(sq(v), v);
    const Fe v7 = mul(sq(v3), v);
    Fe x = mul(mul(u, v3), pow2252minus3(mul(u, v7)));
    const Fe vxx = mul(v, sq(x));
    if (!equal(vxx, u)) {
        if (!equal(vxx, neg(u))) {
            return false;
        }
        x = mul(x, sqrtMinusOne);
    }
    if (isOdd(x) != (s[31] >> 7)) {
        x = neg(x);
    }
    point = {x, y, one, mul(x, y)};
    return true;
}

constexpr Extended negate(const Extended& p) {
    return {neg(p.X), p.Y, p.Z, neg(p.T)};
}

constexpr Bytes32 encode(const Projective& p) {
    const Fe zInverse = invert(p.Z);
    Bytes32 out = toBytes(mul(p.Y, zInverse));
    out[31] ^= static_cast<uint8_t>(isOdd(mul(p.X, zInverse)) << 7);
    return out;
}

// P, 3P, 5P, ..., (2n - 1)P.
template <size_t n>
constexpr std::array<Extended, n> oddMultiples(const Extended& p) {
    const Cached twoP = toCached(toExtended(dbl(toProjective(p))));
    std::array<Extended, n> out{};
    out[0] = p;
    for (size_t i = 1; i < n; ++i) {
        out[i] = toExtended(add(out[i - 1], twoP));
    }
    return out;
}

// B, 3B, ..., 127B with Z = 1, for windows of 8 bits. The compiler makes it from the encoding of
// B (y = 4/5, x even), so no table of numbers has to be trusted; a failure to decode stops the
// build. One inversion serves all 64 points: walking down from the last, `inverse` holds
// 1 / (z_0 ... z_i), which times the prefix product z_0 ... z_(i-1) is 1 / z_i, and times z_i
// becomes the next step's 1 / (z_0 ... z_(i-1)).
constexpr int baseWindow = 8;
constexpr size_t baseTableSize = size_t{1} << (baseWindow - 2);

constexpr std::array<Affine, baseTableSize> makeBaseTable() {
    Bytes32 encoding{};
    encoding[0] = 0x58;
    for (int i = 1; i < 32; ++i) {
        encoding[i] = 0x66;
    }
    Extended b{};
    if (!decode(encoding.data(), b)) {
        throw "the base point does not decode";
    }
    const auto multiples = oddMultiples<baseTableSize>(b);

    std::array<Fe, baseTableSize> prefix{};
    prefix[0] = multiples[0].Z;
    for (size_t i = 1; i < baseTableSize; ++i) {
        prefix[i] = mul(prefix[i - 1], multiples[i].Z);
    }
    Fe inverse = invert(prefix[baseTableSize - 1]);
    std::array<Affine, baseTableSize> table{};
    for (size_t i = baseTableSize; i-- > 0;) {
        const Fe zInverse = i == 0 ? inverse : mul(inverse, prefix[i - 1]);
        inverse = mul(inverse, multiples[i].Z);
        const Fe x = mul(multiples[i].X, zInverse);
        const Fe y = mul(multiples[i].Y, zInverse);
        table[i] = {carry(add(y, x)), carry(sub2p(y, x)), mul(mul(x, y), curveD2)};
    }
    return table;
}

constexpr std::array<Affine, baseTableSize> baseTable = makeBaseTable();

// The scalar (below 2^253, little-endian) as digits d_i with sum d_i 2^i: each digit 0 or odd
// with |d_i| < 2^(width - 1), nonzero digits at least `width` places apart. Scanning up from bit
// 0, an odd remainder takes its lowest `width` bits v as the digit, or v - 2^width (carrying 1
// into the bit above the window) when v is 2^(width - 1) or more.
std::array<int8_t, 256> slidingWindows(const uint8_t* scalar, int width) {
    std::array<uint8_t, 256 + 16> bits{};
    for (int i = 0; i < 256; ++i) {
        bits[i] = (scalar[i / 8] >> (i % 8)) & 1;
    }
    std::array<int8_t, 256> digits{};
    for (int i = 0; i < 256; ++i) {
        if (bits[i] == 0) {
            continue;
        }
        int v = 0;
        for (int j = 0; j < width; ++j) {
            v |= bits[i + j] << j;
            bits[i + j] = 0;
        }
        if (v >= 1 << (width - 1)) {
            v -= 1 << width;
            int k = i + width;
            while (bits[k] != 0) {
                bits[k++] = 0;
            }
            bits[k] = 1;
        }
        digits[i] = static_cast<int8_t>(v);
        i += width - 1;
    }
    return digits;
}

// [a]P + [b]B for scalars below 2^253 (both are below L here).
Projective doubleScalarMultiple(const uint8_t* a, const Extended& p, const uint8_t* b) {
    constexpr int pWindow = 5;
    constexpr size_t pTableSize = size_t{1} << (pWindow - 2);
    const std::array<int8_t, 256> aDigits = slidingWindows(a, pWindow);
    const std::array<int8_t, 256> bDigits = slidingWindows(b, baseWindow);
    const std::array<Extended, pTableSize> pExtended = oddMultiples<pTableSize>(p);
    std::array<Cached, pTableSize> pTable;
    for (size_t i = 0; i < pTableSize; ++i) {
        pTable[i] = toCached(pExtended[i]);
    }

    int i = 255;
    while (i >= 0 && aDigits[i] == 0 && bDigits[i] == 0) {
        --i;
    }
    Projective r{fe(0), fe(1), fe(1)};
    for (; i >= 0; --i) {
        Completed t = dbl(r);
        if (aDigits[i] != 0) {
            t = add(toExtended(t), pTable[(aDigits[i] < 0 ? -aDigits[i] : aDigits[i]) / 2],
                    aDigits[i] < 0);
        }
        if (bDigits[i] != 0) {
            t = add(toExtended(t), baseTable[(bDigits[i] < 0 ? -bDigits[i] : bDigits[i]) / 2],
                    bDigits[i] < 0);
        }
        r = toProjective(t);
    }
    return r;
}

// ---- Scalars modulo the group order ----

// The group order L, little-endian, one byte per limb.
constexpr int64_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// x, 64 signed limbs of 8 bits, reduced modulo L into 32 bytes.
Bytes32 modL(int64_t x[64]) {
    int64_t carry = 0;
    for (int i = 63; i >= 32; --i) {
        carry = 0;
        int j = i - 32;
        for (; j < i - 12; ++j) {
            x[j] += carry - 16 * x[i] * L[j - (i - 32)];
            carry = (x[j] + 128) >> 8;
            x[j] -= carry * 256;
        }
        x[j] += carry;
        x[i] = 0;
    }
    carry = 0;
    for (int j = 0; j < 32; ++j) {
        x[j] += carry - (x[31] >> 4) * L[j];
        carry = x[j] >> 8;
        x[j] &= 255;
    }
    for (int j = 0; j < 32; ++j) {
        x[j] -= carry * L[j];
    }
    Bytes32 r;
    for (int i = 0; i < 32; ++i) {
        x[i + 1] += x[i] >> 8;
        r[i] = static_cast<uint8_t>(x[i] & 255);
    }
    return r;
}

Bytes32 reduce(const std::string& digest) {
    int64_t x[64];
    for (int i = 0; i < 64; ++i) {
        x[i] = static_cast<uint8_t>(digest[i]);
    }
    return modL(x);
}

// Compares from the most significant byte down and decides at the first that differs.
bool sBelowL(const uint8_t* s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] < L[i]) {
            return true;
        }
        if (s[i] > L[i]) {
            return false;
        }
    }
    return false;
}

} // namespace

bool verify(std::string_view signature, std::string_view message,
            std::string_view publicKey) noexcept {
    if (signature.size() != 64 || publicKey.size() != 32) {
        return false;
    }
    const auto* sig = reinterpret_cast<const uint8_t*>(signature.data());
    const auto* key = reinterpret_cast<const uint8_t*>(publicKey.data());
    if (!sBelowL(sig + 32)) {
        return false;
    }
    try {
        Extended a;
        if (!decode(key, a)) {
            return false;
        }
        // The key's bytes go into the hash as they came, even when y is written as p or more.
        std::string hashed;
        hashed.reserve(64 + message.size());
        hashed.append(signature.substr(0, 32));
        hashed.append(publicKey);
        hashed.append(message);
        const Bytes32 h = reduce(SHA512::hash(hashed));

        const Bytes32 r = encode(doubleScalarMultiple(h.data(), negate(a), sig + 32));
        return std::equal(r.begin(), r.end(), sig);
    } catch (...) {
        // Only running out of memory can end up here; what cannot be checked is not trusted.
        return false;
    }
}

} // namespace vesk::Ed25519

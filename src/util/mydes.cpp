/*
 * Implements DES on 8-byte blocks twice over, together with byte and hex text operations built on
 * it. The byte-oriented steps, initPermutation through desData, follow the tables bit by bit on
 * byte arrays and use subKey_. The fast path keeps each block in two 32-bit words, fuses the
 * S-boxes and P into kSp, and uses fastKey_. makeKey derives subKey_ and then calls
 * installSchedule to fill fastKey_, and useKey skips that work when the object or this thread's
 * cache already holds the schedule for the key. The text operations pad with zero bytes to whole
 * blocks and encipher each block on its own.
 */
#include "util/mydes.h"

#include <QVarLengthArray>

#include <cstring>

// Bit numbering throughout: bit 1 of a block, key or subkey is the most significant bit of its
// first byte. The tables below list, for each output bit, the input bit it comes from.

namespace {

// Entry i names the input bit for output bit i + 1, so kIP[0] = 58 moves input bit 58 to the
// front.
constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kIPInverse[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Expands 32 bits to 48: each 6-bit group repeats the edge bits of its neighbours, with bit 32
// leading the table and bit 1 closing it.
constexpr uint8_t kE[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Eight boxes, each of four rows by 16 columns. A 6-bit input picks the row by its outer bits and
// the column by its middle four (see si).
constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Takes 56 of the key's 64 bits. No entry is a multiple of 8, so the lowest bit of each key byte
// never reaches the schedule, and keys that differ only there give the same subkeys.
constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Picks 48 of the 56 bits of C and D joined, forming one round's subkey.
constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of C and D for each round. They add up to 28, so after round 16 each half is back
// where PC1 put it.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Checked at compile time: a row with a missing value would leave a bit of seen clear.
constexpr bool sboxRowsArePermutations()
{
    for (const auto &box : kS)
        for (const auto &row : box) {
            unsigned seen = 0;
            for (uint8_t v : row)
                seen |= 1u << v;
            if (seen != 0xFFFFu)
                return false;
        }
    return true;
}
static_assert(sboxRowsArePermutations(), "every S-box row holds 0..15 once");

// Example: bit 10 lies in byte 1 at shift 6, the second-highest bit of that byte.
inline bool getBit(const uint8_t *data, int bit) // bit counts from 1
{
    return (data[(bit - 1) >> 3] >> (7 - ((bit - 1) & 7))) & 1;
}

inline void setBit(uint8_t *data, int bit)
{
    data[(bit - 1) >> 3] |= uint8_t(0x80u >> ((bit - 1) & 7));
}

// Clears the output bytes first, then sets each output bit whose source bit is set. in and out
// must not overlap, since output bits are set while the input is still being read, so callers that
// permute in place copy the input first.
void permute(const uint8_t *in, uint8_t *out, const uint8_t *table, int outBits)
{
    std::memset(out, 0, size_t((outBits + 7) / 8));
    for (int i = 0; i < outBits; ++i)
        if (getBit(in, table[i]))
            setBit(out, i + 1);
}

// n must be 1 to 31; the callers pass 1 or 4.
constexpr uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
constexpr uint32_t rotr32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// The S-box and P steps fused: sp[j][v] is P applied to S(j+1)'s output for the 6-bit input v,
// rotated left by one bit because the rounds keep both halves rotated that way (see cryptBlocks).
struct SpTables {
    uint32_t sp[8][64];
};

// For each box j and each 6-bit input v, the box's 4-bit output is placed in its nibble of a
// 32-bit word (box 1 in the top nibble), P is applied in that word's bit numbering, and the result
// is rotated. The boxes' nibbles do not overlap and P only moves bits, so ORing one entry per box
// gives P of the whole S output. Example: j = 0, v = 0 gives row 0, column 0, value 14, placed as
// 14 << 28.
constexpr SpTables makeSpTables()
{
    SpTables t{};
    for (int j = 0; j < 8; ++j)
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const uint32_t placed = uint32_t(kS[j][row][col]) << (28 - 4 * j);
            uint32_t permuted = 0;
            for (int i = 0; i < 32; ++i)
                if ((placed >> (32 - kP[i])) & 1u)
                    permuted |= 1u << (31 - i);
            t.sp[j][v] = rotl32(permuted, 1);
        }
    return t;
}

constexpr SpTables kSp = makeSpTables();

inline uint32_t loadBe32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void storeBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Exchanges the bits of b selected by mask with the bits of a n places higher.
inline void deltaSwap(uint32_t &a, uint32_t &b, int n, uint32_t mask)
{
    // Example: with n = 4 and mask 0x0f0f0f0f, the low nibble of each byte of b trades places with
    // the high nibble of the matching byte of a.
    const uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// IP on the block held as two big-endian words.
inline void fastInitialPermutation(uint32_t &l, uint32_t &r)
{
    // Five exchanges of bit groups carry out IP on the block's two big-endian words without a
    // table lookup per bit.
    deltaSwap(l, r, 4, 0x0f0f0f0fu);
    deltaSwap(l, r, 16, 0x0000ffffu);
    deltaSwap(r, l, 2, 0x33333333u);
    deltaSwap(r, l, 8, 0x00ff00ffu);
    deltaSwap(l, r, 1, 0x55555555u);
}

// IP^-1: the steps of fastInitialPermutation undone in reverse order.
inline void fastFinalPermutation(uint32_t &l, uint32_t &r)
{
    deltaSwap(l, r, 1, 0x55555555u);
    deltaSwap(r, l, 8, 0x00ff00ffu);
    deltaSwap(r, l, 2, 0x33333333u);
    deltaSwap(l, r, 16, 0x0000ffffu);
    deltaSwap(l, r, 4, 0x0f0f0f0fu);
}

// f(R, K) for R rotated left by one bit; the result comes rotated the same way.
// k[0] holds the subkey's 6-bit groups for S1, S3, S5, S7 and k[1] those for S2, S4, S6, S8,
// one group per byte, so each group lines up with the bits of E(R) it meets.
inline uint32_t fastRound(uint32_t rr, const uint32_t k[2])
{
    // a is rr rotated right by four, so that S1, S3, S5 and S7 find their six inputs in the low
    // bits of a's bytes, while rr itself serves S2, S4, S6 and S8. Example: the low six bits of rr
    // are R28 to R32 followed by R1, exactly the inputs of S8.
    const uint32_t a = rotr32(rr, 4) ^ k[0];
    const uint32_t b = rr ^ k[1];
    return kSp.sp[0][(a >> 24) & 63] | kSp.sp[2][(a >> 16) & 63] | kSp.sp[4][(a >> 8) & 63]
        | kSp.sp[6][a & 63] | kSp.sp[1][(b >> 24) & 63] | kSp.sp[3][(b >> 16) & 63]
        | kSp.sp[5][(b >> 8) & 63] | kSp.sp[7][b & 63];
}

// Only the first 8 key bytes count, and a shorter key is padded with zero bytes. Example: the key
// 'ab' gives 0x6162000000000000.
uint64_t keyBytesOf(const QByteArray &key)
{
    uint64_t v = 0;
    const int n = key.size() < 8 ? key.size() : 8;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(uint8_t(key.at(i))) << (56 - 8 * i);
    return v;
}

// The schedule of the last key this thread used, so that calls with the same key skip makeKey.
struct ScheduleCache {
    bool valid;
    uint64_t key8;
    uint8_t subKey[16][6];
    uint32_t fastKey[16][2];
};
// Zero-initialised, so valid starts out false in each thread.
thread_local ScheduleCache scheduleCache = {};

// Accepts upper and lower case digits alike and gives -1 for any other character.
inline int hexValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Removes only the zero bytes at the end, which is where EncryStr's padding goes; an all-zero
// result becomes empty.
void dropTrailingZeros(QByteArray &b)
{
    int n = b.size();
    const char *d = b.constData();
    while (n > 0 && d[n - 1] == 0)
        --n;
    b.truncate(n);
}

} // namespace

// Both schedules start zeroed. Each text operation installs the real schedule through useKey
// before it processes a block.
Tmydes::Tmydes()
{
    std::memset(subKey_, 0, sizeof subKey_);
    std::memset(fastKey_, 0, sizeof fastKey_);
}

// ---- the standard steps -------------------------------------------------------------------

void Tmydes::initPermutation(uint8_t inData[8])
{
    // Copied because permute cannot work in place.
    uint8_t in[8];
    std::memcpy(in, inData, 8);
    permute(in, inData, kIP, 64);
}

void Tmydes::conversePermutation(uint8_t inData[8])
{
    uint8_t in[8];
    std::memcpy(in, inData, 8);
    permute(in, inData, kIPInverse, 64);
}

void Tmydes::expand(const uint8_t inData[4], uint8_t outData[6])
{
    permute(inData, outData, kE, 48);
}

void Tmydes::permutation(uint8_t inData[4])
{
    uint8_t in[4];
    std::memcpy(in, inData, 4);
    permute(in, inData, kP, 32);
}

// inByte holds the six input bits in its low bits, the first of them at value 32.
uint8_t Tmydes::si(int s, uint8_t inByte)
{
    // Example: 33 (binary 100001) gives row 3 and column 0.
    const int row = ((inByte >> 4) & 2) | (inByte & 1);
    const int col = (inByte >> 1) & 15;
    return kS[s & 7][row][col];
}

void Tmydes::permutationChoose1(const uint8_t inData[8], uint8_t outData[7])
{
    permute(inData, outData, kPC1, 56);
}

void Tmydes::permutationChoose2(const uint8_t inData[7], uint8_t outData[6])
{
    permute(inData, outData, kPC2, 48);
}

// A 28-bit half is kept right-aligned in four bytes, as the big-endian number 0..2^28-1
// (the high four bits of the first byte stay zero).
void Tmydes::cycleMove(uint8_t inData[4], int bitMove)
{
    // The high four bits are masked off on reading. Example: a bitMove of -1 becomes 27, a left
    // rotation equal to one step right, and 28 becomes 0, which leaves the half alone.
    uint32_t v = loadBe32(inData) & 0x0fffffffu;
    const int n = ((bitMove % 28) + 28) % 28;
    if (n != 0)
        v = ((v << n) | (v >> (28 - n))) & 0x0fffffffu;
    storeBe32(inData, v);
}

// Splits PC1's 56 bits into C (bits 1 to 28) and D (bits 29 to 56), rotates both halves each round
// by kShifts, and rejoins them into seven bytes for PC2. cd[3] holds C's last four bits in its
// high nibble and D's first four in its low nibble, which is why it is split between the two.
void Tmydes::makeKey(const uint8_t inKey[8], uint8_t outKey[16][6])
{
    uint8_t cd[7];
    permutationChoose1(inKey, cd);
    uint8_t c[4], d[4];
    storeBe32(c, (uint32_t(cd[0]) << 20) | (uint32_t(cd[1]) << 12) | (uint32_t(cd[2]) << 4)
                     | (uint32_t(cd[3]) >> 4));
    storeBe32(d, (uint32_t(cd[3] & 0x0f) << 24) | (uint32_t(cd[4]) << 16) | (uint32_t(cd[5]) << 8)
                     | uint32_t(cd[6]));
    uint8_t schedule[16][6];
    for (int round = 0; round < 16; ++round) {
        cycleMove(c, kShifts[round]);
        cycleMove(d, kShifts[round]);
        const uint32_t cv = loadBe32(c), dv = loadBe32(d);
        // cv >> 20 gives the top eight of C's 28 bits, and the fourth byte joins C's last four
        // bits with D's first four.
        const uint8_t joined[7] = {uint8_t(cv >> 20), uint8_t(cv >> 12), uint8_t(cv >> 4),
                                   uint8_t((cv << 4) | (dv >> 24)), uint8_t(dv >> 16),
                                   uint8_t(dv >> 8), uint8_t(dv)};
        permutationChoose2(joined, schedule[round]);
    }
    // memmove because useKey passes subKey_ itself as outKey. subKey_ then feeds installSchedule,
    // so the fast schedule is always derived from the byte-oriented one.
    std::memmove(outKey, schedule, sizeof schedule);
    std::memcpy(subKey_, schedule, sizeof schedule);
    uint64_t key8 = 0;
    for (int i = 0; i < 8; ++i)
        key8 = (key8 << 8) | inKey[i];
    installSchedule(key8);
}

// The byte-oriented round function: E expands R, the subkey is XORed in, and the 48 bits are read
// as eight 6-bit groups from the top (group j at shift 42 - 6j). Each group goes through its
// S-box, and the eight 4-bit results, S1 first, pass through P.
void Tmydes::encry(const uint8_t inData[4], const uint8_t subKey[6], uint8_t outData[4])
{
    uint8_t e[6];
    expand(inData, e);
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits = (bits << 8) | uint8_t(e[i] ^ subKey[i]);
    uint32_t s = 0;
    for (int j = 0; j < 8; ++j)
        s = (s << 4) | si(j, uint8_t((bits >> (42 - 6 * j)) & 63));
    storeBe32(outData, s);
    permutation(outData);
}

// Uses subKey_, so makeKey or useKey must have run first. Deciphering takes the subkeys in
// reverse, 15 down to 0. After the 16 rounds the halves are written R then L, undoing the last
// round's swap before IP^-1.
void Tmydes::desData(TDesMode desMode, const uint8_t inData[8], uint8_t outData[8])
{
    uint8_t block[8];
    std::memcpy(block, inData, 8);
    initPermutation(block);
    uint8_t l[4], r[4], f[4];
    std::memcpy(l, block, 4);
    std::memcpy(r, block + 4, 4);
    for (int round = 0; round < 16; ++round) {
        encry(r, subKey_[desMode == dmEncry ? round : 15 - round], f);
        for (int i = 0; i < 4; ++i) {
            const uint8_t next = uint8_t(l[i] ^ f[i]);
            l[i] = r[i];
            r[i] = next;
        }
    }
    std::memcpy(block, r, 4);
    std::memcpy(block + 4, l, 4);
    conversePermutation(block);
    std::memcpy(outData, block, 8);
}

// ---- the fast path of the text operations -------------------------------------------------

void Tmydes::installSchedule(uint64_t key8)
{
    // Regroups each 48-bit subkey into the two words fastRound expects: the groups of S1, S3, S5
    // and S7 (even j) go into the first word and the others into the second, one group per byte
    // from the top. Example: j = 0 goes to shift 24 of the first word, j = 1 to shift 24 of the
    // second, and j = 2 to shift 16 of the first.
    for (int round = 0; round < 16; ++round) {
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i)
            bits = (bits << 8) | subKey_[round][i];
        uint32_t odd = 0, even = 0; // groups of S1, S3, S5, S7 and of S2, S4, S6, S8
        for (int j = 0; j < 8; ++j) {
            const uint32_t group = uint32_t((bits >> (42 - 6 * j)) & 63);
            uint32_t &word = (j % 2 == 0) ? odd : even;
            word |= group << (24 - 8 * (j / 2));
        }
        fastKey_[round][0] = odd;
        fastKey_[round][1] = even;
    }
    key8_ = key8;
    haveKey_ = true;
}

// Checks three levels in turn: the object's own schedule if it was made from the same 8 key bytes,
// then this thread's cache, and only then makeKey, whose result is stored in the cache for the
// next object.
void Tmydes::useKey(const QByteArray &Key)
{
    const uint64_t key8 = keyBytesOf(Key);
    if (haveKey_ && key8_ == key8)
        return;
    ScheduleCache &cache = scheduleCache;
    if (cache.valid && cache.key8 == key8) {
        std::memcpy(subKey_, cache.subKey, sizeof subKey_);
        std::memcpy(fastKey_, cache.fastKey, sizeof fastKey_);
        key8_ = key8;
        haveKey_ = true;
        return;
    }
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(key8 >> (56 - 8 * i));
    makeKey(bytes, subKey_);
    cache.key8 = key8;
    std::memcpy(cache.subKey, subKey_, sizeof subKey_);
    std::memcpy(cache.fastKey, fastKey_, sizeof fastKey_);
    cache.valid = true;
}

// Both halves stay rotated left by one bit through the rounds, which lets fastRound take each
// S-box's six input bits straight out of a word; in and out may be the same buffer.
void Tmydes::cryptBlocks(bool decipher, const uint8_t *in, uint8_t *out, int blocks) const
{
    // Deciphering runs the subkeys from 15 down to 0.
    const int first = decipher ? 15 : 0;
    const int step = decipher ? -1 : 1;
    for (int b = 0; b < blocks; ++b, in += 8, out += 8) {
        uint32_t l = loadBe32(in), r = loadBe32(in + 4);
        fastInitialPermutation(l, r);
        // Both halves are rotated once here and once back after the rounds, so fastRound can read
        // its groups straight from the words.
        l = rotl32(l, 1);
        r = rotl32(r, 1);
        // Two rounds per pass: the first updates l from r and the second updates r from the new l,
        // so no swap is needed. k moves by two in the direction of step, and k + step is the
        // pass's second subkey. Example: deciphering uses 15 and 14, then 13 and 12.
        for (int i = 0, k = first; i < 16; i += 2, k += 2 * step) {
            l ^= fastRound(r, fastKey_[k]);
            r ^= fastRound(l, fastKey_[k + step]);
        }
        // After an even number of rounds without swapping, l is L16 and r is R16; the output
        // block is R16 L16.
        uint32_t outL = rotr32(r, 1), outR = rotr32(l, 1);
        fastFinalPermutation(outL, outR);
        storeBe32(out, outL);
        storeBe32(out + 4, outR);
    }
}

// ---- the text operations --------------------------------------------------------------------

QByteArray Tmydes::EncryStr(const QByteArray &Str, const QByteArray &Key)
{
    // A trailing zero byte could not be told apart from padding and would be lost by
    // dropTrailingZeros on the way back, so such input throws DesError.
    if (!Str.isEmpty() && Str.at(Str.size() - 1) == 0)
        throw DesError("Error: the last char is NULL char.");
    useKey(Key);
    QByteArray result = Str;
    // Rounds up to a multiple of 8: 5 bytes become 8, 8 stay 8, and an empty text stays empty and
    // enciphers to an empty result.
    const int padded = (Str.size() + 7) / 8 * 8;
    result.append(padded - Str.size(), '\0');
    uint8_t *data = reinterpret_cast<uint8_t *>(result.data());
    // Enciphered in place in the padded copy.
    cryptBlocks(false, data, data, padded / 8);
    return result;
}

QByteArray Tmydes::DecryStr(const QByteArray &Str, const QByteArray &Key)
{
    useKey(Key);
    // A trailing part shorter than 8 bytes is ignored. Example: 12 bytes give one block.
    const int blocks = Str.size() / 8;
    QByteArray result(blocks * 8, Qt::Uninitialized);
    cryptBlocks(true, reinterpret_cast<const uint8_t *>(Str.constData()),
                reinterpret_cast<uint8_t *>(result.data()), blocks);
    dropTrailingZeros(result);
    return result;
}

QString Tmydes::EncryStrHex(const QByteArray &Str, const QByteArray &Key)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray cipher = EncryStr(Str, Key);
    // Two uppercase digits per byte, high nibble first.
    QString hex(cipher.size() * 2, Qt::Uninitialized);
    QChar *out = hex.data();
    for (char c : cipher) {
        const uint8_t v = uint8_t(c);
        *out++ = QLatin1Char(digits[v >> 4]);
        *out++ = QLatin1Char(digits[v & 15]);
    }
    return hex;
}

QByteArray Tmydes::DecryStrHex(const QString &StrHex, const QByteArray &Key)
{
    // Up to 512 bytes, which is 1024 hex characters, stay inline without a heap allocation.
    QVarLengthArray<uint8_t, 512> bytes;
    const QChar *text = StrHex.constData();
    // Characters are paired by position. An odd last character is ignored, and a pair with any
    // non-hex character is skipped without shifting the pairs after it.
    const int pairs = StrHex.size() / 2;
    bytes.reserve(pairs);
    bool onlyBlanks = true;
    for (int i = 0; i < pairs; ++i) {
        const int hi = hexValue(text[2 * i].unicode());
        const int lo = hexValue(text[2 * i + 1].unicode());
        if (hi < 0 || lo < 0)
            continue;
        const uint8_t v = uint8_t((hi << 4) | lo);
        // Tracks whether every decoded byte is 32 or less; such input returns empty without being
        // deciphered. Example: '2020' decodes to two 0x20 bytes and gives an empty result.
        onlyBlanks = onlyBlanks && v <= 32;
        bytes.append(v);
    }
    if (onlyBlanks) // also when no pair was hexadecimal
        return QByteArray();
    useKey(Key);
    // As in DecryStr, bytes past the last whole block are ignored.
    const int blocks = bytes.size() / 8;
    QByteArray result(blocks * 8, Qt::Uninitialized);
    cryptBlocks(true, bytes.constData(), reinterpret_cast<uint8_t *>(result.data()), blocks);
    dropTrailingZeros(result);
    return result;
}

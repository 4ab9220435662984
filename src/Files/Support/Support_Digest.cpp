/*
 * Computes MD5 and SHA-1 digests over data fed in pieces, and converts bytes to and from base64
 * text. Each digest follows the same order: set up the context, feed it any number of times, then
 * finish. The context carries the state words, a partly filled 64-byte block and the message
 * length in bits between calls, and full blocks go through one unrolled transform per algorithm.
 * The MD5 and SHA-1 contexts are separate types that share only the rotate helper. The base64
 * functions keep nothing between calls except constant lookup tables built on first use.
 */
#include "Files/Support/Support_Digest.h"

#include <cstring>

namespace
{
// Rotates left by n bits. n must stay within 1 to 31, since a shift by 32 on a 32-bit value is
// undefined; the callers here pass constants from 1 to 30.
inline uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// ---- MD5 ----

// The usual equivalent forms with one operation fewer.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Picks the bit of x where z has a 1 and the bit of y where z has a 0, so z is the selector here,
// while in F it is x.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
// Plain parity of the three words, used by the third round.
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Used by the fourth round; unlike F and G it is no bit selector, because y is flipped wherever x
// is set or z is clear.
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Unrolled: the rounds' rotating registers, message words and constants are fixed per step.
void Md5Transform(uint32_t state[4], const uint8_t block[64])
{
    // The copy also lifts any alignment demand on the block, which matters because MD5_Update
    // passes pointers straight into the caller's data.
    uint32_t x[16];
    memcpy(x, block, 64); // little-endian words on this platform
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Round one takes the message words in order with shifts 7, 12, 17 and 22. Each line
    // overwrites one register that the next line reads, so the 64 lines form a single chain and
    // none can be moved.
    a = b + Rotl(a + F(b, c, d) + x[0] + 0xd76aa478u, 7);
    d = a + Rotl(d + F(a, b, c) + x[1] + 0xe8c7b756u, 12);
    c = d + Rotl(c + F(d, a, b) + x[2] + 0x242070dbu, 17);
    b = c + Rotl(b + F(c, d, a) + x[3] + 0xc1bdceeeu, 22);
    a = b + Rotl(a + F(b, c, d) + x[4] + 0xf57c0fafu, 7);
    d = a + Rotl(d + F(a, b, c) + x[5] + 0x4787c62au, 12);
    c = d + Rotl(c + F(d, a, b) + x[6] + 0xa8304613u, 17);
    b = c + Rotl(b + F(c, d, a) + x[7] + 0xfd469501u, 22);
    a = b + Rotl(a + F(b, c, d) + x[8] + 0x698098d8u, 7);
    d = a + Rotl(d + F(a, b, c) + x[9] + 0x8b44f7afu, 12);
    c = d + Rotl(c + F(d, a, b) + x[10] + 0xffff5bb1u, 17);
    b = c + Rotl(b + F(c, d, a) + x[11] + 0x895cd7beu, 22);
    a = b + Rotl(a + F(b, c, d) + x[12] + 0x6b901122u, 7);
    d = a + Rotl(d + F(a, b, c) + x[13] + 0xfd987193u, 12);
    c = d + Rotl(c + F(d, a, b) + x[14] + 0xa679438eu, 17);
    b = c + Rotl(b + F(c, d, a) + x[15] + 0x49b40821u, 22);
    // Round two starts at word 1 and steps by 5 modulo 16: 1, 6, 11, 0, 5 and so on. The shifts
    // become 5, 9, 14 and 20.
    a = b + Rotl(a + G(b, c, d) + x[1] + 0xf61e2562u, 5);
    d = a + Rotl(d + G(a, b, c) + x[6] + 0xc040b340u, 9);
    c = d + Rotl(c + G(d, a, b) + x[11] + 0x265e5a51u, 14);
    b = c + Rotl(b + G(c, d, a) + x[0] + 0xe9b6c7aau, 20);
    a = b + Rotl(a + G(b, c, d) + x[5] + 0xd62f105du, 5);
    d = a + Rotl(d + G(a, b, c) + x[10] + 0x02441453u, 9);
    c = d + Rotl(c + G(d, a, b) + x[15] + 0xd8a1e681u, 14);
    b = c + Rotl(b + G(c, d, a) + x[4] + 0xe7d3fbc8u, 20);
    a = b + Rotl(a + G(b, c, d) + x[9] + 0x21e1cde6u, 5);
    d = a + Rotl(d + G(a, b, c) + x[14] + 0xc33707d6u, 9);
    c = d + Rotl(c + G(d, a, b) + x[3] + 0xf4d50d87u, 14);
    b = c + Rotl(b + G(c, d, a) + x[8] + 0x455a14edu, 20);
    a = b + Rotl(a + G(b, c, d) + x[13] + 0xa9e3e905u, 5);
    d = a + Rotl(d + G(a, b, c) + x[2] + 0xfcefa3f8u, 9);
    c = d + Rotl(c + G(d, a, b) + x[7] + 0x676f02d9u, 14);
    b = c + Rotl(b + G(c, d, a) + x[12] + 0x8d2a4c8au, 20);
    // Round three starts at word 5 and steps by 3 modulo 16: 5, 8, 11, 14, 1 and so on. The shifts
    // become 4, 11, 16 and 23.
    a = b + Rotl(a + H(b, c, d) + x[5] + 0xfffa3942u, 4);
    d = a + Rotl(d + H(a, b, c) + x[8] + 0x8771f681u, 11);
    c = d + Rotl(c + H(d, a, b) + x[11] + 0x6d9d6122u, 16);
    b = c + Rotl(b + H(c, d, a) + x[14] + 0xfde5380cu, 23);
    a = b + Rotl(a + H(b, c, d) + x[1] + 0xa4beea44u, 4);
    d = a + Rotl(d + H(a, b, c) + x[4] + 0x4bdecfa9u, 11);
    c = d + Rotl(c + H(d, a, b) + x[7] + 0xf6bb4b60u, 16);
    b = c + Rotl(b + H(c, d, a) + x[10] + 0xbebfbc70u, 23);
    a = b + Rotl(a + H(b, c, d) + x[13] + 0x289b7ec6u, 4);
    d = a + Rotl(d + H(a, b, c) + x[0] + 0xeaa127fau, 11);
    c = d + Rotl(c + H(d, a, b) + x[3] + 0xd4ef3085u, 16);
    b = c + Rotl(b + H(c, d, a) + x[6] + 0x04881d05u, 23);
    a = b + Rotl(a + H(b, c, d) + x[9] + 0xd9d4d039u, 4);
    d = a + Rotl(d + H(a, b, c) + x[12] + 0xe6db99e5u, 11);
    c = d + Rotl(c + H(d, a, b) + x[15] + 0x1fa27cf8u, 16);
    b = c + Rotl(b + H(c, d, a) + x[2] + 0xc4ac5665u, 23);
    // Round four starts at word 0 and steps by 7 modulo 16: 0, 7, 14, 5, 12 and so on. The shifts
    // become 6, 10, 15 and 21.
    a = b + Rotl(a + I(b, c, d) + x[0] + 0xf4292244u, 6);
    d = a + Rotl(d + I(a, b, c) + x[7] + 0x432aff97u, 10);
    c = d + Rotl(c + I(d, a, b) + x[14] + 0xab9423a7u, 15);
    b = c + Rotl(b + I(c, d, a) + x[5] + 0xfc93a039u, 21);
    a = b + Rotl(a + I(b, c, d) + x[12] + 0x655b59c3u, 6);
    d = a + Rotl(d + I(a, b, c) + x[3] + 0x8f0ccc92u, 10);
    c = d + Rotl(c + I(d, a, b) + x[10] + 0xffeff47du, 15);
    b = c + Rotl(b + I(c, d, a) + x[1] + 0x85845dd1u, 21);
    a = b + Rotl(a + I(b, c, d) + x[8] + 0x6fa87e4fu, 6);
    d = a + Rotl(d + I(a, b, c) + x[15] + 0xfe2ce6e0u, 10);
    c = d + Rotl(c + I(d, a, b) + x[6] + 0xa3014314u, 15);
    b = c + Rotl(b + I(c, d, a) + x[13] + 0x4e0811a1u, 21);
    a = b + Rotl(a + I(b, c, d) + x[4] + 0xf7537e82u, 6);
    d = a + Rotl(d + I(a, b, c) + x[11] + 0xbd3af235u, 10);
    c = d + Rotl(c + I(d, a, b) + x[2] + 0x2ad7d2bbu, 15);
    b = c + Rotl(b + I(c, d, a) + x[9] + 0xeb86d391u, 21);
    // The old state is added back, modulo 2^32, so each block's result depends on every block
    // before it. Blocks must therefore be transformed in message order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---- SHA-1 ----

// Unrolled over a rolling 16-word schedule.
void Sha1Compress(uint32_t state[5], const uint8_t* block)
{
    uint32_t w[16];
    // SHA-1 words are big-endian. Building them byte by byte gives the same value on any platform
    // and needs no alignment, unlike the direct copy in Md5Transform.
    for (int t = 0; t < 16; ++t)
        w[t] = ((uint32_t)block[4 * t] << 24) | ((uint32_t)block[4 * t + 1] << 16) | ((uint32_t)block[4 * t + 2] << 8) |
               (uint32_t)block[4 * t + 3];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Steps 0 to 19 use the bit selection form. Instead of moving five registers along after each
    // step, the code renames them: the step adds into the register playing e and rotates the one
    // playing b. The roles return to the start after five steps, so after 80 steps every variable
    // is back in its own role.
    e += Rotl(a, 5) + (d ^ (b & (c ^ d))) + w[0] + 0x5A827999u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (c ^ (a & (b ^ c))) + w[1] + 0x5A827999u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (b ^ (e & (a ^ b))) + w[2] + 0x5A827999u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (a ^ (d & (e ^ a))) + w[3] + 0x5A827999u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (e ^ (c & (d ^ e))) + w[4] + 0x5A827999u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (d ^ (b & (c ^ d))) + w[5] + 0x5A827999u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (c ^ (a & (b ^ c))) + w[6] + 0x5A827999u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (b ^ (e & (a ^ b))) + w[7] + 0x5A827999u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (a ^ (d & (e ^ a))) + w[8] + 0x5A827999u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (e ^ (c & (d ^ e))) + w[9] + 0x5A827999u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (d ^ (b & (c ^ d))) + w[10] + 0x5A827999u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (c ^ (a & (b ^ c))) + w[11] + 0x5A827999u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (b ^ (e & (a ^ b))) + w[12] + 0x5A827999u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (a ^ (d & (e ^ a))) + w[13] + 0x5A827999u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (e ^ (c & (d ^ e))) + w[14] + 0x5A827999u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (d ^ (b & (c ^ d))) + w[15] + 0x5A827999u;
    b = Rotl(b, 30);
    // From step 16 on, each word is made from those 3, 8, 14 and 16 steps back, with indices taken
    // modulo 16. Step 16 reads w[13], w[8], w[2] and w[0] and overwrites w[0], whose old value no
    // later step needs. Step 19 already reads this new w[0], so the steps must run in order.
    d += Rotl(e, 5) + (c ^ (a & (b ^ c))) + (w[0] = Rotl(w[13] ^ w[8] ^ w[2] ^ w[0], 1)) + 0x5A827999u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (b ^ (e & (a ^ b))) + (w[1] = Rotl(w[14] ^ w[9] ^ w[3] ^ w[1], 1)) + 0x5A827999u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (a ^ (d & (e ^ a))) + (w[2] = Rotl(w[15] ^ w[10] ^ w[4] ^ w[2], 1)) + 0x5A827999u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (e ^ (c & (d ^ e))) + (w[3] = Rotl(w[0] ^ w[11] ^ w[5] ^ w[3], 1)) + 0x5A827999u;
    c = Rotl(c, 30);
    // Steps 20 to 39 switch to plain parity and a new constant, while the schedule rolls on
    // unchanged.
    e += Rotl(a, 5) + (b ^ c ^ d) + (w[4] = Rotl(w[1] ^ w[12] ^ w[6] ^ w[4], 1)) + 0x6ED9EBA1u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (a ^ b ^ c) + (w[5] = Rotl(w[2] ^ w[13] ^ w[7] ^ w[5], 1)) + 0x6ED9EBA1u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (e ^ a ^ b) + (w[6] = Rotl(w[3] ^ w[14] ^ w[8] ^ w[6], 1)) + 0x6ED9EBA1u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (d ^ e ^ a) + (w[7] = Rotl(w[4] ^ w[15] ^ w[9] ^ w[7], 1)) + 0x6ED9EBA1u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (c ^ d ^ e) + (w[8] = Rotl(w[5] ^ w[0] ^ w[10] ^ w[8], 1)) + 0x6ED9EBA1u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (b ^ c ^ d) + (w[9] = Rotl(w[6] ^ w[1] ^ w[11] ^ w[9], 1)) + 0x6ED9EBA1u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (a ^ b ^ c) + (w[10] = Rotl(w[7] ^ w[2] ^ w[12] ^ w[10], 1)) + 0x6ED9EBA1u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (e ^ a ^ b) + (w[11] = Rotl(w[8] ^ w[3] ^ w[13] ^ w[11], 1)) + 0x6ED9EBA1u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (d ^ e ^ a) + (w[12] = Rotl(w[9] ^ w[4] ^ w[14] ^ w[12], 1)) + 0x6ED9EBA1u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (c ^ d ^ e) + (w[13] = Rotl(w[10] ^ w[5] ^ w[15] ^ w[13], 1)) + 0x6ED9EBA1u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (b ^ c ^ d) + (w[14] = Rotl(w[11] ^ w[6] ^ w[0] ^ w[14], 1)) + 0x6ED9EBA1u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (a ^ b ^ c) + (w[15] = Rotl(w[12] ^ w[7] ^ w[1] ^ w[15], 1)) + 0x6ED9EBA1u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (e ^ a ^ b) + (w[0] = Rotl(w[13] ^ w[8] ^ w[2] ^ w[0], 1)) + 0x6ED9EBA1u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (d ^ e ^ a) + (w[1] = Rotl(w[14] ^ w[9] ^ w[3] ^ w[1], 1)) + 0x6ED9EBA1u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (c ^ d ^ e) + (w[2] = Rotl(w[15] ^ w[10] ^ w[4] ^ w[2], 1)) + 0x6ED9EBA1u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (b ^ c ^ d) + (w[3] = Rotl(w[0] ^ w[11] ^ w[5] ^ w[3], 1)) + 0x6ED9EBA1u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (a ^ b ^ c) + (w[4] = Rotl(w[1] ^ w[12] ^ w[6] ^ w[4], 1)) + 0x6ED9EBA1u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (e ^ a ^ b) + (w[5] = Rotl(w[2] ^ w[13] ^ w[7] ^ w[5], 1)) + 0x6ED9EBA1u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (d ^ e ^ a) + (w[6] = Rotl(w[3] ^ w[14] ^ w[8] ^ w[6], 1)) + 0x6ED9EBA1u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (c ^ d ^ e) + (w[7] = Rotl(w[4] ^ w[15] ^ w[9] ^ w[7], 1)) + 0x6ED9EBA1u;
    c = Rotl(c, 30);
    // Steps 40 to 59 use the majority form: a result bit is 1 when at least two of the three words
    // have it set.
    e += Rotl(a, 5) + ((b & c) | (d & (b | c))) + (w[8] = Rotl(w[5] ^ w[0] ^ w[10] ^ w[8], 1)) + 0x8F1BBCDCu;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + ((a & b) | (c & (a | b))) + (w[9] = Rotl(w[6] ^ w[1] ^ w[11] ^ w[9], 1)) + 0x8F1BBCDCu;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + ((e & a) | (b & (e | a))) + (w[10] = Rotl(w[7] ^ w[2] ^ w[12] ^ w[10], 1)) + 0x8F1BBCDCu;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + ((d & e) | (a & (d | e))) + (w[11] = Rotl(w[8] ^ w[3] ^ w[13] ^ w[11], 1)) + 0x8F1BBCDCu;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + ((c & d) | (e & (c | d))) + (w[12] = Rotl(w[9] ^ w[4] ^ w[14] ^ w[12], 1)) + 0x8F1BBCDCu;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + ((b & c) | (d & (b | c))) + (w[13] = Rotl(w[10] ^ w[5] ^ w[15] ^ w[13], 1)) + 0x8F1BBCDCu;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + ((a & b) | (c & (a | b))) + (w[14] = Rotl(w[11] ^ w[6] ^ w[0] ^ w[14], 1)) + 0x8F1BBCDCu;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + ((e & a) | (b & (e | a))) + (w[15] = Rotl(w[12] ^ w[7] ^ w[1] ^ w[15], 1)) + 0x8F1BBCDCu;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + ((d & e) | (a & (d | e))) + (w[0] = Rotl(w[13] ^ w[8] ^ w[2] ^ w[0], 1)) + 0x8F1BBCDCu;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + ((c & d) | (e & (c | d))) + (w[1] = Rotl(w[14] ^ w[9] ^ w[3] ^ w[1], 1)) + 0x8F1BBCDCu;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + ((b & c) | (d & (b | c))) + (w[2] = Rotl(w[15] ^ w[10] ^ w[4] ^ w[2], 1)) + 0x8F1BBCDCu;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + ((a & b) | (c & (a | b))) + (w[3] = Rotl(w[0] ^ w[11] ^ w[5] ^ w[3], 1)) + 0x8F1BBCDCu;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + ((e & a) | (b & (e | a))) + (w[4] = Rotl(w[1] ^ w[12] ^ w[6] ^ w[4], 1)) + 0x8F1BBCDCu;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + ((d & e) | (a & (d | e))) + (w[5] = Rotl(w[2] ^ w[13] ^ w[7] ^ w[5], 1)) + 0x8F1BBCDCu;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + ((c & d) | (e & (c | d))) + (w[6] = Rotl(w[3] ^ w[14] ^ w[8] ^ w[6], 1)) + 0x8F1BBCDCu;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + ((b & c) | (d & (b | c))) + (w[7] = Rotl(w[4] ^ w[15] ^ w[9] ^ w[7], 1)) + 0x8F1BBCDCu;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + ((a & b) | (c & (a | b))) + (w[8] = Rotl(w[5] ^ w[0] ^ w[10] ^ w[8], 1)) + 0x8F1BBCDCu;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + ((e & a) | (b & (e | a))) + (w[9] = Rotl(w[6] ^ w[1] ^ w[11] ^ w[9], 1)) + 0x8F1BBCDCu;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + ((d & e) | (a & (d | e))) + (w[10] = Rotl(w[7] ^ w[2] ^ w[12] ^ w[10], 1)) + 0x8F1BBCDCu;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + ((c & d) | (e & (c | d))) + (w[11] = Rotl(w[8] ^ w[3] ^ w[13] ^ w[11], 1)) + 0x8F1BBCDCu;
    c = Rotl(c, 30);
    // Steps 60 to 79 return to parity, with the last constant.
    e += Rotl(a, 5) + (b ^ c ^ d) + (w[12] = Rotl(w[9] ^ w[4] ^ w[14] ^ w[12], 1)) + 0xCA62C1D6u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (a ^ b ^ c) + (w[13] = Rotl(w[10] ^ w[5] ^ w[15] ^ w[13], 1)) + 0xCA62C1D6u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (e ^ a ^ b) + (w[14] = Rotl(w[11] ^ w[6] ^ w[0] ^ w[14], 1)) + 0xCA62C1D6u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (d ^ e ^ a) + (w[15] = Rotl(w[12] ^ w[7] ^ w[1] ^ w[15], 1)) + 0xCA62C1D6u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (c ^ d ^ e) + (w[0] = Rotl(w[13] ^ w[8] ^ w[2] ^ w[0], 1)) + 0xCA62C1D6u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (b ^ c ^ d) + (w[1] = Rotl(w[14] ^ w[9] ^ w[3] ^ w[1], 1)) + 0xCA62C1D6u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (a ^ b ^ c) + (w[2] = Rotl(w[15] ^ w[10] ^ w[4] ^ w[2], 1)) + 0xCA62C1D6u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (e ^ a ^ b) + (w[3] = Rotl(w[0] ^ w[11] ^ w[5] ^ w[3], 1)) + 0xCA62C1D6u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (d ^ e ^ a) + (w[4] = Rotl(w[1] ^ w[12] ^ w[6] ^ w[4], 1)) + 0xCA62C1D6u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (c ^ d ^ e) + (w[5] = Rotl(w[2] ^ w[13] ^ w[7] ^ w[5], 1)) + 0xCA62C1D6u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (b ^ c ^ d) + (w[6] = Rotl(w[3] ^ w[14] ^ w[8] ^ w[6], 1)) + 0xCA62C1D6u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (a ^ b ^ c) + (w[7] = Rotl(w[4] ^ w[15] ^ w[9] ^ w[7], 1)) + 0xCA62C1D6u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (e ^ a ^ b) + (w[8] = Rotl(w[5] ^ w[0] ^ w[10] ^ w[8], 1)) + 0xCA62C1D6u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (d ^ e ^ a) + (w[9] = Rotl(w[6] ^ w[1] ^ w[11] ^ w[9], 1)) + 0xCA62C1D6u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (c ^ d ^ e) + (w[10] = Rotl(w[7] ^ w[2] ^ w[12] ^ w[10], 1)) + 0xCA62C1D6u;
    c = Rotl(c, 30);
    e += Rotl(a, 5) + (b ^ c ^ d) + (w[11] = Rotl(w[8] ^ w[3] ^ w[13] ^ w[11], 1)) + 0xCA62C1D6u;
    b = Rotl(b, 30);
    d += Rotl(e, 5) + (a ^ b ^ c) + (w[12] = Rotl(w[9] ^ w[4] ^ w[14] ^ w[12], 1)) + 0xCA62C1D6u;
    a = Rotl(a, 30);
    c += Rotl(d, 5) + (e ^ a ^ b) + (w[13] = Rotl(w[10] ^ w[5] ^ w[15] ^ w[13], 1)) + 0xCA62C1D6u;
    e = Rotl(e, 30);
    b += Rotl(c, 5) + (d ^ e ^ a) + (w[14] = Rotl(w[11] ^ w[6] ^ w[0] ^ w[14], 1)) + 0xCA62C1D6u;
    d = Rotl(d, 30);
    a += Rotl(b, 5) + (c ^ d ^ e) + (w[15] = Rotl(w[12] ^ w[7] ^ w[1] ^ w[15], 1)) + 0xCA62C1D6u;
    c = Rotl(c, 30);
    // No reordering is needed before adding back, because 80 is a multiple of five and the
    // register roles have come full circle.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// Consumes the context's own full block. The old bytes stay in the buffer and only the index goes
// back to 0, so whoever fills the block next must write every byte up to 64, as the padding does
// with its zeros.
void Sha1ProcessBlock(SHA1Context* ctx)
{
    Sha1Compress(ctx->state, ctx->block);
    ctx->blockIndex = 0;
}

// Adds to the message length in bits; a message of 2^64 bits or more corrupts the context.
void Sha1AddLength(SHA1Context* ctx, uint64_t bytes)
{
    // The 64-bit count is kept as two 32-bit halves in the context and joined here so that the
    // carry from low to high happens by itself.
    const uint64_t before = ((uint64_t)ctx->lengthHigh << 32) | ctx->lengthLow;
    const uint64_t after = before + bytes * 8;
    // Two tests are needed because the multiplication can overflow as well as the sum. For 2^61
    // bytes the product wraps to 0, so after equals before and only the shift test notices it.
    if (after < before || bytes >> 61 != 0)
        ctx->corrupted = true;
    ctx->lengthLow = (uint32_t)after;
    ctx->lengthHigh = (uint32_t)(after >> 32);
}

// Closes the message with a 0x80 byte, zeros and the bit length in the last 8 bytes of a block. It
// relies on blockIndex being at most 63, which holds because SHA1_Input processes a block as soon
// as it fills. For a 3-byte message, 0x80 lands at index 3, zeros fill 4 to 55, and byte 63
// becomes 24.
void Sha1PadMessage(SHA1Context* ctx)
{
    ctx->block[ctx->blockIndex++] = 0x80;
    // Past 56 the length no longer fits, so this block is filled with zeros and a further one
    // carries the length. A 55-byte tail leaves the index at exactly 56 and still fits; a 56-byte
    // tail leaves 57 and needs the extra block.
    if (ctx->blockIndex > 56)
    {
        while (ctx->blockIndex < 64)
            ctx->block[ctx->blockIndex++] = 0;
        Sha1ProcessBlock(ctx);
    }
    while (ctx->blockIndex < 56)
        ctx->block[ctx->blockIndex++] = 0;
    // The length goes in high byte first, the reverse of the order MD5_Final uses.
    for (int i = 0; i < 4; ++i)
    {
        ctx->block[56 + i] = (uint8_t)(ctx->lengthHigh >> (24 - 8 * i));
        ctx->block[60 + i] = (uint8_t)(ctx->lengthLow >> (24 - 8 * i));
    }
    Sha1ProcessBlock(ctx);
}

// ---- base64 ----

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a base64 character to its 6-bit value, or to -1 for anything else. The padding sign and the
// string terminator also give -1, and the decoder depends on this to stop at them.
inline int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

// Must run before the first MD5_Update and again before a context is reused, since MD5_Final
// leaves the padded state and length behind.
void MD5_Init(MD5Context* context)
{
    context->bits[0] = context->bits[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    memset(context->buffer, 0, sizeof(context->buffer));
    memset(context->digest, 0, sizeof(context->digest));
}

// Feeds bytes in pieces of any size; the digest depends only on their concatenation. Between calls
// the buffer holds the tail that did not fill a block, and its length is not stored but derived
// from the bit count.
void MD5_Update(MD5Context* context, const void* bytes, size_t length)
{
    // Returning early also means that a null pointer is never touched when the length is 0.
    if (length == 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // The bit count divided by 8, modulo 64, is the number of bytes waiting in the buffer. It has
    // to be read before the count is advanced below. A count of 536 bits is 67 bytes, so 3 are
    // waiting.
    size_t used = (context->bits[0] >> 3) & 0x3F;

    // The halves are joined so that a carry out of the low word reaches the high one. The total
    // wraps modulo 2^64 bits.
    uint64_t bits = ((uint64_t)context->bits[1] << 32) | context->bits[0];
    bits += (uint64_t)length << 3;
    context->bits[0] = (uint32_t)bits;
    context->bits[1] = (uint32_t)(bits >> 32);

    // A waiting tail comes first in the message, so it must be completed and transformed before
    // any block is taken directly from the input.
    if (used != 0)
    {
        const size_t room = 64 - used;
        if (length < room)
        {
            memcpy(context->buffer + used, in, length);
            return;
        }
        memcpy(context->buffer + used, in, room);
        Md5Transform(context->state, context->buffer);
        in += room;
        length -= room;
    }
    // Whole blocks are transformed where they lie in the input, without passing through the
    // buffer.
    while (length >= 64)
    {
        Md5Transform(context->state, in);
        in += 64;
        length -= 64;
    }
    // Fewer than 64 bytes are left here, possibly none, and they go to the start of the buffer,
    // which is empty at this point.
    memcpy(context->buffer, in, length);
}

// Pads the message through MD5_Update itself and writes the 16 digest bytes to context->digest.
// Call it once per message: a second call would hash the padding as further data.
void MD5_Final(MD5Context* context)
{
    // The length is saved before padding, because the MD5_Update calls below also advance the bit
    // count, and the digest must cover the length of the message alone.
    uint8_t lengthBytes[8];
    for (int i = 0; i < 4; ++i)
    {
        lengthBytes[i] = (uint8_t)(context->bits[0] >> (8 * i));
        lengthBytes[4 + i] = (uint8_t)(context->bits[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = (context->bits[0] >> 3) & 0x3F;
    // Pads up to 56 modulo 64, always by at least one byte, so that the 8 length bytes complete a
    // block. With 55 bytes waiting it adds 1; with 56 it adds 64, the largest case and exactly the
    // size of kPadding.
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    MD5_Update(context, kPadding, padLength);
    MD5_Update(context, lengthBytes, 8);
    // Each state word is written low byte first, so 0x67452301 would come out as 01 23 45 67.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            context->digest[4 * i + j] = (uint8_t)(context->state[i] >> (8 * j));
}

// Starts a new message and clears both flags. It is the only function here that brings a computed
// or corrupted context back into use.
void SHA1_Reset(SHA1Context* context)
{
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->blockIndex = 0;
    memset(context->block, 0, sizeof(context->block));
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->state[4] = 0xC3D2E1F0;
    context->computed = false;
    context->corrupted = false;
}

void SHA1_Input(SHA1Context* context, const void* bytes, size_t length)
{
    if (length == 0)
        return;
    // The padding is already part of the state once a result was taken, so more data cannot be
    // appended. The attempt marks the context, and SHA1_Result returns false from then on until a
    // reset.
    if (context->computed)
    {
        context->corrupted = true;
        return;
    }
    if (context->corrupted)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    Sha1AddLength(context, length);
    if (context->corrupted)
        return;
    while (length > 0)
    {
        // Blocks are taken directly from the input only while the buffer is empty; otherwise the
        // waiting bytes would be hashed after bytes that follow them.
        if (context->blockIndex == 0 && length >= 64)
        {
            Sha1Compress(context->state, in);
            in += 64;
            length -= 64;
            continue;
        }
        // Takes what the block still has room for, or the rest of the input if that is less. With
        // 60 bytes waiting and 10 given, 4 complete the block and the other 6 start the next one.
        const size_t take = length < size_t(64 - context->blockIndex) ? length : size_t(64 - context->blockIndex);
        memcpy(context->block + context->blockIndex, in, take);
        context->blockIndex += int32_t(take);
        in += take;
        length -= take;
        if (context->blockIndex == 64)
            Sha1ProcessBlock(context);
    }
}

// Finishes the digest in place: the result is the five words in context->state, not a byte array.
// A repeated call returns true again with the same words, as the computed flag keeps the padding
// from being applied twice.
bool SHA1_Result(SHA1Context* context)
{
    if (context->corrupted)
        return false;
    if (!context->computed)
    {
        Sha1PadMessage(context);
        // What is left of the message and its length is wiped; the state words are all that the
        // result needs.
        memset(context->block, 0, sizeof(context->block));
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = true;
    }
    return true;
}

// Writes four characters for every started group of three bytes, plus a terminator, so the output
// needs 4 * ((length + 2) / 3) + 1 bytes. A length of 0 gives an empty string.
void Base64_Encode(const void* bytes, int32_t length, char* output)
{
    // Two characters per 12 bits through a table of all pairs.
    static const auto pairs = [] {
        // The table takes 8 KB and is built once on the first call; C++ makes the initialisation
        // of a local static safe between threads.
        struct Pairs
        {
            char c[4096][2];
        } t;
        for (int v = 0; v < 4096; ++v)
        {
            t.c[v][0] = kBase64Alphabet[v >> 6];
            t.c[v][1] = kBase64Alphabet[v & 63];
        }
        return t;
    }();
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    char* out = output;
    int32_t i = 0;
    for (; i + 3 <= length; i += 3, out += 4)
    {
        // Three bytes make 24 bits, looked up as two halves of 12. "Man" is 0x4D616E: the half
        // 0x4D6 gives "TW" and 0x16E gives "Fu".
        const uint32_t v = ((uint32_t)in[i] << 16) | ((uint32_t)in[i + 1] << 8) | in[i + 2];
        memcpy(out, pairs.c[v >> 12], 2);
        memcpy(out + 2, pairs.c[v & 0xFFF], 2);
    }
    const int32_t rest = length - i;
    if (rest > 0)
    {
        // One or two bytes remain and the missing ones count as zero bits. The single byte 0x41
        // gives 0x410000, whose top two 6-bit values are both 16, hence "QQ==".
        uint32_t v = (uint32_t)in[i] << 16;
        if (rest == 2)
            v |= (uint32_t)in[i + 1] << 8;
        *out++ = kBase64Alphabet[(v >> 18) & 63];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
}

// Decodes up to the first character outside the alphabet or until the output is full, and returns
// the number of bytes written. There is no error result: text cut short by a foreign character
// just yields fewer bytes. With terminate set, one byte of the capacity is kept for a closing zero
// that the return value does not count.
int32_t Base64_Decode(const char* text, int32_t capacity, uint8_t* output, bool terminate)
{
    const int32_t limit = terminate ? capacity - 1 : capacity;
    int32_t written = 0;
    uint32_t group = 0;
    int chars = 0;
    // With no room at all, which includes a capacity of 1 with terminate set, the second loop
    // never starts.
    bool full = limit <= 0;

    // Emits the first `count` bytes of the 24-bit group; false once the output is full.
    auto emit = [&](int count) {
        for (int k = 0; k < count; ++k)
        {
            // A group may be cut in the middle: with a limit of 4, the second group stores one
            // byte and then sets full.
            if (written >= limit)
            {
                full = true;
                return false;
            }
            output[written++] = (uint8_t)(group >> (16 - 8 * k));
        }
        return true;
    };

    // Whole groups through a table while they fit; the loop below takes the rest from a group start.
    static const auto table = [] {
        struct Table
        {
            int8_t v[256];
        } t;
        for (int c = 0; c < 256; ++c)
            t.v[c] = int8_t(Base64Value((unsigned char)c));
        return t;
    }();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // Needs room for a whole group, so the three stores need no check of their own. Each break
    // leaves p at the start of the group, with nothing of it consumed, and the next loop reads
    // those characters again.
    while (limit - written >= 3)
    {
        // Each byte is read only after the one before it proved not to be the terminator.
        const int a = table.v[p[0]];
        if (a < 0)
            break;
        const int b = table.v[p[1]];
        if (b < 0)
            break;
        const int c = table.v[p[2]];
        if (c < 0)
            break;
        const int d = table.v[p[3]];
        if (d < 0)
            break;
        const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        output[written] = uint8_t(v >> 16);
        output[written + 1] = uint8_t(v >> 8);
        output[written + 2] = uint8_t(v);
        written += 3;
        p += 4;
    }
    for (; !full; ++p)
    {
        const int v = Base64Value(*p);
        if (v < 0)
            break; // "=", terminator, blank, line break or any other foreign character
        group = (group << 6) | (uint32_t)v;
        // A complete group is written at once and the counters restart, so after the loop chars
        // tells how many characters of an unfinished group were read.
        if (++chars == 4)
        {
            if (!emit(3))
                break;
            group = 0;
            chars = 0;
        }
    }
    // Two leftover characters carry one whole byte and three carry two; a single one has only 6
    // bits and is dropped. The shift lines the group up as if four had been read: "QUI" gives
    // 0x414200, and its first two bytes are "AB".
    if (!full && chars >= 2)
    {
        group <<= 6 * (4 - chars);
        emit(chars - 1);
    }
    // The index is in range because written never exceeds capacity - 1 in this mode.
    if (terminate && capacity > 0)
        output[written] = 0;
    return written;
}

// Gives the decoded size from the text length, looking only at the last group's characters.
// Base64_Decode may write less, for instance when a foreign character stands earlier in the text,
// but not more, so the result serves as a buffer size, without room for a terminator.
int32_t Base64_DecodedLength(const char* text)
{
    const int32_t length = (int32_t)strlen(text);
    if (length == 0)
        return 0;
    // Subtracting 1 makes a complete final group count as the last one: for length 8 it starts at
    // 4, not at 8. For "QQ==" the start is 0, two alphabet characters are counted, and the result
    // is 1.
    const int32_t lastStart = ((length - 1) / 4) * 4;
    int32_t alphabet = 0;
    for (int32_t i = lastStart; i < length; ++i)
        if (Base64Value((unsigned char)text[i]) >= 0)
            ++alphabet;
    // A last group with no alphabet character adds nothing rather than going negative.
    const int32_t last = alphabet > 0 ? alphabet - 1 : 0;
    return 3 * (lastStart / 4) + last;
}

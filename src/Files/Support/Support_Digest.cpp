#include "Files/Support/Support_Digest.h"

#include <cstring>

namespace
{
inline uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// ---- MD5 ----

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

const uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void Md5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = (uint32_t)block[4 * i] | ((uint32_t)block[4 * i + 1] << 8) | ((uint32_t)block[4 * i + 2] << 16) |
               ((uint32_t)block[4 * i + 3] << 24);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int g;
        switch (i >> 4)
        {
        case 0:
            f = F(b, c, d);
            g = i;
            break;
        case 1:
            f = G(b, c, d);
            g = (5 * i + 1) & 15;
            break;
        case 2:
            f = H(b, c, d);
            g = (3 * i + 5) & 15;
            break;
        default:
            f = I(b, c, d);
            g = (7 * i) & 15;
            break;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kMd5Sine[i] + x[g], kMd5Shift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---- SHA-1 ----

void Sha1ProcessBlock(SHA1Context* ctx)
{
    static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = ((uint32_t)ctx->block[4 * t] << 24) | ((uint32_t)ctx->block[4 * t + 1] << 16) |
               ((uint32_t)ctx->block[4 * t + 2] << 8) | (uint32_t)ctx->block[4 * t + 3];
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3], e = ctx->state[4];
    for (int t = 0; t < 80; ++t)
    {
        uint32_t f;
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40)
            f = b ^ c ^ d;
        else if (t < 60)
            f = (b & c) | (b & d) | (c & d);
        else
            f = b ^ c ^ d;
        const uint32_t temp = Rotl(a, 5) + f + e + w[t] + K[t / 20];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->blockIndex = 0;
}

void Sha1PadMessage(SHA1Context* ctx)
{
    ctx->block[ctx->blockIndex++] = 0x80;
    if (ctx->blockIndex > 56)
    {
        while (ctx->blockIndex < 64)
            ctx->block[ctx->blockIndex++] = 0;
        Sha1ProcessBlock(ctx);
    }
    while (ctx->blockIndex < 56)
        ctx->block[ctx->blockIndex++] = 0;
    for (int i = 0; i < 4; ++i)
    {
        ctx->block[56 + i] = (uint8_t)(ctx->lengthHigh >> (24 - 8 * i));
        ctx->block[60 + i] = (uint8_t)(ctx->lengthLow >> (24 - 8 * i));
    }
    Sha1ProcessBlock(ctx);
}

// ---- base64 ----

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

void MD5_Update(MD5Context* context, const void* bytes, size_t length)
{
    if (length == 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    size_t used = (context->bits[0] >> 3) & 0x3F;

    uint64_t bits = ((uint64_t)context->bits[1] << 32) | context->bits[0];
    bits += (uint64_t)length << 3;
    context->bits[0] = (uint32_t)bits;
    context->bits[1] = (uint32_t)(bits >> 32);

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
    while (length >= 64)
    {
        Md5Transform(context->state, in);
        in += 64;
        length -= 64;
    }
    memcpy(context->buffer, in, length);
}

void MD5_Final(MD5Context* context)
{
    uint8_t lengthBytes[8];
    for (int i = 0; i < 4; ++i)
    {
        lengthBytes[i] = (uint8_t)(context->bits[0] >> (8 * i));
        lengthBytes[4 + i] = (uint8_t)(context->bits[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = (context->bits[0] >> 3) & 0x3F;
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    MD5_Update(context, kPadding, padLength);
    MD5_Update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            context->digest[4 * i + j] = (uint8_t)(context->state[i] >> (8 * j));
}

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
    if (context->computed)
    {
        context->corrupted = true;
        return;
    }
    if (context->corrupted)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    while (length-- != 0 && !context->corrupted)
    {
        context->block[context->blockIndex++] = *in++;
        context->lengthLow += 8;
        if (context->lengthLow == 0)
        {
            context->lengthHigh++;
            if (context->lengthHigh == 0)
                context->corrupted = true; // longer than 2^64 - 1 bits
        }
        if (context->blockIndex == 64)
            Sha1ProcessBlock(context);
    }
}

bool SHA1_Result(SHA1Context* context)
{
    if (context->corrupted)
        return false;
    if (!context->computed)
    {
        Sha1PadMessage(context);
        memset(context->block, 0, sizeof(context->block));
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = true;
    }
    return true;
}

void Base64_Encode(const void* bytes, int32_t length, char* output)
{
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    char* out = output;
    int32_t i = 0;
    for (; i + 3 <= length; i += 3)
    {
        const uint32_t v = ((uint32_t)in[i] << 16) | ((uint32_t)in[i + 1] << 8) | in[i + 2];
        *out++ = kBase64Alphabet[(v >> 18) & 63];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = kBase64Alphabet[(v >> 6) & 63];
        *out++ = kBase64Alphabet[v & 63];
    }
    const int32_t rest = length - i;
    if (rest > 0)
    {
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

int32_t Base64_Decode(const char* text, int32_t capacity, uint8_t* output, bool terminate)
{
    const int32_t limit = terminate ? capacity - 1 : capacity;
    int32_t written = 0;
    uint32_t group = 0;
    int chars = 0;
    bool full = limit <= 0;

    // Emits the first `count` bytes of the 24-bit group; false once the output is full.
    auto emit = [&](int count) {
        for (int k = 0; k < count; ++k)
        {
            if (written >= limit)
            {
                full = true;
                return false;
            }
            output[written++] = (uint8_t)(group >> (16 - 8 * k));
        }
        return true;
    };

    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); !full; ++p)
    {
        const int v = Base64Value(*p);
        if (v < 0)
            break; // "=", terminator, blank, line break or any other foreign character
        group = (group << 6) | (uint32_t)v;
        if (++chars == 4)
        {
            if (!emit(3))
                break;
            group = 0;
            chars = 0;
        }
    }
    if (!full && chars >= 2)
    {
        group <<= 6 * (4 - chars);
        emit(chars - 1);
    }
    if (terminate && capacity > 0)
        output[written] = 0;
    return written;
}

int32_t Base64_DecodedLength(const char* text)
{
    const int32_t length = (int32_t)strlen(text);
    if (length == 0)
        return 0;
    const int32_t lastStart = ((length - 1) / 4) * 4;
    int32_t alphabet = 0;
    for (int32_t i = lastStart; i < length; ++i)
        if (Base64Value((unsigned char)text[i]) >= 0)
            ++alphabet;
    // A last group with no alphabet character adds nothing rather than going negative.
    const int32_t last = alphabet > 0 ? alphabet - 1 : 0;
    return 3 * (lastStart / 4) + last;
}

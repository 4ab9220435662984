// MD5 (RFC 1321), SHA-1 (RFC 3174) and base64 (RFC 4648, standard alphabet, "=" padding).
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context
{
    uint32_t bits[2]; // message length in bits: low, high
    uint32_t state[4];
    uint8_t buffer[64];
    uint8_t digest[16]; // filled by MD5_Final
};

void MD5_Init(MD5Context* context);
void MD5_Update(MD5Context* context, const void* bytes, size_t length);
void MD5_Final(MD5Context* context);

struct SHA1Context
{
    uint32_t state[5];
    uint32_t lengthLow; // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64];
    int32_t blockIndex;
    bool computed;
    bool corrupted;
};

void SHA1_Reset(SHA1Context* context);
void SHA1_Input(SHA1Context* context, const void* bytes, size_t length);
// False when the context is corrupted. The digest is the five state words, most significant byte first.
bool SHA1_Result(SHA1Context* context);

// Writes 4 * ceil(length / 3) characters and a terminator.
void Base64_Encode(const void* bytes, int32_t length, char* output);
// Stops at the first "=", at the first character outside the alphabet or at the end of the text.
// With terminate it writes at most capacity - 1 bytes and a 0 byte. Returns the bytes decoded.
int32_t Base64_Decode(const char* text, int32_t capacity, uint8_t* output, bool terminate);
int32_t Base64_DecodedLength(const char* text);

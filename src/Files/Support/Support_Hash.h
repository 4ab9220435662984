// CRC-32 and MurmurHash3: the checksums of buffers, map keys and packets, and the string hash.
#pragma once

#include <cstdint>

// The engine's CRC-32 starts from 0xFFFFFFFF and returns the register without the final
// inversion, so its result is the complement of zlib's crc32(). Peers and stored values rely on it.
void Crc32_InitTable();
bool Crc32_SelfTest();
uint32_t Crc32_String(const char* text);
uint32_t Crc32_StringOrNull(const char* text);
uint32_t Crc32_StringSeed(const char* text, uint32_t seed);
uint32_t Crc32_Buffer(const void* bytes, int32_t length);
uint32_t Crc32_BufferSeed(const void* bytes, int32_t length, uint32_t seed);
uint32_t Crc32_U32(uint32_t value);
uint32_t Crc32_U64(uint64_t value);

// The published MurmurHash3 x86 32-bit; blocks are read as little-endian words.
uint32_t MurmurHash3_x86_32(const void* data, int32_t length, uint32_t seed);

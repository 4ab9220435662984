// Machine-bound map files: the map's JSON text behind an HMAC-SHA1 of it, keyed by a digest of the
// machine id and the game's id. A file from another machine, or changed in any byte, does not load.
#include "Files/File/File_SecureMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/File/File_Json.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/MemoryManager.h"

const char* g_MachineIdPath = "/etc/machine-id";

namespace
{
constexpr size_t kDigestHex = 40;

void Sha1Bytes(SHA1Context* c, uint8_t out[20])
{
    SHA1_Result(c);
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            out[i * 4 + b] = uint8_t(c->state[i] >> (24 - 8 * b));
}

// The key: a digest of a fixed label, the machine id and the game's id block, so the raw id never
// appears anywhere and another game on the same machine gets another key.
void DeriveKey(uint8_t key[20])
{
    std::string machine;
    {
        std::ifstream in(g_MachineIdPath != nullptr ? g_MachineIdPath : "");
        std::getline(in, machine);
    }
    SHA1Context c;
    SHA1_Reset(&c);
    static const char label[] = "loomcraft secure map key v1";
    SHA1_Input(&c, label, sizeof label);
    SHA1_Input(&c, machine.data(), machine.size() + 1);
    SHA1_Input(&c, g_GameHeader.gameIdBlock, sizeof g_GameHeader.gameIdBlock);
    Sha1Bytes(&c, key);
}

void Hmac(const std::string& text, char hex[kDigestHex + 1])
{
    uint8_t key[64] = {};
    DeriveKey(key);
    uint8_t inner[64], outer[64];
    for (int i = 0; i < 64; ++i)
    {
        inner[i] = uint8_t(key[i] ^ 0x36);
        outer[i] = uint8_t(key[i] ^ 0x5c);
    }
    SHA1Context c;
    SHA1_Reset(&c);
    SHA1_Input(&c, inner, sizeof inner);
    SHA1_Input(&c, text.data(), text.size());
    uint8_t digest[20];
    Sha1Bytes(&c, digest);
    SHA1_Reset(&c);
    SHA1_Input(&c, outer, sizeof outer);
    SHA1_Input(&c, digest, sizeof digest);
    Sha1Bytes(&c, digest);
    for (int i = 0; i < 20; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    memset(key, 0, sizeof key);
}
} // namespace

std::string SecureMap_Sign(const std::string& text)
{
    char hex[kDigestHex + 1];
    Hmac(text, hex);
    return std::string(hex) + text;
}

std::string SecureMap_Encode(int32_t mapId)
{
    char* json = nullptr;
    DsMap_ToJsonText(mapId, &json);
    const std::string text = json != nullptr ? json : "{ }";
    MEM_FREE(json);
    return SecureMap_Sign(text);
}

int32_t SecureMap_Decode(const char* stored, size_t length)
{
    if (stored == nullptr) return -1;
    // The form holds no zero byte: what follows one (a buffer's unused bytes) is not part of it.
    const void* zero = memchr(stored, 0, length);
    if (zero != nullptr) length = size_t(static_cast<const char*>(zero) - stored);
    if (length <= kDigestHex) return -1;
    const std::string text(stored + kDigestHex, length - kDigestHex);
    char hex[kDigestHex + 1];
    Hmac(text, hex);
    unsigned diff = 0;
    for (size_t i = 0; i < kDigestHex; ++i)
        diff |= unsigned(uint8_t(hex[i]) ^ uint8_t(stored[i]));
    if (diff != 0) return -1;
    return DsMap_FromJsonText(text.c_str(), -1);
}

void F_MapSecureSave(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t id = ArgToInt32(args, 0);
    const char* name = ArgToString(args, 1);
    const std::string stored = SecureMap_Encode(id);
    if (!LoadSave_WriteFile(name, stored.data(), int64_t(stored.size())))
        ReleaseLog("ds_map_secure_save: could not write %s\n", name);
    SetRealValue(&result, 0.0);
}

void F_MapSecureLoad(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = ArgToString(args, 0);
    int64_t size = 0;
    char* text = LoadSave_ReadSaveFile(name, &size);
    if (text == nullptr) text = LoadSave_ReadBundleFile(name, &size);
    const int32_t id = text != nullptr ? SecureMap_Decode(text, size_t(size)) : -1;
    MEM_FREE(text);
    SetRealValue(&result, double(id));
}

void F_MapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetRealValue(&result, -1.0);
    IBuffer* buffer = Buffer_ByIndex(ArgToInt32(args, 0));
    if (buffer == nullptr || buffer->m_size <= 0) return;
    const int32_t seek = buffer->m_type == BUFFER_WRAP ? 0 : std::min(std::max(buffer->m_seek, 0), buffer->m_size);
    const int32_t n = buffer->m_size - seek;
    if (n <= 0) return;
    char* bytes = static_cast<char*>(MEM_ALLOC_NOCLEAR(uint64_t(n)));
    const int32_t got = buffer->ReadRaw(bytes, 1, n);
    SetRealValue(&result, double(SecureMap_Decode(bytes, size_t(std::max(got, 0)))));
    MEM_FREE(bytes);
}

void F_MapSecureSaveBuffer(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t id = ArgToInt32(args, 0);
    const int32_t bufferId = ArgToInt32(args, 1);
    // Held so that the error of a bad buffer id, raised through us, does not leak the text.
    struct Held
    {
        RValue v;
        Held() { SetUndefined(&v); }
        ~Held() { FreeValue(&v); }
    } text;
    SetStringValue(&text.v, SecureMap_Encode(id).c_str());
    SetRealValue(&result, double(Buffer_WriteValue(bufferId, BUFFER_TEXT, &text.v)));
}

// The stream's typed and compressed reads and its hex form.
#include <cstring>
#include <string>

#include "Fuzz.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

FUZZ_TARGET(Stream)
{
    FuzzQuiet quiet;
    // The first byte picks the reads: each two bits one of four groups, so one input mixes them.
    if (size == 0) return 0;
    const uint8_t plan = data[0];
    ++data;
    --size;
    {
        const std::string text(reinterpret_cast<const char*>(data), size);
        CStream hex(0);
        hex.FromHex(text.c_str());
    }
    void* block = MemoryManager_Alloc(size > 0 ? size : 1, __FILE__, __LINE__, false);
    if (size > 0) memcpy(block, data, size);
    CStream* stream = new CStream(0);
    stream->Attach(block, size);
    for (int step = 0; step < 64 && stream->GetPosition() < size; ++step)
    {
        switch ((plan >> (2 * (step & 3))) & 3)
        {
        case 0:
            stream->ReadInt();
            stream->ReadBool();
            stream->ReadInt64();
            stream->ReadDouble();
            break;
        case 1:
            MemoryManager_Free(stream->ReadString());
            break;
        case 2:
            CStream::Delete(stream->ReadStream());
            stream->SkipBlock();
            break;
        default:
            CStream::Delete(ZDecompressStream(stream));
            break;
        }
    }
    CStream::Delete(stream);
    return 0;
}

// The saved-game camera block, read from a buffer over the bytes.
#include "Fuzz.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"

namespace
{
void FillBuffer(IBuffer* buffer, const uint8_t* data, size_t size)
{
    buffer->WriteBytesAtSeek(data, int32_t(size));
    buffer->Seek(0, 0);
}
} // namespace

FUZZ_TARGET(Camera)
{
    FuzzQuiet quiet;
    FuzzCollector collector;
    IBuffer buffer(0);
    FillBuffer(&buffer, data, size);
    CCameraManager loaded;
    try
    {
        loaded.ReadFromBuffer(&buffer);
    }
    catch (const ZVLCXException&)
    {
    }
    loaded.Clear();
    return 0;
}

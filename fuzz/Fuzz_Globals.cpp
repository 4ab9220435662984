// The saved-game global-variable block, read from a buffer over the bytes.
#include "Fuzz.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"

namespace
{
void FillBuffer(IBuffer* buffer, const uint8_t* data, size_t size)
{
    buffer->WriteBytesAtSeek(data, int32_t(size));
    buffer->Seek(0, 0);
}
} // namespace

FUZZ_TARGET(Globals)
{
    FuzzQuiet quiet;
    FuzzCollector collector;
    // Three globals, as the seeds were saved with.
    g_GlobalVariableCount = 3;
    IBuffer buffer(0);
    FillBuffer(&buffer, data, size);
    try
    {
        Variable_LoadGlobals(&buffer);
    }
    catch (const ZVLCXException&)
    {
    }
    g_GlobalVariableCount = 0;
    return 0;
}

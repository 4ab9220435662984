// The saved-game global-variable block, read from a buffer over the bytes.
#include "Fuzz.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"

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
    // The collector outlives the input: empty the globals, so the next input starts as this one did.
    for (int32_t i = 0; i < g_GlobalVariableCount && g_GlobalObject != nullptr; ++i)
        if (RValue* cell = g_GlobalObject->FindSlot(VARIABLE_FIRST_SCRIPT + i))
        {
            FreeValue(cell);
            SetUndefined(cell);
        }
    MemoryManager_Free(g_GlobalFlagArray);
    g_GlobalFlagArray = nullptr;
    g_GlobalFlagLength = 0;
    g_GlobalVariableCount = 0;
    return 0;
}

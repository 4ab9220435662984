// The linker of the tool's compiled expressions: the input's first byte says watch or condition,
// the rest is the linked block as the tool sends it. Reading, the fix-ups and the verifier's
// verdict; the code itself is not run (a verified block may still loop for ever).
#include "Fuzz.h"
#include "Files/Debug/Debug_Watch.h"
#include "Files/Debug/Debug_Wire.h"

FUZZ_TARGET(DebugBlock)
{
    FuzzQuiet quiet;
    if (size < 1) return 0;
    DebugReader request(data + 1, int32_t(size - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : size - 1));
    DebugLinkedBlock block;
    if (Debug_LinkBlock(request, (data[0] & 1) != 0, &block)) Debug_ReleaseLinkedBlock(&block);
    return 0;
}

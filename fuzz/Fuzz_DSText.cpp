// The ds_map and ds_list texts (the newer and the legacy forms).
#include <string>

#include "Fuzz.h"
#include "Files/Code/VM_Error.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

FUZZ_TARGET(DSText)
{
    FuzzQuiet quiet;
    if (size < 1) return 0;
    const uint8_t form = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Declared outside the try block, so its full collection runs after the map or list is gone,
    // also when a read throws.
    FuzzCollector collector;
    try
    {
        // Bit 0 picks map or list and bit 1 sets the list reader's flag: 3 reads a list with true.
        // Only a map that parsed is written back.
        if ((form & 1) == 0)
        {
            CDS_Map map;
            if (map.ReadFromString(text.c_str()))
            {
                char* out = nullptr;
                map.WriteToString(&out);
                MemoryManager_Free(out);
            }
            map.Destroy();
        }
        else
        {
            CDS_List list;
            list.ReadFromString(text.c_str(), (form & 2) != 0);
        }
    }
    catch (const ZVLCXException&)
    {
    }
    return 0;
}

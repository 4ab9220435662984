// The room block of a saved game: checked, and read into a fresh room when the check accepts it.
#include <string>

#include "Fuzz.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Save.h"

FUZZ_TARGET(RoomBlock)
{
    FuzzQuiet quiet;
    FuzzCollector collector;
    std::vector<uint8_t> bytes(data, data + size);
    IBuffer view(bytes.data(), int32_t(bytes.size()), BUFFER_FIXED, 1, false);
    view.m_usedSize = int32_t(bytes.size());
    std::string why;
    if (!Room_CheckBlock(&view, &why)) return 0;
    const int32_t end = view.m_seek;
    view.m_seek = 0;
    auto* room = new CRoom();
    try
    {
        // A block the check accepted reads whole and stops where the check did.
        if (!room->ReadFromBuffer(&view, false) || view.m_seek != end) __builtin_trap();
    }
    catch (const ZVLCXException&)
    {
    }
    room->Clear();
    delete room;
    return 0;
}

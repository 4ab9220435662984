// The game's static structure for the tool (command GameData) and the debug side file (command
// DebugInfo). Code blocks are named towards the tool by the address of their bytecode.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Networking/Network_Handshake.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"

namespace
{
constexpr uint32_t kNoCode = 0xFFFFFFFFu;
constexpr uint32_t kPlatformLinux = 6;

// Gives 0 for a missing block and for one without bytecode, so callers can write the result
// without testing first.
uint64_t Address(const CCode* code)
{
    return code != nullptr && code->m_pVM != nullptr ? uint64_t(uintptr_t(code->m_pVM->m_pBuffer)) : 0;
}

uint32_t IndexOf(const CCode* code)
{
    // A code object whose index is -1 yields the same word as a null one, 0xFFFFFFFF.
    return code != nullptr ? uint32_t(code->m_index) : kNoCode;
}

// The k-th name of the side file's instance table, or null; every word and text is checked to
// lie inside the side file.
const char* InstanceName(uint32_t k)
{
    const GameDataState& g = g_GameData;
    if (g.debugImage == nullptr || g.debugInstances == nullptr || k >= g.debugInstanceCount) return nullptr;
    // Offset of the k-th word from the start of the file: a table at 1000 puts word 3 at 1012. The
    // next test refuses a word that would run over the end.
    const uint64_t at = uint64_t(g.debugInstances - g.debugImage) + uint64_t(k) * 4;
    if (at + 4 > g.debugSize) return nullptr;
    uint32_t offset;
    // Copied bytewise because the word need not be aligned within the image.
    memcpy(&offset, g.debugImage + at, 4);
    if (offset == 0 || offset >= g.debugSize) return nullptr;
    const char* text = reinterpret_cast<const char*>(g.debugImage + offset);
    // The terminator is searched for only in the bytes left in the file, so the result can be used
    // as a C string. An empty name counts as none.
    if (memchr(text, 0, g.debugSize - offset) == nullptr || text[0] == 0) return nullptr;
    return text;
}

// An event without code still takes its full record, with no-code index, address 0 and a null
// name, so the layout does not vary.
void WriteEvent(DebugWriter& w, int32_t subtype, const CEvent* event)
{
    const CCode* code = event != nullptr ? event->m_pCode : nullptr;
    w.U32(uint32_t(subtype));
    w.U32(IndexOf(code));
    w.U64(Address(code));
    w.String(code != nullptr ? code->m_pName : nullptr);
}

void WriteObject(DebugWriter& w, const CObject* o)
{
    w.U32(uint32_t(o->m_index));
    w.U32(o->m_flags);
    w.U32(uint32_t(o->m_spriteIndex));
    w.U32(uint32_t(o->m_maskIndex));
    w.U32(uint32_t(o->m_depth));
    w.U32(uint32_t(o->m_parentIndex));
    w.String(o->m_name);
    const EventMap& events = o->m_events;
    // The map is scanned once per event type, which groups the events by type. A type without
    // events still writes a count of 0, so the reader can tell the type from the group's position.
    for (int32_t type = 0; type < EVENT_TYPE_COUNT; ++type)
    {
        const int32_t countAt = w.Tell();
        w.U32(0);
        uint32_t count = 0;
        for (int32_t i = 0; i < events.m_capacity; ++i)
        {
            const auto& e = events.m_elements[i];
            // A hash of 0 marks an unused slot of the map.
            if (e.hash == 0 || EventKey_Type(e.key) != type) continue;
            WriteEvent(w, EventKey_Subtype(e.key), e.value);
            ++count;
        }
        w.PatchU32(countAt, count);
    }
}

// A moment's action is a tagged word. 0 means none; an odd value holds a script index shifted left
// by one, so 7 is script 3 and 1 is script 0; an even value is the address of a CEvent.
const CCode* MomentCode(uintptr_t action)
{
    if (action == 0) return nullptr;
    if ((action & 1) != 0)
    {
        const uintptr_t script = action >> 1;
        return script < uintptr_t(Script_Count) && Script_Array[script] != nullptr ? Script_Array[script]->GetCode()
                                                                                  : nullptr;
    }
    return reinterpret_cast<const CEvent*>(action)->m_pCode;
}
} // namespace

void Debug_WriteCodeList(DebugWriter& w)
{
    // The count goes ahead of the entries, so the list is walked twice and must not change in
    // between.
    uint32_t n = 0;
    for (const CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext)
        ++n;
    w.U32(n);
    for (const CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext)
    {
        w.U32(IndexOf(c));
        w.String(c->m_pName);
    }
    ReleaseLog("%d code buffers added (%d)\n", int32_t(n), w.Tell());
}

void Debug_WriteObjects(DebugWriter& w)
{
    const int32_t countAt = w.Tell();
    w.U32(0);
    uint32_t n = 0;
    // Empty slots are skipped, so the final count can be below g_ObjectCount. That is why the
    // count is patched in afterwards and each object carries its own index.
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (const CObject* o = Object_Data(i))
        {
            WriteObject(w, o);
            ++n;
        }
    w.PatchU32(countAt, n);
}

void Debug_WriteScripts(DebugWriter& w)
{
    const int32_t count = Script_Count > 0 ? Script_Count : 0;
    w.U32(uint32_t(count));
    // Unlike objects, every slot gets a record, so the position in the reply is the script's
    // index. The name follows even where there is no code.
    for (int32_t i = 0; i < count; ++i)
    {
        const CScript* s = Script_Array != nullptr ? Script_Array[i] : nullptr;
        const CCode* code = s != nullptr ? s->GetCode() : nullptr;
        // A script made without a code entry holds a code object with no bytecode.
        if (code == nullptr || code->m_pVM == nullptr || code->m_index == -1)
            w.U32(kNoCode);
        else
        {
            // Clearing the top bit turns 0x80000005 into 5, and also keeps a real index from ever
            // equalling the no-code word that replaces all three fields.
            w.U32(uint32_t(s->m_codeIndex) & 0x7FFFFFFFu);
            w.U64(Address(code));
            w.U64(Address(code) + code->m_offset);
        }
        w.String(Script_Names != nullptr ? Script_Names[i] : nullptr);
    }
}

void Debug_WriteNames(DebugWriter& w)
{
    // Built-in names carry no number: their place in this list is their index in the table.
    w.U32(uint32_t(g_BuiltinFunctionCount));
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        w.String(g_BuiltinFunctions[i].name);
    const int32_t countAt = w.Tell();
    w.S32(0);
    int32_t m = 0;
    const VariableId end = VarNames_ScriptIdEnd();
    for (VariableId id = VARIABLE_FIRST_SCRIPT; id < end; ++id)
    {
        const char* name = VarNames_NameOf(id);
        // Ids without a real name leave gaps, so each name sent carries its id and the count is
        // patched at the end.
        if (name == nullptr || strcmp(name, "<unknown variable>") == 0) continue;
        w.S32(id);
        w.String(name);
        ++m;
    }
    w.PatchU32(countAt, uint32_t(m));
}

void Debug_WriteRooms(DebugWriter& w)
{
    const int32_t count = Room_Count();
    w.U32(uint32_t(count));
    uint32_t named = 0; // instances with creation code so far, over all rooms
    for (int32_t r = 0; r < count; ++r)
    {
        const CRoom* room = Room_ByIndex(r);
        w.String(room != nullptr && room->m_hasRecord ? room->m_pName : nullptr);
        const CCode* creation = room != nullptr ? room->m_pCreationCode : nullptr;
        // The address follows only when there is code, so the reader has to test the index word
        // before reading on.
        if (creation != nullptr && creation->m_index != -1)
        {
            w.U32(IndexOf(creation));
            w.U64(Address(creation));
        }
        else
            w.U32(kNoCode);
        const int32_t countAt = w.Tell();
        w.U32(0);
        uint32_t placed = 0;
        if (room != nullptr && room->m_hasRecord && room->m_pInstanceDefs != nullptr)
            for (int32_t i = 0; i < room->m_instanceDefCount; ++i)
            {
                const RoomInstanceDef& d = room->m_pInstanceDefs[i];
                const CCode* code = CodeList_Get(d.creationCode);
                if (d.id < 0 || code == nullptr || code->m_index == -1) continue;
                w.U32(IndexOf(code));
                w.U64(Address(code));
                // The counter runs on across rooms and advances only for instances sent: if the
                // first room sends two, the next instance sent takes name 2. Changing the skip
                // test above would shift every later name.
                w.String(InstanceName(named++));
                w.U32(uint32_t(d.id));
                ++placed;
            }
        w.PatchU32(countAt, placed);
    }
}

void Debug_WriteTimelines(DebugWriter& w)
{
    const int32_t count = TimeLine_Count();
    w.U32(uint32_t(count));
    for (int32_t t = 0; t < count; ++t)
    {
        const CTimeLine* line = TimeLine_ByIndex(t);
        w.String(line != nullptr ? TimeLine_NameOf(t) : nullptr);
        const int32_t moments = line != nullptr ? line->GetMomentCount() : 0;
        w.U32(uint32_t(moments));
        for (int32_t m = 0; m < moments; ++m)
        {
            // Each moment is a fixed record of time, index and address; one without code sends the
            // no-code index and address 0.
            const CCode* code = MomentCode(line->GetEvent(m));
            w.U32(uint32_t(line->GetMomentTime(m)));
            w.U32(IndexOf(code));
            w.U64(Address(code));
        }
    }
}

void Debug_WriteGameData(DebugWriter& w)
{
    // Debug_SendReply fills in the zero length word that follows. The sections below have a tag
    // but no length, so a reader cannot skip one, and their order and layout must stay in step
    // with the tool.
    w.U32(DEBUG_PACKET_MAGIC);
    w.U32(0);
    w.U32(DEBUG_GAMEDATA);
    w.U32(0x5645525Fu); // VER_
    w.U32(16);
    w.U32(kPlatformLinux);
    w.U32(0x434F4445u); // CODE
    Debug_WriteCodeList(w);
    w.U32(0x4F424A5Fu); // OBJ_
    Debug_WriteObjects(w);
    w.U32(0x53435254u); // SCRT
    Debug_WriteScripts(w);
    w.U32(0x46554E43u); // FUNC
    Debug_WriteNames(w);
    w.U32(0x43434F44u); // CCOD
    Debug_WriteRooms(w);
    w.U32(0x544D4C4Eu); // TMLN
    Debug_WriteTimelines(w);
}

void Debug_SendGameData(zvSocket* connection, IBuffer* reply)
{
    // The buffer is reused between replies. Rewinding puts the header at offset 0, where the
    // length patch expects it, and lets Tell give the packet's length.
    reply->Seek(0, 0);
    DebugWriter w(reply);
    Debug_WriteGameData(w);
    Debug_SendReply(connection, reply);
}

void Debug_SendZVDebug(zvSocket* connection, IBuffer* reply)
{
    reply->Seek(0, 0);
    DebugWriter w(reply);
    w.U32(DEBUG_PACKET_MAGIC);
    w.U32(0);
    // No command word here: the file's bytes start right after the length, at offset 8. Without a
    // side file a single zero word makes a packet of 12 bytes.
    if (g_GameData.debugImage != nullptr && g_GameData.debugSize > 0)
        w.Bytes(g_GameData.debugImage, int32_t(g_GameData.debugSize));
    else
        w.U32(0);
    ReleaseLog("Debug_SendZVDebug: packet size %d\n", w.Tell());
    Debug_SendReply(connection, reply);
}

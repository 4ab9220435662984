/*
 * Carries out debug commands that a script sends as text. F_DebugEvent logs the text, puts a fresh
 * struct in the result and runs the first row of g_DebugEventCommands whose prefix begins the
 * text. A command either writes totals or counts into that struct or sets a global switch for
 * other code to read. The text is then passed on to the debugger connection if the game's data
 * allows it.
 */
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_DebugEvent.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/MemoryManager.h"

// Pushing a variable that was never set gives undefined instead of a script error.
bool g_VMBadRefsIgnore = false;
bool g_VMTraceSwitch = false;
bool g_OutputDebugString = false;
// The command table can set this but has no row that clears it.
bool g_BreakOnError = false;

namespace
{
// Makes the counters ordinary fields of the result struct, which can be listed, changed and
// removed.
constexpr uint32_t kAllAttributes = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// Callback for MemoryManager_DumpTotals. The user pointer has to be the ZVObjectBase that
// DumpMemory passes, because the cast back from void* is unchecked.
void AddTotal(void* user, const char* key, uint64_t value)
{
    static_cast<ZVObjectBase*>(user)->AddInt64Property(key, int64_t(value), kAllAttributes);
}

void DumpMemory(ZVObjectBase* result)
{
    MemoryManager_DumpTotals(AddTotal, result);
}

int32_t SurfaceCount()
{
    // Without a surface table the count is 0.
    return g_Surfaces != nullptr ? g_Surfaces->m_count : 0;
}

// One counter with its id table's size: logged, and both go into the result.
void Count(ZVObjectBase* result, const char* line, const char* name, int32_t (*counter)(int32_t*))
{
    int32_t slots = 0;
    // The counter returns the live count and writes the table size through the pointer.
    const int32_t live = counter(&slots);
    // The line serves as the format string, so it must hold exactly one %d.
    ReleaseLog(line, live);
    char key[32];
    // The name "list" gives the keys "listCount" and "listMaxIndex". The longest key built here,
    // "priorityMaxIndex", takes 17 bytes with its terminator.
    snprintf(key, sizeof key, "%sCount", name);
    result->AddIntProperty(key, live, kAllAttributes);
    snprintf(key, sizeof key, "%sMaxIndex", name);
    result->AddIntProperty(key, slots, kAllAttributes);
}

// Lines sent through Count reach both the log and the result struct; those sent straight to
// ReleaseLog appear in the log alone.
void ResourceCounts(ZVObjectBase* result)
{
    ReleaseLog("Resource Counts\n");
    Count(result, "DS Lists: %d\n", "list", DS_CountLists);
    Count(result, "DS Maps: %d\n", "map", DS_CountMaps);
    Count(result, "DS Queues: %d\n", "queue", DS_CountQueues);
    Count(result, "DS Grids: %d\n", "grid", DS_CountGrids);
    Count(result, "DS Priority: %d\n", "priority", DS_CountPriorities);
    Count(result, "DS Stacks: %d\n", "stack", DS_CountStacks);
    Count(result, "MP Grids: %d\n", "mpGrid", Grid_CountLive);
    // With no current room the instance line is left out.
    if (g_CurrentRoom != nullptr) ReleaseLog("Instances: %d\n", g_CurrentRoom->m_activeCount);
    ReleaseLog("Sprites: %d\n", Sprite_Count());
    ReleaseLog("Surfaces: %d\n", SurfaceCount());
    ReleaseLog("Paths: %d\n", Path_CountLive());
    Count(result, "Buffers: %d\n", "buffer", Buffer_CountLive);
    ReleaseLog("Fonts: %d\n", Font_Count());
    ReleaseLog("Rooms: %d\n", Room_CountLive());
    ReleaseLog("Timelines: %d\n", TimeLine_CountLive());
    ReleaseLog("Audio Emitters: %d\n", Audio_GetEmitterCount());
    ReleaseLog("Particle Systems: %d\n", ParticleSystem_Count());
    ReleaseLog("Particle Types: %d\n", ParticleType_Count());
    ReleaseLog("Particle Emitters: %d\n", ParticleEmitter_Count());
}

// Lets a command be accepted without effect; its row still needs a function, since F_DebugEvent
// calls act without a null test.
void Nothing(ZVObjectBase*) {}
} // namespace

// Rows are tried from the top, so a new prefix must not begin with the prefix of an earlier row,
// or it is never reached. The size must match the number of rows, because the search reads the
// prefix of each.
const DebugEventCommand g_DebugEventCommands[12] = {
    {"DumpMemory", "DumpMe", DumpMemory},
    {"CheckGLError", "CheckGLError", Nothing},
    {"VMTraceOn", "VMTraceOn", [](ZVObjectBase*) { g_VMTraceSwitch = true; }},
    {"VMTraceOff", "VMTraceOff", [](ZVObjectBase*) { g_VMTraceSwitch = false; }},
    {"VMBadRefsIgnore", "VMBadRefsIgnore", [](ZVObjectBase*) { g_VMBadRefsIgnore = true; }},
    {"VMBadRefsCrash", "VMBadRefsCrash", [](ZVObjectBase*) { g_VMBadRefsIgnore = false; }},
    // The collector changes mode at the end of its next marking phase, never in the middle of one.
    {"MultithreadGCOn", "MultithreadGCOn", [](ZVObjectBase*) { g_GCMultithreadedRequested = true; }},
    {"MultithreadGCOff", "MultithreadGCOf", [](ZVObjectBase*) { g_GCMultithreadedRequested = false; }},
    {"OutputDebugOn", "OutputDebugOn", [](ZVObjectBase*) { g_OutputDebugString = true; }},
    {"OutputDebugOff", "OutputDebugOff", [](ZVObjectBase*) { g_OutputDebugString = false; }},
    {"BreakOnError", "BreakOnError", [](ZVObjectBase*) { g_BreakOnError = true; }},
    {"ResourceCounts", "ResourceCounts", ResourceCounts},
};

void F_DebugEvent(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const char* text = argc >= 1 ? ArgToString(args, 0) : nullptr;
    // A missing argument or null string becomes empty text, which matches no row and returns a
    // struct without counters.
    if (text == nullptr) text = "";
    // The text goes through "%s" so that percent signs in it are not read as a format.
    MemoryManager_LogEvent("%s", text);
    // Releases what the result held before its fields are overwritten below.
    FreeValue(&result);
    ZVObjectBase* object = AllocObjectBase(8, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    PlainStructInit(object);
    result.kind = VALUE_OBJECT;
    result.flags = 0;
    result.pObj = object;
    // The match is case-sensitive and ignores whatever follows the prefix, so "ResourceCounts now"
    // still runs ResourceCounts.
    for (const DebugEventCommand& command : g_DebugEventCommands)
        if (strncmp(text, command.prefix, strlen(command.prefix)) == 0)
        {
            command.act(object);
            break;
        }
    // Sent whether or not a command matched, and after the command has run.
    if (g_IsDataVersion2 && g_GameHeader.debugOff == 0) Debug_AddMessage(1, "%s", text);
}

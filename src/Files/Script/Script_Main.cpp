/*
 * Keeps the game's scripts in two parallel arrays, objects and names, and runs them through
 * Code_Execute. Script_Init empties the registry, Script_Load fills it from the chunk, and
 * Script_Prepare then gives each script its code object and runs the global code; until that step
 * Script_Perform finds no code and returns false. Look-ups accept a plain index or an id from
 * 100000 and pass through Script_Data, which does the range check. Script_Free releases both the
 * registry and the global code objects. Argument passing goes through the shared g_CurrentArgCount
 * and g_CurrentArgs, which Script_Perform saves and restores around each execution.
 */
#include "Files/Script/Script_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StandIns.h"
#include "Platform/Thread.h"

CScript** Script_Array = nullptr;
char** Script_Names = nullptr;
int32_t Script_Count = 0;
CCode** Script_GlobalInitCodes = nullptr;
int32_t Script_GlobalInitCount = 0;

namespace
{
constexpr const char* kSourceTag = "Files/Script/Script_Main.cpp";
constexpr const char* kScriptPrefix = "lcx_Script_";
constexpr size_t kScriptPrefixLength = 11;
// The RoomChangeCode value that stops the remaining global entries from running.
constexpr int32_t kRoomChangeEndGame = -100;

// The text of the last failed compilation; this runner compiles nothing, so it stays empty.
const char* s_lastCompileError = "";

char* CopyName(const char* name)
{
    const size_t length = strlen(name);
    char* copy = static_cast<char*>(MemoryManager_Alloc(length + 1, kSourceTag, __LINE__, false));
    memcpy(copy, name, length + 1);
    return copy;
}

// Leaves the global initialisation codes alone; only Script_Free releases those.
void DestroyScripts()
{
    for (int32_t i = 0; i < Script_Count; ++i)
    {
        if (Script_Array != nullptr && Script_Array[i] != nullptr)
        {
            // Free has to come before delete, because the destructor does not release the code
            // object or the text.
            Script_Array[i]->Free();
            delete Script_Array[i];
        }
        if (Script_Names != nullptr && Script_Names[i] != nullptr)
            MemoryManager_Free(Script_Names[i]);
    }
    if (Script_Array != nullptr)
        MemoryManager_Free(Script_Array);
    if (Script_Names != nullptr)
        MemoryManager_Free(Script_Names);
    // Nulled pointers and a zero count make a second call harmless.
    Script_Array = nullptr;
    Script_Names = nullptr;
    Script_Count = 0;
}

// The stored name of a slot: the registry's copy, else the script's own (scripts set up by hand).
const char* StoredName(int32_t index)
{
    // The index is not checked here: callers pass one that is inside the registry.
    const CScript* script = Script_Array[index];
    if (script == nullptr)
        return nullptr;
    return Script_Names != nullptr && Script_Names[index] != nullptr ? Script_Names[index] : script->m_name;
}

int32_t IndexOf(int32_t id)
{
    // 100003 and 3 both give 3. Negative values pass through unchanged and are rejected by
    // Script_Data.
    return id >= FUNCTION_INDEX_SCRIPT ? id - FUNCTION_INDEX_SCRIPT : id;
}

CScript* ScriptOf(int32_t id)
{
    return Script_Data(IndexOf(id));
}

// Runs the GLOB entries in order until one of them asks for the game to end.
void RunGlobalInitialisation()
{
    const uint32_t count = g_GameData.globalInitCount;
    if (count == 0)
        return;
    // The array and its count are published before anything runs, so Script_Free can release the
    // objects made so far even when an entry throws. Slots not reached have to be null for that.
    Script_GlobalInitCodes =
        static_cast<CCode**>(MemoryManager_Alloc(uint64_t(count) * sizeof(CCode*), kSourceTag, __LINE__, true));
    Script_GlobalInitCount = int32_t(count);
    // Global code runs without arguments, so the caller's are put aside for the duration.
    const int32_t savedCount = g_CurrentArgCount;
    RValue* const savedArgs = g_CurrentArgs;
    g_CurrentArgCount = 0;
    g_CurrentArgs = nullptr;
    // The global object serves as both self and other for this code.
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
    // The room-change code is tested before each entry, so an entry that asks for the end still
    // finishes and the next one is not started.
    for (uint32_t i = 0; i < count && RoomChangeCode != kRoomChangeEndGame; ++i)
    {
        const uint8_t* entry = reinterpret_cast<const uint8_t*>(g_GameData.globalInitList) + 4 * uint64_t(i);
        CCode* code = new CCode(int32_t(ReadU32(entry)), 0);
        // Stored before execution, so the object already has an owner if the code throws.
        Script_GlobalInitCodes[i] = code;
        RValue result;
        SetUndefined(&result);
        Code_Execute(global, global, code, &result, 0);
        FreeValue(&result);
    }
    g_CurrentArgCount = savedCount;
    g_CurrentArgs = savedArgs;
}
} // namespace

void Script_Init()
{
    // Nothing to empty, as at the first start, so nothing is logged either.
    if (Script_Array == nullptr && Script_Names == nullptr)
        return;
    ReleaseLog("Script_Init called with Script_Main_number %d\n", Script_Count);
    DestroyScripts();
}

bool Script_Load(const uint8_t* payload, uint32_t length, const uint8_t*)
{
    constexpr uint32_t tag = GameData_Tag("SCPT");
    if (length < 4)
    {
        GameData_ReportDamage(tag, "the chunk is too short (%u bytes) to hold its count", length);
        return false;
    }
    // Held in 64 bits so that the size test cannot wrap: 0x40000000 entries would need 4 bytes in
    // 32-bit arithmetic and pass.
    const uint64_t count = ReadU32(payload);
    if (4 + count * 4 > length)
    {
        GameData_ReportDamage(tag, "its list of %llu scripts runs past the chunk's %u bytes",
                              (unsigned long long)count, length);
        return false;
    }
    // Every record is checked before the registry changes, so a refused file leaves nothing half built.
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + 4 * i);
        // A zero offset is a legal hole, not damage.
        if (offset == 0)
            continue;
        // A record is two 32-bit words: the name's offset, then a code index or a text offset.
        if (!GameData_InImage(offset, 8))
        {
            GameData_ReportDamage(tag, "script %llu at offset %u does not lie inside the file",
                                  (unsigned long long)i, offset);
            return false;
        }
        const uint8_t* record = g_GameData.base + offset;
        if (GameData_String(ReadU32(record)) == nullptr)
        {
            GameData_ReportDamage(tag, "the name of script %llu does not lie inside the file", (unsigned long long)i);
            return false;
        }
        const uint32_t second = ReadU32(record + 4);
        // Bit 31 is a flag and is masked off before the comparison: 0x80000005 names block 5,
        // which needs a codeCount of at least 6.
        if (g_GameData.codePresent && (second & 0x7FFFFFFFu) >= g_GameData.codeCount)
        {
            GameData_ReportDamage(tag, "script %llu names code block %u of %u", (unsigned long long)i,
                                  second & 0x7FFFFFFFu, g_GameData.codeCount);
            return false;
        }
    }

    // From here on nothing is refused, so the old registry can go.
    DestroyScripts();
    Script_Count = int32_t(count);
    if (count != 0)
    {
        Script_Array =
            static_cast<CScript**>(MemoryManager_Alloc(count * sizeof(CScript*), kSourceTag, __LINE__, true));
        Script_Names = static_cast<char**>(MemoryManager_Alloc(count * sizeof(char*), kSourceTag, __LINE__, true));
    }
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + 4 * i);
        // The slot stays empty but keeps its place, so the scripts after it keep their ids. The
        // look-ups recognise a hole by its null pointer.
        if (offset == 0)
            continue;
        const uint8_t* record = g_GameData.base + offset;
        CScript* script = new CScript();
        script->m_name = const_cast<char*>(GameData_String(ReadU32(record)));
        const uint32_t second = ReadU32(record + 4);
        // The word is stored whole, constructor flag included. Without a CODE chunk the same word
        // is a text offset, and one that yields no text leaves m_pText null.
        if (g_GameData.codePresent)
            script->m_codeIndex = int32_t(second);
        else if (const char* text = GameData_String(second))
            script->m_pText = CopyName(text);
        Script_Array[i] = script;
        // The registry keeps its own copy of the name besides m_name, which points into the image.
        Script_Names[i] = CopyName(script->m_name);
    }
    return true;
}

bool Script_Prepare()
{
    // The shared prototype of method values is made by the method built-ins on first use.
    for (int32_t i = 0; i < Script_Count; ++i)
    {
        CScript* script = Script_Array[i];
        // Holes are skipped. Prepare fails only when there is no CODE chunk, so in that case the
        // first filled slot ends the loop.
        if (script == nullptr || script->Prepare())
            continue;
        // Reporting the error can itself throw a script exception, which is caught here so that
        // the function still gets to return false.
        try
        {
            ReportScriptError("COMPILATION ERROR in Script: %s\n%s", Script_Names[i], s_lastCompileError);
        }
        catch (const ZVLCXException& error)
        {
            ReportUncaughtException(&error.m_value);
        }
        return false;
    }

    if (g_WaitForDebugger)
    {
        ReleaseLog("Waiting for debugger to connect...\n");
        // Until the tool has connected and sent its breakpoints; a server that went (the tool quit)
        // ends the wait. A short sleep between polls keeps the wait off the core.
        while ((g_WaitForDebugger || !g_Debugger.breakpointsReceived) && Debug_ServerExists())
        {
            Debug_Update();
            Thread_SleepMs(1);
        }
    }

    // The start-up phases are a native catch site: an exception that no try block of the global
    // code takes ends the program here.
    try
    {
        RunGlobalInitialisation();
    }
    catch (const ZVLCXException& error)
    {
        ReportUncaughtException(&error.m_value);
    }
    return true;
}

void Script_Free()
{
    ReleaseLog("Script_Free called with %d and global %d\n", Script_Count, Script_GlobalInitCount);
    DestroyScripts();
    // Entries that never ran are null, and deleting null does nothing.
    for (int32_t i = 0; i < Script_GlobalInitCount; ++i)
        delete Script_GlobalInitCodes[i];
    if (Script_GlobalInitCodes != nullptr)
        MemoryManager_Free(Script_GlobalInitCodes);
    Script_GlobalInitCodes = nullptr;
    Script_GlobalInitCount = 0;
}

void Script_Shutdown() { Script_Free(); }

bool Script_Perform(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    ScriptArguments* arguments)
{
    CScript* script = ScriptOf(id);
    if (script == nullptr)
        return false;
    CCode* code = script->GetCode();
    // An empty block has nothing to execute, so the call succeeds and result keeps whatever the
    // caller put there.
    if (code != nullptr && code->m_pVM != nullptr && code->m_pVM->m_size == 0)
        return true;
    if (code == nullptr)
        return false;

    // Without a values pointer argc is forced to 0, so neither the script nor the clean-up below
    // reads through null.
    RValue* values = arguments != nullptr ? arguments->values : nullptr;
    if (values == nullptr)
        argc = 0;
    const int32_t savedCount = g_CurrentArgCount;
    RValue* const savedArgs = g_CurrentArgs;
    g_CurrentArgCount = argc;
    g_CurrentArgs = values;
    // Shared by the normal and the throwing path. Each value is set to undefined after its
    // release, so a later release by the caller does not free the same contents twice. Restoring
    // the globals lets a script that called this one go on reading its own arguments.
    auto consume = [&]() {
        for (int32_t i = 0; i < argc; ++i)
        {
            FreeValue(&values[i]);
            SetUndefined(&values[i]);
        }
        g_CurrentArgCount = savedCount;
        g_CurrentArgs = savedArgs;
    };
    try
    {
        Code_Execute(self, other, code, result, 0);
    }
    catch (...)
    {
        // An exception passes on to the caller, but only after the arguments are released and the
        // caller's are back in place.
        consume();
        throw;
    }
    consume();
    return true;
}

CScript* Script_Data(int32_t index)
{
    return Script_Array != nullptr && index >= 0 && index < Script_Count ? Script_Array[index] : nullptr;
}

bool Script_Exists(int32_t id) { return ScriptOf(id) != nullptr; }

const char* Script_GetName(int32_t id)
{
    const int32_t index = IndexOf(id);
    // The range check comes first because StoredName does none.
    const char* name = Script_Data(index) != nullptr ? StoredName(index) : nullptr;
    if (name == nullptr)
        return "<undefined>";
    // "lcx_Script_move" gives "move". The result points into the stored name, so it is valid only
    // as long as the registry entry.
    return strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0 ? name + kScriptPrefixLength : name;
}

int32_t Script_FindIndex(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = Script_Count - 1; i >= 0; --i)
    {
        const char* stored = StoredName(i);
        // The prefix counts here: "move" does not find a script stored as "lcx_Script_move".
        if (stored != nullptr && strcmp(stored, name) == 0)
            return i;
    }
    return -1;
}

int32_t Script_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    char prefixed[1024];
    snprintf(prefixed, sizeof prefixed, "%s%s", kScriptPrefix, name);
    for (int32_t i = Script_Count - 1; i >= 0; --i)
    {
        const char* stored = StoredName(i);
        // Both spellings are tried on each slot, so the highest slot matching either one wins. A
        // match in slot 3 returns 100003.
        if (stored != nullptr && (strcmp(stored, prefixed) == 0 || strcmp(stored, name) == 0))
            return i + FUNCTION_INDEX_SCRIPT;
    }
    return -1;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex)
{
    for (int32_t i = 0; i < Script_Count; ++i)
    {
        CScript* script = Script_Array[i];
        // Scripts have no code object before Script_Prepare, so nothing is found until then.
        if (script != nullptr && script->GetCode() != nullptr && script->GetCode()->m_index == codeIndex)
            return script;
    }
    return nullptr;
}

CScript* Script_FindByFunction(NativeFunctionFn function)
{
    for (int32_t i = 0; i < Script_Count; ++i)
    {
        CScript* script = Script_Array[i];
        // The null test keeps a null argument from matching the first script without a native
        // function.
        if (script != nullptr && script->m_pFunction != nullptr && script->m_pFunction == function)
            return script;
    }
    return nullptr;
}

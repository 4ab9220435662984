// The script built-ins of the resource group (existence, names, calls by id) and the look-up of
// any asset by name.
#include "Files/Function/Function_ResourceBuiltins.h"

#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"

// ---- Assets by name ----

int32_t Asset_FindByName(const char* name, AssetType* type)
{
    // Without a name the search ends before the finders are called, and the caller's type is left
    // as it was.
    if (name == nullptr)
        return -1;
    // Both data versions search the same background table; the version decides which type is
    // reported for a match there.
    const AssetType background = g_IsDataVersion2 ? ASSET_TILESET : ASSET_BACKGROUND;
    // The order settles a name shared between kinds: if an object and a sprite have the same name,
    // the object's index and type are returned. Moving a row can therefore change what existing
    // scripts get. The table is built on each call because one of its types depends on the data
    // version.
    const struct
    {
        int32_t (*find)(const char*);
        AssetType type;
    } order[] = {
        {Object_FindByName, ASSET_OBJECT},     {Sprite_Find, ASSET_SPRITE},       {Audio_FindSound, ASSET_SOUND},
        {Background_Find, background},         {Path_FindByName, ASSET_PATH},     {Font_FindByName, ASSET_FONT},
        {TimeLine_FindByName, ASSET_TIMELINE}, {Script_FindByName, ASSET_SCRIPT}, {Room_FindByName, ASSET_ROOM},
        {Shaders_FindByName, ASSET_SHADER},    {Sequence_FindIndex, ASSET_SEQUENCE},
        {AnimCurve_FindIndex, ASSET_ANIMCURVE},
    };
    for (const auto& kind : order)
    {
        const int32_t index = kind.find(name);
        // Index 0 is a valid asset, so the test is for 0 and above. The type is written on a match
        // alone, and callers that do not need it pass null.
        if (index >= 0)
        {
            if (type != nullptr)
                *type = kind.type;
            return index;
        }
    }
    return -1;
}

// Each kind is tested for existence before its name is asked for, so an index out of use gives
// null and not some placeholder text. A type without a case, such as ASSET_NONE, gives null as
// well.
const char* Asset_GetName(int32_t index, AssetType type)
{
    switch (type)
    {
    case ASSET_OBJECT:
        return Object_Exists(index) ? Object_NameOf(index) : nullptr;
    case ASSET_SPRITE:
        return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case ASSET_SOUND:
        return Audio_Exists(index) ? Audio_GetSoundName(index) : nullptr;
    case ASSET_ROOM:
        return Room_Exists(index) ? Room_NameOf(index) : nullptr;
    // Both types lead to the one background table whatever the data version, so a caller need not
    // know which of the two is current.
    case ASSET_BACKGROUND:
    case ASSET_TILESET:
        return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case ASSET_PATH:
        return Path_Exists(index) ? Path_NameOf(index) : nullptr;
    case ASSET_SCRIPT:
        return Script_Exists(index) ? Script_GetName(index) : nullptr;
    case ASSET_FONT:
        return Font_Exists(index) ? Font_NameOf(index) : nullptr;
    case ASSET_TIMELINE:
        return TimeLine_Exists(index) ? TimeLine_NameOf(index) : nullptr;
    case ASSET_SHADER:
        return Shaders_IsValid(index) ? Shaders_GetName(index) : nullptr;
    case ASSET_SEQUENCE:
        return Sequence_Exists(index) ? Sequence_GetName(index) : nullptr;
    case ASSET_ANIMCURVE:
        return AnimCurve_Exists(index) ? AnimCurve_GetName(index) : nullptr;
    default:
        return nullptr;
    }
}

void AssetIndexByName(const char* name, RValue* result)
{
    SetRealValue(result, double(Asset_FindByName(name, nullptr)));
}

namespace
{
void SetReal(RValue& result, double d) { SetRealValue(&result, d); }

void SetText(RValue& result, const char* text)
{
    FreeValue(&result);
    SetUndefined(&result);
    SetStringValue(&result, text);
}

// The arguments of one call by id, owned here: each holds its own reference (a script consumes
// what it is given) and objects stay rooted while the call runs. A built-in that reads past its
// count up to its registered count reads undefined there.
class CallArguments
{
  public:
    // With 2 arguments given and a registered count of 4, five slots are made: two hold copies,
    // the other three stay undefined, and Count() still answers 2.
    CallArguments(const RValue* given, int32_t count, int32_t padTo)
    {
        const int32_t n = count > padTo ? count : padTo;
        m_values.resize(size_t(n > 0 ? n : 0) + 1); // one spare: a pointer that is never past the end
        // Each slot gets a valid value before AssignValue writes to it, and the padding can later
        // be freed like the rest.
        for (RValue& v : m_values)
            SetUndefined(&v);
        for (int32_t i = 0; i < count; ++i)
        {
            AssignValue(&m_values[size_t(i)], &given[i]);
            // The kind field can carry further bits, so it is masked before it is compared.
            const uint32_t kind = given[i].kind & KIND_MASK;
            // Pushes and pops must pair: with object collection off a push does nothing.
            if ((kind == VALUE_OBJECT || kind == VALUE_ARRAY) && given[i].pObj != nullptr && g_GCObjectCollection)
            {
                GC_PushHolder(given[i].pObj);
                // The pushes are counted here, so the destructor pops that same number even if the
                // collection switch changes while the callee runs.
                ++m_holders;
            }
        }
        m_count = count > 0 ? count : 0; // the callee is told the given count; the padding is only memory
    }
    // This also runs when the callee throws, so the references and the roots are given back on
    // that path too. The values are freed first, while their objects are still rooted.
    ~CallArguments()
    {
        for (RValue& v : m_values)
            FreeValue(&v);
        if (m_holders > 0)
            GC_PopHolders(m_holders);
    }
    // A copy would free the same references and pop the same holders a second time, so copying is
    // ruled out.
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;
    RValue* Values() { return m_values.data(); }
    int32_t Count() const { return m_count; }

  private:
    std::vector<RValue> m_values;
    int32_t m_count = 0;
    int32_t m_holders = 0;
};

// Both upper limits must hold. With 2000 registered functions, id 1999 passes and 2000 does not,
// though it is far below 99999. The table may be indexed with an id that has passed this test.
bool IsBuiltinId(int32_t id) { return id >= 0 && id <= 99999 && id < g_BuiltinFunctionCount; }

// The registered built-in, told count arguments (undefined in memory up to its registered count), under
// its own name, so that its argument errors name it.
void CallBuiltinById(int32_t id, RValue& result, CInstance* self, CInstance* other, const RValue* given,
                     int32_t count)
{
    const BuiltinFunction& builtin = g_BuiltinFunctions[id];
    // A table entry can lack a function; it is then reported in the same words as an unknown
    // script id.
    if (builtin.function == nullptr)
    {
        ReportScriptError("Trying to execute non-existing script.");
        return;
    }
    CallArguments arguments(given, count, builtin.argCount);
    // The name in force is saved when scope is created, so scope must be declared before the new
    // name is set. Its destructor restores the old name on return and on a throw, which keeps
    // nested calls right: each puts back its caller's name.
    struct NameScope
    {
        const char* saved = g_CurrentBuiltinName;
        ~NameScope() { g_CurrentBuiltinName = saved; }
    } scope;
    g_CurrentBuiltinName = builtin.name;
    builtin.function(result, self, other, arguments.Count(), arguments.Values());
}

void CallScriptById(int32_t id, RValue& result, CInstance* self, CInstance* other, const RValue* given, int32_t count)
{
    // Padding is 0 because no registered count is used for scripts. The list below points into
    // this object, which must therefore live until the call is over.
    CallArguments arguments(given, count, 0);
    ScriptArguments list{count, arguments.Values()};
    // The script writes to a local value, so if it throws, result still holds what it held before
    // the call.
    RValue called;
    SetUndefined(&called);
    try
    {
        // Ids of scripts start at FUNCTION_INDEX_SCRIPT, while Script_Perform counts from 0: the
        // base plus 12 runs script 12.
        Script_Perform(id - FUNCTION_INDEX_SCRIPT, self, other, count, &called, &list);
    }
    catch (...)
    {
        FreeValue(&called);
        throw;
    }
    // The old value is released once the script has finished. The plain copy then passes the
    // reference on, so called must not be freed afterwards.
    FreeValue(&result);
    result = called;
}
} // namespace

RESOURCE_BUILTIN(F_ScriptExists) { SetReal(result, Script_Exists(ArgToInt32(args, 0)) ? 1.0 : 0.0); }

RESOURCE_BUILTIN(F_ScriptGetName)
{
    if (JS_IsCallable(&args[0]))
    {
        const CScriptRef* method = static_cast<const CScriptRef*>(args[0].pObj);
        const int32_t index = ScriptRef_GetFunctionIndex(method);
        if (index >= FUNCTION_INDEX_SCRIPT)
        {
            SetText(result, Script_GetName(index));
            return;
        }
        if (method->m_nativeFunction != nullptr)
        {
            // The search gives a pointer, but a name is looked up by index, so the script array is
            // walked to find its position. With a null pointer the loop does not start.
            const CScript* script = Script_FindByFunction(method->m_nativeFunction);
            for (int32_t i = 0; script != nullptr && i < Script_Count; ++i)
                if (Script_Array[i] == script)
                {
                    SetText(result, Script_GetName(i));
                    return;
                }
        }
        return;
    }
    // The tests split the numbers into ranges, and their order matters: script ids are taken out
    // before the comparison with the built-in count. With 2000 built-ins, 1999 gives a function's
    // name, while 2000 falls in the gap below the script ids and gives "<unknown>".
    const int32_t id = ArgToInt32(args, 0);
    if (id < 0)
        SetText(result, "<undefined>");
    else if (id >= FUNCTION_INDEX_SCRIPT)
        SetText(result, Script_GetName(id));
    else if (id < g_BuiltinFunctionCount)
        SetText(result, g_BuiltinFunctions[id].name);
    else
        SetText(result, "<unknown>");
}

RESOURCE_BUILTIN(F_ScriptExecute)
{
    if (argc < 1)
    {
        ReportScriptError("Trying to execute non-existing script.");
        return;
    }
    const int32_t id = ArgToInt32(args, 0);
    // The id takes the first place, so three arguments in the call mean two for the callee,
    // starting at args + 1.
    const int32_t count = argc - 1;
    if (IsBuiltinId(id))
    {
        CallBuiltinById(id, result, self, other, args + 1, count);
        return;
    }
    // The first half of the test keeps the subtraction from giving a negative script index.
    if (id < FUNCTION_INDEX_SCRIPT || !Script_Exists(id - FUNCTION_INDEX_SCRIPT))
    {
        ReportScriptError("Trying to execute non-existing script.");
        return;
    }
    CallScriptById(id, result, self, other, args + 1, count);
}

RESOURCE_BUILTIN(F_ScriptExecuteExt)
{
    // The tests go from outside in: the argument must be present before its kind is read, and be
    // an array before its array pointer is read. The message counts arguments from 1, so its
    // argument 2 is args[1].
    if (argc < 2 || (args[1].kind & KIND_MASK) != VALUE_ARRAY || args[1].pArray == nullptr)
    {
        ReportScriptError("script_execute_ext : argument 2 is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* array = args[1].pArray;
    int32_t count = array->m_length;
    int32_t offset = 0;
    if (argc >= 3)
    {
        offset = ArgToInt32(args, 2);
        // An offset equal to the length is allowed and passes no elements. With 5 elements, offset
        // 2 leaves 3, and a requested count of 2 then passes elements 2 and 3; a request for 10 is
        // cut to 3.
        if (offset < 0 || offset > count)
        {
            ReportScriptError("array base offset %d is out of range 0..%d", offset, count);
            return;
        }
        count -= offset;
    }
    if (argc >= 4)
    {
        const int32_t wanted = ArgToInt32(args, 3);
        if (wanted < count)
            count = wanted;
    }
    // A negative count passes nothing rather than a negative argument count.
    if (count < 0)
        count = 0;
    // The elements are read once, into owned copies, before anything runs.
    CallArguments copies(array->m_pArray + offset, count, 0);
    const int32_t id = ArgToInt32(args, 0);
    if (IsBuiltinId(id))
    {
        // CallBuiltinById copies the values once more, which adds the padding up to the registered
        // count that these copies lack.
        CallBuiltinById(id, result, self, other, copies.Values(), count);
        return;
    }
    if (id < FUNCTION_INDEX_SCRIPT || !Script_Exists(id - FUNCTION_INDEX_SCRIPT))
    {
        ReportScriptError("Trying to execute non-existing script.");
        return;
    }
    CallScriptById(id, result, self, other, copies.Values(), count);
}

RESOURCE_BUILTIN(F_AssetGetIndex) { AssetIndexByName(ArgToString(args, 0), &result); }

RESOURCE_BUILTIN(F_AssetGetType)
{
    // The start value matters little to the script: a failed search leaves it unchanged, and the
    // index then decides that the answer is -1.
    AssetType type = ASSET_NONE;
    const int32_t index = Asset_FindByName(ArgToString(args, 0), &type);
    SetReal(result, index >= 0 ? double(type) : -1.0);
}

// This and the next two answer 0 without reading their arguments, so a script that uses the result
// still gets a number.
RESOURCE_BUILTIN(F_SpriteSetCacheSize) { SetReal(result, 0.0); }
RESOURCE_BUILTIN(F_SpriteSetCacheSizeExt) { SetReal(result, 0.0); }
RESOURCE_BUILTIN(F_SpriteGetTpe) { SetReal(result, 0.0); }

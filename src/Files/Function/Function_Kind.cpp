/*
 * Answers script questions about the kind of a value, and builds and takes apart method values,
 * the callable objects that pair a function with a bound self. The tests reduce their answer to a
 * real number in the result slot, so scripts see 1.0 or 0.0 and not a boolean value. Making a
 * method goes in two steps, first finding the self and the function, then filling a new object
 * while it is held against garbage collection. The readers work on the fields that this step
 * filled in. Scripts reach the functions through the table registered at the end.
 */
#include "Files/Function/Function_Kind.h"

#include <cmath>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/VM_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"

namespace
{
// Drops the bits outside KIND_MASK, so a value that carries extra bits still compares equal to its
// plain kind. The single-kind tests further down compare the raw field instead.
uint32_t Kind(const RValue* v) { return v->kind & KIND_MASK; }

// The answer has kind VALUE_REAL, so asking is_bool about the answer of another test gives 0.
void SetTruth(RValue& result, bool truth)
{
    // A reference left in the slot is released before it is overwritten, or its count would never
    // drop. Plain numbers hold none and skip the call.
    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    result.val = truth ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void SetReal(RValue& result, double d)
{
    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    result.val = d;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// Booleans are left out on purpose of the shared test: F_IsNumeric adds them itself, while
// F_IsMatrix does not, so a boolean among sixteen elements makes the array no matrix.
bool IsNumberKind(uint32_t kind) { return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64; }

// ArgToReal with errors suppressed: a refused argument reads as 0.0 and raises nothing.
double QuietReal(RValue* args)
{
    // Both flags are saved, so an error raised earlier stays raised and one raised by this
    // conversion is forgotten.
    const bool suppressed = g_SuppressErrors;
    const bool raised = g_ErrorRaised;
    g_SuppressErrors = true;
    double d = 0.0;
    // The flags must go back on the throwing path too, otherwise error reports would stay
    // suppressed after the exception leaves.
    try
    {
        d = ArgToReal(args, 0);
    }
    catch (...)
    {
        g_SuppressErrors = suppressed;
        g_ErrorRaised = raised;
        throw;
    }
    g_SuppressErrors = suppressed;
    g_ErrorRaised = raised;
    return d;
}

// The first script whose code object has the code index.
CScript* FindScriptByCodeIndex(int32_t codeIndex)
{
    // Empty slots and scripts without code are skipped. When several scripts share a code index,
    // the lowest slot wins.
    for (int32_t i = 0; i < Script_Count; ++i)
    {
        CScript* script = Script_Array[i];
        if (script != nullptr && script->GetCode() != nullptr && script->GetCode()->m_index == codeIndex)
            return script;
    }
    return nullptr;
}

// The method-value prototype: one per run of the game, kept by the root container. A new root
// container means a new run.
ZVObjectBase* MethodValuePrototype()
{
    static ZVObjectBase* s_prototype = nullptr;
    static GCObjectContainer* s_container = nullptr;
    static uint32_t s_containerStamp = 0;
    // The stamp catches a new container that was allocated at the address of the old one, where
    // comparing pointers alone would keep a prototype of the previous run.
    if (s_prototype == nullptr || s_container != g_pRootContainer ||
        (g_pRootContainer != nullptr && g_pRootContainer->m_creationStamp != s_containerStamp))
    {
        s_prototype = Method_GetPrototype();
        s_container = g_pRootContainer;
        s_containerStamp = g_pRootContainer != nullptr ? g_pRootContainer->m_creationStamp : 0;
    }
    return s_prototype;
}

// The prototype of the script's method values, made on first use and named after the script.
ZVObjectBase* ScriptPrototype(CScript* script)
{
    CCode* code = script->GetCode();
    if (code == nullptr)
        return nullptr;
    // Later calls end here, so the class name is set only when the prototype is first made.
    if (code->m_pPrototype != nullptr)
        return code->m_pPrototype;
    ZVObjectBase* prototype = code->GetMethodPrototype();
    if (prototype != nullptr)
        prototype->m_className = script->m_name;
    return prototype;
}
} // namespace

// This test and the nine after it each accept exactly one kind: an int32 holding 5 gives 0 for
// is_real and 1 for is_int32.
void F_IsReal(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_REAL); }
void F_IsBool(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_BOOL); }
void F_IsString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_STRING); }
void F_IsArray(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_ARRAY); }
void F_IsUndefined(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_UNDEFINED); }
void F_IsInt32(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_INT32); }
void F_IsInt64(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_INT64); }
void F_IsPtr(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_PTR); }
void F_IsVec3(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_VEC3); }
void F_IsVec4(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetTruth(result, args[0].kind == VALUE_VEC4); }

// True for reals, both integer kinds and booleans. A string such as "5" gives 0, because only the
// kind is looked at and nothing is converted.
void F_IsNumeric(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const uint32_t kind = Kind(&args[0]);
    SetTruth(result, IsNumberKind(kind) || kind == VALUE_BOOL);
}

void F_IsMatrix(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const uint32_t kind = Kind(&args[0]);
    bool matrix = kind == VALUE_VEC44;
    // A script array counts as a matrix only with exactly 16 elements, all of a number kind; 15 or
    // 17 elements fail, and the loop stops at the first element that is no number.
    if (kind == VALUE_ARRAY && args[0].pArray != nullptr && args[0].pArray->m_length == 16 &&
        args[0].pArray->m_pArray != nullptr)
    {
        matrix = true;
        for (int32_t i = 0; i < 16 && matrix; ++i)
            matrix = IsNumberKind(Kind(&args[0].pArray->m_pArray[i]));
    }
    SetTruth(result, matrix);
}

void F_IsStruct(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Instances are objects by kind too, so the object's own kind tells them apart. Method objects
    // pass, since only instances are excluded.
    SetTruth(result, args[0].kind == VALUE_OBJECT && args[0].pObj != nullptr &&
                         args[0].pObj->m_kind != OBJECT_KIND_INSTANCE);
}

void F_IsMethod(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetTruth(result, args[0].kind == VALUE_OBJECT && JS_IsCallable(&args[0]));
}

// An argument that can't be read as a number becomes 0.0 in QuietReal, so the answer is 0 and not
// a script error.
void F_IsNaN(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetTruth(result, std::isnan(QuietReal(args)));
}

void F_IsInfinity(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double d = QuietReal(args);
    // The sign is kept: positive infinity gives 1, negative infinity -1, and finite numbers and
    // NaN give 0.
    SetReal(result, std::isinf(d) ? (d > 0 ? 1.0 : -1.0) : 0.0);
}

void F_Method(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args)
{
    // The bound self.
    ZVObjectBase* bound = nullptr;
    const uint32_t selfKind = Kind(&args[0]);
    // An object is bound as it is. An undefined self skips both branches and leaves the method
    // unbound.
    if (selfKind == VALUE_OBJECT)
        bound = args[0].pObj;
    else if (selfKind != VALUE_UNDEFINED)
    {
        const int32_t id = ArgToInt32(args, 0);
        InstanceIterator it;
        InstanceIterator_Begin(&it, id, self, other, 0);
        // A number binds the first instance the iterator yields. Only -16 may yield none and go on
        // unbound; for other numbers that is an error.
        bound = InstanceIterator_Next(&it);
        if (bound == nullptr && id != -16)
        {
            ReportScriptError("Unable to find instance for id %d", id);
            return;
        }
    }

    // The function.
    CScript* script = nullptr;
    if (Kind(&args[1]) == VALUE_OBJECT)
    {
        ZVObjectBase* function = args[1].pObj;
        if (function == nullptr || function->m_kind != OBJECT_KIND_METHOD)
            return;
        // stand-in: scripts of the game data carry no native function record, so a method
        // object without a script names none.
        script = static_cast<CScript*>(static_cast<CScriptRef*>(function)->m_code);
    }
    else
    {
        const int32_t index = ArgToInt32(args, 1);
        // The low 24 bits hold the index, so 0x1000005 gives 5. Built-ins are tried first, which
        // means that a low part under the built-in count never reaches the script lookup.
        const int32_t low = index & 0xFFFFFF;
        if (index != -1 && low < g_BuiltinFunctionCount)
        {
            const BuiltinFunction& builtin = g_BuiltinFunctions[low];
            RValue function;
            SetUndefined(&function);
            JS_MakeNativeFunction(&function, builtin.function, builtin.argCount, false);
            function.flags = 1;
            if (KindHoldsReference(result.kind))
                FreeValue(&result);
            result = function;
            return;
        }
        // With this bit set and no built-in found, the result stays as it came in. The number -1
        // has all bits set and leaves here too.
        if ((index & 0x1000000) != 0)
            return;
        // Below the script base the number is a code index and needs a search; from the base up it
        // is a script slot, so 100003 means slot 3.
        script = low < FUNCTION_INDEX_SCRIPT ? FindScriptByCodeIndex(low) : Script_Data(low - FUNCTION_INDEX_SCRIPT);
    }
    if (script == nullptr)
        return;

    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    SetUndefined(&result);
    SetMethodValue(&result);
    CScriptRef* method = static_cast<CScriptRef*>(result.pObj);
    // The new method is held while the prototypes are fetched, since making them can allocate and
    // start a collection. The matching pop is at the end, so no return may be added in between.
    GC_PushHolder(method);
    method->m_className = "method";
    ZVObjectBase* scriptPrototype = ScriptPrototype(script);
    method->m_prototype = MethodValuePrototype();
    // Each object stored into the method is followed by a write barrier, which tells the collector
    // about the new reference.
    ObjectWriteBarrier(method, method->m_prototype);
    method->m_functionPrototype = scriptPrototype;
    if (scriptPrototype != nullptr)
        ObjectWriteBarrier(method, scriptPrototype);
    if (script->GetCode() != nullptr && (script->GetCode()->m_flags & 0x80000000u) != 0)
        method->m_flags |= OBJECT_FLAG_METHOD;
    if (bound != nullptr)
    {
        method->m_boundSelf.pObj = bound;
        method->m_boundSelf.flags = 0;
        method->m_boundSelf.kind = VALUE_OBJECT;
        ObjectWriteBarrier(method, bound);
    }
    // This pointer is what ScriptRef_GetFunctionIndex later searches the script array for.
    method->m_code = script;
    GC_PopHolders(1);
}

int32_t ScriptRef_GetFunctionIndex(const CScriptRef* method)
{
    if (method == nullptr)
        return -1;
    if (method->m_code != nullptr)
    {
        // Both searches run from the end, so the highest index wins among duplicates. A match in
        // script slot 3 gives the script base plus 3, and the script is tried before the native
        // function.
        for (int32_t i = Script_Count - 1; i >= 0; --i)
            if (Script_Array[i] != nullptr && Script_Array[i] == method->m_code && Script_Array[i]->GetCode() != nullptr)
                return FUNCTION_INDEX_SCRIPT + i;
    }
    if (method->m_nativeFunction != nullptr)
        for (int32_t i = g_BuiltinFunctionCount - 1; i >= 0; --i)
            if (g_BuiltinFunctions[i].function == method->m_nativeFunction)
                return i;
    return -1;
}

void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // A value that can't be called leaves the result slot untouched, whereas a callable one
    // without a known function gives -1.
    if (!JS_IsCallable(&args[0]))
        return;
    SetReal(result, double(ScriptRef_GetFunctionIndex(static_cast<const CScriptRef*>(args[0].pObj))));
}

void F_MethodGetSelf(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (!JS_IsCallable(&args[0]))
        return;
    const CScriptRef* method = static_cast<const CScriptRef*>(args[0].pObj);
    if (Kind(&method->m_boundSelf) != VALUE_OBJECT || method->m_boundSelf.pObj == nullptr)
        return;
    ZVObjectBase* bound = method->m_boundSelf.pObj;
    // A bound instance is handed out as its id, a real number, while other objects are returned by
    // reference. An unbound method leaves the result as it was.
    if (bound->m_kind == OBJECT_KIND_INSTANCE)
    {
        SetReal(result, double(static_cast<CInstance*>(bound)->m_id));
        return;
    }
    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    result.pObj = bound;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The text is converted and dropped, and the result slot isn't written.
void F_ZvAsm(RValue&, CInstance*, CInstance*, int32_t, RValue* args) { (void)ArgToString(args, 0); }

void Kind_RegisterBuiltins()
{
    // The rows are static, so pointers to them stay valid after the call returns.
    static const BuiltinTableRow rows[] = {
        {"is_bool", F_IsBool, 1},
        {"is_real", F_IsReal, 1},
        {"is_numeric", F_IsNumeric, 1},
        {"is_string", F_IsString, 1},
        {"is_array", F_IsArray, 1},
        {"is_undefined", F_IsUndefined, 1},
        {"is_int32", F_IsInt32, 1},
        {"is_int64", F_IsInt64, 1},
        {"is_ptr", F_IsPtr, 1},
        {"is_vec3", F_IsVec3, 1},
        {"is_vec4", F_IsVec4, 1},
        {"is_matrix", F_IsMatrix, 1},
        {"is_struct", F_IsStruct, 1},
        {"zvAsm", F_ZvAsm, 1},
        {"method", F_Method, 2},
        {"method_get_index", F_MethodGetIndex, 1},
        {"method_get_self", F_MethodGetSelf, 1},
        {"is_method", F_IsMethod, 1},
        {"is_nan", F_IsNaN, 1},
        {"is_infinity", F_IsInfinity, 1},
    };
    BuiltinRegistry_AddTable(rows);
}

/*
 * Implements the operations that script code reaches by special names: creating objects, arrays,
 * accessors and constructed instances, typeof, instanceof, self and global lookups, error reports
 * and copying of statics. The set-up helpers give an object its prototype, class name and property
 * callbacks; the functions behind the names build on them and are put in the registry by
 * VM_RegisterSpecials. Construction has two routes: F_New goes through a method's m_construct
 * hook, F_NewLCXObject runs the method on an object it has already made. Objects under
 * construction are pushed as GC holders, and each push needs its pop on the throwing path as well.
 */
#include "Files/Code/Code_Specials.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

ZVObjectBase* ObjectPrototype = nullptr;
// stand-in: the script set-up fills the function prototype; until it exists functions have none.
__attribute__((weak)) ZVObjectBase* FunctionPrototype = nullptr;
// Handed out by F_GlobalScope; while it is null, scripts get an object value with a null pointer.
ZVObjectBase* g_GlobalScopeObject = nullptr;

namespace
{
// These bits belong in a property cell's flags word. A cell with flags 0 is hidden from
// enumeration, fixed and read-only, as "length" is on native functions.
constexpr uint32_t kAllAttributes = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// The kind word can carry bits outside KIND_MASK, so comparisons with a VALUE_ constant go through
// this.
uint32_t Kind(const RValue* v) { return v->kind & KIND_MASK; }

// Reads the old kind to decide whether to free, so v must be initialised first. It ends undefined,
// which makes a second call harmless.
void Release(RValue* v)
{
    if (KindHoldsReference(v->kind))
        FreeValue(v);
    SetUndefined(v);
}

// Stores the bare pointer and adds no reference. A null object is allowed and gives a value of
// object kind with a null pointer, which is how F_NullObject works; readers must therefore test
// pObj as well as the kind.
void SetObject(RValue& result, ZVObjectBase* object)
{
    Release(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The null test comes before m_kind is read because object values may carry a null pointer.
bool IsMethodObject(const RValue* v)
{
    return Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_METHOD;
}

// Appends text to a growing block from the memory manager.
struct Text
{
    // Start of the block, owned by this struct. It is the address to free, while position moves on
    // with each append.
    char* block = nullptr;
    // Points at the terminating zero of the text so far, where the next append begins.
    char* position = nullptr;
    int32_t capacity = 0;

    Text()
    {
        capacity = 64;
        block = static_cast<char*>(MEM_ALLOC(uint64_t(capacity)));
        position = block;
    }
    ~Text() { MEM_FREE(block); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    // Keeps room for the terminating zero. With 60 bytes used of 64, adding 10 needs 71, so the
    // block doubles to 128; adding 100 needs 161, more than double, so it grows to exactly 161.
    void Append(const char* text)
    {
        const size_t n = strlen(text);
        const int64_t used = position - block;
        if (int64_t(capacity) < used + int64_t(n) + 1)
        {
            int64_t wanted = int64_t(capacity) * 2;
            if (wanted < used + int64_t(n) + 1)
                wanted = used + int64_t(n) + 1;
            char* grown = static_cast<char*>(MEM_REALLOC(block, uint64_t(wanted)));
            // A failed growth drops this piece of text; block, capacity and position still
            // describe the old block, which realloc leaves intact.
            if (grown == nullptr)
                return;
            block = grown;
            capacity = int32_t(wanted);
            // Growing may move the block, so position is rebuilt from the offset saved before the
            // call.
            position = block + used;
        }
        // Copies the zero too, so block is a complete string after every append.
        memcpy(position, text, n + 1);
        position += n;
    }
};
} // namespace

// ---- Object set-ups ----

void JS_PlainObjectSetup(ZVObjectBase* object)
{
    // ObjectPrototype is null until set-up fills it. Objects made before then get no prototype,
    // and the barrier is skipped because there is nothing to record.
    object->m_prototype = ObjectPrototype;
    if (ObjectPrototype != nullptr)
        ObjectWriteBarrier(object, ObjectPrototype);
    object->m_className = "Object";
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    // JS_PeekByKey compares this callback with JS_GetOwnProperty to decide whether it may read the
    // map directly. Another callback here sends such reads down the slower JS_GetByKey path.
    object->m_getOwnProperty = JS_GetOwnProperty;
    object->m_deleteProperty = JS_DeleteOwnProperty;
    object->m_defineOwnProperty = JS_DefineOwnProperty;
}

// out is released first, so it must hold an initialised value on entry.
void JS_InitObject(RValue* out)
{
    Release(out);
    SetNewObjectValue(out);
    JS_PlainObjectSetup(out->pObj);
}

// Ignores the constructor and its arguments. It is stored as an untyped m_construct pointer and
// cast back to ConstructFn in F_New, so its signature must match that type.
void JS_ConstructPlainObject(RValue* result, ZVObjectBase*, CInstance*, int32_t, RValue*) { JS_InitObject(result); }

static void FunctionObjectSetup(CScriptRef* method)
{
    method->m_prototype = FunctionPrototype;
    if (FunctionPrototype != nullptr)
        ObjectWriteBarrier(method, FunctionPrototype);
    method->m_className = "Function";
    method->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    method->m_getOwnProperty = JS_GetOwnProperty;
    method->m_deleteProperty = JS_DeleteOwnProperty;
    method->m_defineOwnProperty = JS_DefineOwnProperty;
}

// Does not call Release on out, unlike JS_InitFunctionObject; pass a value that holds no
// reference, as JS_MakeAccessorPair does with its undefined cells.
void JS_MakeNativeFunction(RValue* out, TRoutine function, int32_t length, bool constructor)
{
    SetMethodValue(out);
    CScriptRef* method = static_cast<CScriptRef*>(out->pObj);
    FunctionObjectSetup(method);
    method->m_nativeFunction = function;
    // Kept as an untyped pointer and cast back to HasInstanceFn by F_InstanceOf, so the signatures
    // have to stay the same.
    method->m_hasInstance = reinterpret_cast<void*>(&JS_OrdinaryHasInstance);
    // F_New accepts only methods with this hook set and reports an error for the others.
    if (constructor)
        method->m_construct = reinterpret_cast<void*>(&JS_ConstructPlainObject);
    // Attribute bits 0 make "length" non-writable, non-enumerable and non-configurable.
    method->AddRealProperty("length", double(length), 0);
}

void JS_InitFunctionObject(RValue* out)
{
    Release(out);
    SetMethodValue(out);
    FunctionObjectSetup(static_cast<CScriptRef*>(out->pObj));
}

// The getter becomes slot 0 and the setter slot 1 of the accessor, with "length" 0 and 1 to match
// the arguments each takes.
ZVObjectBase* JS_MakeAccessorPair(TRoutine getter, TRoutine setter)
{
    RValue parts[2];
    SetUndefined(&parts[0]);
    SetUndefined(&parts[1]);
    JS_MakeNativeFunction(&parts[0], getter, 0, false);
    // Until the accessor refers to it, the getter is known only to this local array, so it is held
    // before the next allocation. Both holders go once the accessor exists.
    GC_PushHolder(parts[0].pObj);
    JS_MakeNativeFunction(&parts[1], setter, 1, false);
    GC_PushHolder(parts[1].pObj);
    ZVObjectBase* accessor = JS_NewAccessorObject(&parts[0], &parts[1]);
    GC_PopHolders(2);
    return accessor;
}

// Answers 1 for an instance, 0 for none and 2 when the constructor has no prototype object to look
// for. F_InstanceOf turns 2 into a script error.
int32_t JS_OrdinaryHasInstance(ZVObjectBase* constructor, const RValue* value)
{
    if (Kind(value) != VALUE_OBJECT || value->pObj == nullptr)
        return 0;
    // The constructor's prototype object: its first slot; function objects without a slot array
    // keep it as their function prototype.
    ZVObjectBase* prototype = nullptr;
    if (constructor->m_slots != nullptr && constructor->m_slotCount > 0)
    {
        const RValue* first = &constructor->m_slots[0];
        // A constructor with slots is judged by the first slot alone; m_functionPrototype is not
        // tried when that slot holds no object.
        if (Kind(first) != VALUE_OBJECT || first->pObj == nullptr)
            return 2;
        prototype = first->pObj;
    }
    else if (constructor->m_kind == OBJECT_KIND_METHOD)
        prototype = static_cast<CScriptRef*>(constructor)->m_functionPrototype;
    if (prototype == nullptr)
        return 2;
    int32_t depth = 0;
    // Starts at the value's prototype, so a prototype object is not an instance of its own
    // constructor. The limit of 10000 steps ends the walk on a chain that loops, with answer 0.
    for (ZVObjectBase* p = value->pObj->m_prototype; p != nullptr && depth < 10000; p = p->m_prototype, ++depth)
        if (p == prototype)
            return 1;
    return 0;
}

// ---- Helpers of other Parts ----

void Object_toString(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    // Two undefined members a and b give "{ a : undefined, b : undefined }", in the map's
    // iteration order. A null object or one without a map gives just the two braces with spaces
    // between.
    ZVObjectBase* object = reinterpret_cast<ZVObjectBase*>(self);
    Text out;
    out.Append("{ ");
    bool first = true;
    if (object != nullptr && object->m_propertyMap != nullptr)
    {
        for (auto& e : *object->m_propertyMap)
        {
            RValue* cell = e.value;
            // An unset cell counts as absent and is passed over before the separator is written,
            // so it leaves no stray comma.
            if (Kind(cell) == VALUE_UNSET)
                continue;
            if (!first)
                out.Append(", ");
            first = false;
            const char* name = VarNames_NameOf(e.key);
            out.Append(name != nullptr ? name : "");
            out.Append(" : ");
            if (Kind(cell) == VALUE_UNDEFINED)
            {
                out.Append("undefined");
                continue;
            }
            // An object already in the visited set gets a fixed text instead of being expanded
            // again, which ends the recursion for structures that contain themselves.
            if (Kind(cell) == VALUE_OBJECT && cell->pObj != nullptr && VisitedSet_Contains(cell->pObj))
            {
                out.Append("\"Warning: recursive struct found\"");
                continue;
            }
            RValue whole;
            SetUndefined(&whole);
            Value_GetElement(&whole, cell, object, ARRAY_INDEX_WHOLE, false, false);
            try
            {
                // Takes the addresses of all three fields because it writes into the same block
                // and may have to grow it; later appends carry on from the updated position.
                ValueToString(&out.position, &out.block, &out.capacity, &whole);
            }
            catch (...)
            {
                // whole may hold a reference, so it is released before the exception travels on,
                // as on the normal path.
                Release(&whole);
                throw;
            }
            Release(&whole);
        }
    }
    out.Append(" }");
    SetStringValue(&result, out.block);
}

CInstance* Instance_FindFirst(CInstance* self, CInstance* other, int32_t target)
{
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other, 0);
    return InstanceIterator_Next(&it);
}

// The message goes in as an argument of "%s", so percent signs in script text are not read as
// format codes. Null becomes an empty message.
void ReportScriptErrorText(const char* message) { ReportScriptError("%s", message != nullptr ? message : ""); }

// Copies the statics into target, marks target as done, then makes target the prototype of holder.
// A null holder means copy only; a null target or statics leaves holder's prototype untouched.
void CopyStatics(ZVObjectBase* holder, ZVObjectBase* target, ZVObjectBase* statics)
{
    if (target == nullptr || statics == nullptr)
        return;
    GC_PushHolder(target);
    if (statics->m_propertyMap != nullptr)
        for (auto& e : *statics->m_propertyMap)
        {
            // The marker is bookkeeping and not a static of the script; it is written separately
            // after the loop.
            if (e.key == StaticsMarkerId)
                continue;
            RValue* cell = target->GetOrCreateSlot(e.key);
            AssignValue(cell, e.value);
            if ((Kind(cell) == VALUE_OBJECT || Kind(cell) == VALUE_ACCESSOR) && cell->pObj != nullptr)
                ObjectWriteBarrier(target, cell->pObj);
        }
    // The marker makes the copy happen once: later constructions keep the statics they changed.
    RValue* marker = target->GetOrCreateSlot(StaticsMarkerId);
    Release(marker);
    marker->val = 1.0;
    marker->kind = VALUE_BOOL;
    GC_PopHolders(1);
    if (holder != nullptr)
    {
        // Linked only after the copy is complete.
        holder->m_prototype = target;
        ObjectWriteBarrier(holder, target);
    }
}

// stand-in: code objects carry no statics object until the compiler's static variables land.
__attribute__((weak)) ZVObjectBase* Code_GetStatics(CCode* code)
{
    (void)code;
    // A weak definition gives way to a strong one at link time. With this body in use,
    // F_CopyStatic returns before copying anything.
    return nullptr;
}

// ---- The specials ----

void F_NewLCXObject(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    // Made before the constructor is checked, so if an error report below returns, result still
    // holds a plain object.
    JS_InitObject(&result);
    ZVObjectBase* object = result.pObj;

    RValue constructor;
    SetUndefined(&constructor);
    if (argc >= 1 && Kind(&args[0]) == VALUE_OBJECT)
        constructor = args[0];
    else if (argc >= 1 && Kind(&args[0]) == VALUE_UNSET)
    {
        // May come back with or without an exception pending. Without one, the unset value goes on
        // and is refused by the method check below.
        ThrowReferenceError("Trying to find a constructor which does not exist");
        if (g_ExceptionPending)
            return;
        constructor = args[0];
    }
    else if (argc >= 1)
    {
        constructor = args[0];
        // A number names a script when it is at least FUNCTION_INDEX_SCRIPT; the offset is taken
        // off for Script_Data. Smaller numbers stay plain numbers and are refused below.
        const int32_t index = ValueToInt32(&args[0]);
        CScript* script = index >= FUNCTION_INDEX_SCRIPT ? Script_Data(index - FUNCTION_INDEX_SCRIPT) : nullptr;
        if (script != nullptr && g_GlobalObject != nullptr)
        {
            // Drops the first 11 characters: a 14-character name leaves its last 3. Names of 11
            // characters or fewer give an empty string.
            const char* name = script->m_name != nullptr && strlen(script->m_name) >= 11 ? script->m_name + 11 : "";
            RValue global;
            JS_GetOwnProperty(g_GlobalObject, &global, name);
            // The method made for a script index is kept as a property of the global object, so
            // later constructions by the same index find the same method and the same prototype.
            if (Kind(&global) == VALUE_UNSET)
            {
                RValue methodArgs[2];
                SetUndefined(&methodArgs[0]);
                methodArgs[1].val = double(index);
                methodArgs[1].flags = 0;
                methodArgs[1].kind = VALUE_REAL;
                RValue made;
                SetUndefined(&made);
                F_Method(made, self, nullptr, 2, methodArgs);
                g_GlobalObject->AddValueProperty(name, &made, kAllAttributes);
                Release(&made);
                // Read back after the local reference is released, so constructor refers to the
                // global object's own value. JS_GetOwnProperty adds no reference, hence global is
                // not released.
                JS_GetOwnProperty(g_GlobalObject, &global, name);
            }
            constructor = global;
        }
    }
    if (!IsMethodObject(&constructor))
    {
        ReportScriptError("Trying to construct something that isn't a function");
        return;
    }
    CScriptRef* method = static_cast<CScriptRef*>(constructor.pObj);
    // Replaces the ObjectPrototype set by JS_InitObject, so the new object inherits from the
    // constructor's prototype object.
    object->m_prototype = method->m_functionPrototype;
    if (object->m_prototype != nullptr)
        ObjectWriteBarrier(object, object->m_prototype);
    GC_PushHolder(object);
    GC_PushHolder(method);
    // The destructor pops both holders on a normal return and when the constructor throws.
    struct Pop
    {
        ~Pop() { GC_PopHolders(2); }
    } pop;
    // Each construction binds the method to the object being built, and the binding stays in place
    // afterwards.
    method->m_boundSelf.pObj = object;
    method->m_boundSelf.flags = 0;
    method->m_boundSelf.kind = VALUE_OBJECT;
    ObjectWriteBarrier(method, object);
    // A method without m_code keeps the class name "Object".
    if (method->m_code != nullptr)
        object->m_className = static_cast<CScript*>(method->m_code)->m_name;
    if ((method->m_flags & OBJECT_FLAG_METHOD) == 0)
        ReportScriptError("target function for 'new' must be a constructor");
    RValue ignored;
    SetUndefined(&ignored);
    try
    {
        // args[0] is the constructor, so its own arguments start at args + 1; argc is at least 1
        // here, since otherwise constructor would have failed the method check. The caller's self
        // becomes other, and the return value is dropped because result is already the new object.
        JS_Call(object, reinterpret_cast<ZVObjectBase*>(self), &ignored, method, argc - 1, args + 1);
    }
    catch (...)
    {
        Release(&ignored);
        throw;
    }
    Release(&ignored);
}

void F_NewLCXArray(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    Release(&result);
    SetNewArrayValue(&result);
    // The elements are stored with CurrentOwner at 0; the caller's value is put back on both ways
    // out.
    const int64_t owner = CurrentOwner;
    CurrentOwner = 0;
    GC_PushHolder(reinterpret_cast<ZVObjectBase*>(self));
    try
    {
        // Runs from the last index down, so the first store already needs the full length: three
        // arguments are stored at 2, 1, 0. No arguments leave the array empty.
        for (int32_t i = argc - 1; i >= 0; --i)
            Array_SetElement(&result, &args[i], reinterpret_cast<ZVObjectBase*>(self), i);
    }
    catch (...)
    {
        GC_PopHolders(1);
        CurrentOwner = owner;
        throw;
    }
    GC_PopHolders(1);
    CurrentOwner = owner;
}

void F_This(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    // reinterpret_cast does not adjust the pointer, so this relies on the ZVObjectBase part lying
    // at the start of CInstance.
    SetObject(result, reinterpret_cast<ZVObjectBase*>(self));
}

void F_Other(RValue& result, CInstance*, CInstance* other, int32_t, RValue*)
{
    SetObject(result, reinterpret_cast<ZVObjectBase*>(other));
}

void F_Global(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { SetObject(result, g_GlobalObject); }
void F_GlobalScope(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { SetObject(result, g_GlobalScopeObject); }

void F_Print(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* text = ArgToString(args, 0);
    ReleaseLog("%s", text != nullptr ? text : "");
}

void F_Fail(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    ReportScriptErrorText(ArgToString(args, 0));
}

void F_Typeof(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name;
    // Unset answers "undefined" without raising an error, and null answers "object" as in
    // JavaScript. Kinds not listed, arrays among them, give "[[unknown]]".
    switch (Kind(&args[0]))
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: name = "number"; break;
    case VALUE_STRING: name = "string"; break;
    case VALUE_UNDEFINED:
    case VALUE_UNSET: name = "undefined"; break;
    case VALUE_OBJECT: name = IsMethodObject(&args[0]) ? "function" : "object"; break;
    case VALUE_NULL: name = "object"; break;
    case VALUE_BOOL: name = "boolean"; break;
    default: name = "[[unknown]]"; break;
    }
    SetStringValue(&result, name);
}

void F_New(RValue& result, CInstance*, CInstance* other, int32_t argc, RValue* args)
{
    // Only a method with an m_construct hook is run here. The hook gets the arguments after the
    // constructor and fills result itself.
    if (argc >= 1 && IsMethodObject(&args[0]) && static_cast<CScriptRef*>(args[0].pObj)->m_construct != nullptr)
    {
        ZVObjectBase* constructor = args[0].pObj;
        ConstructFn construct = reinterpret_cast<ConstructFn>(static_cast<CScriptRef*>(constructor)->m_construct);
        GC_PushHolder(constructor);
        try
        {
            construct(&result, constructor, other, argc - 1, args + 1);
        }
        catch (...)
        {
            GC_PopHolders(1);
            throw;
        }
        GC_PopHolders(1);
        return;
    }
    // The hook route has returned by now, so a method that reaches these tests is one without
    // m_construct. The remaining branches only choose the message.
    if (argc < 1 || Kind(&args[0]) == VALUE_UNSET)
        ThrowReferenceError("Trying to find a constructor which does not exist");
    else if (IsMethodObject(&args[0]))
        ReportScriptError("Trying to construct something that does not have a constructor");
    else if (Kind(&args[0]) == VALUE_OBJECT)
        ReportScriptError("Trying to construct something that isn't a function");
    else
        ReportScriptError("Trying to construct something which isn't an object");
}

// Frees the value in the argument cell and leaves it undefined, as is result; no property is
// removed from an object here.
void F_Delete(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc >= 1)
        Release(&args[0]);
    Release(&result);
}

void F_InstanceOf(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // The operands arrive reversed: args[1] is the value on the left of instanceof and args[0] the
    // constructor on the right.
    if (Kind(&args[1]) == VALUE_UNSET)
    {
        ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (Kind(&args[0]) == VALUE_UNSET)
    {
        ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    Release(&result);
    // Set to false before the remaining checks, so every exit below that does not find an instance
    // leaves false.
    result.val = 0.0;
    result.kind = VALUE_BOOL;
    if (Kind(&args[0]) != VALUE_OBJECT)
    {
        ReportScriptError("Trying to look for instances of something which isn't an object");
        return;
    }
    ZVObjectBase* constructor = args[0].pObj;
    // An object value with a null pointer answers false without an error.
    if (constructor == nullptr)
        return;
    if (constructor->m_kind != OBJECT_KIND_METHOD)
    {
        ReportScriptError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    void* hook = static_cast<CScriptRef*>(constructor)->m_hasInstance;
    if (hook == nullptr)
    {
        ReportScriptError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    const int32_t answer = reinterpret_cast<HasInstanceFn>(hook)(constructor, &args[1]);
    if (answer == 1)
        result.val = 1.0;
    else if (answer == 2)
        ReportScriptError("Left-hand side of instanceof is not an object");
}

void F_Null(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    Release(&result);
    result.kind = VALUE_NULL;
}

void F_NullObject(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { SetObject(result, nullptr); }

void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args)
{
    const int32_t target = ArgToInt32(args, 0);
    SetObject(result, Instance_FindFirst(self, other, target));
}

void F_NewObject(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    JS_InitObject(&result);
    ZVObjectBase* object = result.pObj;
    GC_PushHolder(object);
    try
    {
        // Arguments come in name and value pairs. With five arguments, 0-1 and 2-3 are used and
        // the unpaired last one is ignored. A repeated name reaches the same slot, so the later
        // value wins.
        for (int32_t i = 0; i + 1 < argc; i += 2)
        {
            const char* name = ArgToString(args, i);
            const VariableId id = VarNames_FindOrAdd(name != nullptr ? name : "");
            if (id < 0)
                continue;
            RValue* cell = object->GetOrCreateSlot(id);
            AssignValue(cell, &args[i + 1]);
            // Set after the assignment, so the attributes do not depend on what AssignValue leaves
            // in the flags word.
            cell->flags = kAllAttributes;
            if ((Kind(cell) == VALUE_OBJECT || Kind(cell) == VALUE_ARRAY) && cell->ptr != nullptr)
                ObjectWriteBarrier(object, static_cast<ZVObjectBase*>(cell->ptr));
        }
    }
    catch (...)
    {
        GC_PopHolders(1);
        throw;
    }
    GC_PopHolders(1);
}

void F_NewProperty(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValue undefined;
    SetUndefined(&undefined);
    // The setter comes first in the arguments and the getter second, the reverse of
    // JS_NewAccessorObject. A missing one is passed as undefined.
    const RValue* getter = argc > 1 ? &args[1] : &undefined;
    const RValue* setter = argc > 0 ? &args[0] : &undefined;
    SetObject(result, JS_NewAccessorObject(getter, setter));
}

void F_CopyStatic(RValue&, CInstance* self, CInstance*, int32_t, RValue* args)
{
    int32_t index = ArgToInt32(args, 0);
    // Accepts a script index with or without the offset.
    if (index >= FUNCTION_INDEX_SCRIPT)
        index -= FUNCTION_INDEX_SCRIPT;
    CScript* script = Script_Data(index);
    CCode* code = script != nullptr ? script->GetCode() : nullptr;
    ZVObjectBase* statics = code != nullptr ? Code_GetStatics(code) : nullptr;
    ZVObjectBase* holder = reinterpret_cast<ZVObjectBase*>(self);
    if (statics == nullptr || holder == nullptr || holder->m_prototype == nullptr)
        return;
    ZVObjectBase* prototype = holder->m_prototype;
    // Looks only in the prototype's own map, so a marker further up the chain does not stop the
    // copy for this prototype.
    if (prototype->m_propertyMap != nullptr && prototype->m_propertyMap->FindValue(StaticsMarkerId) != nullptr)
        return;
    CopyStatics(holder, prototype, statics);
}

void VM_RegisterSpecials()
{
    // Static, so the rows outlive the call. Several rows with 0 in the last column, such as
    // F_NewObject and F_NewLCXArray, take a varying number of arguments and go by argc.
    static const BuiltinTableRow rows[] = {
        {"@@NewLCXObject@@", F_NewLCXObject, 0},
        {"@@NewLCXArray@@", F_NewLCXArray, 0},
        {"@@This@@", F_This, 0},
        {"@@Global@@", F_Global, 0},
        {"@@try_hook@@", F_TryHook, 2},
        {"@@try_unhook@@", F_TryUnhook, 0},
        {"@@throw@@", F_Throw, 1},
        {"@@finish_catch@@", F_FinishCatch, 0},
        {"@@finish_finally@@", F_FinishFinally, 0},
        {"$PRINT", F_Print, 1},
        {"$FAIL", F_Fail, 1},
        {"$ERROR", F_Fail, 1},
        {"ERROR", F_Fail, 1},
        {"testFailed", F_Fail, 1},
        {"@@typeof@@", F_Typeof, 1},
        {"@@new@@", F_New, 1},
        {"@@delete@@", F_Delete, 1},
        {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
        {"@@instanceof@@", F_InstanceOf, 2},
        {"@@Null@@", F_Null, 0},
        {"@@NullObject@@", F_NullObject, 0},
        {"@@Other@@", F_Other, 0},
        {"@@GetInstance@@", F_GetInstance, 1},
        {"@@GlobalScope@@", F_GlobalScope, 0},
        {"@@NewObject@@", F_NewObject, 0},
        {"@@NewProperty@@", F_NewProperty, 0},
        {"@@CopyStatic@@", F_CopyStatic, 1},
    };
    BuiltinRegistry_AddTable(rows);
}

// The built-ins compiled code reaches the runtime through: names wrapped in "@@" that a script
// cannot write (self, other, the global object, object and array literals, constructors, typeof,
// instanceof, delete, try and throw) and a few test and console functions; and the object
// set-ups they share with the rest of the runtime.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

class CInstance;
class CScriptRef;
class CCode;

// A prototype that holds a property of this id has had its static variables copied.
constexpr int32_t StaticsMarkerId = 99999;

// The prototype of plain objects and the prototype of function objects. Global slots that the
// engine leaves empty unless the script set-up fills them.
extern ZVObjectBase* ObjectPrototype;
extern ZVObjectBase* FunctionPrototype;
// What "@@GlobalScope@@" answers; the game-data loader sets it to the global object.
extern ZVObjectBase* g_GlobalScopeObject;

// Has-instance hook of a function object: 1 an instance, 0 not, 2 the constructor has no
// prototype object.
typedef int32_t (*HasInstanceFn)(ZVObjectBase* constructor, const RValue* value);
// Construct hook: builds the new object into result.
typedef void (*ConstructFn)(RValue* result, ZVObjectBase* constructor, CInstance* other, int32_t argc, RValue* args);

// Adds every special to the built-in registry, in the order compiled code expects.
void VM_RegisterSpecials();

// Class "Object", extensible, the plain read, delete and define callbacks, prototype ObjectPrototype.
void JS_PlainObjectSetup(ZVObjectBase* object);
// out (released first) becomes a new plain object.
void JS_InitObject(RValue* out);
// out (holding nothing) becomes a new method object over the native function: class "Function",
// prototype FunctionPrototype, has-instance hook, construct hook when constructor is set, and
// "length".
void JS_MakeNativeFunction(RValue* out, TRoutine function, int32_t length, bool constructor);
void JS_InitFunctionObject(RValue* out);
// An accessor object whose slots hold native function objects over getter and setter.
ZVObjectBase* JS_MakeAccessorPair(TRoutine getter, TRoutine setter);
int32_t JS_OrdinaryHasInstance(ZVObjectBase* constructor, const RValue* value);
// The construct hook of native constructors: a new plain object.
void JS_ConstructPlainObject(RValue* result, ZVObjectBase* constructor, CInstance* other, int32_t argc, RValue* args);

// The text form "{ name : value, ... }" of a struct (self).
void Object_toString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
CInstance* Instance_FindFirst(CInstance* self, CInstance* other, int32_t target);
// Raises a script error with a fixed message (never read as a format).
void ReportScriptErrorText(const char* message);
// Copies every property of statics except the marker into target, marks target as copied and
// makes it holder's prototype again.
void CopyStatics(ZVObjectBase* holder, ZVObjectBase* target, ZVObjectBase* statics);
// The statics object of a code object, or null.
ZVObjectBase* Code_GetStatics(CCode* code);

#define SPECIAL_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
SPECIAL_BUILTIN(F_NewLCXObject);
SPECIAL_BUILTIN(F_NewLCXArray);
SPECIAL_BUILTIN(F_This);
SPECIAL_BUILTIN(F_Global);
SPECIAL_BUILTIN(F_Print);
SPECIAL_BUILTIN(F_Fail);
SPECIAL_BUILTIN(F_Typeof);
SPECIAL_BUILTIN(F_New);
SPECIAL_BUILTIN(F_Delete);
SPECIAL_BUILTIN(F_InstanceOf);
SPECIAL_BUILTIN(F_Null);
SPECIAL_BUILTIN(F_NullObject);
SPECIAL_BUILTIN(F_Other);
SPECIAL_BUILTIN(F_GetInstance);
SPECIAL_BUILTIN(F_GlobalScope);
SPECIAL_BUILTIN(F_NewObject);
SPECIAL_BUILTIN(F_NewProperty);
SPECIAL_BUILTIN(F_CopyStatic);
#undef SPECIAL_BUILTIN

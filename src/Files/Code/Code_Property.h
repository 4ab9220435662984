// Property reads along the prototype chain and calls of method objects (the script runtime).
// stand-in: the subset the conversions and the variable access call; the property-access issue
// brings attributes, accessors of the runtime, Arguments objects and the rest.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class CInstance;

// Reads name along the prototype chain (own cells by variable id); out becomes a counted copy, or
// unset when no object on the chain has it.
void JS_Get(ZVObjectBase* object, RValue* out, const char* name);
// Calls a method object: its native function, or its script's code through the interpreter.
// Returns 2 when a script exception is pending after the call, else 0.
int32_t JS_Call(ZVObjectBase* self, ZVObjectBase* other, RValue* result, ZVObjectBase* method, int32_t argc,
                RValue* args);
// JS_Call with other = self when value is a method object; else 1.
int32_t JS_CallValue(ZVObjectBase* self, RValue* result, RValue* value, int32_t argc, RValue* args);
// The getter (slot 0) or setter (slot 1) of a runtime accessor pair (object kind 2).
void JS_CallGetter(ZVObjectBase* object, RValue* out, RValue* accessor);
void JS_CallSetter(ZVObjectBase* object, RValue* value, RValue* accessor);

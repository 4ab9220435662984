#include "Files/Function/Function_Misc.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Instance_Class.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr const char* kMiscTag = "Files/Function/Function_Misc.cpp";

bool IsInstance(const CInstance* self)
{
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE;
}
} // namespace

void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const char* text = nullptr;
    char* block = nullptr;
    if (argc >= 1 && (args[0].kind & 0xFFFFFF) == VALUE_STRING)
        text = args[0].pRefString != nullptr ? args[0].pRefString->Get() : "";
    else
    {
        int32_t capacity = 256;
        block = static_cast<char*>(MemoryManager_Alloc(uint64_t(capacity), kMiscTag, __LINE__, true));
        char* position = block;
        if (argc >= 1) ValueToString(&position, &block, &capacity, &args[0]);
        text = block;
    }
    const size_t length = strlen(text);
    if (length <= 1024)
        ReleaseLog("%s\n", text);
    else
    {
        // Long texts go out in pieces the console can take whole.
        size_t at = 0;
        char piece[1024];
        while (length - at > 1023)
        {
            memcpy(piece, text + at, 1023);
            piece[1023] = 0;
            ReleaseLog("%s", piece);
            at += 1023;
        }
        ReleaseLog("%s\n", text + at);
    }
    // stand-in: the text also goes to the debugger when the debugger link lands.
    if (block != nullptr) MemoryManager_Free(block);
}

void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t n = ArgToInt32(args, 0);
    const int32_t value = ArgToInt32(args, 1);
    if (IsInstance(self)) self->SetAlarm(n, value);
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t n = ArgToInt32(args, 0);
    FreeValue(&result);
    result.kind = VALUE_REAL;
    result.flags = 0;
    result.val = IsInstance(self) ? double(self->GetAlarm(n)) : -1.0;
}

void Misc_RegisterBuiltins()
{
    // stand-in: the rest of this group registers as its built-ins land.
    BuiltinRegistry_Add("show_debug_message", F_ShowDebugMessage, 1, 0);
    BuiltinRegistry_Add("alarm_set", F_AlarmSet, 2, 0);
    BuiltinRegistry_Add("alarm_get", F_AlarmGet, 1, 0);
}

/*
 * Builds, copies and frees script values and the counted strings some of them point to. Copying
 * shares the payload rather than duplicating it: strings and arrays gain a reference, and
 * FreeValue gives it back. AssignValue, SetStringValue and AdoptStringValue free the old content,
 * reset the record and then take the new content, while InitStringValue, SetNewObjectValue and
 * SetMethodValue write straight over a record that must hold nothing.
 */
#include "Files/Code/Code_Value.h"

#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"

// Takes length + 1 bytes so the terminator comes along: "abc" with length 3 copies 4 bytes.
static char* CopyText(const char* text, size_t length)
{
    MemoryManager_PushTag("string copy");
    char* copy = static_cast<char*>(MemoryManager_Alloc(length + 1, __FILE__, __LINE__, false));
    MemoryManager_PopTag();
    memcpy(copy, text, length + 1);
    return copy;
}

static RefString* NewRefString(const char* text)
{
    RefString* string = new RefString();
    string->m_refCount = 1;
    if (text != nullptr)
    {
        size_t length = strlen(text);
        string->m_text = CopyText(text, length);
        string->m_size = static_cast<int32_t>(length);
    }
    return string;
}

// The count drops and the text is freed under one lock, so whichever caller brings the count from
// 1 to 0 is also the one that deletes the record.
void RefString::Release()
{
    MemoryManager_Lock();
    if (--m_refCount == 0)
    {
        if (m_text != nullptr)
            MemoryManager_Free(m_text);
        m_text = nullptr;
        m_size = 0;
        delete this;
    }
    MemoryManager_Unlock();
}

// Objects have no case here because they carry no count. Strings and owned pointers are nulled
// once released, but pArray stays, so an array value must be reset by the caller before it can be
// freed again.
void FreeValue(RValue* value)
{
    switch (value->kind & KIND_MASK)
    {
    case VALUE_STRING:
        if (value->pRefString != nullptr)
            value->pRefString->Release();
        value->pRefString = nullptr;
        break;
    case VALUE_ARRAY:
        if (value->pArray != nullptr)
        {
            Array_DecRef(value->pArray);
            Array_SetOwnerIfNone(value->pArray);
        }
        break;
    case VALUE_PTR:
        if ((value->flags & VALUE_FLAG_OWNED_PTR) != 0 && value->ptr != nullptr)
        {
            delete static_cast<ZVObjectBase*>(value->ptr);
            value->ptr = nullptr; // a second free must not destroy it again
        }
        break;
    default:
        break;
    }
}

void CopyValue(RValue* dest, const RValue* source)
{
    switch (source->kind & KIND_MASK)
    {
    case VALUE_STRING:
        dest->pRefString = source->pRefString;
        if (dest->pRefString != nullptr)
            ++dest->pRefString->m_refCount;
        break;
    case VALUE_OBJECT:
        dest->pObj = source->pObj;
        // The barrier gets the collector's top holder because the owner of dest is not known here.
        if (dest->pObj != nullptr)
            ObjectWriteBarrier(GC_TopHolder(), dest->pObj);
        break;
    case VALUE_ARRAY:
        dest->pArray = source->pArray;
        if (dest->pArray != nullptr)
        {
            Array_IncRef(dest->pArray);
            Array_SetOwnerIfNone(dest->pArray);
            ObjectWriteBarrier(GC_TopHolder(), dest->pArray);
        }
        break;
    default:
        break;
    }
}

void AssignValue(RValue* dest, const RValue* source)
{
    if (dest == source)
        return;
    if (KindHoldsReference(dest->kind))
        FreeValue(dest);
    SetUndefined(dest);
    dest->kind = source->kind;
    dest->flags = source->flags;
    // The test uses the low 5 bits of the kind: for a string (1), 0x46 >> 1 is 0x23, bit 0 set, so
    // CopyValue runs; for an int32 (7) the shift gives 0 and the 64 payload bits are copied.
    if (KindHoldsReference(source->kind))
        CopyValue(dest, source);
    else
        dest->v64 = source->v64;
}

void SetStringValue(RValue* value, const char* text)
{
    // The copy is made before the old content goes, so text may be the value's own string.
    RefString* string = NewRefString(text);
    if (KindHoldsReference(value->kind))
        FreeValue(value);
    SetUndefined(value);
    value->pRefString = string;
    value->kind = VALUE_STRING;
}

void InitStringValue(RValue* value, const char* text)
{
    value->pRefString = NewRefString(text);
    value->kind = VALUE_STRING;
}

void AdoptStringValue(RValue* value, RefString* string)
{
    // Count first: the value may hold the same record.
    if (string != nullptr)
        ++string->m_refCount;
    if (KindHoldsReference(value->kind))
        FreeValue(value);
    SetUndefined(value);
    value->kind = VALUE_STRING;
    value->pRefString = string;
}

void SetNewObjectValue(RValue* value)
{
    value->kind = VALUE_OBJECT;
    value->pObj = AllocObjectBase(g_DefaultSlotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
}

// The flags word is not written, so a caller that needs it zero calls SetUndefined first.
void SetMethodValue(RValue* value)
{
    value->kind = VALUE_OBJECT;
    value->pObj = new CScriptRef(g_DefaultSlotCount, VALUE_UNSET);
}

char* StringDuplicate(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return CopyText(text, strlen(text));
}

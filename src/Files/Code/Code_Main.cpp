/*
 * Turns a code index of the game image into a CCode and runs it for a pair of instances. The
 * constructor finds the entry, checks that its bytecode lies in the image and borrows the bytes,
 * so the image must outlive the code objects; without a usable entry m_pVM stays null and running
 * such a block does nothing. Code_Execute and the general event path share ExecuteCode, while
 * event code with a non-empty block goes to VM_ExecuteEvent. Value_Serialise and Value_Deserialise
 * mirror each other case by case and pass numbers through the buffer's own scratch value.
 */
#include "Files/Code/Code_Main.h"

#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Profiler.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"
#include "Files/Code/Code_Specials.h"

// Head of the list through m_pNext: the constructor pushes at the front and the destructor
// unlinks, whether or not the object is also in g_CodeList.
CCode* g_pFirstCode = nullptr;
int32_t g_TotalCodeBlocks = 0;
bool g_VMEnabled = true;

namespace
{
// The entry of a code index, or null when there is none or it does not lie inside the image.
const uint8_t* CodeEntry(int32_t index, bool newLayout)
{
    if (index < 0 || uint32_t(index) >= g_GameData.codeCount || g_GameData.codeList == nullptr)
        return nullptr;
    const uint32_t offset = ReadU32(reinterpret_cast<const uint8_t*>(g_GameData.codeList + index));
    // Covers the fixed part the constructor reads: 20 bytes in the newer layout, whose last word
    // is at offset 16, and 8 in the older, a name offset and a length.
    if (offset == 0 || !GameData_InImage(offset, newLayout ? 20 : 8))
        return nullptr;
    return g_GameData.base + offset;
}

// The source text of a code index from the debug side file's script-text table, or null.
const char* DebugSource(int32_t index)
{
    if (g_GameData.debugImage == nullptr || g_GameData.debugScripts == nullptr || index < 0 ||
        uint32_t(index) >= g_GameData.debugScriptCount)
        return nullptr;
    const uint32_t offset = ReadU32(reinterpret_cast<const uint8_t*>(g_GameData.debugScripts + index));
    if (offset == 0 || offset >= g_GameData.debugSize)
        return nullptr;
    const char* text = reinterpret_cast<const char*>(g_GameData.debugImage + offset);
    // The terminator must lie inside the side file, or reading the text would run past its end.
    return memchr(text, 0, g_GameData.debugSize - offset) != nullptr ? text : nullptr;
}
} // namespace

CCode::CCode(int32_t creationIndex, int32_t flag)
{
    SetUndefined(&m_value);
    m_value.kind = VALUE_UNSET;
    // Bit 31 is the constructor mark, not part of the index: 0x80000005 gives index 5 here and the
    // mark goes to m_flags below.
    m_index = int32_t(uint32_t(creationIndex) & 0x7FFFFFFFu);
    const bool newLayout = g_GameHeader.newBytecode;
    const uint8_t* entry = CodeEntry(m_index, newLayout);
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (entry != nullptr)
    {
        length = ReadU32(entry + 4);
        const uint64_t entryOffset = uint64_t(entry - g_GameData.base);
        int64_t start = int64_t(entryOffset) + 8;
        if (newLayout)
        {
            // This offset is signed and counts from its own field at entry + 12: an entry at 1000
            // with -200 there has its bytecode at 812. The sum is kept in 64 bits, so a negative
            // start is caught below instead of wrapping.
            int32_t relative;
            memcpy(&relative, entry + 12, 4);
            start = int64_t(entryOffset) + 12 + relative;
        }
        // An empty block that starts where the image ends holds no byte of it: its buffer stays
        // null, for a pointer one past the image would be taken for a block of its own and freed.
        if (start >= 0 && GameData_InImage(uint64_t(start), length))
            bytes = uint64_t(start) < g_GameData.size ? g_GameData.base + start : nullptr;
        else
            entry = nullptr; // bytecode outside the image: treated as no entry
    }
    if (entry != nullptr)
    {
        // The low 13 bits count the arguments and the top 3 become flag bits 0 to 2: 0x2003 means
        // 3 arguments and flag bit 0.
        const uint16_t argWord = newLayout ? ReadU16(entry + 10) : 0;
        m_pVM = new VMBuffer();
        m_pVM->m_size = int32_t(length);
        // The older layout has no locals or argument words: its bytecode starts at offset 8.
        m_pVM->m_numLocals = newLayout ? ReadU16(entry + 8) : 0;
        m_pVM->m_argWord = argWord;
        m_pVM->m_pBuffer = const_cast<uint8_t*>(bytes);
        m_pName = GameData_String(ReadU32(entry));
        m_pSource = DebugSource(m_index);
        if (newLayout)
        {
            m_localsCount = ReadU16(entry + 8);
            m_offset = ReadU32(entry + 16);
            m_argsCount = argWord & 0x1FFFu;
        }
        m_flags = (uint32_t(creationIndex) & 0x80000000u) | (uint32_t(argWord) >> 13);
        // The debug record opens with its length in 32-bit words, so a first word of 6 means 24
        // bytes after it.
        const uint32_t* debug = DebugInfo_ForCode(m_index);
        if (debug != nullptr)
        {
            m_pVMDebugInfo = new VMBuffer();
            m_pVMDebugInfo->m_pBuffer = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(debug + 1));
            m_pVMDebugInfo->m_size = int32_t(4 * ReadU32(reinterpret_cast<const uint8_t*>(debug)));
        }
    }
    else
    {
        m_pSource = "";
        m_flags = uint32_t(creationIndex) & 0x80000000u;
    }
    m_pCurrentSource = m_pSource;
    m_kind = uint32_t(flag) + 1;
    m_pNext = g_pFirstCode;
    g_pFirstCode = this;
    ++g_TotalCodeBlocks;
}

CCode::~CCode()
{
    // link points at the pointer that leads to the current node, so the head is removed the same
    // way as a later node.
    for (CCode** link = &g_pFirstCode; *link != nullptr; link = &(*link)->m_pNext)
        if (*link == this)
        {
            *link = m_pNext;
            --g_TotalCodeBlocks;
            break;
        }
    delete m_pVM;
    m_pVM = nullptr;
    if (m_pVMDebugInfo != nullptr)
    {
        // Its bytes belong to the debug side file: only the record goes.
        m_pVMDebugInfo->m_pBuffer = nullptr;
        delete m_pVMDebugInfo;
        m_pVMDebugInfo = nullptr;
    }
    FreeValue(&m_value);
}

ZVObjectBase* CCode::GetMethodPrototype()
{
    if (m_pPrototype == nullptr)
        m_pPrototype = Method_GetPrototype();
    return m_pPrototype;
}

// ---- Code list ----

CCode** g_CodeList = nullptr;
int32_t g_CodeListCount = 0;
int32_t g_CodeListCapacity = 0;

// Returns the position that CodeList_Get takes later. The first growth makes room for the game's
// whole code count; after that capacity grows by half, as from 10 to 15 to 23.
int32_t CodeList_Add(int32_t codeIndex, int32_t flag)
{
    if (g_CodeListCount >= g_CodeListCapacity)
    {
        int32_t capacity = g_CodeListCapacity == 0 ? int32_t(g_GameData.codeCount) : (3 * g_CodeListCapacity + 1) / 2;
        if (capacity <= g_CodeListCount)
            capacity = g_CodeListCount + 1; // a list of 0 or 1 entries must still grow
        void* block = g_CodeList;
        MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(CCode*), __FILE__, __LINE__);
        if (block == nullptr)
            return 0;
        g_CodeList = static_cast<CCode**>(block);
        g_CodeListCapacity = capacity;
    }
    // Without code data, or for index -1, the slot is still taken and holds null, which
    // ExecuteCode accepts and skips.
    CCode* code = nullptr;
    if (g_GameData.codePresent && codeIndex != -1)
        code = new CCode(codeIndex, flag);
    g_CodeList[g_CodeListCount] = code;
    return g_CodeListCount++;
}

CCode* CodeList_Get(int32_t index)
{
    return index >= 0 && index < g_CodeListCount ? g_CodeList[index] : nullptr;
}

void CodeList_Free()
{
    // The list owns its objects, and deleting a null slot does nothing. Each destructor also takes
    // its object off the g_pFirstCode list.
    for (int32_t i = 0; i < g_CodeListCount; ++i)
        delete g_CodeList[i];
    MemoryManager_Free(g_CodeList);
    g_CodeList = nullptr;
    g_CodeListCount = 0;
    g_CodeListCapacity = 0;
}

// ---- Running code ----

namespace
{
[[gnu::always_inline]] inline void ExecuteCode(CInstance* self, CInstance* other, CCode* code, RValue* result)
{
    // Returns with result untouched, so callers must pass in an initialised value.
    if (!g_VMEnabled || code == nullptr)
        return;
    g_ErrorRaised = false;
    if (code->m_kind == 1 || code->m_kind == 2)
    {
        if (code->m_pVM != nullptr && code->m_pVM->m_size > 0)
        {
            ProfilerEntry entry(code->m_index);
            VM_Execute(code, self, other, result, nullptr, g_CurrentArgCount, g_CurrentArgs, nullptr, nullptr);
        }
    }
    else if (code->m_kind == 3)
    {
        // Yields a copy and keeps m_value for the next run. Kinds that hold a reference must go
        // through CopyValue; the others are complete in their 64 raw bits.
        FreeValue(result);
        result->kind = code->m_value.kind;
        result->flags = code->m_value.flags;
        if (KindHoldsReference(code->m_value.kind))
            CopyValue(result, &code->m_value);
        else
            result->v64 = code->m_value.v64;
    }
}
} // namespace

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t)
{
    ExecuteCode(self, other, code, result);
    return true;
}

namespace
{
// The rest: code of no block, a constant's code, the interpreter off.
[[gnu::noinline]] void ExecuteEventOther(CInstance* self, CInstance* other, CCode* code)
{
    const EventRelativeScope relative;
    RValue result;
    SetUndefined(&result);
    try
    {
        ExecuteCode(self, other, code, &result);
    }
    catch (...)
    {
        // DropEventResult is skipped when the run throws, so whatever the code had stored in
        // result is released here.
        FreeValue(&result);
        throw;
    }
    DropEventResult(&result);
}
} // namespace

// The test for the interpreter path matches the conditions under which ExecuteCode calls
// VM_Execute, so the two must be changed together.
void Code_ExecuteEvent(CInstance* self, CInstance* other, CCode* code)
{
    // Script code runs in the interpreter's frame, which does the same steps in the same order.
    if (Code_RunsInInterpreter(code)) [[likely]]
    {
        VM_ExecuteEvent(code, self, other);
        return;
    }
    ExecuteEventOther(self, other, code);
}

void Code_Finalize() {}

// ---- Method values ----

void Method_toString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const char* name = nullptr;
    ZVObjectBase* object = reinterpret_cast<ZVObjectBase*>(self);
    // self may be something other than a method, so the kind is checked before the cast. Such a
    // value, or a method without a script or name, prints as plain "function".
    if (object != nullptr && object->m_kind == OBJECT_KIND_METHOD)
    {
        const CScriptRef* ref = static_cast<const CScriptRef*>(object);
        if (ref->m_code != nullptr)
            name = static_cast<const CScript*>(ref->m_code)->m_name;
    }
    if (name == nullptr || *name == 0)
    {
        SetStringValue(&result, "function");
        return;
    }
    // Room for the 9 characters of "function ", the name and the terminator: "foo" takes 13 bytes.
    const size_t length = strlen(name);
    char* text = static_cast<char*>(MEM_ALLOC(length + 10));
    memcpy(text, "function ", 9);
    memcpy(text + 9, name, length + 1);
    SetStringValue(&result, text);
    MEM_FREE(text);
}

// Builds a new object on each call; CCode::GetMethodPrototype caches it, one per code. The null
// prototype set below ends the lookup chain here.
ZVObjectBase* Method_GetPrototype()
{
    RValue value;
    SetUndefined(&value);
    SetNewObjectValue(&value);
    ZVObjectBase* prototype = value.pObj;
    prototype->m_prototype = nullptr;
    prototype->m_className = "[[Method]]";
    prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    // Method values print as "function <name>": their own toString, not the plain object's.
    RValue function;
    SetUndefined(&function);
    JS_MakeNativeFunction(&function, Method_toString, 0, false);
    prototype->AddObjectProperty("toString", function.pObj, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    prototype->m_getOwnProperty = JS_GetOwnProperty;
    // CCode keeps just a bare pointer to this object, so it is registered as a root to stay alive.
    AddToRootContainer(prototype);
    return prototype;
}

// ---- Value serialisation ----

namespace
{
void SetScratchInt64(IBuffer* buffer, int64_t v)
{
    FreeValue(&buffer->m_scratchValue);
    buffer->m_scratchValue.v64 = v;
    buffer->m_scratchValue.flags = 0;
    buffer->m_scratchValue.kind = VALUE_INT64;
}

bool ReadScratch(IBuffer* buffer, int32_t type)
{
    return buffer->Read(type, &buffer->m_scratchValue) == 0;
}
} // namespace

// Writes the full kind word, then a payload chosen by its masked part; a kind with no case is the
// kind word alone, and the reader takes nothing more for it either. An array of 2.5 and "a"
// becomes array kind, 2, real kind, 2.5, string kind, "a".
void Value_Serialise(const RValue* value, IBuffer* buffer)
{
    const uint32_t kind = value->kind;
    SetScratchInt64(buffer, int64_t(kind));
    buffer->Write(BUFFER_U32, &buffer->m_scratchValue);
    switch (kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        FreeValue(&buffer->m_scratchValue);
        // A bool travels as a double too; the kind word already written tells it from a real on
        // reading.
        buffer->m_scratchValue.val = value->val;
        buffer->m_scratchValue.kind = VALUE_REAL;
        buffer->Write(BUFFER_F64, &buffer->m_scratchValue);
        break;
    case VALUE_STRING:
        buffer->WriteString(value->pRefString != nullptr ? value->pRefString->Get() : "");
        break;
    case VALUE_ARRAY:
    {
        const RefDynamicArrayOfRValue* array = value->pArray;
        // A missing array is written as an empty one, so the count matches the elements that
        // follow.
        const int32_t count = array != nullptr && array->m_pArray != nullptr ? array->m_length : 0;
        FreeValue(&buffer->m_scratchValue);
        buffer->m_scratchValue.v64 = 0;
        buffer->m_scratchValue.v32 = count;
        buffer->m_scratchValue.kind = VALUE_INT32;
        buffer->Write(BUFFER_S32, &buffer->m_scratchValue);
        for (int32_t i = 0; i < count; ++i)
            Value_Serialise(&array->m_pArray[i], buffer);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
        SetScratchInt64(buffer, value->v64);
        buffer->Write(BUFFER_U64, &buffer->m_scratchValue);
        break;
    case VALUE_INT32:
        FreeValue(&buffer->m_scratchValue);
        buffer->m_scratchValue.v64 = 0;
        buffer->m_scratchValue.v32 = value->v32;
        buffer->m_scratchValue.kind = VALUE_INT32;
        buffer->Write(BUFFER_S32, &buffer->m_scratchValue);
        break;
    default:
        break;
    }
    // Nested calls reset the shared scratch value as well, so nothing may be kept in it across a
    // recursive call.
    FreeValue(&buffer->m_scratchValue);
    SetUndefined(&buffer->m_scratchValue);
}

bool Value_Deserialise(RValue* value, IBuffer* buffer)
{
    // The caller's flags survive the read. value must already be initialised, because FreeValue
    // acts on its old contents.
    const uint32_t flags = value->flags;
    FreeValue(value);
    // With the payload zeroed first, a stored kind that has no case below carries zero and not a
    // stale pointer.
    value->v64 = 0;
    value->flags = flags;
    value->kind = VALUE_UNDEFINED;
    if (!ReadScratch(buffer, BUFFER_S32))
        return false;
    const uint32_t kind = uint32_t(buffer->m_scratchValue.v32);
    value->kind = kind;
    bool ok = true;
    switch (kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        ok = ReadScratch(buffer, BUFFER_F64);
        value->val = ok ? buffer->m_scratchValue.val : 0.0;
        break;
    case VALUE_STRING:
    {
        char* text = buffer->ReadString();
        ok = text != nullptr;
        InitStringValue(value, ok ? text : "");
        MemoryManager_Free(text);
    }
        // Set after InitStringValue, so that the stored kind word, with its bits outside
        // KIND_MASK, and the caller's flags are what remain.
        value->kind = kind;
        value->flags = flags;
        break;
    case VALUE_ARRAY:
    {
        RefDynamicArrayOfRValue* array = Array_New();
        // Attached before anything can fail, so the early returns leave value with a real array.
        value->pArray = array;
        if (!ReadScratch(buffer, BUFFER_S32))
            return false;
        // Copied out because the element reads overwrite the scratch value. With 120 bytes left a
        // count of 100 is refused, as it needs at least 400; the product is taken in 64 bits so
        // that a huge count cannot wrap past the test.
        const int32_t count = buffer->m_scratchValue.v32;
        // Every element takes at least its 4-byte kind word: a count beyond the bytes left is damage.
        if (count < 0 || int64_t(count) * 4 > int64_t(buffer->m_usedSize) - buffer->m_seek || !array->Resize(count))
            return false;
        for (int32_t i = 0; i < count && ok; ++i)
            ok = Value_Deserialise(&array->m_pArray[i], buffer);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
        ok = ReadScratch(buffer, BUFFER_U64);
        value->v64 = ok ? buffer->m_scratchValue.v64 : 0;
        break;
    case VALUE_INT32:
        ok = ReadScratch(buffer, BUFFER_S32);
        value->v64 = 0;
        value->v32 = ok ? buffer->m_scratchValue.v32 : 0;
        break;
    default:
        break;
    }
    FreeValue(&buffer->m_scratchValue);
    SetUndefined(&buffer->m_scratchValue);
    return ok;
}

// ---- Tagged memory ----

void* Code_Alloc(uint64_t size) { return MemoryManager_Alloc(size, "Files/Code/Code_Main", __LINE__, false); }

// The tag and __LINE__ are this wrapper's own, so they do not tell its callers apart.
void* Code_Realloc(void* block, uint64_t size)
{
    return MemoryManager_ReAlloc(block, size, "Files/Code/Code_Main", __LINE__);
}

void Code_Free(void* block) { MemoryManager_Free(block); }

/*
 * Turns script errors into thrown exception values and, when nothing catches them, into the final
 * error text and program exit. A report function formats its message and passes it to
 * VM_RaiseError, which walks the execution contexts and their script frames, maps code offsets to
 * source lines, builds a struct value and throws it as a ZVLCXException. ReportUncaughtException
 * gives such a value to the script's own handler if there is one, else shows it and exits. Code
 * offsets become lines in two steps: a sorted line table gives a character position in the source,
 * and a line map, built once per source text and cached, gives line and file name.
 */
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Code/VM_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_ErrorConsole.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// While set, the reporters below return to their caller instead of throwing, so code after a
// report call must cope with going on. Code that sets this for a while has to put the old value
// back, as ConditionHolds in the breakpoint code does.
bool g_SuppressErrors = false;
// The only trace a suppressed error leaves. Nothing here clears it: whoever suppresses errors
// clears it first and reads it afterwards.
bool g_ErrorRaised = false;
// Called with the exit status before the process ends; if it returns, the normal exit follows.
ProgramExitHook g_ProgramExitHook = nullptr;

// ---- Neighbours that are not built yet ----

#include "Files/Base/StandIn.h"

// stand-in: the renderer names the shader whose compilation failed (event type -1).
STAND_IN const char* g_ShaderErrorName = "";
// Picks the fragment or the vertex wording of the shader header in VM_RaiseError.
STAND_IN bool g_ShaderErrorIsFragment = false;

// ---- The native exception ----

// The error struct lives only here while the exception unwinds: the collector roots it.
ZVLCXException::ZVLCXException(const RValue* value)
{
    // Made undefined first, so that the assignment starts from a valid value and not from leftover
    // bytes.
    SetUndefined(&m_value);
    AssignValue(&m_value, value);
    GC_HoldValue(&m_value);
}

// Throwing a local exception may copy it, and the collector is told the address of the member.
// Each copy therefore takes a hold on its own member, which its own destructor gives back.
ZVLCXException::ZVLCXException(const ZVLCXException& other)
{
    SetUndefined(&m_value);
    AssignValue(&m_value, &other.m_value);
    GC_HoldValue(&m_value);
}

ZVLCXException::~ZVLCXException()
{
    // The hold goes before the value does, so the collector is never left with a root to a freed
    // value.
    GC_ReleaseValue(&m_value);
    FreeValue(&m_value);
}

static RValue* OwnProperty(ZVObjectBase* object, const char* name);

// The text of a thrown string, or the "message" property of a thrown struct of whatever class;
// other values give an empty text. The pointer belongs to the held value, so it must not be freed
// or kept longer than the exception.
const char* ZVLCXException::Text() const
{
    if ((m_value.kind & KIND_MASK) == VALUE_STRING)
        return m_value.pRefString != nullptr ? m_value.pRefString->Get() : "";
    if ((m_value.kind & KIND_MASK) != VALUE_OBJECT)
        return "";
    const RValue* message = OwnProperty(m_value.pObj, "message");
    if (message == nullptr || (message->kind & KIND_MASK) != VALUE_STRING || message->pRefString == nullptr)
        return "";
    return message->pRefString->Get();
}

// An own property's cell by name, or null when the object has none.
static RValue* OwnProperty(ZVObjectBase* object, const char* name)
{
    const VariableId id = VarNames_Find(name);
    if (object == nullptr || id < 0)
        return nullptr;
    RValue* cell = nullptr;
    // An object may keep its cells in an array indexed by variable id. An id beyond that array, or
    // an object without one, goes through FindSlot instead.
    if (object->m_slots != nullptr && uint32_t(id) < object->m_slotCount)
        cell = &object->m_slots[id];
    else
        cell = object->FindSlot(id);
    // A cell can exist without ever having been given a value; it counts as no property.
    return cell != nullptr && (cell->kind & KIND_MASK) != VALUE_UNSET ? cell : nullptr;
}

static bool IsExceptionStruct(const RValue* value)
{
    // The struct is recognised by the text of its class name, the same one VM_MakeExceptionValue
    // gives it, so the two names must be changed together.
    return (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_className != nullptr && strcmp(value->pObj->m_className, "ZVLCXException") == 0;
}

// ---- Frames ----

namespace
{
// One frame of the walk: a context's running code, or a script frame below it.
struct FrameView
{
    // May be null; the users print it through NameOrUnknown.
    const char* name;
    const VMBuffer* lineTable;
    const char* source;
    // Byte offset in the frame's code: the current instruction for running code, the return offset
    // for a code that is waiting for a call.
    uint32_t offset;
    bool running; // the context's running code
};

bool HasLineTable(const VMBuffer* table)
{
    // An entry takes 8 bytes, so a smaller table holds no entry at all.
    return table != nullptr && table->m_pBuffer != nullptr && table->m_size >= 8;
}

const char* NameOrUnknown(const char* name) { return name != nullptr ? name : "unknown"; }

// The frame a link names. A wrong marker means the stack is broken: stop at once.
VMFrame* LinkedFrame(VMExec* exec, int32_t distanceFromTop)
{
    // Links are distances down from the top end of the stack, not addresses. With a stackSize of
    // 4096, a distance of 256 names the frame 3840 past pStack.
    VMFrame* frame = reinterpret_cast<VMFrame*>(exec->pStack + exec->stackSize - distanceFromTop);
    if (!VM_IsFrameMarker(frame->marker))
    {
        // This can't be reported as a script error: raising one walks these same frames and would
        // come back here.
        fprintf(stderr, "broken VM stack: frame marker %08x\n", frame->marker);
        abort();
    }
    return frame;
}

// Innermost first: each context's running code, then its script frames.
template <typename Visit> void WalkFrames(Visit visit)
{
    // The visitor returns false to end the whole walk, not just the current context. With no
    // current context it is never called.
    for (VMExec* exec = g_pCurrentExec; exec != nullptr; exec = exec->pCaller)
    {
        if (!visit(FrameView{exec->pName, exec->pDebugInfo, exec->pSource, uint32_t(exec->currentOffset), true}))
            return;
        VMFrame* frame = exec->pFrame;
        // A frame record describes the code that made the call, not the code that was called. A
        // context whose running script was called from one other script thus gives two views: its
        // running code, then the caller saved in the frame.
        while (frame != nullptr && frame->pCallerBlock != nullptr)
        {
            if (!visit(FrameView{frame->pCallerName, frame->pCallerDebugInfo, frame->pCallerSource,
                                 uint32_t(frame->returnOffset), false}))
                return;
            if (frame->callerFrame < 0)
                break;
            frame = LinkedFrame(exec, frame->callerFrame);
        }
    }
}

// "lcx_Object_<object>_<event>_<number>": the action number at its end.
void ReadActionNumber(const char* fileName, int32_t* action)
{
    if (fileName == nullptr || strncmp(fileName, "lcx_Object_", 10) != 0)
        return;
    const char* end = fileName + strlen(fileName);
    const char* digits = end;
    // Steps back over the trailing digits only: a name ending in "_Step_12" gives 12. A name that
    // ends in no digit leaves the caller's number as it was.
    while (digits > fileName && digits[-1] >= '0' && digits[-1] <= '9')
        --digits;
    if (digits != end)
        *action = atoi(digits);
}

// The result is a new block that the caller frees with MEM_FREE. The attribute lets the compiler
// check the arguments against the format.
char* FormatNew(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* FormatNew(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so the writing pass needs a copy made before
    // it.
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative length, which means a formatting failure, is taken as 0 and still leaves room for
    // the terminator.
    char* text = static_cast<char*>(MEM_ALLOC(size_t(length > 0 ? length : 0) + 1));
    vsnprintf(text, size_t(length > 0 ? length : 0) + 1, format, again);
    va_end(again);
    return text;
}

// Shared by every raised error and overwritten by the next. Longer headers are cut by snprintf.
char s_header[32768];
} // namespace

// ---- Reporters ----

void ReportScriptError(const char* format, ...)
{
    // Only a suppressed error sets the flag here; an unsuppressed one is known by the exception
    // that leaves this function.
    if (g_SuppressErrors)
    {
        g_ErrorRaised = true;
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    // Messages are cut to 1023 bytes.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Formatting may have run code that suppressed errors.
    if (g_SuppressErrors)
        return;
    VM_RaiseError(text);
}

// The text goes in as an argument and not as the format, so percent signs in it are printed as
// they are.
void ReportPlainError(const char* text) { ReportScriptError("%s", text); }

void ReportFatalError(VMExec* exec, const char* format, ...)
{
    // Unlike ReportScriptError, this sets the flag whether or not errors are suppressed.
    g_ErrorRaised = true;
    if (g_SuppressErrors)
    {
        // The run ends at the next instruction boundary.
        if (exec != nullptr)
        {
            exec->nextOffset = exec->codeLength;
            exec->callDepth = 0;
        }
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    VM_RaiseError(text);
}

void VM_MakeExceptionValue(RValue* result, const char* message, const char* longMessage, const char* script,
                           int32_t line, char** stackTrace, int32_t count)
{
    SetNewObjectValue(result);
    ZVObjectBase* object = result->pObj;
    PlainStructInit(object);
    // One prototype shared while the root container can keep it alive; else each struct holds its own.
    static ZVObjectBase* s_sharedPrototype = nullptr;
    ZVObjectBase* prototype = nullptr;
    SetupClassObject(object, g_pRootContainer != nullptr ? &s_sharedPrototype : &prototype, "ZVLCXException",
                     "[[ZVLCXException]]", nullptr, 0);
    object->AddStringProperty("message", message, 0);
    object->AddStringProperty("longMessage", longMessage, 0);
    object->AddStringProperty("script", script, 0);
    object->AddRealProperty("line", double(line), 0);

    RValue trace;
    SetUndefined(&trace);
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&trace);
    // If the array can't grow, the struct simply gets an empty trace.
    if (count > 0 && array->Resize(count))
    {
        for (int32_t i = count - 1; i >= 0; --i)
        {
            RValue* cell = &array->m_pArray[i];
            SetUndefined(cell);
            InitStringValue(cell, stackTrace[i]);
        }
    }
    // The texts are taken over from the caller and freed here even when the array was not filled.
    // The pointer array that held them stays the caller's to free.
    for (int32_t i = 0; i < count; ++i)
        MEM_FREE(stackTrace[i]);
    object->AddValueProperty("stacktrace", &trace, 0);
    FreeValue(&trace);
}

void VM_RaiseError(const char* message)
{
    VMExec* const exec = g_pCurrentExec;

    // 1. The innermost location.
    int32_t action = 1;
    // Stays -1 when there is no context, no line table or no source to look in.
    int32_t line = -1;
    char* fileName = nullptr;
    const DebugLineEntry* entry = nullptr;
    if (exec != nullptr)
    {
        entry = DebugInfo_FindEntry(exec->pDebugInfo, uint32_t(exec->currentOffset));
        line = DebugInfo_GetLine(entry, exec->pSource, &fileName);
        ReadActionNumber(fileName, &action);
    }

    // 2. One stack-trace text per frame, innermost first.
    int32_t frameCount = 0;
    // The first walk only counts, so that the array can be allocated in one go. The second walk
    // visits the same frames and stops once that many texts are written.
    WalkFrames([&](const FrameView&) { return ++frameCount, true; });
    char** trace = frameCount > 0 ? static_cast<char**>(MEM_ALLOC(sizeof(char*) * size_t(frameCount))) : nullptr;
    int32_t traceCount = 0;
    WalkFrames([&](const FrameView& frame) {
        const DebugLineEntry* at = DebugInfo_FindEntry(frame.lineTable, frame.offset);
        char* file = nullptr;
        const int32_t frameLine = DebugInfo_GetLine(at, frame.source, &file);
        // Running code is named by its "#line" file when it has one. Script frames below it use
        // their code name and, given a line table, add the text of the source line.
        if (frame.running)
            trace[traceCount++] =
                FormatNew("%s (line %d)", file != nullptr ? file : NameOrUnknown(frame.name), frameLine);
        else
        {
            // Goes on from frame to frame, so the outermost script frame whose file name carries a
            // number decides the action shown, over the innermost location read in step 1.
            ReadActionNumber(file, &action);
            if (HasLineTable(frame.lineTable))
                trace[traceCount++] = FormatNew("%s (line %d) - %s", NameOrUnknown(frame.name), frameLine,
                                                DebugInfo_GetSourceLine(at, frame.source));
            else
                trace[traceCount++] = FormatNew("%s", NameOrUnknown(frame.name));
        }
        MEM_FREE(file);
        return traceCount < frameCount;
    });

    // 3. The header for the event context.
    switch (g_CurrentEventType)
    {
    // For a time line the two event globals change meaning: the number is the time step and the
    // object is the index of the time line.
    case 100000:
        snprintf(s_header, sizeof s_header, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "",
                 action, g_CurrentEventNumber, TimeLine_NameOf(g_CurrentEventObject), message);
        break;
    case -1:
        snprintf(s_header, sizeof s_header, "%s%s\n\n\n%s\n",
                 g_ShaderErrorIsFragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                         : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                 g_ShaderErrorName != nullptr ? g_ShaderErrorName : "", message);
        break;
    case -2:
        snprintf(s_header, sizeof s_header, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                 Room_NameOf(g_GameState.room), message);
        break;
    default:
        snprintf(s_header, sizeof s_header, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "", action,
                 Event_GetDisplayName(g_CurrentEventType, g_CurrentEventNumber), Object_NameOf(g_CurrentEventObject),
                 message);
        break;
    }

    // 4. The long message.
    TErrStreamConsole console;
    console.Append(s_header);
    const char* codeName = exec != nullptr ? NameOrUnknown(exec->pName) : "unknown";
    if (exec != nullptr)
    {
        console.Append("\n");
        if (HasLineTable(exec->pDebugInfo))
            console.Output(" at %s (line %d) - %s\n", fileName != nullptr ? fileName : codeName, line,
                           DebugInfo_GetSourceLine(entry, exec->pSource));
        else
            console.Output("at %s\n", codeName);
    }

    // 5. The value, thrown.
    RValue value;
    SetUndefined(&value);
    VM_MakeExceptionValue(&value, message, console.Text(),
                          fileName != nullptr ? fileName : (exec != nullptr ? codeName : "unknown"), line, trace,
                          traceCount);
    // Only the pointer array is left to free; the texts went with VM_MakeExceptionValue.
    MEM_FREE(trace);
    MEM_FREE(fileName);
    // Takes its own hold on the value before the local one is released, so the struct lives on
    // through the throw.
    ZVLCXException exception(&value);
    FreeValue(&value);
    throw exception;
}

// ---- The uncaught path ----

void VM_ExitProgram(int status)
{
    if (g_ProgramExitHook != nullptr)
        g_ProgramExitHook(status);
    exit(status);
}

void ReportUncaughtException(const RValue* thrown)
{
    // A copy of its own, because a failure in the handler replaces it with the new error.
    RValue value;
    SetUndefined(&value);
    AssignValue(&value, thrown);

    if (JS_IsCallable(&g_UnhandledExceptionHandler))
    {
        RValue result;
        SetUndefined(&result);
        RValue* args[1] = {&value};
        CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
        int32_t status = 0;
        bool handled = false;
        try
        {
            CallMethodValue(global, global, &result, 1, &g_UnhandledExceptionHandler, args);
            // From here a handler result that can't be turned into a number only sets the error
            // flag instead of throwing. It is not set back, since the program exits right after.
            g_SuppressErrors = true;
            status = ValueToInt32(&result);
            handled = true;
        }
        catch (const ZVLCXException& failure)
        {
            // The handler itself failed: that error is what the player is shown.
            AssignValue(&value, &failure.m_value);
        }
        FreeValue(&result);
        // Leaves outside the try block, after the result is released. VM_ExitProgram doesn't
        // return; if it did, the code below would read the value just freed.
        if (handled)
        {
            FreeValue(&value);
            VM_ExitProgram(status);
        }
    }

    TErrStreamConsole console;
    if (IsExceptionStruct(&value))
    {
        // 92 marks, a newline and the terminator: 94 bytes.
        char row[94];
        memset(row, '#', 92);
        row[92] = '\n';
        row[93] = 0;
        console.Append(row);
        // The kinds are checked again before use: the struct is an ordinary object, and its
        // properties need not hold what they were created with.
        const RValue* longMessage = OwnProperty(value.pObj, "longMessage");
        if (longMessage != nullptr && (longMessage->kind & KIND_MASK) == VALUE_STRING && longMessage->pRefString)
            console.Append(longMessage->pRefString->Get());
        console.Append(row);
        const RValue* trace = OwnProperty(value.pObj, "stacktrace");
        if (trace != nullptr && (trace->kind & KIND_MASK) == VALUE_ARRAY && trace->pArray != nullptr)
        {
            for (int32_t i = 0; i < trace->pArray->m_length; ++i)
            {
                char* text = ValueToNewString(&trace->pArray->m_pArray[i]);
                console.Output("%s\n", text != nullptr ? text : "");
                MEM_FREE(text);
            }
        }
    }
    else
    {
        // Any other thrown value, such as a plain string or number, is shown as its own text
        // without rows or trace.
        char* text = ValueToNewString(&value);
        console.Output("%s\n", text != nullptr ? text : "");
        MEM_FREE(text);
    }
    FreeValue(&value);
    ShowError(console.Text(), true);
    VM_ExitProgram(1);
}

// ---- Call stacks ----

char* VM_GetCallStackText()
{
    // Keeps the "name:line" shape of the real entries and is allocated too, so the caller frees
    // both results alike.
    if (g_pCurrentExec == nullptr)
        return StringDuplicate("allocated_outside_vm:-1");
    MemoryManager_PushTag("string copy");
    size_t length = 0;
    size_t capacity = 256;
    char* text = static_cast<char*>(MEM_ALLOC(capacity));
    WalkFrames([&](const FrameView& frame) {
        const int32_t line = DebugInfo_GetLine(DebugInfo_FindEntry(frame.lineTable, frame.offset), frame.source,
                                               nullptr);
        char piece[512];
        const int n = snprintf(piece, sizeof piece, "%s:%d\n", NameOrUnknown(frame.name), line);
        // snprintf returns the length the text would have had. A piece of 600 characters is
        // therefore counted as the 511 that are really in the buffer.
        const size_t width = n < 0 ? 0 : (size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
        // Keeps room for the terminator. With 250 bytes used of 256, a piece of 20 needs 271, so
        // the block grows to 542.
        if (length + width + 1 > capacity)
        {
            capacity = (length + width + 1) * 2;
            text = static_cast<char*>(MEM_REALLOC(text, capacity));
        }
        memcpy(text + length, piece, width);
        length += width;
        // Terminated after each piece. The running code is visited at least once, so the text is
        // never returned without an end.
        text[length] = 0;
        return true;
    });
    MemoryManager_PopTag();
    return text;
}

void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    int32_t limit = argc > 0 ? ArgToInt32(args, 0) : 100;
    if (limit < 0)
        limit = 0;
    int32_t frames = 0;
    for (VMExec* exec = g_pCurrentExec; exec != nullptr; exec = exec->pCaller)
        frames += exec->callDepth + 1;
    // One cell more than the frames listed. With a limit of 2 and 5 frames the array has 3 cells,
    // of which the walk fills the first two; the last stays as Resize left it.
    const int32_t count = (limit < frames ? limit : frames) + 1;

    FreeValue(&result);
    SetUndefined(&result);
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&result);
    if (!array->Resize(count))
        return;
    int32_t filled = 0;
    WalkFrames([&](const FrameView& frame) {
        // Guards the array: the walk ends when the listed cells are full, so with a limit of 0 it
        // writes nothing.
        if (filled >= count - 1)
            return false;
        RValue* cell = &array->m_pArray[filled++];
        SetUndefined(cell);
        if (HasLineTable(frame.lineTable))
        {
            char text[512];
            snprintf(text, sizeof text, "%s:%d", NameOrUnknown(frame.name),
                     DebugInfo_GetLine(DebugInfo_FindEntry(frame.lineTable, frame.offset), frame.source, nullptr));
            InitStringValue(cell, text);
        }
        else
            InitStringValue(cell, NameOrUnknown(frame.name));
        return true;
    });
}

// ---- Line tables and the line maps of source texts ----

namespace
{
struct LineMapEntry
{
    uint32_t start; // character position where the line starts (its leading newline)
    int32_t line;
    const char* file; // owned by the map's name list; null when none
};

struct SourceLineMap
{
    // In characters, not bytes; the same number is the start of the closing entry.
    uint32_t characterCount;
    uint32_t entryCount;
    LineMapEntry* entries;
    // The entries point at these strings. Growing the list moves the pointers to them but not the
    // strings themselves.
    char** names; // the "#line" file names, freed with the map
    uint32_t nameCount;
};

// Source texts are keyed by address.
struct SourceAddressTraits
{
    // Addresses that differ only in their upper half get the same hash; Equal compares the full
    // pointers and tells them apart.
    static uint32_t Hash(const char* key) { return uint32_t(reinterpret_cast<uintptr_t>(key) + 1); }
    static bool Equal(const char* a, const char* b) { return a == b; }
};
typedef HashMap<const char*, SourceLineMap*, SourceAddressTraits> LineMapTable;
LineMapTable* s_lineMaps = nullptr;

bool IsBlank(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A " #line name number" line (one leading character, then the directive): the name and number.
bool ReadLineDirective(const char* lineText, char** name, int32_t* number)
{
    // lineText is the character after the newline; the directive starts one character later.
    if (*lineText == 0 || *lineText == '\n')
        return false;
    // Skips one character, whatever it is, before looking for the directive. A "#line" that
    // directly follows the newline is not taken as one.
    const char* p = lineText;
    Utf8Decode(&p);
    if (strncmp(p, "#line ", 6) != 0)
        return false;
    p += 6;
    const char* word = p;
    while (*p != 0 && !IsBlank(uint8_t(*p)))
        ++p;
    const size_t length = size_t(p - word);
    // Doesn't step over a newline, so a directive without a number gives 0 and never reads digits
    // from the next line.
    while (*p != 0 && *p != '\n' && IsBlank(uint8_t(*p)))
        ++p;
    int32_t value = 0;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    while (*p >= '0' && *p <= '9')
    {
        // Unsigned arithmetic, so an overlong number wraps round without undefined behaviour.
        value = int32_t(uint32_t(value) * 10u + uint32_t(*p - '0'));
        ++p;
    }
    char* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    memcpy(copy, word, length);
    copy[length] = 0;
    *name = copy;
    *number = negative ? -value : value;
    return true;
}

SourceLineMap* BuildLineMap(const char* source)
{
    uint32_t characters = 0;
    uint32_t newlines = 0;
    for (const char* p = source; *p != 0;)
    {
        if (Utf8Decode(&p) == '\n')
            ++newlines;
        ++characters;
    }
    SourceLineMap* map = static_cast<SourceLineMap*>(MEM_ALLOC(sizeof(SourceLineMap)));
    map->characterCount = characters;
    // One entry per newline, one for the first line and one that closes the map.
    map->entries = static_cast<LineMapEntry*>(MEM_ALLOC(sizeof(LineMapEntry) * (newlines + 2)));
    map->names = nullptr;
    map->nameCount = 0;

    uint32_t count = 0;
    map->entries[count++] = {0, 1, nullptr};
    int32_t line = 1;
    const char* file = nullptr;
    uint32_t position = 0;
    for (const char* p = source; *p != 0; ++position)
    {
        if (Utf8Decode(&p) != '\n')
            continue;
        char* name = nullptr;
        int32_t number = 0;
        if (ReadLineDirective(p, &name, &number))
        {
            map->names = static_cast<char**>(MEM_REALLOC(map->names, sizeof(char*) * (map->nameCount + 1)));
            map->names[map->nameCount++] = name;
            // The name and the count hold for all following lines until the next directive. After
            // " #line foo 10" the directive's own line is 10 of foo, the next one 11.
            file = name;
            line = number;
        }
        else
            ++line;
        map->entries[count++] = {position, line, file};
    }
    map->entries[count++] = {characters, line, nullptr};
    map->entryCount = count;
    return map;
}

void FreeLineMap(SourceLineMap* map)
{
    for (uint32_t i = 0; i < map->nameCount; ++i)
        MEM_FREE(map->names[i]);
    MEM_FREE(map->names);
    MEM_FREE(map->entries);
    MEM_FREE(map);
}

SourceLineMap* LineMapFor(const char* source)
{
    if (s_lineMaps == nullptr)
        s_lineMaps = new LineMapTable(128);
    // The text is not compared, only its address. A source must stay unchanged at its address for
    // as long as its map is cached, or the lines of the old text are reported.
    SourceLineMap** found = s_lineMaps->FindValue(source);
    if (found != nullptr)
        return *found;
    SourceLineMap* map = BuildLineMap(source);
    s_lineMaps->Insert(source, map);
    return map;
}

// The map entry of the line holding the position, or null.
const LineMapEntry* FindLine(const SourceLineMap* map, uint32_t position)
{
    if (map->entryCount < 2)
        return nullptr;
    uint32_t low = 0;
    uint32_t high = map->entryCount - 1; // the closing entry bounds the last line
    // A position at or past the end of the text has no line. An empty text has both entries at 0
    // and so no line for any position.
    if (position < map->entries[0].start || position >= map->entries[high].start)
        return nullptr;
    // Throughout the loop the entry at low starts at or before the position and the one at high
    // after it, so low is the line when they are neighbours.
    while (high - low > 1)
    {
        const uint32_t middle = low + (high - low) / 2;
        if (map->entries[middle].start <= position)
            low = middle;
        else
            high = middle;
    }
    return &map->entries[low];
}

// One buffer for all calls: the text from DebugInfo_GetSourceLine has to be used before the next
// call.
char s_sourceLine[255];
} // namespace

const DebugLineEntry* DebugInfo_FindEntry(const VMBuffer* lineTable, uint32_t codeOffset)
{
    if (lineTable == nullptr || lineTable->m_pBuffer == nullptr || lineTable->m_size < 8)
        return nullptr;
    const DebugLineEntry* entries = reinterpret_cast<const DebugLineEntry*>(lineTable->m_pBuffer);
    const uint32_t count = uint32_t(lineTable->m_size) / 8;
    // The table is sorted by offset: the last entry not above the offset.
    uint32_t low = 0;
    // Searches for the first entry above the offset and returns the one before it. With offsets 0,
    // 8 and 20, offset 12 ends at low = 2 and gives the entry at 8.
    uint32_t high = count;
    while (low < high)
    {
        const uint32_t middle = low + (high - low) / 2;
        if (entries[middle].codeOffset <= codeOffset)
            low = middle + 1;
        else
            high = middle;
    }
    // An offset below the first entry belongs to no line.
    return low == 0 ? nullptr : &entries[low - 1];
}

int32_t DebugInfo_GetLine(const DebugLineEntry* entry, const char* source, char** fileName)
{
    // Cleared before the first early return, so the caller may free or test it whatever the result
    // is.
    if (fileName != nullptr)
        *fileName = nullptr;
    if (entry == nullptr || source == nullptr)
        return -1;
    const LineMapEntry* line = FindLine(LineMapFor(source), entry->sourceOffset);
    if (line == nullptr)
        return -1;
    // A copy the caller frees; it stays valid after DebugInfo_FreeLineMaps drops the map's own
    // names.
    if (fileName != nullptr && line->file != nullptr)
        *fileName = StringDuplicate(line->file);
    return line->line;
}

const char* DebugInfo_GetSourceLine(const DebugLineEntry* entry, const char* source)
{
    // Returns a printable text even here, so callers pass the result straight to a format. It is
    // never the caller's to free.
    if (entry == nullptr || source == nullptr)
        return "<unknown source line>";
    // The character after the last newline before the position.
    const char* lineStart = source;
    const char* p = source;
    // The table's source offsets count characters, so the text is decoded from its start and not
    // indexed by bytes.
    for (uint32_t position = 0; position < entry->sourceOffset && *p != 0; ++position)
    {
        if (Utf8Decode(&p) == '\n')
            lineStart = p;
    }
    size_t length = 0;
    for (const char* q = lineStart; *q != 0 && *q != '\n';)
    {
        const char* next = q;
        Utf8Decode(&next);
        const size_t width = size_t(next - q);
        if (length + width > sizeof s_sourceLine - 1)
            break; // cut on a character boundary
        memcpy(s_sourceLine + length, q, width);
        length += width;
        q = next;
    }
    s_sourceLine[length] = 0;
    return s_sourceLine;
}

void DebugInfo_FreeLineMaps()
{
    if (s_lineMaps == nullptr)
        return;
    // A zero hash marks an unused element, which has no map to free.
    for (int32_t i = 0; i < s_lineMaps->m_capacity; ++i)
        if (s_lineMaps->m_elements[i].hash != 0)
            FreeLineMap(s_lineMaps->m_elements[i].value);
    delete s_lineMaps;
    // Back to null, so the next lookup makes a new table and builds its maps again.
    s_lineMaps = nullptr;
}

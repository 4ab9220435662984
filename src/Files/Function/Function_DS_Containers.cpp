// The ds_stack, ds_queue and ds_priority built-ins.
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DS_Priority.h"
#include "Files/Support/Support_DS_Queue.h"
#include "Files/Support/Support_DS_Stack.h"
#include "Platform/MemoryManager.h"

namespace
{
// Script built-ins that create, change, query and destroy stacks, queues and priority queues
// through numeric ids. A handler turns argument 0 into a container with Arg, which looks the id up
// in the global table for that kind and reports a script error when nothing is there. The handler
// then calls the container and writes any answer into result. Small helpers hold what the kinds
// share: destroying, copying, and returning text, values and flags. The register functions at the
// end bind the script names to the handlers.
const char kNoSuchDs[] = "Data structure with index does not exist.";

// Reads args[index] as an id and gives the container, or null once the error is reported. Control
// comes back after the report, so callers must test for null; a handler that then returns leaves
// result as it came in.
template <typename T> T* Arg(DsTable<T>& table, RValue* args, int32_t index)
{
    T* container = table.Get(ArgToInt32(args, index));
    if (container == nullptr) ReportScriptError("%s", kNoSuchDs);
    return container;
}

// The id leaves the table before the container is deleted, so no lookup can find a pointer to
// freed memory. An id that Arg rejects reaches neither Release nor delete.
template <typename T> void Destroy(DsTable<T>& table, RValue* args)
{
    const int32_t id = ArgToInt32(args, 0);
    T* container = Arg(table, args, 0);
    if (container == nullptr) return;
    table.Release(id);
    delete container;
}

// Both ids must be valid; a copy onto itself changes nothing.
template <typename T> void CopyOf(DsTable<T>& table, RValue* args)
{
    T* target = Arg(table, args, 0);
    // The second id is looked up only when the first is good, so one call reports at most one
    // error.
    T* source = target != nullptr ? Arg(table, args, 1) : nullptr;
    if (source != nullptr) target->Assign(source);
}

// Takes ownership of a buffer made by one of the WriteToText calls. The string is stored in result
// before the buffer is freed, and a null buffer becomes an empty string, so the script gets a
// string either way.
void Text(RValue& result, char* text)
{
    FreeValue(&result);
    SetUndefined(&result);
    SetStringValue(&result, text != nullptr ? text : "");
    MEM_FREE(text);
}

// A null value leaves result untouched, so the script sees whatever result held when the handler
// was called. Handlers use this for container calls that hand back a pointer.
void Copy(RValue& result, const RValue* value)
{
    if (value != nullptr) AssignValue(&result, value);
}

// The answer is a real 1 or 0, not a value of the boolean kind.
void Empty(RValue& result, bool empty)
{
    SetRealValue(&result, empty ? 1.0 : 0.0);
}

// ---- ds_stack ----

DsTable<CDS_Stack>& Stacks()
{
    return g_DsStacks;
}

void F_StackCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    // The id comes straight from DS_NewStackSlot; the queue and priority versions also put a new
    // container into the slot themselves.
    SetRealValue(&result, DS_NewStackSlot());
}
void F_StackDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    Destroy(Stacks(), args);
}
void F_StackClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Stack* s = Arg(Stacks(), args, 0)) s->Clear();
}
void F_StackCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CopyOf(Stacks(), args);
}
void F_StackSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Stack* s = Arg(Stacks(), args, 0)) SetRealValue(&result, s->Size());
}
void F_StackEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Stack* s = Arg(Stacks(), args, 0)) Empty(result, s->IsEmpty());
}
void F_StackPush(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // With fewer than two arguments the id is not looked up at all; the next line reports the same
    // error text that a dead id gives.
    CDS_Stack* s = argc >= 2 ? Arg(Stacks(), args, 0) : nullptr;
    if (argc < 2) ReportScriptError("%s", kNoSuchDs);
    if (s == nullptr) return;
    // Values go in from left to right, so pushing 1, 2, 3 in one call (argc 4, i from 1 to 3)
    // leaves 3 on top.
    for (int32_t i = 1; i < argc; ++i)
        s->Push(&args[i]);
}
void F_StackPop(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Pop writes to result itself, while F_StackTop gets a pointer and has to copy through it.
    if (CDS_Stack* s = Arg(Stacks(), args, 0)) s->Pop(&result);
}
void F_StackTop(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Stack* s = Arg(Stacks(), args, 0)) Copy(result, s->Top());
}
void F_StackWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Stack* s = Arg(Stacks(), args, 0);
    if (s == nullptr) return;
    // Starts as null so that Text can still return an empty string if the writer sets nothing.
    char* text = nullptr;
    s->WriteToText(&text);
    Text(result, text);
}
void F_StackRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    CDS_Stack* s = Arg(Stacks(), args, 0);
    if (s == nullptr) return;
    const char* text = ArgToString(args, 1);
    // The third argument is optional. Left out, zero or negative, it passes false; only a whole
    // number above zero passes true.
    s->ReadFromText(text, argc > 2 && ArgToInt32(args, 2) > 0);
}

// ---- ds_priority ----

DsTable<CDS_Priority>& Priorities()
{
    return g_DsPriorities;
}

void F_PriorityCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    // The slot is reserved first because its index is the id the script receives; the new
    // container is then stored at that index.
    const int32_t id = DS_NewPrioritySlot();
    g_DsPriorities.slots[id] = new CDS_Priority();
    SetRealValue(&result, id);
}
void F_PriorityDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    Destroy(Priorities(), args);
}
void F_PriorityClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) p->Clear();
}
void F_PriorityCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CopyOf(Priorities(), args);
}
void F_PrioritySize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) SetRealValue(&result, p->Size());
}
void F_PriorityEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) Empty(result, p->IsEmpty());
}
void F_PriorityAdd(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Argument 1 is the value and argument 2 its priority, the same order that ChangePriority
    // takes below.
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) p->Add(&args[1], &args[2]);
}
void F_PriorityChange(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) p->ChangePriority(&args[1], &args[2]);
}
void F_PriorityFind(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // The lookup is by value and the answer is a priority. If it gives null, result keeps what it
    // had.
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) Copy(result, p->FindPriority(&args[1]));
}
void F_PriorityDeleteValue(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) p->DeleteValue(&args[1]);
}
void F_PriorityDeleteMin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Removes an entry and hands its value over through result. F_PriorityFindMin only copies the
    // value, so it can be called again with the same answer; the max pair works the same way.
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) p->DeleteMin(&result);
}
void F_PriorityFindMin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) Copy(result, p->FindMin());
}
void F_PriorityDeleteMax(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) p->DeleteMax(&result);
}
void F_PriorityFindMax(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Priority* p = Arg(Priorities(), args, 0)) Copy(result, p->FindMax());
}
void F_PriorityWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Priority* p = Arg(Priorities(), args, 0);
    if (p == nullptr) return;
    char* text = nullptr;
    p->WriteToText(&text);
    Text(result, text);
}
void F_PriorityRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    CDS_Priority* p = Arg(Priorities(), args, 0);
    if (p == nullptr) return;
    const char* text = ArgToString(args, 1);
    // The flag goes through ArgToBool here, while the stack and queue readers test for an integer
    // above zero, so the same third argument need not be judged alike.
    p->ReadFromText(text, argc > 2 && ArgToBool(args, 2));
}

DsTable<CDS_Queue>& Queues()
{
    return g_DsQueues;
}

void F_QueueDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    Destroy(Queues(), args);
}
void F_QueueCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CopyOf(Queues(), args);
}
void F_QueueEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Queue* q = Arg(Queues(), args, 0)) Empty(result, q->IsEmpty());
}
void F_QueueHead(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Queue* q = Arg(Queues(), args, 0)) Copy(result, q->Head());
}
void F_QueueTail(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Queue* q = Arg(Queues(), args, 0)) Copy(result, q->Tail());
}
void F_QueueWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Queue* q = Arg(Queues(), args, 0);
    if (q == nullptr) return;
    char* text = nullptr;
    q->WriteToText(&text);
    Text(result, text);
}
void F_QueueRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    CDS_Queue* q = Arg(Queues(), args, 0);
    if (q == nullptr) return;
    const char* text = ArgToString(args, 1);
    q->ReadFromText(text, argc > 2 && ArgToInt32(args, 2) > 0);
}
} // namespace

// ---- ds_queue: the services of the engine call these too ----

void F_QueueCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    const int32_t id = DS_NewQueueSlot();
    // slots is read only after DS_NewQueueSlot has returned, so the store uses the table as that
    // call left it.
    g_DsQueues.slots[id] = new CDS_Queue();
    SetRealValue(&result, id);
}
void F_QueueClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Queue* q = Arg(Queues(), args, 0)) q->Clear();
}
void F_QueueSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Queue* q = Arg(Queues(), args, 0)) SetRealValue(&result, q->Size());
}
void F_QueueEnqueue(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // The id alone: nothing happens and nothing is reported.
    if (argc < 2) return;
    CDS_Queue* q = Arg(Queues(), args, 0);
    if (q == nullptr) return;
    // Values join in argument order, so enqueueing 1, 2, 3 in one call lets 1 come out first.
    for (int32_t i = 1; i < argc; ++i)
        q->Enqueue(&args[i]);
}
void F_QueueDequeue(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // The removed value arrives as a pointer and is copied at once, before another call on the
    // queue can reuse its place.
    if (CDS_Queue* q = Arg(Queues(), args, 0)) Copy(result, q->Dequeue());
}

void DS_RegisterStackBuiltins()
{
    // The number in a row is the argument count the handler relies on. F_StackPush has -1 because
    // its count varies, and it checks argc itself. The array is static, so the rows outlive this
    // call.
    static const BuiltinTableRow rows[] = {
        {"ds_stack_create", F_StackCreate, 0}, {"ds_stack_destroy", F_StackDestroy, 1},
        {"ds_stack_clear", F_StackClear, 1},   {"ds_stack_copy", F_StackCopy, 2},
        {"ds_stack_size", F_StackSize, 1},     {"ds_stack_empty", F_StackEmpty, 1},
        {"ds_stack_push", F_StackPush, -1},    {"ds_stack_pop", F_StackPop, 1},
        {"ds_stack_top", F_StackTop, 1},       {"ds_stack_write", F_StackWrite, 1},
        {"ds_stack_read", F_StackRead, 2},
    };
    BuiltinRegistry_AddTable(rows);
}

void DS_RegisterQueueBuiltins()
{
    // Only F_QueueEnqueue takes a varying count (-1). Rows with 2 belong to handlers that read
    // args[1] without testing argc.
    static const BuiltinTableRow rows[] = {
        {"ds_queue_create", F_QueueCreate, 0},   {"ds_queue_destroy", F_QueueDestroy, 1},
        {"ds_queue_clear", F_QueueClear, 1},     {"ds_queue_copy", F_QueueCopy, 2},
        {"ds_queue_size", F_QueueSize, 1},       {"ds_queue_empty", F_QueueEmpty, 1},
        {"ds_queue_enqueue", F_QueueEnqueue, -1}, {"ds_queue_dequeue", F_QueueDequeue, 1},
        {"ds_queue_head", F_QueueHead, 1},       {"ds_queue_tail", F_QueueTail, 1},
        {"ds_queue_write", F_QueueWrite, 1},     {"ds_queue_read", F_QueueRead, 2},
    };
    BuiltinRegistry_AddTable(rows);
}

void DS_RegisterPriorityBuiltins()
{
    // The add and change rows need 3 because their handlers read args[1] and args[2] unchecked; a
    // smaller count here would let them read past the arguments given.
    static const BuiltinTableRow rows[] = {
        {"ds_priority_create", F_PriorityCreate, 0},
        {"ds_priority_destroy", F_PriorityDestroy, 1},
        {"ds_priority_clear", F_PriorityClear, 1},
        {"ds_priority_copy", F_PriorityCopy, 2},
        {"ds_priority_size", F_PrioritySize, 1},
        {"ds_priority_empty", F_PriorityEmpty, 1},
        {"ds_priority_add", F_PriorityAdd, 3},
        {"ds_priority_change_priority", F_PriorityChange, 3},
        {"ds_priority_find_priority", F_PriorityFind, 2},
        {"ds_priority_delete_value", F_PriorityDeleteValue, 2},
        {"ds_priority_delete_min", F_PriorityDeleteMin, 1},
        {"ds_priority_find_min", F_PriorityFindMin, 1},
        {"ds_priority_delete_max", F_PriorityDeleteMax, 1},
        {"ds_priority_find_max", F_PriorityFindMax, 1},
        {"ds_priority_write", F_PriorityWrite, 1},
        {"ds_priority_read", F_PriorityRead, 2},
    };
    BuiltinRegistry_AddTable(rows);
}

// The object-definition and room built-ins of the resource group.
#include "Files/Function/Function_ResourceBuiltins.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"

namespace
{
void SetReal(RValue& result, double d) { SetRealValue(&result, d); }

// The order matters here: the old value is released, the slot is marked undefined so that it no
// longer refers to what was freed, and then the string is stored.
void SetText(RValue& result, const char* text)
{
    FreeValue(&result);
    SetUndefined(&result);
    SetStringValue(&result, text);
}

// Callers test the pointer for null before they touch a field, so for an index without an object a
// setter changes nothing and a getter gives its fallback number.
CObject* ObjectArg(RValue* args) { return Object_Data(ArgToInt32(args, 0)); }
CRoom* RoomArg(RValue* args) { return Room_ByIndex(ArgToInt32(args, 0)); }

// The view record of argument 1 in the room, or null outside 0 to 7 or for a slot without one.
RoomView* ViewArg(CRoom* room, RValue* args)
{
    // The view number is converted before the room is tested, so a value that cannot be converted
    // is reported even when the room does not exist.
    const int32_t v = ArgToInt32(args, 1);
    // The range test has to come before the array access: 7 reaches the last slot, while -1 and 8
    // give null. A slot inside the range can still hold null, so callers test the result in both
    // cases.
    if (room == nullptr || v < 0 || v > 7)
        return nullptr;
    return room->m_views[v];
}

// Changes one bit and keeps the rest. With flags 5 and bit 4, switching off gives 5 & ~4 = 1, and
// switching on again gives 1 | 4 = 5.
void SetFlag(CObject* object, uint32_t bit, bool on)
{
    if (on)
        object->m_flags |= bit;
    else
        object->m_flags &= ~bit;
}
} // namespace

// ---- Objects ----

RESOURCE_BUILTIN(F_ObjectExists) { SetReal(result, Object_Exists(ArgToInt32(args, 0)) ? 1.0 : 0.0); }
// The index goes to Object_NameOf without an existence test, so the text for an unknown index is
// whatever that function supplies.
RESOURCE_BUILTIN(F_ObjectGetName) { SetText(result, Object_NameOf(ArgToInt32(args, 0))); }

// The expression is pasted in as text and refers to the local variable by the name object, so
// renaming that variable breaks the uses below. It is evaluated in the non-null branch alone,
// which is why the expressions can read fields without a test of their own.
#define OBJECT_GETTER(fn, missing, expression)                                                                         \
    RESOURCE_BUILTIN(fn)                                                                                               \
    {                                                                                                                  \
        const CObject* object = ObjectArg(args);                                                                       \
        SetReal(result, object != nullptr ? double(expression) : double(missing));                                    \
    }
// Getters that return an index fall back to -1, as 0 can be a real index; the yes-or-no getters
// fall back to 0, which a script cannot tell from a plain "no".
OBJECT_GETTER(F_ObjectGetSprite, -1, object->m_spriteIndex)
OBJECT_GETTER(F_ObjectGetSolid, 0, (object->m_flags & OF_SOLID) != 0 ? 1 : 0)
OBJECT_GETTER(F_ObjectGetVisible, 0, (object->m_flags & OF_VISIBLE) != 0 ? 1 : 0)
OBJECT_GETTER(F_ObjectGetPersistent, 0, (object->m_flags & OF_PERSISTENT) != 0 ? 1 : 0)
OBJECT_GETTER(F_ObjectGetMask, -1, object->m_maskIndex)
OBJECT_GETTER(F_ObjectGetParent, -1, object->m_parentIndex)
OBJECT_GETTER(F_ObjectGetPhysics, 0, object->m_usesPhysics ? 1 : 0)
#undef OBJECT_GETTER

RESOURCE_BUILTIN(F_ObjectIsAncestor)
{
    // The question runs from child to ancestor: argument 0 is the object and argument 1 the index
    // looked for above it. Swapping the two asks the opposite question.
    const CObject* object = ObjectArg(args);
    const int32_t parent = ArgToInt32(args, 1);
    SetReal(result, Object_IsDescendantOf(object, parent) ? 1.0 : 0.0);
}

RESOURCE_BUILTIN(F_ObjectSetSprite)
{
    CObject* object = ObjectArg(args);
    const int32_t sprite = ArgToInt32(args, 1);
    if (object != nullptr) object->m_spriteIndex = sprite;
}

// Both arguments are converted before the null test, so an error in the second one does not depend
// on whether the object exists. The bit comes from the macro's user, and SetFlag leaves the
// object's other flags alone.
#define OBJECT_FLAG_SETTER(fn, bit)                                                                                    \
    RESOURCE_BUILTIN(fn)                                                                                               \
    {                                                                                                                  \
        CObject* object = ObjectArg(args);                                                                             \
        const bool on = ArgToBool(args, 1);                                                                            \
        if (object != nullptr) SetFlag(object, bit, on);                                                               \
    }
OBJECT_FLAG_SETTER(F_ObjectSetSolid, OF_SOLID)
OBJECT_FLAG_SETTER(F_ObjectSetVisible, OF_VISIBLE)
OBJECT_FLAG_SETTER(F_ObjectSetPersistent, OF_PERSISTENT)
#undef OBJECT_FLAG_SETTER

RESOURCE_BUILTIN(F_ObjectSetMask)
{
    CObject* object = ObjectArg(args);
    const int32_t sprite = ArgToInt32(args, 1);
    if (object != nullptr) object->m_maskIndex = sprite;
}

RESOURCE_BUILTIN(F_ObjectSetParent)
{
    // The index is kept as a number beside the pointer, because the self-parent test and the cycle
    // test below both compare indices.
    const int32_t index = ArgToInt32(args, 0);
    const int32_t parentIndex = ArgToInt32(args, 1);
    CObject* object = Object_Data(index);
    // Naming an object as its own parent ends here quietly, with no report and no rebuilding, so
    // this case does not reach the cycle test.
    if (object == nullptr || index == parentIndex)
        return;
    // A negative index, such as -1, means "no parent" and detaches the object; it is not treated
    // as a missing parent.
    if (parentIndex < 0)
        Object_Relink(object, nullptr);
    else
    {
        // The cycle test looks up from the new parent. If object 3 already has parent 2, giving
        // object 2 the parent 3 finds that 3 descends from 2 and is refused; otherwise a walk up
        // the parents would go 2, 3, 2 without end. Existence is tested first, so the descent test
        // gets a real parent.
        CObject* parent = Object_Data(parentIndex);
        const char* error = nullptr;
        if (parent == nullptr)
            error = "Setting a non-existing parent.";
        else if (Object_IsDescendantOf(parent, index))
            error = "Creating a cycle in the parent relation.";
        if (error != nullptr)
        {
            // The old parent stays, and so do the events inherited through it: the report raises.
            Object_ResolveSubtree(object);
            // Both rebuilding steps stand before the report, because code placed after a report
            // that raises would not run.
            Object_BuildEventLists();
            ReportScriptError("%s", error);
            return;
        }
        Object_Relink(object, parent);
    }
    // Lists built after the events are resolved again, so inherited events are listed.
    Object_ResolveSubtree(object);
    Object_BuildEventLists();
}

RESOURCE_BUILTIN(F_ObjectAdd) { SetReal(result, double(Object_Add())); }

RESOURCE_BUILTIN(F_ObjectDelete)
{
    // The shared helper receives the existence test, the delete function and the message, so
    // objects, paths and timelines are deleted by the same steps and differ in these three values.
    Resource_DeleteByIndex(result, args, Object_Exists, Object_Delete, "Trying to delete non-existing object.");
}

RESOURCE_BUILTIN(F_ObjectEventClear)
{
    CObject* object = ObjectArg(args);
    const int32_t type = ArgToInt32(args, 1);
    const int32_t number = ArgToInt32(args, 2);
    if (object == nullptr)
        return;
    // ClearEvent hands back the event it took out, or null when there was none for this type and
    // number. With null the object is unchanged, so the event lists still fit and the rebuild is
    // skipped.
    CEvent* removed = object->ClearEvent(type, number);
    if (removed == nullptr)
        return;
    // The event handed back is released here once, and the lists are then rebuilt from the events
    // that remain.
    Event_Release(removed);
    Object_BuildEventLists();
}

RESOURCE_BUILTIN(F_ObjectEventAdd) { ReleaseLog("object_event_add :: deprecated function\n"); }

// ---- Rooms ----

RESOURCE_BUILTIN(F_RoomExists) { SetReal(result, Room_Exists(ArgToInt32(args, 0)) ? 1.0 : 0.0); }
RESOURCE_BUILTIN(F_RoomGetName) { SetText(result, Room_NameOf(ArgToInt32(args, 0))); }

RESOURCE_BUILTIN(F_RoomSetWidth)
{
    // This setter, like the others for rooms, converts its values first and tests the room last;
    // an unknown room is ignored without a report.
    CRoom* room = RoomArg(args);
    const int32_t size = ArgToInt32(args, 1);
    if (room != nullptr) room->m_width = size;
}

RESOURCE_BUILTIN(F_RoomSetHeight)
{
    CRoom* room = RoomArg(args);
    const int32_t size = ArgToInt32(args, 1);
    if (room != nullptr) room->m_height = size;
}

RESOURCE_BUILTIN(F_RoomSetCaption)
{
    CRoom* room = RoomArg(args);
    const char* text = ArgToString(args, 1);
    if (room != nullptr) room->SetCaption(text);
}

RESOURCE_BUILTIN(F_RoomSetPersistent)
{
    CRoom* room = RoomArg(args);
    const bool on = ArgToBool(args, 1);
    if (room != nullptr) room->m_persistent = on;
}

RESOURCE_BUILTIN(F_RoomSetBackgroundColour)
{
    CRoom* room = RoomArg(args);
    const int32_t colour = ArgToInt32(args, 1);
    const bool show = ArgToBool(args, 2);
    if (room == nullptr) return;
    // The signed number is reinterpreted as 32 unsigned bits, so -1 is stored as 0xFFFFFFFF.
    room->m_colour = uint32_t(colour);
    room->m_showColour = show;
}

RESOURCE_BUILTIN(F_RoomSetViewport)
{
    CRoom* room = RoomArg(args);
    RoomView* view = ViewArg(room, args);
    const bool visible = ArgToBool(args, 2);
    // The four numbers are read in argument order before the view is tested. After that test
    // nothing can stop the writes halfway, so the view gets its five new values together or keeps
    // its old ones.
    const int32_t x = ArgToInt32(args, 3), y = ArgToInt32(args, 4);
    const int32_t w = ArgToInt32(args, 5), h = ArgToInt32(args, 6);
    if (view == nullptr) return;
    view->visible = visible;
    view->portX = x;
    view->portY = y;
    view->portW = w;
    view->portH = h;
}

RESOURCE_BUILTIN(F_RoomGetViewport)
{
    // A missing room or view still yields an array of five numbers, all 0, so a script can index
    // the result without testing it. The order is visible, x, y, width, height: a visible 640 by
    // 480 port at the origin gives 1, 0, 0, 640, 480.
    const RoomView* view = ViewArg(RoomArg(args), args);
    const double values[5] = {
        view != nullptr && view->visible ? 1.0 : 0.0,
        view != nullptr ? double(view->portX) : 0.0,
        view != nullptr ? double(view->portY) : 0.0,
        view != nullptr ? double(view->portW) : 0.0,
        view != nullptr ? double(view->portH) : 0.0,
    };
    FreeValue(&result);
    SetUndefined(&result);
    SetNewArrayValue(&result);
    for (int32_t i = 0; i < 5; ++i)
    {
        // The value is built by hand, so kind and flags must be set beside the number; kind is
        // what marks val as a real.
        RValue v;
        v.val = values[i];
        v.flags = 0;
        v.kind = VALUE_REAL;
        Array_SetElement(&result, &v, nullptr, i);
    }
}

RESOURCE_BUILTIN(F_RoomSetViewEnabled)
{
    CRoom* room = RoomArg(args);
    const bool on = ArgToBool(args, 1);
    if (room != nullptr) room->m_enableViews = on;
}

RESOURCE_BUILTIN(F_RoomGetCamera)
{
    // The result -1 has two sources: there is no such view, or the view holds camera id -1, which
    // F_RoomDuplicate treats as "no camera".
    const RoomView* view = ViewArg(RoomArg(args), args);
    SetReal(result, view != nullptr ? double(view->cameraId) : -1.0);
}

RESOURCE_BUILTIN(F_RoomSetCamera)
{
    RoomView* view = ViewArg(RoomArg(args), args);
    const int32_t camera = ArgToInt32(args, 2);
    if (view != nullptr) view->cameraId = camera;
}

RESOURCE_BUILTIN(F_RoomAdd) { SetReal(result, double(Room_Add())); }

RESOURCE_BUILTIN(F_RoomDuplicate)
{
    const int32_t created = Room_Duplicate(ArgToInt32(args, 0));
    // The new index is stored before the cameras are handled, so the script receives it even when
    // the lookup below finds no room and the function stops early.
    SetReal(result, double(created));
    CRoom* copy = Room_ByIndex(created);
    if (copy == nullptr) return;
    // The end of a room destroys its room cameras; the copy's cameras are not its to destroy.
    for (RoomView* view : copy->m_views)
        if (view != nullptr && view->cameraId != -1)
        {
            // A stored id may have no camera behind it, hence the null test. The mark sits on the
            // camera itself and not on the view, so it holds for other views with the same id too.
            CCamera* camera = g_CameraManager.GetCamera(view->cameraId);
            if (camera != nullptr) camera->m_roomCamera = false;
        }
}

RESOURCE_BUILTIN(F_RoomAssign)
{
    // The copy runs from argument 1 to argument 0, like an assignment. Success leaves the result
    // untouched; failure is the one outcome that is reported.
    const int32_t target = ArgToInt32(args, 0);
    const int32_t source = ArgToInt32(args, 1);
    if (!Room_Assign(target, source)) ReportScriptError("Error assigning a room.");
}

RESOURCE_BUILTIN(F_RoomInstanceAdd)
{
    CRoom* room = RoomArg(args);
    // The script gives the position first and the object last, while AddInstanceDef takes the
    // object first. A missing room gives -1 in place of the new definition's number.
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    const int32_t object = ArgToInt32(args, 3);
    SetReal(result, room != nullptr ? double(room->AddInstanceDef(object, x, y)) : -1.0);
}

RESOURCE_BUILTIN(F_RoomInstanceClear) { (void)ArgToInt32(args, 0); }

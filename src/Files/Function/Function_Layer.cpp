// The layer built-ins: finding, making, destroying, moving, scrolling and hiding layers, their
// scripts and shader, the instances on them, the target room and the forced draw depth; and the one
// registration table of every layer built-in.
#include "Files/Function/Function_Layer.h"

#include <cmath>
#include <cstdio>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Numbers.h"

namespace layerfn
{
// Writes -1 before looking at the count, so a caller that returns early for any later reason has
// already answered -1. On a wrong count the error is raised here and the caller only has to
// return.
bool Counted(RValue& result, int32_t argc, int32_t wanted, const char* name)
{
    SetRealValue(&result, -1.0);
    if (argc == wanted) return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    return false;
}

// Does the same as Counted for callers with a message of their own. The text goes in as an
// argument and not as the format, so a percent sign in it would do no harm.
bool CountedText(RValue& result, int32_t argc, int32_t wanted, const char* text)
{
    SetRealValue(&result, -1.0);
    if (argc == wanted) return true;
    ReportScriptError("%s", text);
    return false;
}

// A string is looked up as a name and other values as an id, so the text "5" finds a layer named 5
// and not the layer with id 5. The argument is converted even without a room, so a bad value is
// still reported. Null means no room or no such layer.
CLayer* LayerArg(CRoom* room, RValue* args, int32_t index)
{
    if ((args[index].kind & KIND_MASK) == VALUE_STRING)
    {
        const char* name = ArgToString(args, index);
        return room != nullptr ? Layer_FindByName(room, name) : nullptr;
    }
    const int32_t id = ArgToInt32(args, index);
    return room != nullptr ? Layer_FindById(room, id) : nullptr;
}

// Elements are found by id only. As with layers, the argument is converted before the room is
// tested, and null covers both a missing room and a missing element.
CLayerElement* ElementArg(CRoom* room, RValue* args, int32_t index)
{
    const int32_t id = ArgToInt32(args, index);
    return room != nullptr ? Layer_FindElement(room, id, nullptr) : nullptr;
}

void Real(RValue& result, double value)
{
    SetRealValue(&result, value);
}

// Gives a true boolean value, unlike the visibility and existence answers below, which go through
// Real as 1.0 or 0.0.
void Bool(RValue& result, bool value)
{
    FreeValue(&result);
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.val = value ? 1.0 : 0.0;
}

int32_t Truncate(double value)
{
    return Number_ToInt32(value);
}

// The last argument is true only for the room that is running now; F_LayerAddInstance passes false
// itself for a room that isn't.
int32_t AddToLayer(CRoom* room, CLayer* layer, CLayerElement* element)
{
    return Layer_AddElement(room, layer, element, room == g_CurrentRoom);
}

uint32_t* NewCells(int32_t width, int32_t height, const char* name)
{
    // The product is taken in 64 bits. 65536 x 65536 would wrap to 0 in 32 bits and slip under the
    // limit; here it is 4294967296 and is compared in full.
    const int64_t cells = int64_t(width) * int64_t(height);
    if (cells > kTilemapMaxCells)
    {
        // Null tells the caller that the size was refused and that the error has already been
        // raised.
        ReportScriptError("%s() - tilemap of %d x %d cells is too large", name, width, height);
        return nullptr;
    }
    // A cell takes four bytes, and the multiplication is again done in 64 bits.
    return static_cast<uint32_t*>(MemoryManager_Alloc(uint64_t(cells) * 4, "Files/Room/Room_Layers", __LINE__, true));
}
} // namespace layerfn

using namespace layerfn;

namespace
{
void IdArray(RValue& result, const int32_t* ids, int32_t count)
{
    // The old value is released and the slot made undefined before the new array is put in, so
    // that nothing of the old result is left behind.
    FreeValue(&result);
    SetUndefined(&result);
    SetNewArrayValue(&result);
    for (int32_t i = 0; i < count; ++i)
    {
        RValue v;
        v.kind = VALUE_REAL;
        v.flags = 0;
        // Ids are handed to scripts as reals, at the same positions as in the input. The id list
        // is only read and stays with the caller.
        v.val = double(ids[i]);
        Array_SetElement(&result, &v, nullptr, i);
    }
}

void EmptyArray(RValue& result)
{
    FreeValue(&result);
    SetUndefined(&result);
    SetNewArrayValue(&result);
}

// The ids of the room's layers that pass the test, in list order.
template <typename Test> void LayerIds(RValue& result, CRoom* room, Test test)
{
    // The list is walked twice, once to count and once to fill, so the test must give the same
    // answer both times and must not change the list.
    int32_t count = 0;
    for (CLayer* l = room->m_pFirstLayer; l != nullptr; l = l->m_next)
        count += test(l) ? 1 : 0;
    // With no match the answer is an empty array and nothing is allocated.
    if (count == 0)
    {
        EmptyArray(result);
        return;
    }
    int32_t* ids = static_cast<int32_t*>(MemoryManager_Alloc(uint64_t(count) * 4, "Files/Room/Room_Layers", __LINE__, false));
    int32_t n = 0;
    // The bound on n keeps the writes inside the buffer even if the second walk were to match more
    // layers than the first.
    for (CLayer* l = room->m_pFirstLayer; l != nullptr && n < count; l = l->m_next)
        if (test(l)) ids[n++] = l->m_id;
    IdArray(result, ids, n);
    // The buffer can go at once, because IdArray has put the numbers into the script array.
    MEM_FREE(ids);
}

// Gives an array holding the single number -1, so that callers who expect an array can still index
// the answer for "none".
void MinusOneArray(RValue& result)
{
    const int32_t none = -1;
    IdArray(result, &none, 1);
}

// The layer scripts run as one internal instance, made the first time a layer has a script.
void NeedLayerScriptInstance(const RValue* value)
{
    // One instance serves the scripts of every layer, so once it exists the value isn't examined
    // any more.
    if (g_LayerSelfInstance != nullptr) return;
    const uint32_t kind = value->kind & KIND_MASK;
    bool script = false;
    if (kind == VALUE_OBJECT)
        script = value->pObj != nullptr && value->pObj->m_kind == OBJECT_KIND_METHOD;
    else
        script = ArgToInt32(const_cast<RValue*>(value), 0) >= 0;
    if (script) g_LayerSelfInstance = new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f);
}

// Tells whether a depth change is already waiting for the instance, which lets F_LayerDepth avoid
// deferring it twice.
bool OnDepthList(const CInstance* instance)
{
    return Run_DepthChangePending(instance);
}

CInstance* ElementInstance(const CLayerElement* e)
{
    // Null for other element kinds, and also for an instance element that so far has only an id,
    // as F_LayerAddInstance makes for a room that isn't running. Callers must test for null in
    // both cases.
    return e->m_kind == eLE_Instance ? static_cast<const CLayerInstanceElement*>(e)->m_instance : nullptr;
}

bool IsOfObject(const CInstance* instance, int32_t object)
{
    // The exact object is tried first, which saves the lookup of the definition. After that, an
    // instance of a child object also counts as one of its parent.
    if (instance->m_objectIndex == object) return true;
    const CObject* definition = Object_Data(instance->m_objectIndex);
    return definition != nullptr && Object_IsDescendantOf(definition, object);
}
} // namespace

// ---- Target room ----

LAYER_BUILTIN(F_LayerSetTargetRoom)
{
    // The number is stored without a check that such a room exists. Without an argument the old
    // target stays.
    if (argc > 0) g_LayerTargetRoom = ArgToInt32(args, 0);
}

LAYER_BUILTIN(F_LayerGetTargetRoom)
{
    // Gives the stored number, which is -1 after a reset, and not the room that
    // Layer_GetTargetRoom works out.
    Real(result, g_LayerTargetRoom);
}

LAYER_BUILTIN(F_LayerResetTargetRoom)
{
    g_LayerTargetRoom = -1;
}

// ---- Finding layers ----

LAYER_BUILTIN(F_LayerGetId)
{
    // The answer stays -1 when no layer has the name, and nothing is logged, so scripts can use
    // this to test for a name.
    if (!Counted(result, argc, 1, "layer_get_id")) return;
    const char* name = ArgToString(args, 0);
    CLayer* layer = Layer_FindByName(Layer_GetTargetRoom(), name);
    if (layer != nullptr) Real(result, layer->m_id);
}

LAYER_BUILTIN(F_LayerGetIdAtDepth)
{
    CRoom* room = Layer_GetTargetRoom();
    // The answer is set to the array with -1 before any check, so a missing room or a wrong
    // argument count gives an array too.
    MinusOneArray(result);
    if (room == nullptr) return;
    if (argc != 1)
    {
        ReportScriptError("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    const int32_t depth = ArgToInt32(args, 0);
    // A first walk only asks whether there is a match. LayerIds would replace the prepared array
    // by an empty one when nothing matches, so it runs only when it will find at least one layer.
    bool any = false;
    for (CLayer* l = room->m_pFirstLayer; l != nullptr && !any; l = l->m_next)
        any = !l->m_managed && l->m_depth == depth;
    // Two unmanaged layers at depth 100 give an array of two ids in list order; managed layers are
    // left out at every depth.
    if (any) LayerIds(result, room, [depth](const CLayer* l) { return !l->m_managed && l->m_depth == depth; });
}

LAYER_BUILTIN(F_LayerGetDepth)
{
    if (!Counted(result, argc, 1, "layer_get_depth")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr)
    {
        // A missing layer is logged and not raised as an error, and the script goes on with -1. A
        // layer can itself lie at depth -1, so the number alone doesn't tell the two apart.
        ReleaseLog("layer_get_depth() - layer not found in current room\n");
        return;
    }
    Real(result, layer->m_depth);
}

// ---- Making and destroying layers ----

LAYER_BUILTIN(F_LayerCreate)
{
    // The argument count may vary here, so the preset of -1 is done by hand and not through
    // Counted.
    SetRealValue(&result, -1.0);
    if (argc < 1)
    {
        ReportScriptError("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = ArgToInt32(args, 0);
    // Null marks a missing name. The name can only be made up after the layer exists, since it is
    // built from the new id.
    const char* name = argc >= 2 ? ArgToString(args, 1) : nullptr;
    CLayer* layer = Layer_Create(Layer_GetTargetRoom(), depth, name);
    if (layer == nullptr)
    {
        ReportScriptError("layer_create() - can't create layer");
        return;
    }
    if (name == nullptr)
    {
        // Sixteen bytes are just enough: "_layer_" takes 7, a 32-bit id at most 8 hexadecimal
        // digits, and the end mark 1. An id of 255 gives "_layer_ff".
        char made[16];
        snprintf(made, sizeof made, "%s_%x", "_layer", uint32_t(layer->m_id));
        layer->SetName(made);
    }
    Real(result, layer->m_id);
}

LAYER_BUILTIN(F_LayerDestroy)
{
    // The result is -1 whether or not a layer was destroyed, because nothing writes it after this
    // check.
    if (!Counted(result, argc, 1, "layer_destroy")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr)
    {
        ReleaseLog("layer_destroy() - layer not found in current room\n");
        return;
    }
    Layer_Destroy(room, layer->m_id);
}

LAYER_BUILTIN(F_LayerDestroyInstances)
{
    if (!CountedText(result, argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    // LayerArg copes with a null room, so the test can wait until here. Without a room the call
    // ends silently, whereas a missing layer is logged.
    if (room == nullptr) return;
    if (layer == nullptr)
    {
        ReleaseLog("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Destroy events may change the layer (or destroy it): each pass starts again from the front
    // of the layer as it now is, so no pointer into the list is kept across an event.
    const int32_t id = layer->m_id;
    for (;;)
    {
        layer = Layer_FindById(room, id);
        if (layer == nullptr) break;
        CLayerElement* e = layer->m_first;
        // Elements of other kinds are stepped over and stay on the layer.
        while (e != nullptr && e->m_kind != eLE_Instance)
            e = e->m_next;
        if (e == nullptr) break;
        // The loop ends only because this call takes the element off the layer. If it stayed, the
        // next pass would find the same one at the front again.
        Layer_DestroyElement(room, e->m_id, false, true);
    }
}

// ---- Instances on layers ----

LAYER_BUILTIN(F_LayerAddInstance)
{
    if (!Counted(result, argc, 2, "layer_add_instance")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    // Read before the layer is tested, so a bad instance id is reported even when the layer is
    // missing.
    const int32_t id = ArgToInt32(args, 1);
    if (layer == nullptr)
    {
        ReportScriptError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    // In the running room the work is done on live instances. For other rooms only a layer element
    // with the instance id is made, further down.
    if (room == g_CurrentRoom)
    {
        // Negative ids aren't looked up and count as not found.
        CInstance* instance = id >= 0 ? Instance_FindById(id) : nullptr;
        if (instance == nullptr)
        {
            ReportScriptError("layer_add_instance() - could not find specified instance");
            return;
        }
        // Already there: taking it off would destroy a managed layer it alone holds, this one.
        if ((instance->m_instFlags & IF_HASLAYER) != 0 && instance->i_layerid == layer->m_id) return;
        // An instance records a single layer id, so it must leave its old layer before it joins
        // the new one.
        Layer_RemoveInstance(room, instance);
        Layer_AddInstance(room, layer, instance);
        return;
    }
    // A room that is not running: the element waits for its instance until the room starts.
    CLayerElement** found = room->m_instanceElementLookup.FindValue(id);
    if (found != nullptr && (*found)->m_layer == layer) return;
    if (found != nullptr && (*found)->m_layer != nullptr)
    {
        // The layer is looked up again by its id, so the removal is done only if the room still
        // lists it.
        CLayer* on = Layer_FindById(room, (*found)->m_layer->m_id);
        if (on != nullptr) Layer_RemoveInstanceById(room, on, id);
    }
    // Removing the last element of a managed layer may have destroyed the layer itself.
    if (Layer_FindById(room, layer->m_id) != layer) return;
    auto* element = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLE_Instance));
    // Only the id is stored here; without an instance pointer, ElementInstance gives null for this
    // element.
    element->m_instanceId = id;
    Layer_AddElement(room, layer, element, false);
}

LAYER_BUILTIN(F_LayerHasInstance)
{
    if (!Counted(result, argc, 2, "layer_has_instance")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    const int32_t id = ArgToInt32(args, 1);
    if (layer == nullptr)
    {
        ReleaseLog("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    // Numbers from 100000 up are instance ids and smaller ones are object indices: 100000 is
    // looked up as an instance, 99999 is compared as an object.
    if (id > 99999)
    {
        CInstance* instance = Instance_FindById(id);
        if (instance == nullptr)
        {
            ReleaseLog("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // The layer id kept in the instance answers the question without a walk over the elements.
        // The flag is tested first, as the id counts only while the instance has a layer.
        if ((instance->m_instFlags & IF_HASLAYER) != 0 && instance->i_layerid == layer->m_id) Real(result, 1.0);
        return;
    }
    for (CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
    {
        CInstance* instance = ElementInstance(e);
        // One instance of the object or of a child object is enough, and the walk stops there. If
        // there is none, the preset -1 remains as the answer.
        if (instance != nullptr && IsOfObject(instance, id))
        {
            Real(result, 1.0);
            return;
        }
    }
}

// ---- Visibility, offsets and speeds ----

LAYER_BUILTIN(F_LayerSetVisible)
{
    if (!Counted(result, argc, 2, "layer_set_visible")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    // Converted before the layer is tested, so a bad value is reported even for a missing layer.
    const bool visible = ArgToBool(args, 1);
    if (layer == nullptr)
    {
        ReleaseLog("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    layer->m_visible = visible;
}

LAYER_BUILTIN(F_LayerGetVisible)
{
    // The preset is 0 here and not -1, because scripts use the answer as a truth value and -1
    // would not read as hidden.
    SetRealValue(&result, 0.0);
    if (argc != 1)
    {
        ReportScriptError("layer_get_visible() - wrong number of arguments");
        return;
    }
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr)
    {
        ReleaseLog("layer_get_visible() - could not find specified layer in current room\n");
        return;
    }
    Real(result, layer->m_visible ? 1.0 : 0.0);
}

LAYER_BUILTIN(F_LayerExists)
{
    // A layer that isn't found is an ordinary answer of 0, so unlike in the neighbouring functions
    // nothing is logged.
    SetRealValue(&result, 0.0);
    if (argc != 1)
    {
        ReportScriptError("layer_exists() - wrong number of arguments");
        return;
    }
    if (LayerArg(Layer_GetTargetRoom(), args, 0) != nullptr) Real(result, 1.0);
}

namespace
{
// Shared body of the four setters for position and speed; the member pointer picks the field. A
// missing layer is ignored without a log line, and the result is -1 even when the value was
// stored.
void SetLayerFloat(RValue& result, int32_t argc, RValue* args, const char* name, float CLayer::*field)
{
    if (!Counted(result, argc, 2, name)) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    // Scripts pass doubles but the field is a float, so a value such as 0.1 is kept only to float
    // precision and reads back slightly changed.
    const float value = ArgToFloat(args, 1);
    if (layer != nullptr) layer->*field = value;
}

// Shared body of the four matching getters. The preset is 0, so a missing layer gives the same
// answer as a layer whose field is 0.
void GetLayerFloat(RValue& result, int32_t argc, RValue* args, const char* name, float CLayer::*field)
{
    SetRealValue(&result, 0.0);
    if (argc != 1)
    {
        ReportScriptError("%s() - wrong number of arguments", name);
        return;
    }
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer != nullptr) Real(result, double(layer->*field));
}
} // namespace

LAYER_BUILTIN(F_LayerX)
{
    SetLayerFloat(result, argc, args, "layer_x", &CLayer::m_x);
}
LAYER_BUILTIN(F_LayerY)
{
    SetLayerFloat(result, argc, args, "layer_y", &CLayer::m_y);
}
LAYER_BUILTIN(F_LayerHSpeed)
{
    SetLayerFloat(result, argc, args, "layer_hspeed", &CLayer::m_hspeed);
}
LAYER_BUILTIN(F_LayerVSpeed)
{
    SetLayerFloat(result, argc, args, "layer_vspeed", &CLayer::m_vspeed);
}
LAYER_BUILTIN(F_LayerGetX)
{
    GetLayerFloat(result, argc, args, "layer_get_x", &CLayer::m_x);
}
LAYER_BUILTIN(F_LayerGetY)
{
    GetLayerFloat(result, argc, args, "layer_get_y", &CLayer::m_y);
}
LAYER_BUILTIN(F_LayerGetHSpeed)
{
    GetLayerFloat(result, argc, args, "layer_get_hspeed", &CLayer::m_hspeed);
}
LAYER_BUILTIN(F_LayerGetVSpeed)
{
    GetLayerFloat(result, argc, args, "layer_get_vspeed", &CLayer::m_vspeed);
}

// ---- Scripts and shader ----

LAYER_BUILTIN(F_LayerScriptBegin)
{
    if (!Counted(result, argc, 2, "layer_script_begin")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) return;
    // The value is stored even when it names no usable script, which is how a script gets cleared.
    layer->SetBeginScript(&args[1]);
    // The stored value is examined and not the argument. The instance must exist before the layer
    // script can run as it, so it is made as soon as a script is set.
    if (CheckScriptRef(&args[1])) NeedLayerScriptInstance(&layer->m_beginScript);
}

LAYER_BUILTIN(F_LayerScriptEnd)
{
    if (!Counted(result, argc, 2, "layer_script_end")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) return;
    layer->SetEndScript(&args[1]);
    // The begin and end scripts share one instance, so if the begin script has already made it,
    // this call does nothing.
    if (CheckScriptRef(&args[1])) NeedLayerScriptInstance(&layer->m_endScript);
}

LAYER_BUILTIN(F_LayerShader)
{
    if (!Counted(result, argc, 2, "layer_shader")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    const int32_t shader = ArgToInt32(args, 1);
    // The number is stored as given, with no check that a shader with that index exists.
    if (layer != nullptr) layer->m_shader = shader;
}

LAYER_BUILTIN(F_LayerGetScriptBegin)
{
    if (!Counted(result, argc, 1, "layer_get_script_begin")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    // Gives back the value as it is stored, so a method object comes back as a method and a script
    // index as a number. A missing layer leaves -1.
    if (layer != nullptr) AssignValue(&result, &layer->m_beginScript);
}

LAYER_BUILTIN(F_LayerGetScriptEnd)
{
    if (!Counted(result, argc, 1, "layer_get_script_end")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer != nullptr) AssignValue(&result, &layer->m_endScript);
}

LAYER_BUILTIN(F_LayerGetShader)
{
    if (!Counted(result, argc, 1, "layer_get_shader")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    // The preset -1 remains when the layer isn't found.
    if (layer != nullptr) Real(result, layer->m_shader);
}

// ---- Listing ----

LAYER_BUILTIN(F_LayerGetAll)
{
    if (!CountedText(result, argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    // Without a room the answer stays the number -1, while a room that has only managed layers
    // gives an empty array. Callers must expect both.
    if (room == nullptr) return;
    LayerIds(result, room, [](const CLayer* l) { return !l->m_managed; });
}

LAYER_BUILTIN(F_LayerGetAllElements)
{
    if (!CountedText(result, argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (room == nullptr) return;
    if (layer == nullptr)
    {
        ReleaseLog("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    // The number -1 gives way to an array only once the layer is found, so an array, even an empty
    // one, means that the layer exists.
    EmptyArray(result);
    int32_t i = 0;
    // The walk stops at the end of the list or at the element count, whichever comes first.
    // Elements of every kind are listed, from front to back.
    for (CLayerElement* e = layer->m_first; e != nullptr && i < layer->m_elementCount; e = e->m_next, ++i)
    {
        RValue v;
        v.kind = VALUE_REAL;
        v.flags = 0;
        v.val = double(e->m_id);
        Array_SetElement(&result, &v, nullptr, i);
    }
}

LAYER_BUILTIN(F_LayerGetName)
{
    if (!CountedText(result, argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    // A layer without a name still gives a text; a missing layer leaves the number -1, so the kind
    // of the answer shows which it was.
    if (layer != nullptr) SetStringValue(&result, layer->m_name != nullptr ? layer->m_name : "");
}

// ---- Depth ----

LAYER_BUILTIN(F_LayerDepth)
{
    if (!CountedText(result, argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    const int32_t depth = ArgToInt32(args, 1);
    if (room == nullptr) return;
    if (layer == nullptr)
    {
        ReleaseLog("layer_depth() - can't find specified layer\n");
        return;
    }
    // Setting the same depth again costs nothing: the layer isn't moved and no instance is
    // deferred.
    if (layer->m_depth == depth) return;
    Layer_SetDepth(room, layer, depth, false);
    for (CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
    {
        CInstance* instance = ElementInstance(e);
        if (instance == nullptr) continue;
        // Instances keep a depth of their own, which has to follow the layer's or the two would
        // disagree.
        instance->i_depth = float(depth);
        // The depth value changes at once and the follow-up is deferred. An instance that is
        // already waiting isn't added a second time; its new depth is in place by then.
        if (!OnDepthList(instance)) Run_DeferDepthChange(instance);
    }
}

// ---- Elements ----

LAYER_BUILTIN(F_LayerGetElementLayer)
{
    if (!CountedText(result, argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = ElementArg(room, args, 0);
    // The checks run from the room to the element to its layer, as each needs the one before it.
    // All three failures leave -1 and differ only in the log line.
    if (room == nullptr)
        ReleaseLog("layer_get_element_layer() - room is invalid\n");
    else if (e == nullptr)
        ReleaseLog("layer_get_element_layer() - can't find specified element\n");
    else if (e->m_layer == nullptr)
        ReleaseLog("layer_get_element_layer() - element is not on a valid layer\n");
    else
        Real(result, e->m_layer->m_id);
}

LAYER_BUILTIN(F_LayerGetElementType)
{
    if (!CountedText(result, argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = ElementArg(room, args, 0);
    if (room == nullptr)
        ReleaseLog("layer_get_element_type() - room is invalid\n");
    else if (e == nullptr)
        ReleaseLog("layer_get_element_type() - can't find specified element\n");
    else
        Real(result, e->m_kind);
}

LAYER_BUILTIN(F_LayerElementMove)
{
    if (!CountedText(result, argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = ElementArg(room, args, 0);
    // The target is taken as an id only; a layer name isn't looked up here as it is in LayerArg.
    const int32_t target = ArgToInt32(args, 1);
    if (room == nullptr)
    {
        ReleaseLog("layer_element_move() - room is invalid\n");
        return;
    }
    if (e == nullptr)
    {
        ReleaseLog("layer_element_move() - can't find specified element\n");
        return;
    }
    // Element and target are looked up in the same room, so an element can't be moved into another
    // room this way.
    CLayer* layer = Layer_FindById(room, target);
    if (layer == nullptr)
    {
        ReleaseLog("layer_element_move() - can't find target layer\n");
        return;
    }
    Layer_MoveElement(room, e, layer);
}

// ---- Forced draw depth ----

LAYER_BUILTIN(F_LayerForceDrawDepth)
{
    // On a wrong argument count neither the forced depth nor the result slot is touched.
    if (argc != 2)
    {
        ReportScriptError("layer_force_draw_depth() - takes two parameters");
        return;
    }
    const bool force = ArgToBool(args, 0);
    // The depth goes through int32 first, so no fraction is kept, and is then held between -16000
    // and 16000: 20000 becomes 16000.
    float depth = float(ArgToInt32(args, 1));
    if (depth > 16000.0f) depth = 16000.0f;
    if (depth < -16000.0f) depth = -16000.0f;
    // Both globals are written only after both arguments are converted. The depth is stored even
    // when forcing is switched off.
    g_ForceLayerDepth = force;
    g_ForcedLayerDepth = depth;
}

LAYER_BUILTIN(F_LayerIsDrawDepthForced)
{
    Real(result, g_ForceLayerDepth ? 1.0 : 0.0);
}

LAYER_BUILTIN(F_LayerGetForcedDepth)
{
    // Gives the depth after clamping, so 16000 after a call with 20000, whether or not forcing is
    // on.
    Real(result, double(g_ForcedLayerDepth));
}

// ---- Activation ----

LAYER_BUILTIN(F_InstanceActivateLayer)
{
    SetRealValue(&result, 0.0);
    if (argc != 1)
    {
        ReportScriptError("instance_activate_layer() - wrong number of arguments");
        return;
    }
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) return;
    // Deactivated instances sit at the back of the list: walk from there to the first active one.
    for (CLayerElement* e = layer->m_last; e != nullptr; e = e->m_prev)
    {
        CInstance* instance = ElementInstance(e);
        // Other element kinds say nothing about the order and are stepped over; only an active
        // instance ends the walk.
        if (instance == nullptr) continue;
        if ((instance->m_instFlags & IF_DEACTIVATED) == 0) break;
        instance->SetDeactivated(false);
        // The walk goes on through this element's back link, so the call must leave the element at
        // its place in the list. That is why the activation is deferred and not carried out here.
        Run_DeferActivation(instance);
    }
}

LAYER_BUILTIN(F_InstanceDeactivateLayer)
{
    SetRealValue(&result, 0.0);
    if (argc != 1)
    {
        ReportScriptError("instance_deactivate_layer() - wrong number of arguments");
        return;
    }
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) return;
    // The mirror of activation: active instances are in front, so this walk starts there.
    for (CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
    {
        CInstance* instance = ElementInstance(e);
        if (instance == nullptr) continue;
        // The first deactivated instance means that the rest are deactivated too. If the list
        // order were broken, active instances behind it would be missed.
        if ((instance->m_instFlags & IF_DEACTIVATED) != 0) break;
        // The flag is set at once and the list is left for later, so the forward link read next is
        // still the right one.
        instance->SetDeactivated(true);
        Run_DeferActivation(instance);
    }
}

// ---- Registration ----

// FUNC links a game's calls to these by name at load, and the debugger lists them in this order:
// the order is fixed, rows are never reordered or dropped.
const BuiltinTableRow g_LayerBuiltins[] = {
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_hspeed", F_LayerHSpeed, 2},
    {"layer_vspeed", F_LayerVSpeed, 2},
    {"layer_get_hspeed", F_LayerGetHSpeed, 1},
    {"layer_get_vspeed", F_LayerGetVSpeed, 1},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    {"layer_background_get_id", F_LayerBackgroundGetId, 1},
    {"layer_background_exists", F_LayerBackgroundExists, 2},
    {"layer_background_create", F_LayerBackgroundCreate, 2},
    {"layer_background_destroy", F_LayerBackgroundDestroy, 1},
    {"layer_background_visible", F_LayerBackgroundVisible, 2},
    {"layer_background_htiled", F_LayerBackgroundHTiled, 2},
    {"layer_background_vtiled", F_LayerBackgroundVTiled, 2},
    {"layer_background_xscale", F_LayerBackgroundXScale, 2},
    {"layer_background_yscale", F_LayerBackgroundYScale, 2},
    {"layer_background_stretch", F_LayerBackgroundStretch, 2},
    {"layer_background_blend", F_LayerBackgroundBlend, 2},
    {"layer_background_alpha", F_LayerBackgroundAlpha, 2},
    {"layer_background_index", F_LayerBackgroundIndex, 2},
    {"layer_background_speed", F_LayerBackgroundSpeed, 2},
    {"layer_background_sprite", F_LayerBackgroundSprite, 2},
    {"layer_background_change", F_LayerBackgroundSprite, 2},
    {"layer_background_get_visible", F_LayerBackgroundGetVisible, 1},
    {"layer_background_get_sprite", F_LayerBackgroundGetSprite, 1},
    {"layer_background_get_htiled", F_LayerBackgroundGetHTiled, 1},
    {"layer_background_get_vtiled", F_LayerBackgroundGetVTiled, 1},
    {"layer_background_get_xscale", F_LayerBackgroundGetXScale, 1},
    {"layer_background_get_yscale", F_LayerBackgroundGetYScale, 1},
    {"layer_background_get_stretch", F_LayerBackgroundGetStretch, 1},
    {"layer_background_get_blend", F_LayerBackgroundGetBlend, 1},
    {"layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1},
    {"layer_background_get_index", F_LayerBackgroundGetIndex, 1},
    {"layer_background_get_speed", F_LayerBackgroundGetSpeed, 1},
    {"layer_sprite_get_id", F_LayerSpriteGetId, 2},
    {"layer_sprite_exists", F_LayerSpriteExists, 2},
    {"layer_sprite_create", F_LayerSpriteCreate, 4},
    {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
    {"layer_sprite_change", F_LayerSpriteChange, 2},
    {"layer_sprite_index", F_LayerSpriteIndex, 2},
    {"layer_sprite_speed", F_LayerSpriteSpeed, 2},
    {"layer_sprite_xscale", F_LayerSpriteXScale, 2},
    {"layer_sprite_yscale", F_LayerSpriteYScale, 2},
    {"layer_sprite_angle", F_LayerSpriteAngle, 2},
    {"layer_sprite_blend", F_LayerSpriteBlend, 2},
    {"layer_sprite_alpha", F_LayerSpriteAlpha, 2},
    {"layer_sprite_x", F_LayerSpriteX, 2},
    {"layer_sprite_y", F_LayerSpriteY, 2},
    {"layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1},
    {"layer_sprite_get_index", F_LayerSpriteGetIndex, 1},
    {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1},
    {"layer_sprite_get_xscale", F_LayerSpriteGetXScale, 1},
    {"layer_sprite_get_yscale", F_LayerSpriteGetYScale, 1},
    {"layer_sprite_get_angle", F_LayerSpriteGetAngle, 1},
    {"layer_sprite_get_blend", F_LayerSpriteGetBlend, 1},
    {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1},
    {"layer_sprite_get_x", F_LayerSpriteGetX, 1},
    {"layer_sprite_get_y", F_LayerSpriteGetY, 1},
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_TilesetGetUVs, 1},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_set_width", F_TilemapSetWidth, 1},
    {"tilemap_set_height", F_TilemapSetHeight, 1},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
    {"layer_tile_exists", F_LayerTileExists, 2},
    {"layer_tile_create", F_LayerTileCreate, 8},
    {"layer_tile_destroy", F_LayerTileDestroy, 1},
    {"layer_tile_change", F_LayerTileChange, 2},
    {"layer_tile_xscale", F_LayerTileXScale, 2},
    {"layer_tile_yscale", F_LayerTileYScale, 2},
    {"layer_tile_blend", F_LayerTileBlend, 2},
    {"layer_tile_alpha", F_LayerTileAlpha, 2},
    {"layer_tile_x", F_LayerTileX, 2},
    {"layer_tile_y", F_LayerTileY, 2},
    {"layer_tile_region", F_LayerTileRegion, 5},
    {"layer_tile_visible", F_LayerTileVisible, 2},
    {"layer_tile_get_sprite", F_LayerTileGetSprite, 1},
    {"layer_tile_get_xscale", F_LayerTileGetXScale, 1},
    {"layer_tile_get_yscale", F_LayerTileGetYScale, 1},
    {"layer_tile_get_blend", F_LayerTileGetBlend, 1},
    {"layer_tile_get_alpha", F_LayerTileGetAlpha, 1},
    {"layer_tile_get_x", F_LayerTileGetX, 1},
    {"layer_tile_get_y", F_LayerTileGetY, 1},
    {"layer_tile_get_region", F_LayerTileGetRegion, 1},
    {"layer_tile_get_visible", F_LayerTileGetVisible, 1},
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
    {"layer_sequence_create", F_LayerSequenceCreate, 4},
    {"layer_sequence_destroy", F_LayerSequenceDestroy, 1},
    {"layer_sequence_exists", F_LayerSequenceExists, 2},
    {"layer_sequence_x", F_LayerSequenceX, 2},
    {"layer_sequence_y", F_LayerSequenceY, 2},
    {"layer_sequence_angle", F_LayerSequenceAngle, 2},
    {"layer_sequence_xscale", F_LayerSequenceXScale, 2},
    {"layer_sequence_yscale", F_LayerSequenceYScale, 2},
    {"layer_sequence_headpos", F_LayerSequenceHeadPos, 2},
    {"layer_sequence_headdir", F_LayerSequenceHeadDir, 2},
    {"layer_sequence_pause", F_LayerSequencePause, 1},
    {"layer_sequence_play", F_LayerSequencePlay, 1},
    {"layer_sequence_speedscale", F_LayerSequenceSpeedScale, 2},
    {"layer_sequence_get_x", F_LayerSequenceGetX, 1},
    {"layer_sequence_get_y", F_LayerSequenceGetY, 1},
    {"layer_sequence_get_angle", F_LayerSequenceGetAngle, 1},
    {"layer_sequence_get_xscale", F_LayerSequenceGetXScale, 1},
    {"layer_sequence_get_yscale", F_LayerSequenceGetYScale, 1},
    {"layer_sequence_get_headpos", F_LayerSequenceGetHeadPos, 1},
    {"layer_sequence_get_headdir", F_LayerSequenceGetHeadDir, 1},
    {"layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1},
    {"layer_sequence_get_instance", F_LayerSequenceGetInstance, 1},
    {"layer_sequence_is_paused", F_LayerSequenceIsPaused, 1},
    {"layer_sequence_is_finished", F_LayerSequenceIsFinished, 1},
    {"layer_sequence_get_speedscale", F_LayerSequenceGetSpeedScale, 1},
    {"layer_sequence_get_length", F_LayerSequenceGetLength, 1},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
};
// Derived from the table itself, so it can't fall out of step with the rows.
const int32_t g_LayerBuiltinCount = int32_t(sizeof g_LayerBuiltins / sizeof g_LayerBuiltins[0]);
// Stops the build when a row is added or dropped without changing the number here. It counts rows
// and not functions: layer_background_sprite and layer_background_change share one function and
// count as two.
static_assert(sizeof g_LayerBuiltins / sizeof g_LayerBuiltins[0] == 183, "the layer built-ins");

// The table goes over in a single call, so the functions are registered in the order of its rows.
void Layers_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(g_LayerBuiltins);
}

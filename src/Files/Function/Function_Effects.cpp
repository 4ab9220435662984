// The effect built-ins (making effects, reading and writing their parameters) and the layer-effect
// built-ins (attaching effects to layers and switching them).
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_ResourceBuiltins.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectsManager.h"

namespace
{
// The effect instance of argument 0, or null with the message reported.
EffectInstance* FxArg(RValue* args, int32_t argc, const char* message)
{
    // The count is tested first, so args[0] is not read in a call without arguments. The kind
    // check has to come before the static_cast, which verifies nothing at run time.
    if (argc > 0 && Value_IsEffectInstance(&args[0])) return static_cast<EffectInstance*>(args[0].pObj);
    ReportScriptError("%s", message);
    return nullptr;
}

// Looks the layer up in the layer-target room rather than the room being played. A caller that
// must also change the room passes roomOut and so acts on the very room the lookup used; others
// pass null. The room is written before the lookup, so a null layer is the sign to stop.
CLayer* TargetLayer(RValue* args, int32_t index, CRoom** roomOut)
{
    CRoom* room = Layer_GetTargetRoom();
    if (roomOut != nullptr) *roomOut = room;
    return layerfn::LayerArg(room, args, index);
}
} // namespace

RESOURCE_BUILTIN(F_FxCreate)
{
    if (!layerfn::Counted(result, argc, 1, "fx_create")) return;
    EffectInstance* instance = EffectsManager::CreateEffect(ArgToString(args, 0), true);
    if (instance == nullptr) return;
    // The old value is released before its fields are overwritten, as they are what describes it.
    FreeValue(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    result.pObj = instance;
}

RESOURCE_BUILTIN(F_FxGetName)
{
    if (!layerfn::Counted(result, argc, 1, "fx_get_name")) return;
    EffectInstance* fx = FxArg(args, argc, "fx_get_name() - parameter should be an FX object");
    if (fx == nullptr || fx->m_description == nullptr) return;
    FreeValue(&result);
    SetStringValue(&result, fx->m_description->name.c_str());
}

RESOURCE_BUILTIN(F_FxGetParameterNames)
{
    if (!layerfn::Counted(result, argc, 1, "fx_get_parameter_names")) return;
    EffectInstance* fx = FxArg(args, argc, "fx_get_parameter_names() - parameter should be an FX object");
    if (fx != nullptr) fx->GetParameterNames(&result);
}

RESOURCE_BUILTIN(F_FxGetParameter)
{
    if (!layerfn::Counted(result, argc, 2, "fx_get_parameter")) return;
    EffectInstance* fx = FxArg(args, argc, "fx_get_parameter() - first parameter should be an FX object");
    if (fx == nullptr) return;
    const RValue* cell = fx->GetParameter(ArgToString(args, 1));
    if (cell == nullptr) return;
    // The cell belongs to the effect, so the result gets the value through AssignValue and the
    // cell itself is left as it is.
    AssignValue(&result, cell);
}

RESOURCE_BUILTIN(F_FxGetParameters)
{
    if (!layerfn::Counted(result, argc, 1, "fx_get_parameters")) return;
    EffectInstance* fx = FxArg(args, argc, "fx_get_parameters() - parameter should be an FX object");
    if (fx == nullptr) return;
    RValue parameters;
    SetUndefined(&parameters);
    if (!fx->GetParameters(&parameters)) return;
    // Ownership of the struct moves to the result by plain copy. That is why parameters is not
    // freed here: freeing it would release what the result now holds.
    FreeValue(&result);
    result = parameters;
}

RESOURCE_BUILTIN(F_FxGetSingleLayer)
{
    SetRealValue(&result, 0.0);
    if (argc != 1)
    {
        ReportScriptError("fx_get_single_layer() - wrong number of arguments");
        return;
    }
    EffectInstance* fx = FxArg(args, argc, "fx_get_single_layer() - parameter should be an FX object");
    if (fx == nullptr) return;
    const RValue* flag = fx->GetSingleLayer();
    // A null pointer, an unset value and a false value all read as 0. The kind is masked before
    // the comparison because it can carry bits beyond the mask.
    SetRealValue(&result, flag != nullptr && (flag->kind & KIND_MASK) != VALUE_UNSET && ValueToBool(flag) ? 1.0 : 0.0);
}

RESOURCE_BUILTIN(F_FxSetParameter)
{
    // The result keeps this -1 on success as well as on error.
    SetRealValue(&result, -1.0);
    if (argc < 3)
    {
        ReportScriptError("fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectInstance* fx = FxArg(args, argc, "fx_set_parameter() - first parameter should be an FX object");
    if (fx == nullptr) return;
    const char* name = ArgToString(args, 1);
    if (argc == 3)
    {
        // With three arguments the value goes through as given, so a script may pass a ready-made
        // array here.
        fx->SetParameterValue(name, &args[2]);
        return;
    }
    RValue values;
    SetUndefined(&values);
    // More than one value is packed into an array: a call with fx, name, 1, 2, 3 has argc 5, so i
    // runs from 2 to 4 and the effect receives [1, 2, 3].
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&values);
    for (int32_t i = 2; i < argc; ++i) array->Push(&args[i]);
    fx->SetParameterValue(name, &values);
    // Gives up this function's hold on the temporary array; what the effect keeps must be its own
    // reference or copy.
    FreeValue(&values);
}

RESOURCE_BUILTIN(F_FxSetParameters)
{
    if (!layerfn::Counted(result, argc, 2, "fx_set_parameters")) return;
    EffectInstance* fx = FxArg(args, argc, "fx_set_parameters() - first parameter should be an FX object");
    if (fx == nullptr) return;
    // Two tests are needed: the value must be an object, and the object must be a struct, since
    // other object kinds share VALUE_OBJECT.
    ZVObjectBase* parameters = (args[1].kind & KIND_MASK) == VALUE_OBJECT ? args[1].pObj : nullptr;
    if (parameters == nullptr || parameters->m_kind != OBJECT_KIND_STRUCT)
    {
        ReportScriptError("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    fx->SetParameters(parameters);
}

RESOURCE_BUILTIN(F_FxSetSingleLayer)
{
    if (!layerfn::Counted(result, argc, 2, "fx_set_single_layer")) return;
    EffectInstance* fx = FxArg(args, argc, "fx_set_single_layer() - first parameter should be an FX object");
    if (fx == nullptr) return;
    // Reduced to one byte of 0 or 1, because SetParameter takes a typed pointer with a count and
    // not a script value.
    const uint8_t flag = ArgToBool(args, 1) ? 1 : 0;
    fx->SetParameter("lcAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, 1, &flag);
}

RESOURCE_BUILTIN(F_LayerSetFx)
{
    if (!layerfn::Counted(result, argc, 2, "layer_set_fx")) return;
    // The effect is checked before the layer is looked up, so a bad second argument changes
    // neither layer nor room.
    if (!Value_IsEffectInstance(&args[1]))
    {
        ReportScriptError("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    if (layer == nullptr) return;
    layer->SetEffect(&args[1]);
    room->AddEffectLayer(layer->m_id);
}

RESOURCE_BUILTIN(F_LayerGetFx)
{
    if (!layerfn::Counted(result, argc, 1, "layer_get_fx")) return;
    CLayer* layer = TargetLayer(args, 0, nullptr);
    if (layer == nullptr || !Value_IsEffectInstance(&layer->m_effect)) return;
    AssignValue(&result, &layer->m_effect);
}

RESOURCE_BUILTIN(F_LayerClearFx)
{
    if (!layerfn::Counted(result, argc, 1, "layer_clear_fx")) return;
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    if (layer == nullptr) return;
    // Detaching means storing undefined, which F_LayerGetFx then reads as no effect. The room's
    // list entry goes afterwards, mirroring the two steps of F_LayerSetFx.
    RValue undefined;
    SetUndefined(&undefined);
    layer->SetEffect(&undefined);
    room->RemoveEffectLayer(layer->m_id);
}

RESOURCE_BUILTIN(F_LayerEnableFx)
{
    if (!layerfn::Counted(result, argc, 2, "layer_enable_fx")) return;
    CLayer* layer = TargetLayer(args, 0, nullptr);
    // Records the request on the layer and leaves m_effect alone, so the switch can be set whether
    // or not an effect is attached.
    if (layer != nullptr) layer->m_effectRequested = ArgToBool(args, 1);
}

RESOURCE_BUILTIN(F_LayerFxIsEnabled)
{
    // The default is 1, so a wrong count or a layer that is not found answers enabled.
    SetRealValue(&result, 1.0);
    if (argc != 1)
    {
        ReportScriptError("layer_fx_is_enabled() - wrong number of arguments");
        return;
    }
    CLayer* layer = TargetLayer(args, 0, nullptr);
    if (layer != nullptr) SetRealValue(&result, layer->m_effectRequested ? 1.0 : 0.0);
}

// The animation-curve built-ins of the resource group: curves by index or object, their channels
// by name or position, evaluation, and new curves, channels and points.
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_ResourceBuiltins.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"

using layerfn::Counted;
using layerfn::CountedText;

namespace
{
// The kind field can carry bits outside KIND_MASK, so it is masked before comparing. A match says
// nothing about pObj, which may still be null.
bool IsObject(const RValue& value) { return (value.kind & KIND_MASK) == VALUE_OBJECT; }

bool IsCurveObject(const RValue& value)
{
    // The null test has to come before m_kind is read.
    return IsObject(value) && value.pObj != nullptr && value.pObj->m_kind == OBJECT_KIND_ANIMCURVE;
}

// An object of kind 11 is that curve, another object none; anything else is a table index.
CAnimCurve* CurveArg(RValue* args, int32_t index)
{
    // The kind check is what makes the cast valid. A wrong object gives null at once and is never
    // converted to an index.
    if (IsObject(args[index]))
        return IsCurveObject(args[index]) ? static_cast<CAnimCurve*>(args[index].pObj) : nullptr;
    return g_AnimCurveManager.GetCurve(ArgToInt32(args, index));
}

bool IsString(const RValue& value) { return (value.kind & KIND_MASK) == VALUE_STRING; }

// Gives the position of the first exact, case-sensitive match, or -1. Empty slots are skipped but
// still counted, so the number can index m_channels directly: an empty slot followed by "x" gives
// 1 for "x".
int32_t ChannelNamed(const CAnimCurve* curve, const char* name)
{
    for (size_t i = 0; i < curve->m_channels.size(); ++i)
    {
        const CAnimCurveChannel* channel = curve->m_channels[i];
        if (channel != nullptr && channel->m_name != nullptr && strcmp(channel->m_name, name) == 0)
            return int32_t(i);
    }
    return -1;
}
} // namespace

RESOURCE_BUILTIN(F_AnimcurveGet)
{
    // Comes before any use of args, since CurveArg reads args[0].
    if (!CountedText(result, argc, 1, "animcurve_get() - requires a curve ID")) return;
    CAnimCurve* curve = CurveArg(args, 0);
    if (curve == nullptr)
    {
        ReportScriptError("animcurve_get() - specified curve not valid");
        return;
    }
    SequenceAccess_SetObject(&result, curve);
}

RESOURCE_BUILTIN(F_AnimcurveGetChannel)
{
    if (!Counted(result, argc, 2, "animcurve_get_channel")) return;
    const uint32_t kind = args[0].kind & KIND_MASK;
    // A null value is caught here because CurveArg would treat it as a table index.
    if ((kind == VALUE_OBJECT && !IsCurveObject(args[0])) || kind == VALUE_NULL)
    {
        ReportScriptError(
            "animcurve_get_channel() - invalid object specified as curve object (either null or wrong "
            "type)");
        return;
    }
    const CAnimCurve* curve = CurveArg(args, 0);
    // An index that names no curve ends the call without an error, unlike in animcurve_get.
    if (curve == nullptr) return;
    int32_t index;
    if (IsString(args[1]))
    {
        index = ChannelNamed(curve, ArgToString(args, 1));
        // An unknown name is not an error, but a position out of range is.
        if (index < 0) return;
    }
    else
    {
        index = ArgToInt32(args, 1);
        // With three channels 0 to 2 pass, while -1 and 3 are reported.
        if (index < 0 || size_t(index) >= curve->m_channels.size())
        {
            ReportScriptError("animcurve_get_channel() - specified channel index out of range");
            return;
        }
    }
    CAnimCurveChannel* channel = curve->m_channels[size_t(index)];
    // A slot within range may still be empty.
    if (channel == nullptr)
    {
        ReportScriptError("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SequenceAccess_SetObject(&result, channel);
}

RESOURCE_BUILTIN(F_AnimcurveGetChannelIndex)
{
    if (!Counted(result, argc, 2, "animcurve_get_channel_index")) return;
    const CAnimCurve* curve = CurveArg(args, 0);
    if (curve == nullptr)
    {
        ReportScriptError("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    if (!IsString(args[1]))
    {
        ReportScriptError("animcurve_get_channel_index() - second parameter must be channel name");
        return;
    }
    // A name that matches no channel returns -1 and raises no error.
    SetRealValue(&result, ChannelNamed(curve, ArgToString(args, 1)));
}

RESOURCE_BUILTIN(F_AnimcurveChannelEvaluate)
{
    if (!CountedText(result, argc, 2, "animcurvechannel_evaluate() - wrong number of arguments")) return;
    // The answer for a wrong first argument, replaced once the channel has been evaluated.
    SetRealValue(&result, 0.0);
    // Tested in this order so that pObj is read only for a non-null object; the cast below relies
    // on the kind test.
    if (!IsObject(args[0]) || args[0].pObj == nullptr ||
        args[0].pObj->m_kind != OBJECT_KIND_ANIMCURVE_CHANNEL)
    {
        ReportScriptError(
            "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    auto* channel = static_cast<CAnimCurveChannel*>(args[0].pObj);
    const float x = ArgToFloat(args, 1);
    SetRealValue(&result, channel->Evaluate(x));
}

RESOURCE_BUILTIN(F_AnimcurveCreate)
{
    // Stays as the result if no curve can be made, so scripts can test for -1.
    SetRealValue(&result, -1.0);
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    if (curve == nullptr)
    {
        ReportScriptError("animcurve_create() - could not create new curve");
        return;
    }
    SequenceAccess_SetObject(&result, curve);
}

RESOURCE_BUILTIN(F_AnimcurveDestroy)
{
    if (!CountedText(result, argc, 1, "animcurve_destroy() - requires a curve ID or object")) return;
    CAnimCurve* curve = CurveArg(args, 0);
    // A curve passed as an object never went through the manager's table, so the manager is asked
    // whether it knows it.
    if (curve == nullptr || !g_AnimCurveManager.IsCurve(curve))
    {
        ReportScriptError("animcurve_destroy() - specified curve not valid");
        return;
    }
    // Curves that came with the game data are refused before Forget is reached.
    if (curve->m_fromGameData)
    {
        ReportScriptError("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    g_AnimCurveManager.Forget(curve);
}

RESOURCE_BUILTIN(F_AnimcurveExists)
{
    if (!CountedText(result, argc, 1, "animcurve_exists() - requires an animcurve ID or struct")) return;
    bool exists;
    // An object must be a curve and also be known to the manager; any other object gives 0 without
    // an error.
    if (IsObject(args[0]))
        exists = IsCurveObject(args[0]) && g_AnimCurveManager.IsCurve(static_cast<CAnimCurve*>(args[0].pObj));
    else
        exists = g_AnimCurveManager.Exists(ArgToInt32(args, 0));
    SetRealValue(&result, exists ? 1.0 : 0.0);
}

RESOURCE_BUILTIN(F_AnimcurveChannelNew)
{
    // The new channel belongs to no curve yet: it is not entered in the manager, and the script
    // receives it through the result.
    SequenceAccess_SetObject(&result, new CAnimCurveChannel());
}

RESOURCE_BUILTIN(F_AnimcurvePointNew)
{
    // Like a new channel, the point starts unattached and reaches the script only through the
    // result.
    SequenceAccess_SetObject(&result, new CCurvePoint());
}

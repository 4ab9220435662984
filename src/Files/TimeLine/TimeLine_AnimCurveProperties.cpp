// The script properties of curve points, curve channels and curves.
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/VM_Error.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"

namespace
{
// An indexed read of a list: the i-th object, or the list itself as a new array.
template <typename T>
void GetList(RValue* result, const std::vector<T*>& list, int64_t index)
{
    const int32_t count = int32_t(list.size());
    // The whole-list read is settled first, so the range check below only sees real indexes.
    if (index == SEQUENCE_NO_ARRAY_INDEX)
    {
        // The script gets an array built from this temporary copy. Changing that array leaves the
        // object's own list alone until it is assigned back to the property.
        std::vector<ZVObjectBase*> objects(list.begin(), list.end());
        SequenceAccess_SetObjectArray(result, objects.data(), count);
        return;
    }
    // Valid indexes run from 0 to count - 1, so index 3 of three entries is reported and result is
    // not written here.
    if (index < 0 || index >= count)
    {
        ReportScriptError("Trying to access entry %d in an array with %d elements", int32_t(index), count);
        return;
    }
    SequenceAccess_SetObject(result, list[size_t(index)]);
}

// The objects of an assigned array when every element is an object of the kind; false (after
// the report) when one is not, and false without a report when the value is no array.
template <typename T>
bool TakeList(const RValue* value, int32_t kind, const char* entryError, std::vector<T*>* out)
{
    if ((value->kind & KIND_MASK) != VALUE_ARRAY || value->pArray == nullptr)
        return false;
    const RefDynamicArrayOfRValue* array = value->pArray;
    // An empty array may come without storage and is accepted, which clears the list; a positive
    // length without storage is refused.
    if (array->m_length > 0 && array->m_pArray == nullptr)
        return false;
    out->clear();
    for (int32_t i = 0; i < array->m_length; ++i)
    {
        const RValue& e = array->m_pArray[i];
        // The order matters: the value's kind is checked before pObj is read, and the object's own
        // kind before the cast. Null entries are refused as well, which the channel and curve code
        // relies on when it dereferences its list without a test.
        if ((e.kind & KIND_MASK) != VALUE_OBJECT || e.pObj == nullptr || e.pObj->m_kind != kind)
        {
            ReportScriptError(entryError, i);
            // The output may already hold the entries before the bad one, so callers use it only
            // after true.
            return false;
        }
        out->push_back(static_cast<T*>(e.pObj));
    }
    return true;
}

// ---- Points ----

void GetPosX(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    // A rejected index leaves result as it came in.
    if (!SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        SetRealValue(result, static_cast<CCurvePoint*>(self)->m_posx);
}

void SetPosX(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    // The argument count is tested first, because the value is read from args[0] below.
    if (argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args)))
        return;
    auto* point = static_cast<CCurvePoint*>(self);
    point->m_posx = float(SequenceAccess_Real(args[0]));
    // The point has no link to the channels using it. Its new stamp is what makes each of them
    // resample at its next evaluation.
    point->Touch();
}

void GetPointValue(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (!SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        SetRealValue(result, static_cast<CCurvePoint*>(self)->m_value);
}

void SetPointValue(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args)))
        return;
    auto* point = static_cast<CCurvePoint*>(self);
    point->m_value = float(SequenceAccess_Real(args[0]));
    // Without the stamp a channel would go on answering from samples made with the old value.
    point->Touch();
}

// ---- Channels ----

void GetChannelName(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (!SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        SetStringValue(result, static_cast<CAnimCurveChannel*>(self)->m_name);
}

void SetChannelName(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args)))
        return;
    auto* channel = static_cast<CAnimCurveChannel*>(self);
    channel->SetName(SequenceAccess_Text(args[0]));
    // Pending point edits must be sampled before the channel gets a newer stamp. With the channel
    // at 5 and a point touched at 8, a rename that stamps the channel 9 would hide the edit, as 8
    // no longer reads as newer.
    channel->UpdateSamples();
    channel->Touch();
}

void GetChannelType(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (!SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        SetRealValue(result, static_cast<CAnimCurveChannel*>(self)->m_type);
}

void SetChannelType(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args)))
        return;
    auto* channel = static_cast<CAnimCurveChannel*>(self);
    // The number is stored without a range check; Resample handles unknown types as linear.
    channel->m_type = ValueToInt32(args[0]);
    // Touch alone would not rebuild the samples, since UpdateSamples compares point stamps with
    // the channel's. An empty list forces the rebuild and also picks up point edits still pending.
    channel->m_samples.clear();
    channel->Touch();
}

void GetIterations(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (!SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        SetRealValue(result, static_cast<CAnimCurveChannel*>(self)->m_iterations);
}

void SetIterations(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args)))
        return;
    auto* channel = static_cast<CAnimCurveChannel*>(self);
    // This counts samples per segment for Catmull-Rom and half of them for Bezier; linear channels
    // ignore it. At zero or below, the curved types keep only the last point, so the channel reads
    // as that constant.
    channel->m_iterations = ValueToInt32(args[0]);
    channel->m_samples.clear();
    channel->Touch();
}

void GetPoints(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    GetList(result, static_cast<CAnimCurveChannel*>(self)->m_points, SequenceAccess_Index(argc, args, 0));
}

void SetPoints(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1)
        return;
    // Only whole lists can be assigned, so an indexed write is refused before the value is looked
    // at.
    if (SequenceAccess_SetterIndex(argc, args) != SEQUENCE_NO_ARRAY_INDEX)
    {
        ReportScriptError("Can't currently set an individual element of the points property");
        return;
    }
    // The entries are gathered in a temporary list, so one bad entry leaves the channel's current
    // points untouched.
    std::vector<CCurvePoint*> points;
    if (!TakeList(args[0], OBJECT_KIND_ANIMCURVE_POINT, "Entry %d in array passed to points property is not a point",
                  &points))
        return;
    // The method copies the list, drops the samples and takes a new stamp, so no Touch is needed
    // here.
    static_cast<CAnimCurveChannel*>(self)->SetPoints(points.data(), int32_t(points.size()));
}

// ---- Curves ----

void GetCurveName(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (!SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        SetStringValue(result, static_cast<CAnimCurve*>(self)->m_name);
}

void SetCurveName(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args)))
        return;
    auto* curve = static_cast<CAnimCurve*>(self);
    curve->SetName(SequenceAccess_Text(args[0]));
    curve->IsChangedSince(curve->m_changeStamp);
    curve->Touch();
}

void GetChannels(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    GetList(result, static_cast<CAnimCurve*>(self)->m_channels, SequenceAccess_Index(argc, args, 0));
}

void SetChannels(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1)
        return;
    if (SequenceAccess_SetterIndex(argc, args) != SEQUENCE_NO_ARRAY_INDEX)
    {
        ReportScriptError("Can't currently set an individual element of the channels property");
        return;
    }
    std::vector<CAnimCurveChannel*> channels;
    if (!TakeList(args[0], OBJECT_KIND_ANIMCURVE_CHANNEL,
                  "Entry %d in array passed to channels property is not an animation curve channel", &channels))
        return;
    // As with points, the list is replaced as a whole, and an empty array removes every channel.
    static_cast<CAnimCurve*>(self)->SetChannels(channels.data(), int32_t(channels.size()));
}
} // namespace

// Each row is the property name, its getter and its setter. The row count is repeated in the
// header's declaration and in the class's SetupClassObject call, so a new property has to change
// all three.
const ClassAccessorRow g_CurvePointRows[2] = {
    {"posx", GetPosX, SetPosX},
    {"value", GetPointValue, SetPointValue},
};

const ClassAccessorRow g_AnimCurveChannelRows[4] = {
    {"name", GetChannelName, SetChannelName},
    {"type", GetChannelType, SetChannelType},
    {"iterations", GetIterations, SetIterations},
    {"points", GetPoints, SetPoints},
};

const ClassAccessorRow g_AnimCurveRows[2] = {
    {"name", GetCurveName, SetCurveName},
    {"channels", GetChannels, SetChannels},
};

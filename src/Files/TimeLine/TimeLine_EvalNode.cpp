/*
 * Gives scripts access to a track's evaluated state and fills that state from the track's
 * parameter sub-tracks. Script reads and writes arrive through the row table, whose templated
 * accessors pick a field by table index or member pointer. Playback enters through
 * SequenceTrack_EvaluateParameterTracks, which chooses the sub-tracks that apply and has
 * EvaluateOne write their values into the node. Both paths share the bit masks on the node:
 * m_evaluatedParams records what was set, m_heldParams what an apply-once track has already
 * supplied. BuildMatrix turns the transform fields into the matrix.
 */
#include "Files/TimeLine/TimeLine_EvalNode.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

namespace
{
// One slot shared by all nodes, handed to SetupClassObject by the constructor.
ZVObjectBase* s_prototype = nullptr;

// The cast is unchecked, so these accessors may be attached to TrackEvalNode objects and nothing
// else.
TrackEvalNode* Node(ZVObjectBase* self) { return static_cast<TrackEvalNode*>(self); }
// A node without a track reports type 0, which lets the typed getters run before a track is
// assigned.
int32_t TypeOf(const TrackEvalNode* n) { return n->m_track != nullptr ? n->m_track->m_type : 0; }

void Identity(float* m)
{
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// ---- Plain float properties (0-11) ----

struct FloatProperty
{
    // A member pointer, so one getter and one setter template serve the whole table.
    float TrackEvalNode::*field;
    bool rebuildsMatrix;
    // Bits to OR into m_valueFlags on a script write; 0 leaves the flags alone.
    uint8_t flag;
};

constexpr FloatProperty kFloats[] = {
    {&TrackEvalNode::m_posx, true, 0},           {&TrackEvalNode::m_posy, true, 0},
    {&TrackEvalNode::m_rotation, true, 0},       {&TrackEvalNode::m_scalex, true, 0},
    {&TrackEvalNode::m_scaley, true, 0},         {&TrackEvalNode::m_xorigin, true, EVAL_XORIGIN_SET},
    {&TrackEvalNode::m_yorigin, true, EVAL_YORIGIN_SET}, {&TrackEvalNode::m_gain, false, 0},
    {&TrackEvalNode::m_pitch, false, 0},         {&TrackEvalNode::m_falloff, false, 0},
    {&TrackEvalNode::m_imageindex, false, EVAL_IMAGE_INDEX_SET},
    {&TrackEvalNode::m_imagespeed, false, EVAL_IMAGE_SPEED_SET},
};

template <int I> void GetFloat(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        return;
    SetRealValue(result, Node(self)->*kFloats[I].field);
}

// Converts the value to float, records the entry's flag and, for a transform field, rebuilds the
// matrix at once so that a later matrix read agrees with it. That rebuild also replaces whatever
// SetMatrix stored.
template <int I> void SetFloat(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args)))
        return;
    TrackEvalNode* n = Node(self);
    n->*kFloats[I].field = float(ValueToReal(args[0]));
    n->m_valueFlags |= kFloats[I].flag;
    if (kFloats[I].rebuildsMatrix)
        n->BuildMatrix();
}

// ---- Matrix ----

void GetMatrix(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    const float* m = Node(self)->m_matrix;
    const int64_t index = SequenceAccess_Index(argc, args, 0);
    // Without an index the script gets a new array holding a copy, so changing its elements does
    // not change the node.
    if (index == SEQUENCE_NO_ARRAY_INDEX)
    {
        // The old content of the result is released before the array takes its place.
        FreeValue(result);
        SetUndefined(result);
        RefDynamicArrayOfRValue* array = SetNewArrayValue(result);
        if (array->Resize(16))
            for (int i = 0; i < 16; ++i)
                SetRealValue(&array->m_pArray[i], m[i]);
        return;
    }
    if (index < 0 || index > 15)
    {
        ReportScriptError("trying to access index %d from an array with 16 elements", int32_t(index));
        return;
    }
    SetRealValue(result, m[index]);
}

// Takes one element with an index, or an array of exactly 16 without one. The transform fields are
// not derived back from the matrix, so a later BuildMatrix overwrites what is stored here.
void SetMatrix(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1)
        return;
    TrackEvalNode* n = Node(self);
    const int64_t index = SequenceAccess_SetterIndex(argc, args);
    if (index != SEQUENCE_NO_ARRAY_INDEX)
    {
        if (index < 0 || index > 15)
        {
            ReportScriptError("Trying to access index %d from an array with 16 elements", int32_t(index));
            return;
        }
        n->m_matrix[index] = float(ValueToReal(args[0]));
    }
    else
    {
        const RValue* v = args[0];
        const RefDynamicArrayOfRValue* array = (v->kind & KIND_MASK) == VALUE_ARRAY ? v->pArray : nullptr;
        if (array == nullptr || array->m_pArray == nullptr || array->m_length != 16)
        {
            ReportScriptError("Invalid array passed to matrix property");
            return;
        }
        // Converted into a local first, so the node's matrix is replaced in one copy after all 16
        // elements have been read.
        float m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = float(ValueToReal(&array->m_pArray[i]));
        memcpy(n->m_matrix, m, sizeof m);
    }
    // The three parameters that a matrix carries are marked as evaluated. The bits last until the
    // next parameter pass, which starts by clearing the mask.
    n->m_evaluatedParams |= 1u << SUBTYPE_ROTATION | 1u << SUBTYPE_POSITION | 1u << SUBTYPE_SCALE;
}

// ---- Colours: arrays in script order [alpha, red, green, blue], indexes red, green, blue, alpha ----

constexpr int kScriptOrder[4] = {3, 0, 1, 2};

// Chooses the array at compile time: true gives the multiply colour, false the add colour.
template <bool Multiply> float* ColourOf(ZVObjectBase* self)
{
    return Multiply ? Node(self)->m_colourMultiply : Node(self)->m_colourAdd;
}

// A whole read reorders the channels while an indexed read does not. For stored red 0.1, green
// 0.2, blue 0.3, alpha 1.0 the array is [1.0, 0.1, 0.2, 0.3], yet index 0 gives 0.1.
template <bool Multiply> void GetColour(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    const float* c = ColourOf<Multiply>(self);
    const int64_t index = SequenceAccess_Index(argc, args, 0);
    if (index == SEQUENCE_NO_ARRAY_INDEX)
    {
        FreeValue(result);
        SetUndefined(result);
        RefDynamicArrayOfRValue* array = SetNewArrayValue(result);
        if (array->Resize(4))
            for (int i = 0; i < 4; ++i)
                SetRealValue(&array->m_pArray[i], c[kScriptOrder[i]]);
        return;
    }
    if (index < 0 || index > 3)
    {
        ReportScriptError("trying to access index %d from an array with 4 elements", int32_t(index));
        return;
    }
    SetRealValue(result, c[index]);
}

// Accepts three forms: one channel by index, an array of four in script order, or a single packed
// number.
template <bool Multiply> void SetColour(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1)
        return;
    float* c = ColourOf<Multiply>(self);
    const int64_t index = SequenceAccess_SetterIndex(argc, args);
    if (index != SEQUENCE_NO_ARRAY_INDEX)
    {
        if (index < 0 || index > 3)
        {
            ReportScriptError("Trying to access index %d from an array with 4 elements", int32_t(index));
            return;
        }
        c[index] = float(ValueToReal(args[0]));
        return;
    }
    const RValue* v = args[0];
    if ((v->kind & KIND_MASK) == VALUE_ARRAY)
    {
        const RefDynamicArrayOfRValue* array = v->pArray;
        if (array == nullptr || array->m_pArray == nullptr || array->m_length != 4)
        {
            ReportScriptError(Multiply ? "Invalid array passed to colorMultiply property"
                                       : "Invalid array passed to colorAdd property");
            return;
        }
        // Undoes the getter's reordering: script element 0 goes to slot 3, alpha, and elements 1
        // to 3 go to slots 0 to 2.
        float read[4];
        for (int i = 0; i < 4; ++i)
            read[kScriptOrder[i]] = float(ValueToReal(&array->m_pArray[i]));
        memcpy(c, read, sizeof read);
    }
    else
    {
        // The lowest byte is red and the highest alpha. 0xFF0080FF gives red 1.0, green 128 / 255
        // = about 0.502, blue 0 and alpha 1.0.
        const uint32_t word = uint32_t(ValueToInt32(v));
        for (int i = 0; i < 4; ++i)
            c[i] = float((word >> (8 * i)) & 0xFFu) / 255.0f;
    }
    Node(self)->m_evaluatedParams |= 1u << (Multiply ? SUBTYPE_BLEND_MULTIPLY : SUBTYPE_BLEND_ADD);
}

// ---- Per-type values ----

void ReadOnly(ZVObjectBase*, ZVObjectBase*, RValue*, int32_t, RValue**) {}

// Returns the field when the node's track has the wanted type, else the fallback number, so a
// script cannot read a value that belongs to another kind of track.
template <int Type, int32_t TrackEvalNode::*Field, int Otherwise>
void GetTyped(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        return;
    const TrackEvalNode* n = Node(self);
    SetRealValue(result, TypeOf(n) == Type ? double(n->*Field) : double(Otherwise));
}

void GetSequence(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        return;
    const TrackEvalNode* n = Node(self);
    // The track type is tested as well as the pointer, the same condition under which Mark keeps
    // m_sequence alive.
    if (TypeOf(n) == TRACK_SEQUENCE && n->m_sequence != nullptr)
        SequenceAccess_SetObject(result, n->m_sequence);
    else
        SetRealValue(result, -1.0);
}

struct TextProperty
{
    float TrackEvalNode::*field;
    // A bit position, not a mask: SetText shifts 1 by it.
    int32_t bit;
};
// Indexed by the template argument of GetText and SetText, so the order is tied to the rows. Both
// frame sizes share one bit, so writing either marks the pair as evaluated.
constexpr TextProperty kText[] = {{&TrackEvalNode::m_frameSizeX, SUBTYPE_FRAME_SIZE},
                                  {&TrackEvalNode::m_frameSizeY, SUBTYPE_FRAME_SIZE},
                                  {&TrackEvalNode::m_characterSpacing, SUBTYPE_CHARACTER_SPACING},
                                  {&TrackEvalNode::m_lineSpacing, SUBTYPE_LINE_SPACING},
                                  {&TrackEvalNode::m_paragraphSpacing, SUBTYPE_PARAGRAPH_SPACING}};

template <int I> void GetText(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        return;
    const TrackEvalNode* n = Node(self);
    SetRealValue(result, TypeOf(n) == TRACK_TEXT ? double(n->*kText[I].field) : -1.0);
}

template <int I> void SetText(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args)))
        return;
    TrackEvalNode* n = Node(self);
    // On a node whose track is not a text track the write is dropped without an error, and the
    // getter answers -1 there.
    if (TypeOf(n) != TRACK_TEXT)
        return;
    n->*kText[I].field = float(ValueToReal(args[0]));
    n->m_evaluatedParams |= 1u << kText[I].bit;
}

void GetTrack(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        return;
    // With no track the script sees the number -1 rather than undefined; GetParent does the same
    // for a root node.
    if (CSequenceBaseTrack* t = Node(self)->m_track)
        SequenceAccess_SetObject(result, t);
    else
        SetRealValue(result, -1.0);
}

void GetParent(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)))
        return;
    if (TrackEvalNode* p = Node(self)->m_parent)
        SequenceAccess_SetObject(result, p);
    else
        SetRealValue(result, -1.0);
}

// The child list is linked through m_nextSibling, so it is gathered into a vector first to give
// both its length and access by index. With no children a whole read passes a count of 0 and any
// index is reported as an error.
void GetActiveTracks(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    std::vector<ZVObjectBase*> children;
    for (TrackEvalNode* c = Node(self)->m_activeTracks; c != nullptr; c = c->m_nextSibling)
        children.push_back(c);
    const int64_t index = SequenceAccess_Index(argc, args, 0);
    if (index == SEQUENCE_NO_ARRAY_INDEX)
    {
        SequenceAccess_SetObjectArray(result, children.data(), int32_t(children.size()));
        return;
    }
    if (index < 0 || index >= int64_t(children.size()))
    {
        ReportScriptError("trying to access index %d from an array with %d elements", int32_t(index),
                          int32_t(children.size()));
        return;
    }
    SequenceAccess_SetObject(result, children[size_t(index)]);
}
} // namespace

// Both spellings of the colour names lead to the same accessors, so they cannot drift apart. The
// length 31 is repeated in the header and in the constructor's SetupClassObject call, and all
// three must change together.
const ClassAccessorRow g_TrackEvalNodeRows[31] = {
    {"posx", GetFloat<0>, SetFloat<0>},
    {"posy", GetFloat<1>, SetFloat<1>},
    {"rotation", GetFloat<2>, SetFloat<2>},
    {"scalex", GetFloat<3>, SetFloat<3>},
    {"scaley", GetFloat<4>, SetFloat<4>},
    {"xorigin", GetFloat<5>, SetFloat<5>},
    {"yorigin", GetFloat<6>, SetFloat<6>},
    {"gain", GetFloat<7>, SetFloat<7>},
    {"pitch", GetFloat<8>, SetFloat<8>},
    {"falloff", GetFloat<9>, SetFloat<9>},
    {"imageindex", GetFloat<10>, SetFloat<10>},
    {"imagespeed", GetFloat<11>, SetFloat<11>},
    {"matrix", GetMatrix, SetMatrix},
    {"colormultiply", GetColour<true>, SetColour<true>},
    {"colourmultiply", GetColour<true>, SetColour<true>},
    {"coloradd", GetColour<false>, SetColour<false>},
    {"colouradd", GetColour<false>, SetColour<false>},
    {"spriteIndex", GetTyped<TRACK_GRAPHIC, &TrackEvalNode::m_spriteIndex, -1>, ReadOnly},
    {"emitterIndex", GetTyped<TRACK_AUDIO, &TrackEvalNode::m_emitterIndex, -1>, ReadOnly},
    {"soundIndex", GetTyped<TRACK_AUDIO, &TrackEvalNode::m_soundIndex, -1>, ReadOnly},
    {"instanceID", GetTyped<TRACK_INSTANCE, &TrackEvalNode::m_instanceID, -4>, ReadOnly},
    {"sequenceID", GetTyped<TRACK_SEQUENCE, &TrackEvalNode::m_sequenceID, -1>, ReadOnly},
    {"sequence", GetSequence, ReadOnly},
    {"frameSizeX", GetText<0>, SetText<0>},
    {"frameSizeY", GetText<1>, SetText<1>},
    {"characterSpacing", GetText<2>, SetText<2>},
    {"lineSpacing", GetText<3>, SetText<3>},
    {"paragraphSpacing", GetText<4>, SetText<4>},
    {"track", GetTrack, ReadOnly},
    {"parent", GetParent, ReadOnly},
    {"activeTracks", GetActiveTracks, ReadOnly},
};

TrackEvalNode::TrackEvalNode()
{
    m_kind = OBJECT_KIND_TRACK_EVAL_NODE;
    SetupClassObject(this, &s_prototype, "SequenceEvalNode", "SequenceEvalNodePrototype", g_TrackEvalNodeRows, 31);
}

// The delegated constructor sets up the class object first, then the parent link is stored and
// reported to the collector. The new node is not added to the parent's m_activeTracks; that is
// left to the caller.
TrackEvalNode::TrackEvalNode(TrackEvalNode* parent) : TrackEvalNode()
{
    m_parent = parent;
    ObjectWriteBarrier(this, parent);
}

// Child, sibling and parent links form cycles, so the walk goes on from here only when the base
// class returns true. A new object pointer in the node needs a line here, or the collector may not
// see that it is in use.
bool TrackEvalNode::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    GC_MarkObject(m_track, false);
    if (TypeOf(this) == TRACK_SEQUENCE)
        GC_MarkObject(m_sequence, false);
    GC_MarkObject(m_nextSibling, false);
    GC_MarkObject(m_parent, false);
    GC_MarkObject(m_activeTracks, false);
    return true;
}

// Multiplies the factors from left to right, so a point is moved by the origin first and by the
// position last. With origin (10, 0), scale 2, no rotation and position (100, 50), the point (15,
// 0) becomes (5, 0), then (10, 0), then (110, 50).
void TrackEvalNode::BuildMatrix()
{
    float m[16], factor[16];
    Identity(m);
    if (m_xorigin != 0.0f || m_yorigin != 0.0f)
    {
        m[12] = -m_xorigin;
        m[13] = -m_yorigin;
    }
    Identity(factor);
    factor[0] = m_scalex;
    factor[5] = m_scaley;
    // The result is also the first operand, so Matrix_Multiply has to allow that overlap.
    Matrix_Multiply(m, m, factor);
    Matrix_BuildRotationZ(factor, m_rotation);
    Matrix_Multiply(m, m, factor);
    Identity(factor);
    // Translation sits in elements 12 and 13 because points are row vectors.
    factor[12] = m_posx;
    factor[13] = m_posy;
    Matrix_Multiply(m, m, factor);
    memcpy(m_matrix, m, sizeof m);
}

// ---- Parameter sub-tracks into the node ----

namespace
{
// What a parameter of the table accepts; false for a sub-type that is not in it.
bool Accepts(int32_t subType, int32_t type)
{
    // The first group takes the whole range of parameter track types, which relies on the enum
    // order from TRACK_REAL to TRACK_STRING. The second group takes real tracks alone.
    switch (subType)
    {
    case SUBTYPE_ROTATION:
    case SUBTYPE_BLEND_ADD:
    case SUBTYPE_BLEND_MULTIPLY:
    case SUBTYPE_POSITION:
    case SUBTYPE_SCALE:
    case SUBTYPE_ORIGIN:
        return type >= TRACK_REAL && type <= TRACK_STRING;
    case SUBTYPE_GAIN:
    case SUBTYPE_PITCH:
    case SUBTYPE_FALLOFF:
    case SUBTYPE_IMAGE_SPEED:
    case SUBTYPE_IMAGE_INDEX:
    case SUBTYPE_FRAME_SIZE:
    case SUBTYPE_CHARACTER_SPACING:
    case SUBTYPE_LINE_SPACING:
    case SUBTYPE_PARAGRAPH_SPACING:
        return type == TRACK_REAL;
    default:
        return false;
    }
}

// A parameter track's output lands in a 4-byte field whatever the field's type: a real track
// read as a colour (or the reverse) gives the bits it wrote, as the stored data would.
template <typename T> void EvaluateInto(CSequenceBaseTrack* q, int32_t channel, T* field, float head, float length)
{
    static_assert(sizeof(T) == 4);
    // Other track types have no value to give here, so the field keeps what it held.
    if (q->m_type != TRACK_REAL && q->m_type != TRACK_COLOUR)
        return;
    // The copy starts from the field's present bits and is written back just when Evaluate reports
    // success. Going through memcpy lets a float field be handled as a 32-bit word without
    // breaking the aliasing rules.
    uint32_t bits;
    memcpy(&bits, field, 4);
    if (static_cast<CSequenceParameterTrack*>(q)->Evaluate(channel, &bits, head, length))
        memcpy(field, &bits, 4);
}

void ColourFromWord(float* c, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        c[i] = float((word >> (8 * i)) & 0xFFu) / 255.0f;
}

// Here p decides which parameter is written, q at the end of its link chain supplies the value,
// and t, the owning track, matters for image speed alone.
void EvaluateOne(CSequenceBaseTrack* t, CSequenceBaseTrack* p, CSequenceBaseTrack* q, TrackEvalNode* n, float h,
                 float length)
{
    switch (p->m_subType)
    {
    case SUBTYPE_GAIN:
        EvaluateInto(q, 0, &n->m_gain, h, length);
        break;
    case SUBTYPE_PITCH:
        EvaluateInto(q, 0, &n->m_pitch, h, length);
        break;
    case SUBTYPE_FALLOFF:
        EvaluateInto(q, 0, &n->m_falloff, h, length);
        break;
    case SUBTYPE_ROTATION:
        EvaluateInto(q, 0, &n->m_rotation, h, length);
        break;
    case SUBTYPE_BLEND_ADD:
    case SUBTYPE_BLEND_MULTIPLY:
    {
        const bool multiply = p->m_subType == SUBTYPE_BLEND_MULTIPLY;
        // Starts from the neutral colour, white for multiply and zero for add, so a track that
        // yields nothing leaves the drawing unchanged. The float parameters differ: they keep
        // their previous value in that case.
        uint32_t colour = multiply ? 0xFFFFFFFFu : 0u;
        EvaluateInto(q, 0, &colour, h, length);
        ColourFromWord(multiply ? n->m_colourMultiply : n->m_colourAdd, colour);
        break;
    }
    case SUBTYPE_POSITION:
        EvaluateInto(q, 0, &n->m_posx, h, length);
        EvaluateInto(q, 1, &n->m_posy, h, length);
        break;
    case SUBTYPE_SCALE:
        EvaluateInto(q, 0, &n->m_scalex, h, length);
        EvaluateInto(q, 1, &n->m_scaley, h, length);
        break;
    case SUBTYPE_ORIGIN:
        EvaluateInto(q, 0, &n->m_xorigin, h, length);
        EvaluateInto(q, 1, &n->m_yorigin, h, length);
        break;
    case SUBTYPE_IMAGE_SPEED:
    {
        EvaluateInto(q, 0, &n->m_imagespeed, h, length);
        n->m_valueFlags |= EVAL_IMAGE_SPEED_SET;
        // The accumulated image index is worked out for instance and graphic tracks; others stop
        // after the speed itself.
        if (t->m_type != TRACK_INSTANCE && t->m_type != TRACK_GRAPHIC)
            break;
        // Stays -1 when there is no keyframe store or no key at the head, unless Integrate below
        // replaces it.
        n->m_speedImageIndex = -1.0f;
        CKeyFrameStore* store = t->GetLinkedKeyframeStore();
        const int32_t k = store != nullptr ? store->FindKeyAt(h, length) : -1;
        // The range runs from the start frame of the owner's current key to the head, so the count
        // restarts with each key.
        if (k >= 0)
            static_cast<CSequenceParameterTrack*>(p)->Integrate(0, &n->m_speedImageIndex,
                                                                 store->m_keyframes[k]->m_frame, h);
        break;
    }
    case SUBTYPE_IMAGE_INDEX:
        EvaluateInto(q, 0, &n->m_imageindex, h, length);
        n->m_valueFlags |= EVAL_IMAGE_INDEX_SET;
        break;
    case SUBTYPE_FRAME_SIZE:
        EvaluateInto(q, 0, &n->m_frameSizeX, h, length);
        EvaluateInto(q, 1, &n->m_frameSizeY, h, length);
        break;
    case SUBTYPE_CHARACTER_SPACING:
        EvaluateInto(q, 0, &n->m_characterSpacing, h, length);
        break;
    case SUBTYPE_LINE_SPACING:
        EvaluateInto(q, 0, &n->m_lineSpacing, h, length);
        break;
    case SUBTYPE_PARAGRAPH_SPACING:
        EvaluateInto(q, 0, &n->m_paragraphSpacing, h, length);
        break;
    default:
        break;
    }
}
} // namespace

// Runs one parameter pass over the direct sub-tracks. Fields other than the origin keep their
// values between passes, which is what lets an apply-once parameter be skipped later. The matrix
// is not rebuilt here, so a caller that needs it must call BuildMatrix afterwards.
void SequenceTrack_EvaluateParameterTracks(CSequenceBaseTrack* t, TrackEvalNode* n, uint32_t incoming, float h,
                                           float length)
{
    n->m_xorigin = 0.0f;
    n->m_yorigin = 0.0f;
    // The origin is zeroed on each pass, so its bit is kept out of the held mask; an apply-once
    // origin track is therefore evaluated again every time.
    const uint32_t k = incoming & ~(1u << SUBTYPE_ORIGIN);
    n->m_evaluatedParams = 0;
    // A hold survives while its bit is still in incoming. Once the parent evaluates or holds that
    // parameter the bit drops out, and the sub-track is evaluated afresh.
    uint32_t held = n->m_heldParams & k;
    n->m_heldParams = held;
    n->m_valueFlags = 0;
    for (CSequenceBaseTrack* p = t->m_tracks; p != nullptr; p = p->m_nextSibling)
    {
        if (p->m_type < TRACK_REAL || p->m_type > TRACK_STRING || p->HasTag(TAG_DISABLE))
            continue;
        // The mask keeps the shift within 0 to 31, since a larger shift of a 32-bit value is
        // undefined. It comes before Accepts, so the sub-type may still be an unlisted one.
        const uint32_t m = 1u << (uint32_t(p->m_subType) & 31u);
        bool once = false;
        if (p->m_applyOnce)
        {
            // Supplied by an earlier pass: the node keeps that value and the evaluated bit stays
            // clear. For an apply-once position, pass 1 evaluates it and sets the hold, and pass 2
            // stops here.
            if ((held & m) != 0)
                continue;
            once = true;
            if ((n->m_evaluatedParams & m) == 0)
                held |= m;
        }
        else
            held &= ~m;
        // An apply-once track gives way to a sub-track of the same parameter already evaluated in
        // this pass, whereas a normal one overwrites it.
        if (once && (n->m_evaluatedParams & m) != 0)
            continue;
        if (!Accepts(p->m_subType, p->m_type))
            continue;
        EvaluateOne(t, p, p->LastLinked(), n, h, length);
        n->m_evaluatedParams |= m;
    }
    // Masked again because the loop may have added bits outside incoming, the origin's among them.
    n->m_heldParams = held & k;
}

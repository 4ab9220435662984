/*
 * Builds the objects that hold a track's value at one key, and moves values between script and
 * their fields. TrackKey_New picks the class from the key kind, and the constructor hands
 * SetupClassObject a table of named getter and setter pairs plus that class's slot in
 * s_prototypes. The accessors check index and argument count first, then convert between RValue
 * and field. Sequences and table curves are held by index and looked up on use, so Mark resolves
 * them again to keep them reachable. Text is the key's own heap copy, freed with the key.
 */
#include "Files/TimeLine/TimeLine_KeyData.h"

#include <cmath>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Platform/MemoryManager.h"

// Values outside 0 to 1 wrap instead of clamping: 0.5 gives 127.5, cut to 127, while 2.0 gives
// 510, which wraps to 254.
uint8_t TrackKey_ColourByte(double value)
{
    // Truncation then the low 8 bits, done in floating point so that no value overflows an integer.
    const double scaled = std::trunc(value * 255.0);
    // Checked after the multiplication, so a finite value so large that the product overflows to
    // infinity also gives 0.
    if (!std::isfinite(scaled))
        return 0;
    // fmod keeps the sign of its first operand, so a negative remainder is moved up by 256 to
    // match the low byte of a two's complement integer: -0.1 gives -25, which becomes 231.
    double low = std::fmod(scaled, 256.0);
    if (low < 0)
        low += 256.0;
    return uint8_t(low);
}

namespace
{
// An unchecked cast: it relies on a class's accessors being reached with an object of that class
// as self.
template <typename K> K* Key(ZVObjectBase* self) { return static_cast<K*>(self); }

// Gate for getters of single-valued properties: on false the getter returns at once and leaves
// result as it was.
bool ReadScalar(int32_t argc, RValue** args) { return !SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)); }
// Gate for setters. The count is tested first, so once this returns true the caller may read
// args[0].
bool WriteScalar(int32_t argc, RValue** args)
{
    return argc >= 1 && !SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args));
}

// Returns an int32 to script where SetRealValue would give a real. The alignment getters use it.
void SetInt32Result(RValue* result, int32_t v)
{
    // The old value is released before its payload and kind are overwritten, because FreeValue
    // needs both to know what to release.
    FreeValue(result);
    // v32 covers just part of the payload, so the whole 64 bits are cleared first and no old bits
    // stay beside the new number.
    result->v64 = 0;
    result->v32 = v;
    result->flags = 0;
    result->kind = VALUE_INT32;
}

// Gives the key its own copy of the text, which the key's destructor later frees.
void ReplaceText(char** field, RValue* value)
{
    // The copy is made before the old text is freed, so the source is still readable even if it is
    // the field's own buffer.
    const char* text = SequenceAccess_Text(value);
    char* copy = StringDuplicate(text);
    MemoryManager_Free(*field);
    *field = copy;
}

// An int32 field read as a real and written through the int32 conversion.
#define KEY_INT_ROW(Class, field)                                                                                      \
    [](ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args) {                               \
        if (ReadScalar(argc, args))                                                                                    \
            SetRealValue(result, Key<Class>(self)->field);                                                             \
    },                                                                                                                 \
        [](ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args) {                                  \
            if (WriteScalar(argc, args))                                                                               \
                Key<Class>(self)->field = ValueToInt32(args[0]);                                                       \
        }

// A string field owned by the key. The setter goes through ReplaceText, so the old text is freed
// and the script's string is copied, not shared.
#define KEY_TEXT_ROW(Class, field)                                                                                     \
    [](ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args) {                               \
        if (ReadScalar(argc, args))                                                                                    \
            SetStringValue(result, Key<Class>(self)->field);                                                           \
    },                                                                                                                 \
        [](ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args) {                                  \
            if (WriteScalar(argc, args))                                                                               \
                ReplaceText(&Key<Class>(self)->field, args[0]);                                                        \
        }

// A bool field, read by script as the real 1.0 or 0.0 and written through the usual truth
// conversion of a script value.
#define KEY_BOOL_ROW(Class, field)                                                                                     \
    [](ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args) {                               \
        if (ReadScalar(argc, args))                                                                                    \
            SetRealValue(result, Key<Class>(self)->field ? 1.0 : 0.0);                                                 \
    },                                                                                                                 \
        [](ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args) {                                  \
            if (WriteScalar(argc, args))                                                                               \
                Key<Class>(self)->field = ValueToBool(args[0]);                                                        \
        }

// Shared first row of the tables below. It casts to CTrackKeyBase, where m_channel lives, so it
// works for any class derived from it. It is defined ahead of the tables because they copy it.
const ClassAccessorRow kChannelRow = {"channel", KEY_INT_ROW(CTrackKeyBase, m_channel)};

// ---- Curves of real and colour keys ----

CAnimCurve* CurveOf(const TrackKeyCurve& c)
{
    // An embedded curve wins over the index, but both the flag and the pointer must be set.
    // Otherwise the index decides, and the result can be null, so callers test it.
    if (c.embedded != 0 && c.embeddedCurve != nullptr)
        return c.embeddedCurve;
    return g_AnimCurveManager.GetCurve(c.index);
}

// Script sees the curve object itself, whether embedded or from the table, or the real -1 when the
// key has none.
void GetCurve(const TrackKeyCurve& c, RValue* result, int32_t argc, RValue** args)
{
    if (!ReadScalar(argc, args))
        return;
    if (CAnimCurve* curve = CurveOf(c))
        SequenceAccess_SetObject(result, curve);
    else
        SetRealValue(result, -1.0);
}

// Accepts either a curve object or a number taken as a table index. The curve is resolved and
// checked before the key is touched, so a bad argument reports an error and leaves the current
// curve in place.
void SetCurve(ZVObjectBase* key, TrackKeyCurve* c, int32_t argc, RValue** args)
{
    if (!WriteScalar(argc, args))
        return;
    const RValue* v = args[0];
    CAnimCurve* curve = nullptr;
    // The object pointer is tested for null before its kind is read. An object of another kind
    // falls through to the numeric conversion.
    if ((v->kind & KIND_MASK) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_ANIMCURVE)
        curve = static_cast<CAnimCurve*>(v->pObj);
    else
        curve = g_AnimCurveManager.GetCurve(ValueToInt32(v));
    if (curve == nullptr)
    {
        ReportScriptError("Invalid curve passed to curve property of keyframe channel");
        return;
    }
    // Resets flag, index and pointer together, so a key never keeps an old embedded curve beside a
    // new index, or the reverse.
    c->Clear();
    // Index -1 means the curve has no place in the table and could not be found again by number,
    // so the key holds the pointer. A table curve is stored by index alone.
    if (curve->m_index == -1)
    {
        c->embedded = 1;
        c->embeddedCurve = curve;
    }
    else
        c->index = curve->m_index;
    // Tells the collector that the key now refers to this curve. It runs for both forms, since
    // MarkCurve follows the index as well as the pointer.
    ObjectWriteBarrier(key, curve);
}

// Follows both references without looking at the embedded flag, so whichever one is set keeps its
// curve alive.
void MarkCurve(const TrackKeyCurve& c)
{
    if (CAnimCurve* table = g_AnimCurveManager.GetCurve(c.index))
        GC_MarkObject(table, false);
    if (c.embeddedCurve != nullptr)
        GC_MarkObject(c.embeddedCurve, false);
}

// ---- Colour ----

// Components in script order: alpha, red, green, blue.
constexpr int kComponentShift[4] = {24, 0, 8, 16};

// Without an index the script gets a new array of four reals; with one it gets that single
// component. The word 0xFF0000FF reads as alpha 1, red 1, green 0, blue 0.
void GetColour(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    const uint32_t word = Key<CColorTrackKey>(self)->m_colour;
    // The division is done in float and then widened, so script sees the float-precision fraction
    // of the byte.
    auto component = [word](int i) { return double(float((word >> kComponentShift[i]) & 0xFF) / 255.0f); };
    const int64_t index = SequenceAccess_Index(argc, args, 0);
    if (index == SEQUENCE_NO_ARRAY_INDEX)
    {
        // The result is released and set to undefined before the new array is made, so it does not
        // refer to a freed value in between.
        FreeValue(result);
        SetUndefined(result);
        RefDynamicArrayOfRValue* array = SetNewArrayValue(result);
        if (array->Resize(4))
            for (int i = 0; i < 4; ++i)
                SetRealValue(&array->m_pArray[i], component(i));
        return;
    }
    // The test uses the full 64-bit index; it is narrowed just for the message and, once known to
    // be 0 to 3, for the shift table.
    if (index < 0 || index > 3)
    {
        ReportScriptError("trying to access index %d from an array with 4 elements", int32_t(index));
        return;
    }
    SetRealValue(result, component(int(index)));
}

// Takes an array of exactly four reals in script order, or a number used directly as the packed
// word. The array 1, 0.5, 0, 0 gives alpha 255 and red 127, so the word is 0xFF00007F.
void SetColour(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteScalar(argc, args))
        return;
    auto* key = Key<CColorTrackKey>(self);
    const RValue* v = args[0];
    // The word is built up locally and stored at the end, so a rejected array leaves both colour
    // and curve unchanged.
    uint32_t word = 0;
    if ((v->kind & KIND_MASK) == VALUE_ARRAY)
    {
        const RefDynamicArrayOfRValue* array = v->pArray;
        if (array == nullptr || array->m_pArray == nullptr || array->m_length != 4)
        {
            ReportScriptError("Invalid array passed to color property");
            return;
        }
        for (int i = 0; i < 4; ++i)
            word |= uint32_t(TrackKey_ColourByte(ValueToReal(&array->m_pArray[i]))) << kComponentShift[i];
    }
    else
        word = uint32_t(ValueToInt32(v));
    key->m_colour = word;
    // A plain colour replaces a curve: setting one drops any curve the key had.
    key->m_curve.Clear();
}

// ---- Sequence ----

void GetSequence(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (!ReadScalar(argc, args))
        return;
    // The key holds an index, so the object is looked up on each read. An index that finds no
    // sequence reads as the real -1.
    if (CSequence* sequence = g_SequenceManager.GetSequence(Key<CSequenceTrackKey>(self)->m_sequence))
        SequenceAccess_SetObject(result, sequence);
    else
        SetRealValue(result, -1.0);
}

// A sequence object gives its own index directly, while a number must first find a sequence in the
// table. A number that finds none is reported and the old index stays.
void SetSequence(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteScalar(argc, args))
        return;
    const RValue* v = args[0];
    if ((v->kind & KIND_MASK) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_SEQUENCE)
    {
        Key<CSequenceTrackKey>(self)->m_sequence = static_cast<CSequence*>(v->pObj)->m_index;
        return;
    }
    const CSequence* sequence = g_SequenceManager.GetSequence(ValueToInt32(v));
    if (sequence == nullptr)
    {
        ReportScriptError("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    Key<CSequenceTrackKey>(self)->m_sequence = sequence->m_index;
}

// ---- Message events ----

void GetEvents(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    const auto* key = Key<CMessageEventKey>(self);
    const int64_t index = SequenceAccess_Index(argc, args, 0);
    // Reading the whole property builds a new array with the events as strings, so later changes
    // to that array do not reach the key.
    if (index == SEQUENCE_NO_ARRAY_INDEX)
    {
        FreeValue(result);
        SetUndefined(result);
        RefDynamicArrayOfRValue* array = SetNewArrayValue(result);
        // With no events the resize is skipped and script gets the new array without any entries.
        if (key->m_eventCount > 0 && array->Resize(key->m_eventCount))
            for (int32_t i = 0; i < key->m_eventCount; ++i)
                SetStringValue(&array->m_pArray[i], key->m_events[i]);
        return;
    }
    // Passing this test also proves that the list exists, since m_eventCount is above zero only
    // once m_events has been filled.
    if (index < 0 || index >= key->m_eventCount)
    {
        ReportScriptError("Trying to access entry %d in an array with %d elements", int32_t(index), key->m_eventCount);
        return;
    }
    SetStringValue(result, key->m_events[index]);
}

// Replaces the whole list. All entries are checked before the old list is freed, so an array with
// one bad entry leaves the key as it was.
void SetEvents(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1)
        return;
    if (SequenceAccess_SetterIndex(argc, args) != SEQUENCE_NO_ARRAY_INDEX)
    {
        ReportScriptError("Can't currently set an individual element of the events property");
        return;
    }
    const RValue* v = args[0];
    // Anything other than an array is ignored without an error message.
    if ((v->kind & KIND_MASK) != VALUE_ARRAY || v->pArray == nullptr)
        return;
    RefDynamicArrayOfRValue* array = v->pArray;
    if (array->m_length > 0 && array->m_pArray == nullptr)
    {
        ReportScriptError("Invalid array passed to events property");
        return;
    }
    for (int32_t i = 0; i < array->m_length; ++i)
    {
        const RValue& e = array->m_pArray[i];
        if ((e.kind & KIND_MASK) != VALUE_STRING || e.pRefString == nullptr || e.pRefString->m_text == nullptr)
        {
            ReportScriptError("Entry %d in array passed to events property is not a string", i);
            return;
        }
    }
    auto* key = Key<CMessageEventKey>(self);
    key->FreeEvents();
    // An empty array clears the list: FreeEvents has already left a null pointer and a count of
    // zero.
    if (array->m_length == 0)
        return;
    // The length is widened to 64 bits before the multiplication, so the byte size does not
    // overflow 32 bits.
    key->m_events = static_cast<char**>(MEM_ALLOC(uint64_t(array->m_length) * sizeof(char*)));
    for (int32_t i = 0; i < array->m_length; ++i)
        key->m_events[i] = StringDuplicate(array->m_pArray[i].pRefString->Get());
    // The count is set last, so while the copies are being made it stays zero and does not cover
    // unfilled entries.
    key->m_eventCount = array->m_length;
}

// ---- Text alignment ----

void GetAlignmentV(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    // The vertical part sits above the low byte: for 0x0201 this returns 2, and the horizontal
    // getter returns 1.
    if (ReadScalar(argc, args))
        SetInt32Result(result, int32_t(Key<CTextTrackKey>(self)->m_alignment) >> 8);
}

void SetAlignmentV(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteScalar(argc, args))
        return;
    auto* key = Key<CTextTrackKey>(self);
    const uint32_t v = uint32_t(ValueToInt32(args[0]));
    // The shifted value is masked to 16 bits, so just the low byte of v survives: 258 is stored as
    // 2. The horizontal byte is kept and bits 16 and up become zero.
    key->m_alignment = ((v << 8) & 0xFFFFu) | (key->m_alignment & 0xFFu);
}

void GetAlignmentH(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    if (ReadScalar(argc, args))
        SetInt32Result(result, int32_t(Key<CTextTrackKey>(self)->m_alignment & 0xFFu));
}

void SetAlignmentH(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteScalar(argc, args))
        return;
    auto* key = Key<CTextTrackKey>(self);
    // Replaces the low byte and keeps all the bits above it, so the vertical part is not
    // disturbed.
    key->m_alignment = (key->m_alignment & ~0xFFu) | (uint32_t(ValueToInt32(args[0])) & 0xFFu);
}

// ---- Tables ----

const ClassAccessorRow kGraphicRows[] = {kChannelRow, {"spriteIndex", KEY_INT_ROW(CGraphicTrackKey, m_spriteIndex)}};
const ClassAccessorRow kInstanceRows[] = {kChannelRow, {"objectIndex", KEY_INT_ROW(CInstanceTrackKey, m_objectIndex)}};
const ClassAccessorRow kSequenceRows[] = {kChannelRow, {"sequence", GetSequence, SetSequence}};
const ClassAccessorRow kAudioRows[] = {kChannelRow,
                                       {"soundIndex", KEY_INT_ROW(CAudioTrackKey, m_soundIndex)},
                                       {"emitterIndex", KEY_INT_ROW(CAudioTrackKey, m_emitterIndex)},
                                       {"playbackMode", KEY_INT_ROW(CAudioTrackKey, m_playbackMode)}};
const ClassAccessorRow kTextRows[] = {kChannelRow,
                                      {"text", KEY_TEXT_ROW(CTextTrackKey, m_text)},
                                      {"wrap", KEY_BOOL_ROW(CTextTrackKey, m_wrap)},
                                      {"alignmentV", GetAlignmentV, SetAlignmentV},
                                      {"alignmentH", GetAlignmentH, SetAlignmentH},
                                      {"fontIndex", KEY_INT_ROW(CTextTrackKey, m_fontIndex)}};
const ClassAccessorRow kSpriteFramesRows[] = {kChannelRow,
                                              {"imageIndex", KEY_INT_ROW(CSpriteFramesTrackKey, m_imageIndex)}};
const ClassAccessorRow kBoolRows[] = {kChannelRow, {"value", KEY_BOOL_ROW(CBoolTrackKey, m_value)}};
const ClassAccessorRow kStringRows[] = {kChannelRow, {"value", KEY_TEXT_ROW(CStringTrackKey, m_value)}};
// Both spellings of the colour property use the same two functions, so they read and write the
// same word.
const ClassAccessorRow kColourRows[] = {
    kChannelRow,
    {"color", GetColour, SetColour},
    {"colour", GetColour, SetColour},
    {"curve",
     [](ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args) {
         GetCurve(Key<CColorTrackKey>(self)->m_curve, result, argc, args);
     },
     [](ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args) {
         SetCurve(self, &Key<CColorTrackKey>(self)->m_curve, argc, args);
     }}};
const ClassAccessorRow kRealRows[] = {
    kChannelRow,
    {"value",
     [](ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args) {
         if (ReadScalar(argc, args))
             SetRealValue(result, Key<CRealTrackKey>(self)->m_value);
     },
     [](ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args) {
         if (!WriteScalar(argc, args))
             return;
         auto* key = Key<CRealTrackKey>(self);
         key->m_value = float(ValueToReal(args[0]));
         // As with colours, a plain value drops the key's curve. SetCurve, in turn, leaves m_value
         // as it is.
         key->m_curve.Clear();
     }},
    {"curve",
     [](ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args) {
         GetCurve(Key<CRealTrackKey>(self)->m_curve, result, argc, args);
     },
     [](ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args) {
         SetCurve(self, &Key<CRealTrackKey>(self)->m_curve, argc, args);
     }}};
const ClassAccessorRow kMessageEventRows[] = {kChannelRow, {"events", GetEvents, SetEvents}};
const ClassAccessorRow kMomentRows[] = {kChannelRow};

// The row count is deduced from the array, so adding a row to a table needs no second change here.
template <size_t N>
void Setup(ZVObjectBase* key, ZVObjectBase** holder, const char* cls, const char* proto, const ClassAccessorRow (&rows)[N])
{
    SetupClassObject(key, holder, cls, proto, rows, int32_t(N));
}

// One holder slot per key class, passed by address to SetupClassObject. The slots are numbered on
// their own and not by key kind: KEY_TEXT is 17 but uses slot 11. A further class needs a larger
// array and a slot of its own.
ZVObjectBase* s_prototypes[12] = {};
} // namespace

// All key classes share this object kind, so m_keyKind is what tells them apart when a base
// pointer is cast down.
CTrackKeyBase::CTrackKeyBase(int32_t keyKind) : m_keyKind(keyKind) { m_kind = OBJECT_KIND_KEYDATA; }

// Marks what the key refers to beyond its ordinary properties. The casts are valid because each
// constructor passes the kind of its own class. Text and event lists are plain heap memory and
// need no marking.
bool CTrackKeyBase::Mark(uint32_t* bitmap, int32_t bitCount)
{
    // When the base call returns false the key's own references are skipped and the result is
    // passed on.
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    switch (m_keyKind)
    {
    case KEY_SEQUENCE:
        // The key has just an index, so the sequence is looked up here; one that is no longer
        // found is skipped.
        if (CSequence* sequence = g_SequenceManager.GetSequence(static_cast<CSequenceTrackKey*>(this)->m_sequence))
            GC_MarkObject(sequence, false);
        break;
    case KEY_REAL:
        MarkCurve(static_cast<CRealTrackKey*>(this)->m_curve);
        break;
    case KEY_COLOUR:
        MarkCurve(static_cast<CColorTrackKey*>(this)->m_curve);
        break;
    default:
        break;
    }
    return true;
}

// The pattern for the key constructors: the kind goes to the base, then Setup gets the class's
// slot, names and rows. Slot and table must belong to the same class, because the accessors cast
// without checking.
CGraphicTrackKey::CGraphicTrackKey() : CTrackKeyBase(KEY_GRAPHIC)
{
    Setup(this, &s_prototypes[0], "SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", kGraphicRows);
}

CAudioTrackKey::CAudioTrackKey() : CTrackKeyBase(KEY_AUDIO)
{
    Setup(this, &s_prototypes[1], "SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", kAudioRows);
}

CRealTrackKey::CRealTrackKey() : CTrackKeyBase(KEY_REAL)
{
    Setup(this, &s_prototypes[2], "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealRows);
}

CColorTrackKey::CColorTrackKey() : CTrackKeyBase(KEY_COLOUR)
{
    Setup(this, &s_prototypes[3], "SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", kColourRows);
}

CBoolTrackKey::CBoolTrackKey() : CTrackKeyBase(KEY_BOOL)
{
    Setup(this, &s_prototypes[4], "SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolRows);
}

CStringTrackKey::CStringTrackKey() : CTrackKeyBase(KEY_STRING)
{
    Setup(this, &s_prototypes[5], "SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", kStringRows);
}

// Frees the copy made by ReplaceText when script set the value.
CStringTrackKey::~CStringTrackKey() { MemoryManager_Free(m_value); }

CSequenceTrackKey::CSequenceTrackKey() : CTrackKeyBase(KEY_SEQUENCE)
{
    Setup(this, &s_prototypes[6], "SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype",
          kSequenceRows);
}

CSpriteFramesTrackKey::CSpriteFramesTrackKey() : CTrackKeyBase(KEY_SPRITE_FRAMES)
{
    Setup(this, &s_prototypes[7], "SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype",
          kSpriteFramesRows);
}

CInstanceTrackKey::CInstanceTrackKey() : CTrackKeyBase(KEY_INSTANCE)
{
    Setup(this, &s_prototypes[8], "SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype",
          kInstanceRows);
}

CMessageEventKey::CMessageEventKey() : CTrackKeyBase(KEY_MESSAGE_EVENT)
{
    Setup(this, &s_prototypes[9], "SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype",
          kMessageEventRows);
}

CMessageEventKey::~CMessageEventKey() { FreeEvents(); }

// Frees the strings before the array that holds their pointers. Pointer and count are then reset,
// so SetEvents can return straight after it or fill a new list.
void CMessageEventKey::FreeEvents()
{
    for (int32_t i = 0; i < m_eventCount; ++i)
        MemoryManager_Free(m_events[i]);
    MemoryManager_Free(m_events);
    m_events = nullptr;
    m_eventCount = 0;
}

CMomentEventKey::CMomentEventKey() : CTrackKeyBase(KEY_MOMENT)
{
    Setup(this, &s_prototypes[10], "SequenceKeyframeData", "SequenceKeyframeDataPrototype", kMomentRows);
    // Added to the object as an ordinary property starting at -1, not as an accessor row, so no
    // field of the class backs it.
    AddRealProperty("event", -1.0, 0);
}

// The key owns this name, so whoever sets it must hand over memory that MemoryManager_Free can
// release.
CMomentEventKey::~CMomentEventKey() { MemoryManager_Free(m_functionName); }

CTextTrackKey::CTextTrackKey() : CTrackKeyBase(KEY_TEXT)
{
    Setup(this, &s_prototypes[11], "SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", kTextRows);
}

CTextTrackKey::~CTextTrackKey() { MemoryManager_Free(m_text); }

// Kinds 8 to 12 have no class and give null, so callers must test the result. The kinds handled
// here are the same ones IsKeyKind accepts for keyframes and stores; a new kind has to be added to
// both.
CTrackKeyBase* TrackKey_New(int32_t keyKind)
{
    switch (keyKind)
    {
    case KEY_GRAPHIC: return new CGraphicTrackKey();
    case KEY_AUDIO: return new CAudioTrackKey();
    case KEY_REAL: return new CRealTrackKey();
    case KEY_COLOUR: return new CColorTrackKey();
    case KEY_BOOL: return new CBoolTrackKey();
    case KEY_STRING: return new CStringTrackKey();
    case KEY_SEQUENCE: return new CSequenceTrackKey();
    case KEY_SPRITE_FRAMES: return new CSpriteFramesTrackKey();
    case KEY_INSTANCE: return new CInstanceTrackKey();
    case KEY_MESSAGE_EVENT: return new CMessageEventKey();
    case KEY_MOMENT: return new CMomentEventKey();
    case KEY_TEXT: return new CTextTrackKey();
    default: return nullptr;
    }
}

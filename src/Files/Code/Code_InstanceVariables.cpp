// The instance built-in variables: the names that read and write a game instance's own state.
// They take ids 0 .. 88 (the first registrar), so their order is fixed.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Numbers.h"

// Implements script-visible built-in variables as getter and setter pairs with one shared
// signature, most of them working on a CInstance. A getter writes its result into an RValue
// through Real, and a setter converts the incoming RValue to float, double or int before storing
// it or passing it to a CInstance method. RegisterInstanceBuiltins wraps each pair in a guard for
// a null instance and adds it to the built-in table under its script name. The order of those
// registrations decides the ids, so it must not change. Setters that affect collision, draw order
// or layers also notify those systems, so writing the field directly is not the same as going
// through the setter.
double Builtin_Real(const RValue* value)
{
    return (value->kind & KIND_MASK) == VALUE_REAL ? value->val : ValueToReal(value);
}

// Rounds to the nearest integer and saturates instead of overflowing. In the default rounding mode
// lrint sends ties to the even neighbour, so 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0.
int32_t Builtin_Round(double value)
{
    // NaN has to be caught first, because it fails both range comparisons below and lrint has no
    // defined result for it.
    if (std::isnan(value)) return 0;
    // The limits are tested before the conversion because long may be only 32 bits wide, and an
    // out-of-range lrint result is unspecified. An input of 3e9 returns INT32_MAX.
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(std::lrint(value));
}

// The counterpart of Builtin_Round for values that are not to be rounded to nearest, used here for
// alarm counts and layer ids. The conversion rules are those of Number_ToInt32.
int32_t Builtin_Trunc(double value)
{
    return Number_ToInt32(value);
}

namespace
{
// Fills all three parts of the result, so a getter may be handed an uninitialised RValue. Nothing
// already held in out is released, so it must not own anything when a getter runs.
void Real(RValue* out, double value)
{
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// Narrowing to float loses precision: a script that writes 0.1 reads back about 0.100000001, and
// 16777217 becomes 16777216.
float AsFloat(RValue* value) { return float(Builtin_Real(value)); }

// Getters and setters of plain float fields.
#define FLOAT_FIELD(name, field)                                                                                     \
    bool Get_##name(CInstance* self, int32_t, RValue* out)                                                           \
    {                                                                                                                \
        Real(out, self->field);                                                                                      \
        return true;                                                                                                 \
    }                                                                                                                \
    bool Set_##name(CInstance* self, int32_t, RValue* value)                                                         \
    {                                                                                                                \
        self->field = AsFloat(value);                                                                                \
        return true;                                                                                                 \
    }

// These eight have no side effects in either direction: the setter only stores the float, and no
// bounding box, list or other field is updated.
FLOAT_FIELD(xprevious, i_xprevious)
FLOAT_FIELD(yprevious, i_yprevious)
FLOAT_FIELD(xstart, i_xstart)
FLOAT_FIELD(ystart, i_ystart)
FLOAT_FIELD(friction, i_friction)
FLOAT_FIELD(gravity, i_gravity)
FLOAT_FIELD(gravity_direction, i_gravitydir)
FLOAT_FIELD(image_speed, i_imagespeed)
#undef FLOAT_FIELD

// A variable that reads one field of the instance as it stands.
template <auto Field> bool GetField(CInstance* self, int32_t, RValue* out)
{
    // Field is a pointer to member fixed at compile time, so one template serves float and integer
    // fields alike. Floats and 32-bit integers both fit a double exactly, so the read itself loses
    // nothing.
    Real(out, double(self->*Field));
    return true;
}

// Position goes through SetPosition, which takes both coordinates, so the current y is passed back
// unchanged. Reads of x and y use the fields directly.
bool Set_x(CInstance* self, int32_t, RValue* value)
{
    self->SetPosition(AsFloat(value), self->i_y);
    return true;
}
bool Set_y(CInstance* self, int32_t, RValue* value)
{
    self->SetPosition(self->i_x, AsFloat(value));
    return true;
}

// The four motion variables are read straight from their fields but written through CInstance
// methods. The two components are narrowed to float first, while direction and speed hand over the
// full double.
bool Set_hspeed(CInstance* self, int32_t, RValue* value)
{
    self->SetHSpeed(AsFloat(value));
    return true;
}
bool Set_vspeed(CInstance* self, int32_t, RValue* value)
{
    self->SetVSpeed(AsFloat(value));
    return true;
}
bool Set_direction(CInstance* self, int32_t, RValue* value)
{
    self->SetDirection(Builtin_Real(value));
    return true;
}
bool Set_speed(CInstance* self, int32_t, RValue* value)
{
    self->SetSpeed(Builtin_Real(value));
    return true;
}

bool Flag(const CInstance* self, uint32_t flag) { return (self->m_instFlags & flag) != 0; }
void SetFlag(CInstance* self, uint32_t flag, bool on)
{
    // The conditional binds more loosely than the bit operators, so this picks between setting and
    // clearing the bit. With flags 0b0101 and flag 0b0100, on keeps 0b0101 and off gives 0b0001;
    // the other bits are untouched either way.
    self->m_instFlags = on ? self->m_instFlags | flag : self->m_instFlags & ~flag;
}

bool Get_in_collision_tree(CInstance* self, int32_t, RValue* out)
{
    Real(out, Flag(self, IF_INTREE) ? 1.0 : 0.0);
    return true;
}
bool Get_id(CInstance* self, int32_t, RValue* out)
{
    // An instance whose class name is exactly "Object" reports -1 in place of m_id. The null test
    // comes first because strcmp may not be given a null pointer.
    const bool plain = self->m_className != nullptr && strcmp(self->m_className, "Object") == 0;
    Real(out, plain ? -1.0 : double(self->m_id));
    return true;
}

// Keeps the index within the twelve alarms 0 to 11. Anything outside falls back to alarm 0 without
// an error, so alarm[12] and alarm[-1] both read and write alarm 0.
int32_t AlarmIndex(int32_t index) { return index >= 0 && index < 12 ? index : 0; }
bool Get_alarm(CInstance* self, int32_t index, RValue* out)
{
    Real(out, self->GetAlarm(AlarmIndex(index)));
    return true;
}
bool Set_alarm(CInstance* self, int32_t index, RValue* value)
{
    // The count is converted with Builtin_Trunc from the full double, not rounded by way of float
    // as the solid, visible and persistent flags are.
    self->SetAlarm(AlarmIndex(index), Builtin_Trunc(Builtin_Real(value)));
    return true;
}

// solid, visible and persistent: any non-zero rounded value sets the flag.
bool FlagOn(RValue* value) { return Builtin_Round(AsFloat(value)) != 0; }

bool Get_solid(CInstance* self, int32_t, RValue* out)
{
    Real(out, Flag(self, IF_SOLID) ? 1.0 : 0.0);
    return true;
}
// Solidity decides whether an instance has to take part in collision, so both directions also
// update the collision side. FlagOn rounds first: 0.5 counts as off, 0.6 as on, and -1 as on
// because only zero is off.
bool Set_solid(CInstance* self, int32_t, RValue* value)
{
    if (FlagOn(value))
    {
        // The box is flagged out of date together with the solid bit, so the next BoxSide call
        // recomputes it, and the collision code is told through Collision_MarkDirty.
        self->m_instFlags |= IF_SOLID | IF_BBOXDIRTY;
        Collision_MarkDirty(self);
        return true;
    }
    self->m_instFlags &= ~IF_SOLID;
    // An instance without an object counts as having no object flags, so nothing on the object
    // side keeps it in the collision structures.
    const uint32_t objectFlags = self->m_pObject != nullptr ? self->m_pObject->m_flags : 0;
    // Losing solidity removes the instance only if nothing else needs it there: it stays when
    // every object is tracked, or when its object has OF_COLLISION or OF_QUERIED set.
    if (!g_CollisionAllObjects && (objectFlags & (OF_COLLISION | OF_QUERIED)) == 0)
        Collision_RemoveInstance(self);
    return true;
}
bool Get_visible(CInstance* self, int32_t, RValue* out)
{
    Real(out, Flag(self, IF_VISIBLE) ? 1.0 : 0.0);
    return true;
}
bool Set_visible(CInstance* self, int32_t, RValue* value)
{
    SetFlag(self, IF_VISIBLE, FlagOn(value));
    return true;
}
bool Get_persistent(CInstance* self, int32_t, RValue* out)
{
    Real(out, Flag(self, IF_PERSISTENT) ? 1.0 : 0.0);
    return true;
}
bool Set_persistent(CInstance* self, int32_t, RValue* value)
{
    SetFlag(self, IF_PERSISTENT, FlagOn(value));
    return true;
}

// The new depth is readable at once, but the move in the draw lists is deferred. Going from 100 to
// 50 and then to 20 before the lists are applied queues the instance once, with i_depth already at
// 20.
bool Set_depth(CInstance* self, int32_t, RValue* value)
{
    const float depth = AsFloat(value);
    // Writing the depth it already has queues nothing. The comparison is made after narrowing to
    // float, so two doubles that narrow to the same float count as equal.
    if (depth == self->i_depth) return true;
    self->i_depth = depth;
    // Listed once however often the depth changes before the lists are applied.
    if (!Run_DepthChangePending(self)) Run_DeferDepthChange(self);
    return true;
}

// The box, recomputed first when out of date. Right and bottom lose a hair unless option flag 27
// asks for whole-pixel boxes.
float BoxSide(CInstance* self, int side)
{
    // The box is computed lazily: code that moves or changes an instance need only set
    // IF_BBOXDIRTY, and the cost is paid when a side is read. The side must be read after this
    // call, or it would be stale.
    if (Flag(self, IF_BBOXDIRTY)) Compute_BoundingBox(self, true);
    const float value = self->i_bbox[side];
    // The sides are stored as 0 left, 1 top, 2 right, 3 bottom, so only the far edges are reduced.
    // A stored right edge of 32 reads as about 31.99999, while a left edge of 32 stays 32.
    if ((side == 2 || side == 3) && !g_GameOptions.collisionCompatibility) return value - 0.00001f;
    return value;
}
bool Get_bbox_left(CInstance* self, int32_t, RValue* out)
{
    Real(out, BoxSide(self, 0));
    return true;
}
bool Get_bbox_right(CInstance* self, int32_t, RValue* out)
{
    // Right is slot 2 and top is slot 1, since the array goes left, top, right, bottom while the
    // variables are listed left, right, top, bottom.
    Real(out, BoxSide(self, 2));
    return true;
}
bool Get_bbox_top(CInstance* self, int32_t, RValue* out)
{
    Real(out, BoxSide(self, 1));
    return true;
}
bool Get_bbox_bottom(CInstance* self, int32_t, RValue* out)
{
    Real(out, BoxSide(self, 3));
    return true;
}

bool Set_sprite_index(CInstance* self, int32_t, RValue* value)
{
    self->SetSpriteIndex(ValueToInt32(value));
    return true;
}
bool Get_image_index(CInstance* self, int32_t, RValue* out)
{
    Real(out, self->GetImageIndex());
    return true;
}
bool Set_image_index(CInstance* self, int32_t, RValue* value)
{
    // The value is stored as given, with no check against the number of frames. Reads go through
    // GetImageIndex rather than the field.
    self->i_imageindex = AsFloat(value);
    return true;
}
// Combines frame and animation state in one number: -1 while image_speed is anything but zero,
// otherwise the current frame. An instance with speed 0.5 therefore reads -1.
bool Get_image_single(CInstance* self, int32_t, RValue* out)
{
    Real(out, self->i_imagespeed != 0.0f ? -1.0 : double(self->GetImageIndex()));
    return true;
}
// The inverse of the getter. Writing 3 shows frame 3 and stops the animation; writing -1 sets the
// speed to 1 and leaves the frame where it was. An earlier speed such as 0.5 is not restored.
bool Set_image_single(CInstance* self, int32_t, RValue* value)
{
    const double v = Builtin_Real(value);
    if (v < 0.0)
        self->i_imagespeed = 1.0f;
    else
    {
        self->i_imageindex = float(v);
        self->i_imagespeed = 0.0f;
    }
    return true;
}
bool Get_image_number(CInstance* self, int32_t, RValue* out)
{
    Real(out, self->GetImageNumber());
    return true;
}

// Looks the sprite up by index on every call and returns null when the index names no existing
// sprite, so callers must test the result. The size and offset getters then report 0.
const CSprite* SpriteOf(const CInstance* self)
{
    return Sprite_Exists(self->i_spriteindex) ? Sprite_Data(self->i_spriteindex) : nullptr;
}
bool Get_sprite_width(CInstance* self, int32_t, RValue* out)
{
    const CSprite* s = SpriteOf(self);
    // The scale keeps its sign, so a sprite 32 wide with image_xscale -2 gives -64. Height and
    // both offsets work the same way, and image_angle plays no part.
    Real(out, s != nullptr ? double(s->width) * self->i_imagescalex : 0.0);
    return true;
}
bool Get_sprite_height(CInstance* self, int32_t, RValue* out)
{
    const CSprite* s = SpriteOf(self);
    Real(out, s != nullptr ? double(s->height) * self->i_imagescaley : 0.0);
    return true;
}
bool Get_sprite_xoffset(CInstance* self, int32_t, RValue* out)
{
    const CSprite* s = SpriteOf(self);
    Real(out, s != nullptr ? double(s->xoffset) * self->i_imagescalex : 0.0);
    return true;
}
bool Get_sprite_yoffset(CInstance* self, int32_t, RValue* out)
{
    const CSprite* s = SpriteOf(self);
    Real(out, s != nullptr ? double(s->yoffset) * self->i_imagescaley : 0.0);
    return true;
}

// Both scales and the angle are written through CInstance methods, though their getters read the
// fields directly. Keep new writes on that route so that they do not skip the work of those
// methods.
bool Set_image_xscale(CInstance* self, int32_t, RValue* value)
{
    self->SetImageXScale(AsFloat(value));
    return true;
}
bool Set_image_yscale(CInstance* self, int32_t, RValue* value)
{
    self->SetImageYScale(AsFloat(value));
    return true;
}
bool Set_image_angle(CInstance* self, int32_t, RValue* value)
{
    self->SetImageAngle(AsFloat(value));
    return true;
}
bool Set_image_alpha(CInstance* self, int32_t, RValue* value)
{
    self->i_imagealpha = AsFloat(value);
    // Must follow the store, so that the update works from the new alpha. The blend setter keeps
    // the same order. Alpha is not clamped to 0..1 here.
    self->UpdateSimpleDraw();
    return true;
}
bool Set_image_blend(CInstance* self, int32_t, RValue* value)
{
    self->i_imageblend = ArgToUint32(value, 0);
    self->UpdateSimpleDraw();
    return true;
}
bool Set_mask_index(CInstance* self, int32_t, RValue* value)
{
    // Rounded to nearest, so 1.6 selects mask 2, and a NaN gives index 0.
    self->SetMaskIndex(Builtin_Round(AsFloat(value)));
    return true;
}

// Path and timeline: reads without a record give the defaults; setters make the record.
const CInstancePathInfo* Path(const CInstance* self) { return self->i_pathinfo; }

bool Get_path_index(CInstance* self, int32_t, RValue* out)
{
    // No path record means no path, reported as -1. Reading never creates a record, so instances
    // that do not use paths or timelines can be queried without allocating one.
    Real(out, Path(self) != nullptr ? Path(self)->pathIndex : -1);
    return true;
}
bool Get_path_position(CInstance* self, int32_t, RValue* out)
{
    Real(out, Path(self) != nullptr ? Path(self)->position : 0.0f);
    return true;
}
bool Set_path_position(CInstance* self, int32_t, RValue* value)
{
    // Position and previous position are written through methods of the instance, unlike the other
    // path values, which are stored straight into the record.
    self->SetPathPosition(AsFloat(value));
    return true;
}
bool Get_path_positionprevious(CInstance* self, int32_t, RValue* out)
{
    Real(out, Path(self) != nullptr ? Path(self)->positionPrevious : 0.0f);
    return true;
}
bool Set_path_positionprevious(CInstance* self, int32_t, RValue* value)
{
    self->SetPathPositionPrevious(AsFloat(value));
    return true;
}

// Generates a pair for a float in the path record. The getter returns absent while there is no
// record; the setter uses GetPathInfo, which supplies one. Once any setter has run, all these
// getters read the record and the absent values no longer apply.
#define PATH_FLOAT(name, field, absent)                                                                              \
    bool Get_##name(CInstance* self, int32_t, RValue* out)                                                           \
    {                                                                                                                \
        Real(out, Path(self) != nullptr ? double(Path(self)->field) : double(absent));                               \
        return true;                                                                                                 \
    }                                                                                                                \
    bool Set_##name(CInstance* self, int32_t, RValue* value)                                                         \
    {                                                                                                                \
        self->GetPathInfo()->field = AsFloat(value);                                                                 \
        return true;                                                                                                 \
    }
// The same pair for integer fields. The value passes through float and is then rounded with ties
// to even, so 2.5 stores 2 and 3.5 stores 4.
#define PATH_INT(name, field, absent)                                                                                \
    bool Get_##name(CInstance* self, int32_t, RValue* out)                                                           \
    {                                                                                                                \
        Real(out, Path(self) != nullptr ? double(Path(self)->field) : double(absent));                               \
        return true;                                                                                                 \
    }                                                                                                                \
    bool Set_##name(CInstance* self, int32_t, RValue* value)                                                         \
    {                                                                                                                \
        self->GetPathInfo()->field = Builtin_Round(AsFloat(value));                                                  \
        return true;                                                                                                 \
    }

// The last argument is what a script reads before a record exists: 0 for the path values and -1
// for the timeline ones. Timeline state shares the path record, so setting path_speed also makes
// the record that timeline_index reads from.
PATH_FLOAT(path_speed, speed, 0)
PATH_FLOAT(path_scale, scale, 0)
PATH_FLOAT(path_orientation, orientation, 0)
PATH_INT(path_endaction, endAction, 0)
PATH_INT(timeline_index, timelineIndex, -1)
PATH_FLOAT(timeline_position, timelinePosition, -1)
PATH_FLOAT(timeline_speed, timelineSpeed, -1)
#undef PATH_FLOAT
#undef PATH_INT

// timeline_running and timeline_loop: a rounded value above 0.5 sets the flag.
bool Get_timeline_running(CInstance* self, int32_t, RValue* out)
{
    Real(out, Flag(self, IF_TLRUNNING) ? 1.0 : 0.0);
    return true;
}
bool Set_timeline_running(CInstance* self, int32_t, RValue* value)
{
    // Only positive values switch this on, so -1 means off here although it would turn solid on.
    // The state is a bit in m_instFlags, so no path record is needed. timeline_loop follows the
    // same rule.
    SetFlag(self, IF_TLRUNNING, Builtin_Round(Builtin_Real(value)) > 0);
    return true;
}
bool Get_timeline_loop(CInstance* self, int32_t, RValue* out)
{
    Real(out, Flag(self, IF_TLLOOP) ? 1.0 : 0.0);
    return true;
}
bool Set_timeline_loop(CInstance* self, int32_t, RValue* value)
{
    SetFlag(self, IF_TLLOOP, Builtin_Round(Builtin_Real(value)) > 0);
    return true;
}

// This and the getters down to webgl_enabled ignore the instance, but they are registered through
// the same guard, so without a self they still read as undefined.
bool Get_async_load(CInstance*, int32_t, RValue* out)
{
    Real(out, Async_CurrentMapId());
    return true;
}
bool Get_event_data(CInstance*, int32_t, RValue* out)
{
    Real(out, Event_CurrentDataMapId());
    return true;
}
bool Get_iap_data(CInstance*, int32_t, RValue* out)
{
    // A constant: scripts always read -1 here when there is an instance.
    Real(out, -1.0);
    return true;
}
bool Get_display_aa(CInstance*, int32_t, RValue* out)
{
    Real(out, 0.0);
    return true;
}
bool Get_delta_time(CInstance*, int32_t, RValue* out)
{
    Real(out, double(g_DeltaTime));
    return true;
}
bool Get_webgl_enabled(CInstance*, int32_t, RValue* out)
{
    Real(out, 1.0);
    return true;
}

// Gives the id of a layer only when the instance is on one, a room is current, the id is found in
// it and the layer is not depth managed. In every other case the result is -1, so a script does
// not see the ids of depth-managed layers.
bool Get_layer(CInstance* self, int32_t, RValue* out)
{
    double id = -1.0;
    if (Flag(self, IF_HASLAYER) && g_CurrentRoom != nullptr)
    {
        CLayer* layer = Layer_FindById(g_CurrentRoom, self->i_layerid);
        if (layer != nullptr && !Layer_IsDepthManaged(layer)) id = Layer_IdOf(layer);
    }
    Real(out, id);
    return true;
}
// Moves the instance between layers of the current room. Without a room only the id is stored. An
// id that matches no layer leaves the instance taken off its old layer and added to none, with the
// new id recorded.
bool Set_layer(CInstance* self, int32_t, RValue* value)
{
    const int32_t id = Builtin_Trunc(Builtin_Real(value));
    // Removal comes first, while i_layerid still names the old layer; the field is overwritten
    // only afterwards.
    if (g_CurrentRoom != nullptr) Layer_RemoveInstance(g_CurrentRoom, self);
    self->i_layerid = id;
    if (g_CurrentRoom != nullptr)
    {
        CLayer* layer = Layer_FindById(g_CurrentRoom, id);
        if (layer != nullptr) Layer_AddInstance(g_CurrentRoom, layer, self);
    }
    return true;
}
bool Get_in_sequence(CInstance* self, int32_t, RValue* out)
{
    Real(out, Flag(self, IF_INSEQUENCE) ? 1.0 : 0.0);
    return true;
}
bool Get_sequence_instance(CInstance* self, int32_t, RValue* out)
{
    // No sequence instance reads as undefined, not as -1 like the missing ids above.
    if (self->i_sequenceinstance == nullptr)
    {
        SetUndefined(out);
        return true;
    }
    // The object pointer is placed in the result directly, since Real only makes numbers. No
    // reference count is touched here.
    out->pObj = self->i_sequenceinstance;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

// Every instance variable is registered through these: the interpreter's built-in push hands no
// self, and a damaged game may name an instance variable there.
template <BuiltinGetter G> bool GetWithSelf(CInstance* self, int32_t index, RValue* out)
{
    // The getter is a template argument, so each variable gets its own wrapper that can be stored
    // as a plain function pointer. Without a self the read yields undefined and still returns
    // true, the same result as a normal read.
    if (self != nullptr) return G(self, index, out);
    SetUndefined(out);
    return true;
}
template <BuiltinSetter S> bool SetWithSelf(CInstance* self, int32_t index, RValue* value)
{
    // The short circuit keeps S from being called without a self: the write is dropped and true is
    // returned.
    return self == nullptr || S(self, index, value);
}
template <BuiltinGetter G, BuiltinSetter S> void AddInstance(const char* name)
{
    // The branch is chosen at compile time, so SetWithSelf is never instantiated around a null
    // setter. Read-only variables enter the table with a null setter, without a wrapper that would
    // call through null.
    if constexpr (S == nullptr)
        AddBuiltinVariable(name, GetWithSelf<G>, nullptr);
    else
        AddBuiltinVariable(name, GetWithSelf<G>, SetWithSelf<S>);
}
} // namespace

// Registration order is the id order, so x is 0 and iap_data is 54. A new name placed anywhere but
// at the end would shift each id after it.
void RegisterInstanceBuiltins()
{
    AddInstance<GetField<&CInstance::i_x>, Set_x>("x");
    AddInstance<GetField<&CInstance::i_y>, Set_y>("y");
    AddInstance<Get_xprevious, Set_xprevious>("xprevious");
    AddInstance<Get_yprevious, Set_yprevious>("yprevious");
    AddInstance<Get_xstart, Set_xstart>("xstart");
    AddInstance<Get_ystart, Set_ystart>("ystart");
    AddInstance<GetField<&CInstance::i_hspeed>, Set_hspeed>("hspeed");
    AddInstance<GetField<&CInstance::i_vspeed>, Set_vspeed>("vspeed");
    AddInstance<GetField<&CInstance::i_direction>, Set_direction>("direction");
    AddInstance<GetField<&CInstance::i_speed>, Set_speed>("speed");
    AddInstance<Get_friction, Set_friction>("friction");
    AddInstance<Get_gravity, Set_gravity>("gravity");
    AddInstance<Get_gravity_direction, Set_gravity_direction>("gravity_direction");
    AddInstance<Get_in_collision_tree, nullptr>("in_collision_tree");
    // Passing nullptr as the setter makes a variable read-only, even where the getter is a plain
    // field read as here.
    AddInstance<GetField<&CInstance::m_objectIndex>, nullptr>("object_index");
    AddInstance<Get_id, nullptr>("id");
    AddInstance<Get_alarm, Set_alarm>("alarm");
    AddInstance<Get_solid, Set_solid>("solid");
    AddInstance<Get_visible, Set_visible>("visible");
    AddInstance<Get_persistent, Set_persistent>("persistent");
    AddInstance<GetField<&CInstance::i_depth>, Set_depth>("depth");
    AddInstance<Get_bbox_left, nullptr>("bbox_left");
    AddInstance<Get_bbox_right, nullptr>("bbox_right");
    AddInstance<Get_bbox_top, nullptr>("bbox_top");
    AddInstance<Get_bbox_bottom, nullptr>("bbox_bottom");
    AddInstance<GetField<&CInstance::i_spriteindex>, Set_sprite_index>("sprite_index");
    AddInstance<Get_image_index, Set_image_index>("image_index");
    AddInstance<Get_image_single, Set_image_single>("image_single");
    AddInstance<Get_image_number, nullptr>("image_number");
    AddInstance<Get_sprite_width, nullptr>("sprite_width");
    AddInstance<Get_sprite_height, nullptr>("sprite_height");
    AddInstance<Get_sprite_xoffset, nullptr>("sprite_xoffset");
    AddInstance<Get_sprite_yoffset, nullptr>("sprite_yoffset");
    AddInstance<GetField<&CInstance::i_imagescalex>, Set_image_xscale>("image_xscale");
    AddInstance<GetField<&CInstance::i_imagescaley>, Set_image_yscale>("image_yscale");
    AddInstance<GetField<&CInstance::i_imageangle>, Set_image_angle>("image_angle");
    AddInstance<GetField<&CInstance::i_imagealpha>, Set_image_alpha>("image_alpha");
    AddInstance<GetField<&CInstance::i_imageblend>, Set_image_blend>("image_blend");
    AddInstance<Get_image_speed, Set_image_speed>("image_speed");
    AddInstance<GetField<&CInstance::i_maskindex>, Set_mask_index>("mask_index");
    AddInstance<Get_path_index, nullptr>("path_index");
    AddInstance<Get_path_position, Set_path_position>("path_position");
    AddInstance<Get_path_positionprevious, Set_path_positionprevious>("path_positionprevious");
    AddInstance<Get_path_speed, Set_path_speed>("path_speed");
    AddInstance<Get_path_scale, Set_path_scale>("path_scale");
    AddInstance<Get_path_orientation, Set_path_orientation>("path_orientation");
    AddInstance<Get_path_endaction, Set_path_endaction>("path_endaction");
    AddInstance<Get_timeline_index, Set_timeline_index>("timeline_index");
    AddInstance<Get_timeline_position, Set_timeline_position>("timeline_position");
    AddInstance<Get_timeline_speed, Set_timeline_speed>("timeline_speed");
    AddInstance<Get_timeline_running, Set_timeline_running>("timeline_running");
    AddInstance<Get_timeline_loop, Set_timeline_loop>("timeline_loop");
    AddInstance<Get_async_load, nullptr>("async_load");
    AddInstance<Get_event_data, nullptr>("event_data");
    AddInstance<Get_iap_data, nullptr>("iap_data");
    // The physics names must be registered at exactly this point. With the range 0 .. 88 they fill
    // ids 55 to 82, which puts display_aa at 83 and sequence_instance at 88; changing how many
    // there are moves the six names below.
    RegisterPhysicsBuiltins();
    AddInstance<Get_display_aa, nullptr>("display_aa");
    AddInstance<Get_delta_time, nullptr>("delta_time");
    AddInstance<Get_webgl_enabled, nullptr>("webgl_enabled");
    AddInstance<Get_layer, Set_layer>("layer");
    AddInstance<Get_in_sequence, nullptr>("in_sequence");
    AddInstance<Get_sequence_instance, nullptr>("sequence_instance");
}

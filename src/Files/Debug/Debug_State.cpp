/*
 * Writes the paused game's state into a DebugWriter as a plain sequence of fields with no tags, so
 * the order of the calls is itself the format. Debug_WriteStatus goes from the current execution
 * context through its self, locals and call stack to the game-wide sections; Debug_WriteOverview
 * sends a subset through the same writers. A section whose flag is off still writes a zero count
 * or a marker, which keeps the fields after it in place. Built-ins that need computing are read
 * through a cached table of getters, and the pending error text is used up by being sent.
 */
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debug_State.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Values.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
// Stands for no path, no timeline record and a call stack that was left out.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Written ahead of the render state, where a block without one has 0, so it also tells the two
// cases apart.
constexpr uint32_t kRenderStateWords = 38;

// The built-ins the record reads through their getters, found by name once per variable table.
enum RecordVar
{
    // Each enumerator indexes both kRecordVarNames and the getter cache. A new one needs its name
    // at the same position in that list, and RV_COUNT has to stay last because it sizes both
    // arrays.
    RV_BBOX_TOP,
    RV_BBOX_BOTTOM,
    RV_BBOX_LEFT,
    RV_BBOX_RIGHT,
    RV_SPRITE_WIDTH,
    RV_SPRITE_HEIGHT,
    RV_SPRITE_XOFFSET,
    RV_SPRITE_YOFFSET,
    RV_PHY_ACTIVE,
    RV_PHY_FIXED_ROTATION,
    RV_PHY_ANGULAR_VELOCITY,
    RV_PHY_LINEAR_VELOCITY_X,
    RV_PHY_LINEAR_VELOCITY_Y,
    RV_PHY_SPEED_X,
    RV_PHY_SPEED_Y,
    RV_PHY_POSITION_X,
    RV_PHY_POSITION_Y,
    RV_PHY_ROTATION,
    RV_PHY_BULLET,
    RV_PHY_COM_X,
    RV_PHY_COM_Y,
    RV_PHY_DYNAMIC,
    RV_PHY_KINEMATIC,
    RV_PHY_INERTIA,
    RV_PHY_MASS,
    RV_PHY_SLEEPING,
    RV_LAYER,
    RV_SEQUENCE_INSTANCE,
    RV_COUNT
};
// Matched to RecordVar by position alone: RV_LAYER is 26 and "layer" is entry 26. A name left out
// in the middle would shift the later ones onto the wrong getters without a compile error.
constexpr const char* kRecordVarNames[RV_COUNT] = {
    "bbox_top",         "bbox_bottom",           "bbox_left",
    "bbox_right",    "sprite_width",     "sprite_height",         "sprite_xoffset",
    "sprite_yoffset", "phy_active",      "phy_fixed_rotation",    "phy_angular_velocity",
    "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y",
    "phy_position_x", "phy_position_y",  "phy_rotation",          "phy_bullet",
    "phy_com_x",     "phy_com_y",        "phy_dynamic",           "phy_kinematic",
    "phy_inertia",   "phy_mass",         "phy_sleeping",          "layer",
    "sequence_instance",
};

struct RecordGetters
{
    // No table has -1 entries, so the first call to Getters fills the cache even while the table
    // is empty.
    int32_t tableCount = -1;
    const char* firstName = nullptr;
    BuiltinGetter getter[RV_COUNT] = {};
};
RecordGetters s_getters;

const RecordGetters& Getters()
{
    // The table is built again when a game loads; its first name and count tell a new one.
    const char* first = g_BuiltinVariableCount > 0 ? g_BuiltinVariables[0].name : nullptr;
    // The first name is compared as a pointer, not as text, which keeps this check cheap enough to
    // run for every field read.
    if (s_getters.tableCount == g_BuiltinVariableCount && s_getters.firstName == first) return s_getters;
    s_getters.tableCount = g_BuiltinVariableCount;
    s_getters.firstName = first;
    for (int32_t i = 0; i < RV_COUNT; ++i)
    {
        const int32_t id = FindBuiltinVariable(kRecordVarNames[i]);
        // A name this variable table lacks leaves a null getter. Read then reports failure and
        // ReadNumber turns that into 0, so the field is still sent.
        s_getters.getter[i] = id >= 0 && id < g_BuiltinVariableCount ? g_BuiltinVariables[id].getter : nullptr;
    }
    return s_getters;
}

// The variable's value as the getter gives it; false when it cannot be read.
bool Read(CInstance* instance, RecordVar var, int32_t index, RValue* out)
{
    // Set before the getter is looked up, so the caller holds a valid value even when there is no
    // getter.
    SetUndefined(out);
    const BuiltinGetter get = Getters().getter[var];
    return get != nullptr && get(instance, index, out);
}

// Gives 0 for a variable that cannot be read and for one that holds no number. The value is freed
// only after its number has been copied out.
double ReadNumber(CInstance* instance, RecordVar var, int32_t index = ARRAY_INDEX_WHOLE)
{
    RValue v;
    if (!Read(instance, var, index, &v)) return 0.0;
    const double n = Debug_NumberOf(v);
    FreeValue(&v);
    return n;
}

// A number field sent as u32: the integer part, as the tool reads the variable's value.
uint32_t Word(double v)
{
    // Converting a double outside the target's range is undefined in C++, so NaN and values that
    // fit neither u32 nor s32 become 0. The limits allow for truncation: -2147483648.5 still
    // passes, as it truncates to the lowest s32. Negatives go through s32 to keep their bit
    // pattern, so -1.0 is sent as 0xFFFFFFFF and 3.7 as 3.
    if (!(v == v) || v >= 4294967296.0 || v <= -2147483649.0) return 0;
    return v < 0 ? uint32_t(int32_t(v)) : uint32_t(v);
}

uint32_t Flag(const CInstance* instance, uint32_t flag)
{
    return (instance->m_instFlags & flag) != 0 ? 1u : 0u;
}

void WritePhysics(DebugWriter& w, CInstance* instance)
{
    if (instance->i_physicsobject == nullptr)
    {
        // One zero word for each of the 18 fields written below, so the record has the same length
        // with or without a physics object. A field added below needs this count raised too.
        for (int32_t i = 0; i < 18; ++i)
            w.U32(0);
        return;
    }
    // The yes/no properties go out as integer words through u and the measured ones as floats
    // through f. The calls that follow are in wire order.
    auto u = [&](RecordVar v) { w.U32(Word(ReadNumber(instance, v))); };
    auto f = [&](RecordVar v) { w.F32(ReadNumber(instance, v)); };
    u(RV_PHY_ACTIVE);
    u(RV_PHY_FIXED_ROTATION);
    f(RV_PHY_ANGULAR_VELOCITY);
    f(RV_PHY_LINEAR_VELOCITY_X);
    f(RV_PHY_LINEAR_VELOCITY_Y);
    f(RV_PHY_SPEED_X);
    f(RV_PHY_SPEED_Y);
    f(RV_PHY_POSITION_X);
    f(RV_PHY_POSITION_Y);
    f(RV_PHY_ROTATION);
    u(RV_PHY_BULLET);
    f(RV_PHY_COM_X);
    f(RV_PHY_COM_Y);
    u(RV_PHY_DYNAMIC);
    u(RV_PHY_KINEMATIC);
    f(RV_PHY_INERTIA);
    f(RV_PHY_MASS);
    u(RV_PHY_SLEEPING);
}

void WritePath(DebugWriter& w, const CInstancePathInfo* path)
{
    if (path == nullptr)
    {
        // Seven words, as for a real path: the index reads as none and the other six are zero,
        // which is also the bit pattern of 0.0f.
        w.U32(kNone);
        for (int32_t i = 0; i < 6; ++i)
            w.U32(0);
        return;
    }
    w.U32(uint32_t(path->pathIndex));
    w.F32(path->position);
    w.F32(path->positionPrevious);
    w.U32(uint32_t(path->endAction));
    w.F32(path->scale);
    w.F32(path->speed);
    w.F32(path->orientation);
}

void WriteTimeline(DebugWriter& w, const CInstance* instance, const CInstancePathInfo* path)
{
    // The timeline's index, speed and position live in the path record, but its running and loop
    // flags are on the instance. The flags are therefore real even when there is no record and the
    // other three fields fall back to none and -1.
    w.U32(path != nullptr ? uint32_t(path->timelineIndex) : kNone);
    w.U32(Flag(instance, IF_TLRUNNING));
    w.F32(path != nullptr ? path->timelineSpeed : -1.0f);
    w.F32(path != nullptr ? path->timelinePosition : -1.0f);
    w.U32(Flag(instance, IF_TLLOOP));
}

uint64_t BlockAddress(const VMBuffer* block)
{
    // The address sent is that of the block's code buffer, not of the VMBuffer. It is widened to
    // 64 bits so the field has one size on every platform.
    return block != nullptr ? uint64_t(uintptr_t(block->m_pBuffer)) : 0;
}

void WriteArguments(DebugWriter& w, const RValue* args, int32_t count)
{
    // The count must equal the number of values that follow, so a null array is sent as zero
    // arguments whatever count came with it.
    if (args == nullptr || count < 0) count = 0;
    w.U32(uint32_t(count));
    for (int32_t i = 0; i < count; ++i)
        Debug_WriteValue(&args[i], w);
}

void WriteFrame(DebugWriter& w, uint64_t address, int32_t offset, CInstance* self, CInstance* other,
                const RValue* args, int32_t argCount, ZVObjectBase* locals)
{
    // Calling contexts and script frames both go through here, so every entry of the call stack
    // has the same layout.
    w.U64(address);
    w.U32(uint32_t(offset));
    Debug_WriteSelfOther(w, self);
    Debug_WriteSelfOther(w, other);
    WriteArguments(w, args, argCount);
    // A pending locals struct is not made here: it reads as the empty struct it stands for.
    Debug_WriteSlots(w, locals, true);
}

// The callers a context's script frames saved, most recent first; the number written.
uint32_t WriteNestedFrames(DebugWriter& w, VMExec* exec)
{
    uint32_t n = 0;
    if (exec->pStack == nullptr) return 0;
    VMFrame* frame = exec->pFrame;
    // A frame without a caller block has no script caller in this context and ends the walk. The
    // limit applies to one context, so a stack of several contexts can list more than that in
    // total.
    for (int32_t i = 0; frame != nullptr && frame->pCallerBlock != nullptr && i < DEBUG_CALLSTACK_FRAMES_MAX; ++i)
    {
        // callerArgs is a distance back from the end of the stack: with a stackSize of 1000 and
        // callerArgs of 48 the arguments start at offset 952. A negative value means there are
        // none, and WriteArguments then writes a zero count.
        const RValue* args = frame->callerArgs >= 0 ? reinterpret_cast<const RValue*>(
                                                          exec->pStack + exec->stackSize - frame->callerArgs)
                                                    : nullptr;
        // A frame holds what its caller saved, so this entry describes the function to return to,
        // not the one the frame is running.
        WriteFrame(w, BlockAddress(frame->pCallerBlock), frame->returnOffset, frame->pCallerSelf, frame->pCallerOther,
                   args, frame->callerArgCount, frame->pCallerLocals);
        ++n;
        frame = VM_FrameAt(exec, frame->callerFrame);
    }
    return n;
}

uint64_t ContextAddress(const VMExec* exec)
{
    // A context without a block is identified by its code bytes instead.
    if (exec->pBlock != nullptr) return BlockAddress(exec->pBlock);
    return uint64_t(uintptr_t(exec->pCodeBytes));
}
} // namespace

void Debug_WriteInstance(DebugWriter& w, CInstance* instance)
{
    w.U32(uint32_t(instance->m_id));
    w.U32(uint32_t(instance->m_objectIndex));
    w.F32(instance->i_x);
    w.F32(instance->i_y);
    w.F32(instance->i_direction);
    w.F32(instance->i_friction);
    w.F32(instance->i_gravity);
    w.F32(instance->i_gravitydir);
    w.F32(instance->i_hspeed);
    w.F32(instance->i_vspeed);
    w.F32(instance->i_speed);
    w.F32(instance->i_xprevious);
    w.F32(instance->i_yprevious);
    w.U32(uint32_t(instance->i_spriteindex));
    w.F32(instance->i_imagealpha);
    w.F32(instance->i_imageangle);
    w.U32(instance->i_imageblend);
    w.F32(instance->GetImageIndex());
    w.U32(uint32_t(instance->GetImageNumber()));
    w.F32(instance->i_imagespeed);
    w.F32(instance->i_imagescalex);
    w.F32(instance->i_imagescaley);
    // The alarm count is not sent, so the reader has to expect exactly twelve.
    for (int32_t i = 0; i < 12; ++i)
        w.U32(uint32_t(instance->GetAlarm(i)));
    const CInstancePathInfo* path = instance->i_pathinfo;
    WritePath(w, path);
    w.F32(instance->i_xstart);
    w.F32(instance->i_ystart);
    w.U32(Flag(instance, IF_PERSISTENT));
    w.F32(instance->i_depth);
    w.U32(Flag(instance, IF_VISIBLE));
    w.S32(instance->i_maskindex);
    w.U32(Flag(instance, IF_SOLID));
    // The getters recompute a stale box first.
    w.F32(ReadNumber(instance, RV_BBOX_TOP));
    w.F32(ReadNumber(instance, RV_BBOX_BOTTOM));
    w.F32(ReadNumber(instance, RV_BBOX_LEFT));
    w.F32(ReadNumber(instance, RV_BBOX_RIGHT));
    w.F32(ReadNumber(instance, RV_SPRITE_WIDTH));
    w.F32(ReadNumber(instance, RV_SPRITE_HEIGHT));
    w.F32(ReadNumber(instance, RV_SPRITE_XOFFSET));
    w.F32(ReadNumber(instance, RV_SPRITE_YOFFSET));
    WritePhysics(w, instance);
    WriteTimeline(w, instance, path);
    // The record has one more field for version 2 data. Nothing in the record says so, so the
    // reader must know the data version.
    if (g_IsDataVersion2) w.F32(ReadNumber(instance, RV_LAYER));
    RValue sequence;
    // The result can be ignored: Read makes the value undefined before it tries the getter, so
    // there is a value to write either way.
    Read(instance, RV_SEQUENCE_INSTANCE, ARRAY_INDEX_WHOLE, &sequence);
    Debug_WriteValue(&sequence, w);
    FreeValue(&sequence);
    Debug_WriteInstanceVariables(w, instance, true, 0);
}

void Debug_WriteCallStack(DebugWriter& w, VMExec* innermost, bool include)
{
    if (!include)
    {
        // An included stack begins with an argument count here, so the marker sets a stack that
        // was left out apart from an empty one.
        w.U32(kNone);
        return;
    }
    WriteArguments(w, g_CurrentArgs, g_CurrentArgCount);
    // The number of frames is known only after the walk, so a zero holds its place and is patched
    // at the end.
    const int32_t countAt = w.Tell();
    w.U32(0);
    uint32_t frames = 0;
    for (VMExec* exec = innermost; exec != nullptr; exec = exec->pCaller)
    {
        // Debug_WriteStatus has already sent the innermost context's address, self, other and
        // locals, so only the callers saved in its frames are listed. With two saved callers
        // there, and one outer context with one saved caller of its own, the count is 2 + 1 + 1 =
        // 4.
        if (exec != innermost)
        {
            WriteFrame(w, ContextAddress(exec), exec->currentOffset, exec->pSelf, exec->pOther, exec->pArgs,
                       exec->argCount, exec->pLocals);
            ++frames;
        }
        frames += WriteNestedFrames(w, exec);
    }
    if (frames != 0) w.PatchU32(countAt, frames);
}

void Debug_WriteDSCounts(DebugWriter& w)
{
    // Six bare counts; only their order says which structure each belongs to.
    w.U32(uint32_t(g_DsLists.count));
    w.U32(uint32_t(g_DsStacks.count));
    w.U32(uint32_t(g_DsMaps.count));
    w.U32(uint32_t(g_DsQueues.count));
    w.U32(uint32_t(g_DsPriorities.count));
    w.U32(uint32_t(g_DsGrids.count));
}

void Debug_WriteInstanceList(DebugWriter& w, bool include)
{
    const int32_t countAt = w.Tell();
    w.U32(0);
    // The zero already written serves as the empty list, both when the list was not asked for and
    // when there is no current room.
    if (!include || g_CurrentRoom == nullptr) return;
    uint32_t n = 0;
    for (CInstance* i = g_CurrentRoom->m_pFirstActive; i != nullptr; i = i->m_pNextActive, ++n)
    {
        w.U32(uint32_t(i->m_id));
        w.U32(uint32_t(i->m_objectIndex));
    }
    if (n != 0) w.PatchU32(countAt, n);
}

void Debug_WriteRenderState(DebugWriter& w, bool include)
{
    if (!include)
    {
        w.U32(0);
        return;
    }
    w.U32(kRenderStateWords);
    // This appends straight to the writer's underlying buffer, so it has to stay between the word
    // count and the draw colour.
    WriteRenderStateToBuffer(w.Buffer());
    w.U32(GetDrawColour());
    w.U32(uint32_t(g_DrawAlpha));
    w.U32(0);
}

void Debug_WriteTexturesAndSurfaces(DebugWriter& w, bool include)
{
    // Both counts stand before both lists: texture count, surface count, texture ids, then an id
    // and texture pair for each surface. That is why two positions are kept and patched at the
    // end.
    const int32_t textureAt = w.Tell();
    w.U32(0);
    const int32_t surfaceAt = w.Tell();
    w.U32(0);
    if (!include) return;
    uint32_t textures = 0;
    for (int32_t id = 0; id < g_TextureTableCount; ++id)
        if (TextureExists(id))
        {
            w.S32(id);
            ++textures;
        }
    uint32_t surfaces = 0;
    // With no surface table the list is empty and its count is patched with zero.
    if (g_Surfaces != nullptr)
        g_Surfaces->ForEach([&](int32_t, CSurface* surface) {
            w.S32(surface->m_id);
            w.S32(surface->m_texture);
            ++surfaces;
        });
    w.PatchU32(textureAt, textures);
    w.PatchU32(surfaceAt, surfaces);
}

void Debug_WriteErrorText(DebugWriter& w)
{
    if (g_DebugErrorText == nullptr)
    {
        w.String("");
        return;
    }
    w.String(g_DebugErrorText);
    // Only the pointer is dropped; the text is not freed here. The next status block then sends
    // the empty text unless a new error has been set.
    g_DebugErrorText = nullptr;
}

void Debug_WriteStatus(DebugWriter& w, int32_t flags)
{
    VMExec* exec = g_pCurrentExec;
    // With no running context the all-ones address is followed directly by the globals. The self,
    // other, locals, instance and call stack fields are absent, not zeroed, so the reader must
    // branch on this value.
    if (exec == nullptr)
        w.U64(~uint64_t(0));
    else
    {
        w.U64(ContextAddress(exec));
        w.U32(uint32_t(exec->currentOffset));
        Debug_WriteSelfOther(w, exec->pSelf);
        Debug_WriteSelfOther(w, exec->pOther);
        Debug_WriteSlots(w, exec->pLocals, (flags & DEBUG_STATUS_LOCALS) != 0);
        CInstance* self = exec->pSelf;
        // Only a real instance has a full record. A struct as self gets 0 here, although its
        // reference was already sent above.
        if ((flags & DEBUG_STATUS_SELF) != 0 && self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE)
        {
            w.U32(1);
            Debug_WriteInstance(w, self);
        }
        else
            w.U32(0);
        Debug_WriteCallStack(w, exec, (flags & DEBUG_STATUS_CALLSTACK) != 0);
    }
    Debug_WriteGlobals(w, (flags & DEBUG_STATUS_GLOBALS) != 0);
    Debug_WriteOutput(w);
    Debug_WriteDSCounts(w);
    Debug_WriteInstanceList(w, (flags & DEBUG_STATUS_INSTANCES) != 0);
    Debug_WriteRenderState(w, (flags & DEBUG_STATUS_RENDER) != 0);
    Debug_WriteTexturesAndSurfaces(w, (flags & DEBUG_STATUS_TEXTURES) != 0);
    Debug_WriteErrorText(w);
}

void Debug_WriteOverview(DebugWriter& w, int32_t flags)
{
    // Takes the same flag bits as the status block, but only the globals and instances bits
    // matter; the data structure counts are sent regardless.
    Debug_WriteGlobals(w, (flags & DEBUG_STATUS_GLOBALS) != 0);
    Debug_WriteDSCounts(w);
    Debug_WriteInstanceList(w, (flags & DEBUG_STATUS_INSTANCES) != 0);
}

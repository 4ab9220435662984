// Virtual keys: rectangles in GUI coordinates that act as a key, or as a mouse button, while a
// touch lands on them; their built-ins, per-frame hit test, drawing and saved form.
#include <algorithm>
#include <bitset>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Function/Xelo_Functions.h"
#include "Files/IO/IO_VirtualKey.h"

namespace
{
// Turns touches into key and mouse button input through a table of rectangles in g_IOState.
// Scripts fill the table through the built-ins, which hand out handles one higher than the slot
// number. IO_EnterTouch queues window positions; VirtualKey_Update converts them to GUI
// coordinates, finds the slots they hit and compares these with the previous update to tell press,
// hold and release apart. Drawing, saving and loading work on the same table, and a slot is free
// when its flags are 0.
constexpr int32_t kSaveMagic = 852;

// Slots hit in the previous update: all 128 of them.
std::bitset<IO_VIRTUAL_KEYS> s_previousMask;

bool InUse(const VirtualKey& k)
{
    return (k.flags & 1) != 0;
}

// Results are ORed in, so a virtual key adds to what the real keyboard or mouse reported and never
// clears it. For the same reason it has to run after the frame's real input is in place.
void Apply(const VirtualKey& k, bool pressed, bool held, bool released)
{
    IOState& s = g_IOState;
    if (k.key != 0)
    {
        // The key comes from a script or a saved table unchecked, so a code such as 300 is dropped
        // here before it can index the 256-entry arrays.
        if (k.key < 0 || k.key >= IO_KEYS) return;
        s.keyPressed[k.key] |= uint8_t(pressed);
        s.keyDown[k.key] |= uint8_t(held);
        s.keyReleased[k.key] |= uint8_t(released);
        return;
    }
    if (k.button < 1 || k.button > IO_BUTTONS) return;
    // Without a device offset this is device 0; button 3 lands in cell 2.
    const int32_t at = k.button - 1;
    s.buttonPressed[at] |= uint8_t(pressed);
    s.buttonDown[at] |= uint8_t(held);
    s.buttonReleased[at] |= uint8_t(released);
}

bool WriteS32(IBuffer* buffer, int32_t value)
{
    RValue v;
    v.kind = VALUE_REAL;
    v.flags = 0;
    v.val = double(value);
    return buffer->Write(BUFFER_S32, &v) == 0;
}

bool WriteS16(IBuffer* buffer, int16_t value)
{
    RValue v;
    v.kind = VALUE_REAL;
    v.flags = 0;
    v.val = double(value);
    return buffer->Write(BUFFER_S16, &v) == 0;
}

// Leaves the output untouched when the read fails.
bool ReadInt(IBuffer* buffer, int32_t type, int32_t* out)
{
    RValue v;
    v.kind = VALUE_REAL;
    v.flags = 0;
    v.val = 0;
    if (buffer->Read(type, &v) != 0) return false;
    *out = ArgToInt32(&v, 0);
    FreeValue(&v);
    return true;
}

// Argument i as an integer; 0 when the call gave fewer.
int32_t IntArg(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? ArgToInt32(args, i) : 0;
}

// The slot of a handle, or null with "Illegal virtual key handle" reported.
VirtualKey* SlotOf(RValue* args, int32_t argc)
{
    const int32_t handle = IntArg(args, argc, 0);
    if (handle < 1 || handle > g_IOState.virtualKeyCount || g_IOState.virtualKeys == nullptr)
    {
        ReportScriptError("Illegal virtual key handle");
        return nullptr;
    }
    return &g_IOState.virtualKeys[handle - 1];
}

} // namespace

// The platform group's table registers these among its own.
#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

BUILTIN(F_VirtualKeyAdd)
{
    // The result is a real from the start, so a full table returns -1 and the success path only
    // has to replace the number.
    SetRealValue(&result, -1.0);
    const int32_t slot = VirtualKey_Add();
    if (slot < 0) return;
    VirtualKey& k = g_IOState.virtualKeys[slot];
    k.left = IntArg(args, argc, 0);
    k.top = IntArg(args, argc, 1);
    k.width = IntArg(args, argc, 2);
    k.height = IntArg(args, argc, 3);
    k.key = IntArg(args, argc, 4);
    // In 64 bits: a key at the edge of the integers does not wrap round to the other side.
    k.right = int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, int64_t(k.left) + k.width)));
    k.bottom = int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, int64_t(k.top) + k.height)));
    k.reserved[0] = k.reserved[1] = 0;
    k.button = 0;
    // In use but not visible: the key reacts to touches at once, yet is drawn only after
    // virtual_key_show.
    k.flags = 1;
    // Slot 0 gives handle 1, which SlotOf turns back into slot 0.
    result.val = double(k.index) + 1.0;
}

BUILTIN(F_VirtualKeyDelete)
{
    if (VirtualKey* k = SlotOf(args, argc)) VirtualKey_Delete(int32_t(k - g_IOState.virtualKeys));
}

BUILTIN(F_VirtualKeyShow)
{
    // Only the visible bit changes; the hit test looks at the in-use bit alone, so a hidden key
    // still works.
    if (VirtualKey* k = SlotOf(args, argc)) k->flags = int16_t(k->flags | 2);
}

BUILTIN(F_VirtualKeyHide)
{
    if (VirtualKey* k = SlotOf(args, argc)) k->flags = int16_t(k->flags & ~2);
}
#undef BUILTIN

const BuiltinTableRow g_VirtualKeyBuiltins[] = {
    {"Xelo_AddVirtualKey", F_VirtualKeyAdd, 5},     {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"Xelo_DeleteVirtualKey", F_VirtualKeyDelete, 1}, {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"Xelo_ShowVirtualKey", F_VirtualKeyShow, 1},   {"virtual_key_show", F_VirtualKeyShow, 1},
    {"Xelo_HideVirtualKey", F_VirtualKeyHide, 1},   {"virtual_key_hide", F_VirtualKeyHide, 1},
};

void VirtualKey_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(g_VirtualKeyBuiltins);
}

// Only finds a slot and does not claim it. Until the caller sets the flags, a second call returns
// the same one.
int32_t VirtualKey_Add()
{
    const IOState& s = g_IOState;
    if (s.virtualKeys == nullptr) return -1;
    for (int32_t i = 0; i < s.virtualKeyCount; ++i)
        if (s.virtualKeys[i].flags == 0) return i;
    return -1;
}

void VirtualKey_Delete(int32_t slot)
{
    // Clearing all flags both frees and hides the slot. The index stays, since the slot's next
    // handle is made from it.
    if (g_IOState.virtualKeys != nullptr && slot >= 0 && slot < g_IOState.virtualKeyCount)
        g_IOState.virtualKeys[slot].flags = 0;
}

void VirtualKey_DeleteAll()
{
    for (int32_t i = 0; g_IOState.virtualKeys != nullptr && i < g_IOState.virtualKeyCount; ++i)
        g_IOState.virtualKeys[i].flags = 0;
}

// Any entry that is not negative is free to take, so up to 128 touches can wait for one update.
bool IO_EnterTouch(int32_t x, int32_t y)
{
    for (TouchEntry& t : g_IOState.touches)
        if (t.state >= 0)
        {
            t.state = -1;
            t.x = x;
            t.y = y;
            return true;
        }
    return false;
}

// A key touched in two updates running and then let go reports pressed in the first, held in the
// second and released in the third. Held is not set together with pressed.
void VirtualKey_Update()
{
    IOState& s = g_IOState;
    if (s.virtualKeys == nullptr) return;
    std::bitset<IO_VIRTUAL_KEYS> mask;
    for (TouchEntry& t : s.touches)
    {
        if (t.state >= 0) continue;
        float fx = 0, fy = 0;
        // Precondition: the GUI layout must be current, because the stored position is in window
        // pixels while the keys are in GUI coordinates.
        Display_WindowToGui(float(t.x), float(t.y), &fx, &fy);
        // Truncated toward zero; a position beyond the integers cannot lie in any key.
        const bool finite = fx > -2147483648.0f && fx < 2147483648.0f && fy > -2147483648.0f && fy < 2147483648.0f;
        const int32_t gx = finite ? int32_t(fx) : 0, gy = finite ? int32_t(fy) : 0;
        for (int32_t j = 0; finite && j < s.virtualKeyCount; ++j)
        {
            const VirtualKey& k = s.virtualKeys[j];
            // Left and top count as inside, right and bottom do not: a key at 10 with width 20
            // covers 10 to 29. The search goes on after a hit, so one touch can work several
            // overlapping keys.
            if (InUse(k) && k.left <= gx && gx < k.right && k.top <= gy && gy < k.bottom) mask.set(size_t(j));
        }
        // Each touch is tested once. One that stays on a key must be entered again before the next
        // update, or the key is released.
        t.state = 0;
    }
    // A set bit means the slot went from untouched to touched or back.
    const std::bitset<IO_VIRTUAL_KEYS> changed = mask ^ s_previousMask;
    for (int32_t j = 0; j < s.virtualKeyCount; ++j)
    {
        const VirtualKey& k = s.virtualKeys[j];
        if (!InUse(k)) continue;
        const bool now = mask.test(size_t(j)), moved = changed.test(size_t(j));
        Apply(k, now && moved, now && !moved, moved && !now);
    }
    s_previousMask = mask;
}

void VirtualKey_DrawAll()
{
    const IOState& s = g_IOState;
    if (s.virtualKeys == nullptr) return;
    int32_t visible = 0;
    // Counted beforehand because all vertices are allocated in one go. This test must stay the
    // same as in the fill loop below, or the loop would write more or fewer than six vertices for
    // each counted key.
    for (int32_t i = 0; i < s.virtualKeyCount; ++i)
        if ((s.virtualKeys[i].flags & 2) != 0) ++visible;
    if (visible == 0) return;
    const double windowW = double(g_ClientWidth), windowH = double(g_ClientHeight);
    // A GUI size of -1 means none was set, and the window size is used.
    const double guiW = g_GUIWidth != -1 ? double(g_GUIWidth) : windowW;
    const double guiH = g_GUIHeight != -1 ? double(g_GUIHeight) : windowH;
    // Both are divisors below.
    if (!(guiW != 0.0) || !(guiH != 0.0)) return;
    DebugOverlay_BeginDraw();
    auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 6 * visible));
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    GetAppSurfaceDrawRect(&left, &top, &right, &bottom);
    // The border is taken as equal on both sides. With a window 1280 wide, a left border of 160
    // and a GUI 640 wide, the span is 960, and a key edge at 320 is drawn at 320 / 640 * 960 + 160
    // = 640.
    const double spanX = windowW - 2.0 * left, spanY = windowH - 2.0 * top;
    for (int32_t i = 0; v != nullptr && i < s.virtualKeyCount; ++i)
    {
        const VirtualKey& k = s.virtualKeys[i];
        if ((k.flags & 2) == 0) continue;
        const float x0 = float(k.left / guiW * spanX + left), x1 = float(k.right / guiW * spanX + left);
        const float y0 = float(k.top / guiH * spanY + top), y1 = float(k.bottom / guiH * spanY + top);
        // Two triangles that share the diagonal from the top left to the bottom right.
        const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}};
        for (const auto& c : corners)
        {
            v->u = v->v = 0.0f;
            v->colour = 0xFFFFFFFFu;
            v->x = c[0];
            v->y = c[1];
            v->z = 0.5f;
            ++v;
        }
    }
    DebugOverlay_EndDraw();
}

// Free slots are written too, so every key returns to its own slot and handles held by scripts
// stay valid after a load.
bool VirtualKey_Save(IBuffer* buffer)
{
    const IOState& s = g_IOState;
    if (buffer == nullptr) return false;
    const int32_t count = s.virtualKeys != nullptr ? s.virtualKeyCount : 0;
    bool ok = WriteS32(buffer, kSaveMagic) && WriteS32(buffer, count);
    for (int32_t i = 0; ok && i < count; ++i)
    {
        const VirtualKey& k = s.virtualKeys[i];
        ok = WriteS16(buffer, k.flags) && WriteS16(buffer, k.index);
        // Ten values, in the same order as the list in VirtualKey_Load; a change to one needs the
        // same change in the other.
        const int32_t fields[] = {k.left,  k.top,         k.right,       k.bottom, k.width,
                                  k.height, k.reserved[0], k.reserved[1], k.key,    k.button};
        for (int32_t f : fields)
            ok = ok && WriteS32(buffer, f);
    }
    return ok;
}

bool VirtualKey_Load(IBuffer* buffer)
{
    IOState& s = g_IOState;
    int32_t magic = 0, count = 0;
    if (buffer == nullptr || !ReadInt(buffer, BUFFER_S32, &magic) || magic != kSaveMagic) return false;
    // The table has 128 slots: a larger count is damage, and nothing is read past the table.
    if (!ReadInt(buffer, BUFFER_S32, &count) || count < 0 || count > IO_VIRTUAL_KEYS || s.virtualKeys == nullptr)
        return false;
    // Everything is read into a copy first, so a stream that breaks off halfway leaves the live
    // table as it was. Slots beyond the saved count keep their present contents.
    VirtualKey loaded[IO_VIRTUAL_KEYS];
    memcpy(loaded, s.virtualKeys, sizeof loaded);
    for (int32_t i = 0; i < count; ++i)
    {
        VirtualKey& k = loaded[i];
        int32_t flags = 0, index = 0;
        int32_t* fields[] = {&k.left,  &k.top,         &k.right,       &k.bottom, &k.width,
                             &k.height, &k.reserved[0], &k.reserved[1], &k.key,    &k.button};
        if (!ReadInt(buffer, BUFFER_S16, &flags) || !ReadInt(buffer, BUFFER_S16, &index)) return false;
        for (int32_t* f : fields)
            if (!ReadInt(buffer, BUFFER_S32, f)) return false;
        k.flags = int16_t(flags);
        // Each slot keeps numbering itself: a damaged index would hand out wrong handles.
        k.index = int16_t(i);
    }
    memcpy(s.virtualKeys, loaded, sizeof loaded);
    s.virtualKeyCount = count;
    return true;
}

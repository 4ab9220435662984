// The pad record and the pad table. A pad knows nothing about devices: the platform layer sets
// its counts, pushes its values once per input update and reports connection changes.
#include "Files/IO/Gamepad_Class.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "Files/Base/Common.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

// Stores what the platform layer reports for each pad and answers button, axis and hat queries
// from it. PushState keeps two generations of values, and the pressed and released queries compare
// them against the pad's threshold. Connection changes go through Gamepad_PostConnection, which
// posts an asynchronous event and clears the values of a lost pad. A pad either borrows a mapping
// from the database or owns one parsed for a test, and Gamepad_DropMapping tells the two apart.
// Init has to run before other calls, and Free before the mapping list is emptied.
int32_t g_GamepadCount = 0;
CGamepad** g_Gamepads = nullptr;

namespace
{
constexpr const char* kTag = "Files/IO/Gamepad_Class.cpp";
constexpr int32_t kSystemEvent = 75;

// A count of 0 or less asks for zero bytes. Callers do not clear the added tail themselves, so
// they depend on the reallocation to do so.
template <typename T> T* Resized(T* block, int32_t count)
{
    return static_cast<T*>(MemoryManager_ReAlloc(block, count > 0 ? size_t(count) * sizeof(T) : 0, kTag, __LINE__));
}

// Gives null for an empty array, which is why later copies test the count first.
template <typename T> T* Cleared(int32_t count)
{
    return count > 0 ? static_cast<T*>(MemoryManager_Alloc(size_t(count) * sizeof(T), kTag, __LINE__, true)) : nullptr;
}

template <typename T> void Zero(T* block, int32_t count)
{
    if (block != nullptr && count > 0) memset(block, 0, size_t(count) * sizeof(T));
}

void PostConnectionEvent(const CGamepad* pad, bool isConnected)
{
    // The index is searched for because a pad does not know its own slot. It stays -1 when the pad
    // is not in the table.
    int32_t index = -1;
    for (int32_t i = 0; i < g_GamepadCount; ++i)
        if (g_Gamepads[i] == pad) index = i;
    // Each entry is a key, a number and a text; a null text marks the numeric one. Slot 2
    // connecting gives event_type "gamepad discovered" and pad_index 2.
    const int map = CreateDsMap(2, "event_type", 0.0, isConnected ? "gamepad discovered" : "gamepad lost",
                                "pad_index", double(index), nullptr);
    Async_PostMap(map, kSystemEvent);
}

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
} // namespace

// ---- Table and events ----

CGamepad** Gamepad_SetCount(int32_t count)
{
    ReleaseLog("Attempting to set gamepadcount to %d\n", count);
    if (count < 0) count = 0;
    // An unchanged count keeps the table as it is. On shrinking, only the pointers in the cut
    // slots go: the pads behind them are neither freed nor deleted here.
    if (count == g_GamepadCount) return g_Gamepads;
    g_Gamepads = Resized(g_Gamepads, count); // growth comes back cleared
    g_GamepadCount = count;
    return g_Gamepads;
}

CGamepad* Gamepad_At(int32_t index)
{
    return index >= 0 && index < g_GamepadCount && g_Gamepads != nullptr ? g_Gamepads[index] : nullptr;
}

void Gamepad_PostConnection(CGamepad* pad, bool isConnected)
{
    // Compared before the flag is overwritten, so repeating the same report posts no second event.
    const bool changed = (pad->connected != 0) != isConnected;
    pad->connected = isConnected ? 1 : 0;
    if (changed) PostConnectionEvent(pad, isConnected);
    // Runs on every report of a lost pad, so a button held at that moment does not still read as
    // down after a reconnect.
    if (!isConnected) pad->Reset();
}

void Gamepad_ReportConnected()
{
    // Posts without touching the flags, so it can be repeated; empty slots are skipped.
    for (int32_t i = 0; i < g_GamepadCount; ++i)
        if (g_Gamepads[i] != nullptr && g_Gamepads[i]->connected) PostConnectionEvent(g_Gamepads[i], true);
}

// ---- Set-up and sizing ----

void CGamepad::Init(int32_t buttonTotal, int32_t axisTotal)
{
    // The pointers are overwritten without being freed, so this is for a new record or one that
    // has been through Free.
    connected = 0;
    buttonCount = buttonTotal;
    axisCount = axisTotal;
    hatCount = 0;
    buttonThreshold = 0.5f;
    axisDeadZone = 0.0f;
    // Must be 0 before Reset runs below, or its loop would walk an options array that has not been
    // set up.
    optionCount = 0;
    buttons = Cleared<float>(buttonTotal);
    prevButtons = Cleared<float>(buttonTotal);
    axes = Cleared<float>(axisTotal);
    prevAxes = Cleared<float>(axisTotal);
    hats = prevHats = nullptr;
    mapping = nullptr;
    guid = nullptr;
    Reset();
    vibrationLeft = 0.0f;
    description[0] = 0;
}

// Clears values and option contents but keeps the counts, threshold, dead zone, GUID and mapping.
// Option slots stay allocated without a name, and FindOption passes over them.
void CGamepad::Reset()
{
    Zero(buttons, buttonCount);
    Zero(prevButtons, buttonCount);
    Zero(axes, axisCount);
    Zero(prevAxes, axisCount);
    Zero(hats, hatCount);
    Zero(prevHats, hatCount);
    for (int32_t i = 0; i < optionCount; ++i)
    {
        GamepadOption& o = options[i];
        MemoryManager_Free(o.name);
        o.name = nullptr;
        o.isSet = 0;
        FreeValue(&o.value);
        SetUndefined(&o.value);
    }
}

void CGamepad::SetCounts(int32_t buttonTotal, int32_t axisTotal)
{
    if (buttonTotal < 0) buttonTotal = 0;
    if (axisTotal < 0) axisTotal = 0;
    // Each current array is resized together with its previous one, because PushState copies
    // between them using the one shared count.
    if (buttonTotal != buttonCount)
    {
        buttons = Resized(buttons, buttonTotal);
        prevButtons = Resized(prevButtons, buttonTotal);
        buttonCount = buttonTotal;
    }
    if (axisTotal != axisCount)
    {
        axes = Resized(axes, axisTotal);
        prevAxes = Resized(prevAxes, axisTotal);
        axisCount = axisTotal;
    }
}

void CGamepad::SetCountsWithHats(int32_t buttonTotal, int32_t axisTotal, int32_t hatTotal)
{
    SetCounts(buttonTotal, axisTotal);
    if (hatTotal < 0) hatTotal = 0;
    if (hatTotal != hatCount)
    {
        hats = Resized(hats, hatTotal);
        prevHats = Resized(prevHats, hatTotal);
        hatCount = hatTotal;
    }
}

// Releases what the pad holds, not the record itself. The mapping is deleted only if the pad owns
// it, and that check reads the mapping, so a listed one must still exist here.
void CGamepad::Free()
{
    for (float** a : {&buttons, &prevButtons, &axes, &prevAxes})
    {
        MemoryManager_Free(*a);
        *a = nullptr;
    }
    MemoryManager_Free(hats);
    MemoryManager_Free(prevHats);
    hats = prevHats = nullptr;
    buttonCount = axisCount = hatCount = 0;
    Gamepad_DropMapping(mapping);
    mapping = nullptr;
    MemoryManager_Free(guid);
    guid = nullptr;
    for (int32_t i = 0; i < optionCount; ++i)
    {
        MemoryManager_Free(options[i].name);
        FreeValue(&options[i].value);
    }
    MemoryManager_Free(options);
    options = nullptr;
    optionCount = 0;
}

// ---- Per-frame values ----

void CGamepad::PushState(const float* newButtons, const float* newAxes, const int32_t* newHats)
{
    // The old values must be saved before new ones arrive. A button pushed as 0, 1, 1 counts as
    // pressed after the second push but not after the third, when both generations are 1. A null
    // array leaves the current values, so both generations become equal.
    if (buttonCount > 0) memcpy(prevButtons, buttons, size_t(buttonCount) * sizeof(float));
    if (axisCount > 0) memcpy(prevAxes, axes, size_t(axisCount) * sizeof(float));
    if (newButtons != nullptr && buttonCount > 0) memcpy(buttons, newButtons, size_t(buttonCount) * sizeof(float));
    if (newAxes != nullptr && axisCount > 0) memcpy(axes, newAxes, size_t(axisCount) * sizeof(float));
    if (hatCount > 0)
    {
        memcpy(prevHats, hats, size_t(hatCount) * sizeof(int32_t));
        if (newHats != nullptr) memcpy(hats, newHats, size_t(hatCount) * sizeof(int32_t));
    }
}

// ---- Queries ----

int32_t CGamepad::GetHatValue(int32_t i) const
{
    return i >= 0 && i < hatCount ? hats[i] : 0;
}

bool CGamepad::ButtonPair(int32_t code, float* value, float* previous) const
{
    *value = *previous = 0.0f;
    // Both outputs are already 0 here, so a caller may use them even when the result is false.
    if (code < 0) return false;
    if ((code & GAMEPAD_CODE_AXIS) == 0)
    {
        if (code >= buttonCount) return false;
        *value = buttons[code];
        *previous = prevButtons[code];
        return true;
    }
    // Strips the flag bits to leave the axis number: 0x3001 is the negative half of axis 1. With a
    // dead zone of 0.2, a reading of -0.75 there gives 0.75.
    const int32_t axis = code & ~(GAMEPAD_CODE_AXIS | GAMEPAD_CODE_NEGATIVE | GAMEPAD_CODE_IGNORED);
    if (axis >= axisCount) return false;
    const float d = axisDeadZone;
    const float a = axes[axis], p = prevAxes[axis];
    if ((code & GAMEPAD_CODE_NEGATIVE) == 0)
    {
        *value = a > -d ? a : 0.0f;
        *previous = p > -d ? p : 0.0f;
    }
    else
    {
        *value = a < -d ? std::fabs(a) : 0.0f;
        *previous = p < -d ? std::fabs(p) : 0.0f;
    }
    return true;
}

bool CGamepad::ButtonDown(int32_t code) const
{
    float v, p;
    // The threshold itself counts as down. The ButtonPair test matters at threshold 0, where a
    // code naming nothing would otherwise read 0 and pass.
    return ButtonPair(code, &v, &p) && v >= buttonThreshold;
}

bool CGamepad::ButtonPressed(int32_t code) const
{
    float v, p;
    // With a threshold of 0.5, moving from 0.25 to 0.75 is a press; 0.75 to 1 is not, since the
    // previous value was already past it.
    return ButtonPair(code, &v, &p) && v >= buttonThreshold && p < buttonThreshold;
}

bool CGamepad::ButtonReleased(int32_t code) const
{
    float v, p;
    return ButtonPair(code, &v, &p) && v < buttonThreshold && p >= buttonThreshold;
}

float CGamepad::ButtonValue(int32_t code) const
{
    float v, p;
    // The result can be ignored because a code that names nothing yields 0.
    ButtonPair(code, &v, &p);
    return v;
}

float CGamepad::AxisValue(int32_t code) const
{
    if (code < 0) return 0.0f;
    if (code & GAMEPAD_CODE_AXIS)
    {
        // 0x1003 reads button 3 as an axis, with no dead zone applied.
        const int32_t button = code - GAMEPAD_CODE_AXIS;
        return button < buttonCount ? buttons[button] : 0.0f;
    }
    const int32_t axis = code & ~GAMEPAD_CODE_INVERT;
    if (axis >= axisCount) return 0.0f;
    const float v = axes[axis];
    const float d = axisDeadZone;
    float result = v;
    if (d > 0.0f)
    {
        const float s = v >= 0.0f ? 1.0f : -1.0f;
        if (std::fabs(v) < d)
            result = 0.0f;
        else
            result = d >= 1.0f ? s : s * (std::fabs(v) - d) / (1.0f - d);
    }
    return (code & GAMEPAD_CODE_INVERT) ? -result : result;
}

void CGamepad::SetVibration(float left, float right)
{
    vibrationLeft = Clamp01(left);
    vibrationRight = Clamp01(right);
}

// ---- Identity and mapping ----

void CGamepad::SetGUID(const uint8_t bytes[16])
{
    // The old mapping belongs to the old GUID, so it goes even if no new one is found.
    Gamepad_DropMapping(mapping);
    mapping = nullptr;
    // Two hex digits for each of 16 bytes plus the terminator. Each snprintf overwrites the
    // terminator of the one before.
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    MemoryManager_Free(guid);
    guid = StringDuplicate(text);
    // Points at a listed mapping that other pads may share, so it must not be deleted through the
    // pad.
    mapping = Gamepad_FindMapping(bytes);
}

void CGamepad::SetDescription(const char* text)
{
    // Null keeps the old text. Longer texts are cut to 511 characters.
    if (text == nullptr || strncmp(text, description, GAMEPAD_DESCRIPTION_SIZE) == 0) return;
    snprintf(description, sizeof description, "%s", text);
}

void CGamepad::TestMapping(const char* line)
{
    Gamepad_DropMapping(mapping);
    // The new mapping is not on the list, so this pad owns it. Its GUID and platform are not
    // compared with the pad's, and a line that fails to parse leaves the pad without a mapping.
    mapping = line != nullptr ? Gamepad_ParseMapping(line) : nullptr;
}

void CGamepad::RemoveMapping()
{
    Gamepad_DropMapping(mapping);
    mapping = nullptr;
}

char* CGamepad::GetMappingString() const
{
    return mapping != nullptr ? Gamepad_MappingToString(mapping) : nullptr;
}

// ---- Options ----

GamepadOption* CGamepad::FindOption(const char* optionName)
{
    // The pointer returned leads into the options array, so it lasts no longer than that array.
    if (optionName == nullptr) return nullptr;
    for (int32_t i = 0; i < optionCount; ++i)
        if (options[i].name != nullptr && strcasecmp(options[i].name, optionName) == 0) return &options[i];
    return nullptr;
}

bool CGamepad::SetOption(const char* optionName, const RValue* value)
{
    GamepadOption* o = FindOption(optionName);
    // Options are never created here; a script can change only those the pad already has.
    if (o == nullptr) return false;
    AssignValue(&o->value, value);
    o->isSet = 1;
    return true;
}

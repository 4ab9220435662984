// The gamepad built-ins: the pad table, button and axis queries with the standard codes, hats,
// threshold and dead zone, vibration, options, GUIDs and controller mappings. An index outside the
// table gives the result's default without an error.
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/IO/Gamepad_Builtins.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Linux/IO_Evdev.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace
{
// Turns script calls into reads and writes on CGamepad records and the mapping list. A typical
// function stores a default result, resolves its first argument through PadArg, checks argc before
// reading further arguments, then lets the pad work out the answer. No state lives here: the pads
// sit in the table behind Gamepad_At and the mappings in g_GamepadMappings.
// Gamepad_RegisterBuiltins publishes the function table and then runs Gamepad_Start, whose order
// matters because pads hold pointers into the mapping list.
constexpr int32_t kButtonFirst = 32769, kButtonLast = 32784;
constexpr int32_t kAxisFirst = 32785, kAxisLast = 32788;
constexpr const char* kOutOfRange = "device index out of range";

// Linux always has gamepads; the poll hook before the query has nothing to do.
bool Gamepad_IsSupported()
{
    return true;
}

// Standard codes become zero-based indices, so 32770 gives button 1. Other codes pass through
// unchanged, which lets raw indices and the GAMEPAD_CODE_AXIS forms reach the pad: 0x1001 still
// means axis 1 read as a button.
int32_t Gamepad_TranslateButton(int32_t code)
{
    return code >= kButtonFirst && code <= kButtonLast ? code - kButtonFirst : code;
}

// Codes 32785 to 32788 become axes 0 to 3. Others pass unchanged, so 32770 (0x8002) reaches
// AxisValue as axis 2 with GAMEPAD_CODE_INVERT set.
int32_t Gamepad_TranslateAxis(int32_t code)
{
    return code >= kAxisFirst && code <= kAxisLast ? code - kAxisFirst : code;
}

// The pad named by argument 1, or null when the call gave none or it is outside the table.
CGamepad* PadArg(int32_t argc, RValue* args)
{
    // The argc test comes before args[0] is read, so a call without arguments ends here.
    if (!Gamepad_IsSupported() || argc < 1) return nullptr;
    return Gamepad_At(ArgToInt32(args, 0));
}

// Builds the boolean by hand. The old value is freed first, because overwriting the fields would
// lose whatever the result still held.
void SetBool(RValue& result, bool value)
{
    FreeValue(&result);
    result.val = value ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// Adopts a memory-manager text as the string result.
void SetOwnedString(RValue& result, char* text, const char* fallback)
{
    // The text is copied into the result before the block is freed on the next line. A null text
    // selects the fallback.
    SetStringValue(&result, text != nullptr ? text : fallback);
    MemoryManager_Free(text);
}

#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

BUILTIN(F_GamepadIsSupported)
{
    SetRealValue(&result, Gamepad_IsSupported() ? 1.0 : 0.0);
}

BUILTIN(F_GamepadGetDeviceCount)
{
    // This is the size of the table, so empty slots and disconnected pads count too: four slots
    // with one pad connected give 4.
    SetRealValue(&result, double(g_GamepadCount));
}

BUILTIN(F_GamepadIsConnected)
{
    SetRealValue(&result, 0.0);
    // SetRealValue has already made the result a real, so here and in the functions below just the
    // number is replaced.
    if (CGamepad* pad = PadArg(argc, args)) result.val = pad->connected ? 1.0 : 0.0;
}

BUILTIN(F_GamepadGetDescription)
{
    CGamepad* pad = PadArg(argc, args);
    SetStringValue(&result, pad != nullptr ? pad->description : "");
}

BUILTIN(F_GamepadGetButtonThreshold)
{
    SetRealValue(&result, 0.0);
    if (CGamepad* pad = PadArg(argc, args)) result.val = pad->buttonThreshold;
}

// Reads argument 2 into the pad's field when it lies in 0..1; else the script error.
void SetUnitSetting(RValue& result, int32_t argc, RValue* args, float CGamepad::*field, const char* error)
{
    // The result stays 0 on success and failure alike. The pointer to member lets the threshold
    // and the dead zone share one range check.
    SetRealValue(&result, 0.0);
    CGamepad* pad = PadArg(argc, args);
    if (pad == nullptr || argc < 2) return;
    const float value = ArgToFloat(args, 1);
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected as
    // well. The pad keeps its old setting after an error.
    if (!(value >= 0.0f && value <= 1.0f))
    {
        ReportScriptError("%s", error);
        return;
    }
    pad->*field = value;
}

BUILTIN(F_GamepadSetButtonThreshold)
{
    SetUnitSetting(result, argc, args, &CGamepad::buttonThreshold, "Button threshold is outside the accepted range");
}

BUILTIN(F_GamepadGetAxisDeadzone)
{
    SetRealValue(&result, 0.0);
    if (CGamepad* pad = PadArg(argc, args)) result.val = pad->axisDeadZone;
}

BUILTIN(F_GamepadSetAxisDeadzone)
{
    SetUnitSetting(result, argc, args, &CGamepad::axisDeadZone, "Axis dead zone is outside the accepted range");
}

BUILTIN(F_GamepadButtonCount)
{
    SetRealValue(&result, 0.0);
    // The pad reports 0 while it is disconnected, even though its arrays keep their size. The axis
    // and hat counts behave the same way.
    if (CGamepad* pad = PadArg(argc, args)) result.val = pad->GetButtonCount();
}

// The pad and translated button code of (device, button), or null.
CGamepad* PadAndButton(int32_t argc, RValue* args, int32_t* code)
{
    // The code is written only when a pad is returned. Callers leave their variable uninitialised
    // and must not use it after a null.
    CGamepad* pad = PadArg(argc, args);
    if (pad == nullptr || argc < 2) return nullptr;
    *code = Gamepad_TranslateButton(ArgToInt32(args, 1));
    return pad;
}

BUILTIN(F_GamepadButtonCheck)
{
    SetRealValue(&result, 0.0);
    int32_t code;
    if (CGamepad* pad = PadAndButton(argc, args, &code)) result.val = pad->ButtonDown(code) ? 1.0 : 0.0;
}

BUILTIN(F_GamepadButtonCheckPressed)
{
    SetRealValue(&result, 0.0);
    int32_t code;
    // Compares the two latest pushed states, so the answer stays the same until the platform layer
    // pushes again.
    if (CGamepad* pad = PadAndButton(argc, args, &code)) result.val = pad->ButtonPressed(code) ? 1.0 : 0.0;
}

BUILTIN(F_GamepadButtonCheckReleased)
{
    SetRealValue(&result, 0.0);
    int32_t code;
    if (CGamepad* pad = PadAndButton(argc, args, &code)) result.val = pad->ButtonReleased(code) ? 1.0 : 0.0;
}

BUILTIN(F_GamepadButtonValue)
{
    SetRealValue(&result, 0.0);
    int32_t code;
    if (CGamepad* pad = PadAndButton(argc, args, &code)) result.val = pad->ButtonValue(code);
}

BUILTIN(F_GamepadAxisCount)
{
    SetRealValue(&result, 0.0);
    if (CGamepad* pad = PadArg(argc, args)) result.val = pad->GetAxisCount();
}

BUILTIN(F_GamepadAxisValue)
{
    SetRealValue(&result, 0.0);
    CGamepad* pad = PadArg(argc, args);
    // The code may also name a button with 0x1000 or an inverted axis with 0x8000; AxisValue sorts
    // these out after the translation.
    if (pad != nullptr && argc >= 2) result.val = pad->AxisValue(Gamepad_TranslateAxis(ArgToInt32(args, 1)));
}

BUILTIN(F_GamepadHatValue)
{
    SetRealValue(&result, 0.0);
    CGamepad* pad = PadArg(argc, args);
    if (pad != nullptr && argc >= 2) result.val = pad->GetHatValue(ArgToInt32(args, 1));
}

BUILTIN(F_GamepadHatCount)
{
    SetRealValue(&result, 0.0);
    if (CGamepad* pad = PadArg(argc, args)) result.val = pad->GetHatCount();
}

BUILTIN(F_GamepadRemoveMapping)
{
    // The result is left untouched, as it is in the mapping test below.
    if (CGamepad* pad = PadArg(argc, args)) pad->RemoveMapping();
}

BUILTIN(F_GamepadTestMapping)
{
    CGamepad* pad = PadArg(argc, args);
    // The parsed line applies to this pad alone and does not join the database.
    if (pad != nullptr && argc >= 2) pad->TestMapping(ArgToString(args, 1));
}

BUILTIN(F_GamepadGetMapping)
{
    CGamepad* pad = PadArg(argc, args);
    if (pad == nullptr)
        SetStringValue(&result, kOutOfRange);
    else
        SetOwnedString(result, pad->GetMappingString(), "no mapping");
}

BUILTIN(F_GamepadGetGUID)
{
    CGamepad* pad = PadArg(argc, args);
    if (pad == nullptr)
        SetStringValue(&result, kOutOfRange);
    else
        SetStringValue(&result, pad->GetGUID() != nullptr ? pad->GetGUID() : "none");
}

BUILTIN(F_GamepadSetVibration)
{
    SetRealValue(&result, 0.0);
    CGamepad* pad = PadArg(argc, args);
    // Both strengths must be given. The pad clamps them to 0..1, so 1.5 is stored as 1.
    if (pad != nullptr && argc >= 3) pad->SetVibration(ArgToFloat(args, 1), ArgToFloat(args, 2));
}

BUILTIN(F_GamepadAddMappingFromString)
{
    if (argc < 1) return;
    const char* line = ArgToString(args, 0);
    // A parsed mapping passes to the list, which then owns it. Pads already set up keep the
    // mapping pointer they have, since the lookup happens in CGamepad::SetGUID.
    if (GamepadMapping* m = Gamepad_ParseMapping(line))
        Gamepad_AddMapping(m);
    else
        ReleaseLog("Unable to parse mapping string - %s\n", line != nullptr ? line : "");
}

BUILTIN(F_GamepadAddMappingFromFile)
{
    SetRealValue(&result, 0.0);
    if (argc < 1) return;
    const char* name = ArgToString(args, 0);
    int64_t size = 0;
    char* block = nullptr;
    // A file in the save area hides a bundled one of the same name; the two are not merged.
    if (LoadSave_SaveFileExists(name))
        block = LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name))
        block = LoadSave_ReadBundleFile(name, &size);
    if (block == nullptr) return;
    // The result is the number of lines added, not the number read. ParseMappings works on its own
    // copy, so the block can be freed straight after.
    result.val = Gamepad_ParseMappings(block, size);
    MemoryManager_Free(block);
}

BUILTIN(F_GamepadGetHardwareMappings)
{
    std::string all;
    // Starts at the head of the list, so the newest mapping gives the first line. Each line is a
    // fresh block that has to be freed after it is appended.
    for (const GamepadMapping* m = g_GamepadMappings; m != nullptr; m = m->next)
    {
        char* line = Gamepad_MappingToString(m);
        all += line;
        all += "\n";
        MemoryManager_Free(line);
    }
    SetStringValue(&result, all.c_str());
}

BUILTIN(F_GamepadSetColour)
{
    SetRealValue(&result, 0.0);
    // No pad on Linux shows a colour; the argument is still read as a colour.
    if (argc >= 2) (void)ArgToUint32(args, 1);
}

BUILTIN(F_GamepadSetOption)
{
    SetBool(result, false);
    CGamepad* pad = PadArg(argc, args);
    if (pad == nullptr || argc < 3) return;
    // An option name must really be a string. Any other kind becomes null, which FindOption never
    // matches, so the call logs the failure and returns false.
    const char* name = (args[1].kind & KIND_MASK) == VALUE_STRING ? ArgToString(args, 1) : nullptr;
    if (pad->SetOption(name, &args[2]))
        SetBool(result, true);
    else
        ReleaseLog("Failed to set option '%s' for gamepad %d.\n", name != nullptr ? name : "", ArgToInt32(args, 0));
}

BUILTIN(F_GamepadGetOption)
{
    // An unknown pad or option leaves the result undefined, which a script can tell apart from an
    // option whose value is 0.
    FreeValue(&result);
    SetUndefined(&result);
    CGamepad* pad = PadArg(argc, args);
    if (pad == nullptr || argc < 2) return;
    const char* name = ArgToString(args, 1);
    // The value is returned whether or not a script has set it; isSet is not consulted.
    if (const GamepadOption* o = pad->FindOption(name))
        AssignValue(&result, &o->value);
    else
        ReleaseLog("Could not get option '%s' for gamepad %d.\n", name != nullptr ? name : "", ArgToInt32(args, 0));
}
#undef BUILTIN
} // namespace

// The header's extern declaration gives this const table external linkage. Keep
// kGamepadBuiltinCount equal to the number of rows: extra rows fail to compile, while missing ones
// leave zeroed entries at the end. Both spellings of colour share one function.
const BuiltinTableRow g_GamepadBuiltins[kGamepadBuiltinCount] = {
    {"gamepad_is_supported", F_GamepadIsSupported, 0},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    {"gamepad_is_connected", F_GamepadIsConnected, 1},
    {"gamepad_get_description", F_GamepadGetDescription, 1},
    {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    {"gamepad_button_count", F_GamepadButtonCount, 1},
    {"gamepad_button_check", F_GamepadButtonCheck, 2},
    {"gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2},
    {"gamepad_button_check_released", F_GamepadButtonCheckReleased, 2},
    {"gamepad_button_value", F_GamepadButtonValue, 2},
    {"gamepad_axis_count", F_GamepadAxisCount, 1},
    {"gamepad_axis_value", F_GamepadAxisValue, 2},
    {"gamepad_hat_value", F_GamepadHatValue, 2},
    {"gamepad_hat_count", F_GamepadHatCount, 1},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    {"gamepad_test_mapping", F_GamepadTestMapping, 2},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1},
    {"gamepad_get_guid", F_GamepadGetGUID, 1},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0},
    {"gamepad_set_color", F_GamepadSetColour, 2},
    {"gamepad_set_colour", F_GamepadSetColour, 2},
    {"gamepad_set_option", F_GamepadSetOption, 3},
    {"gamepad_get_option", F_GamepadGetOption, 2},
};

void Gamepad_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(g_GamepadBuiltins);
    Gamepad_Start();
}

void Gamepad_Start()
{
    // A new start-up pass begins from nothing: pads hold listed mappings, so they go first.
    Gamepad_ShutdownLinux();
    // Deleting the list also deletes mappings that pads merely point to, and a pad's later
    // Gamepad_DropMapping would read onList from freed memory.
    Gamepad_FreeMappings();
    // The database has to be full before the platform layer starts, because SetGUID looks a
    // mapping up once, at the moment it is called.
    Gamepad_LoadDatabase();
    Gamepad_InitLinux();
}

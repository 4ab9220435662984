// The platform and device built-ins: platform queries, URL opening, cloud saving, digests, the GUI
// size, analytics, the application-surface switches, the operating-system variables, the
// per-frame pause event and other platforms' stubs.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

class CInstance;

#define XELO_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// The group's one table, in registration order.
constexpr int32_t kXeloBuiltinCount = 529;
extern const BuiltinTableRow g_XeloBuiltins[kXeloBuiltinCount];

// The lost-focus mark the event pump sets (g_LostFocus) becomes this flag for one frame.
extern bool g_OSPaused;
// What application_surface_enable remembers of the surface it switches.
extern int32_t g_AppSurfaceRememberedWidth, g_AppSurfaceRememberedHeight;
// "No offset given" for the GUI offsets.
constexpr float kGUIOffsetUnset = 2147483648.0f;

void XeloFunctions_RegisterBuiltins();
void XeloFunctions_Shutdown();
void RegisterOSVariables();
void PauseEvent_Update();
void Display_WindowToGui(float x, float y, float* guiX, float* guiY);
int32_t Device_GetMouseRawX(int32_t device);
int32_t Device_GetMouseRawY(int32_t device);
void Device_Init();
// Size -1, scales 1, offsets unset, maximise and GUI-ready off (the room registry's set-up).
void Display_ResetGUI();

// MD5 (32 hex digits) or SHA-1 (40) of a UTF-8 text taken as 16-bit units: a code point of 0x10000
// or more is two units, its low 16 bits and then the rest (not the surrogate form).
void Digest_Unicode(const char* text, bool sha1, char* out);

// Linux bodies of built-ins other groups register: the X window id, and nothing at all (the
// window device and the clipboard).
XELO_BUILTIN(F_WindowHandle);
XELO_BUILTIN(F_PlatformNothing);

// Stubs of other platforms' built-ins.
XELO_BUILTIN(Stub_ReturnZero);
XELO_BUILTIN(Stub_ReturnMinusOne);
XELO_BUILTIN(Iap_Deprecated);
XELO_BUILTIN(Win8_NotSupported);
XELO_BUILTIN(Uwp_NotSupported);
constexpr int32_t kIapBuiltinCount = 8;
constexpr int32_t kWin8BuiltinCount = 54;
constexpr int32_t kPushBuiltinCount = 6;
extern const BuiltinTableRow g_IapBuiltins[kIapBuiltinCount];
extern const BuiltinTableRow g_Win8Builtins[kWin8BuiltinCount];
extern const BuiltinTableRow g_PushBuiltins[kPushBuiltinCount];
// The help page named by the purchase stubs' deprecation line.
extern const char* g_IapHelpAddress;
void Iap_RegisterBuiltins();

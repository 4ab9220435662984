// Gamepads: the pad record and table that scripts address by index, the controller mapping
// database that turns a device's raw layout into the standard one, and the gamepad built-ins.
// The platform layer (IO_Evdev on Linux) fills the table; this side only stores and answers.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

// ---- Controller mappings ----

enum MappingKind : int32_t
{
    MAPPING_NONE = 0,
    MAPPING_AXIS = 1,
    MAPPING_BUTTON = 2,
    MAPPING_HAT = 3,
};

// Flags of a mapped value: its sign and the inversion mark.
constexpr int32_t MAPPING_FLAG_PLUS = 1;
constexpr int32_t MAPPING_FLAG_MINUS = 2;
constexpr int32_t MAPPING_FLAG_INVERTED = 4;

struct MappingControl
{
    int32_t kind;
    int32_t index;
    int32_t hatMask;
    int32_t flags;
};

// The standard controls, in slot order: "a" .. "dpright" are buttons 0-15, "leftx" .. "righty"
// axes 0-3, "back" button 16.
constexpr int32_t GAMEPAD_CONTROLS = 21;
constexpr int32_t GAMEPAD_SLOT_LEFTX = 16;
constexpr int32_t GAMEPAD_SLOT_BACK = 20;
extern const char* const g_GamepadControlNames[GAMEPAD_CONTROLS];

constexpr int32_t GAMEPAD_PLATFORM_WINDOWS = 0;
constexpr int32_t GAMEPAD_PLATFORM_MAC = 1;
constexpr int32_t GAMEPAD_PLATFORM_ANDROID = 4;
constexpr int32_t GAMEPAD_PLATFORM_LINUX = 6;

struct GamepadMapping
{
    GamepadMapping(const char* guid, const char* mappingName);
    ~GamepadMapping();
    GamepadMapping(const GamepadMapping&) = delete;
    GamepadMapping& operator=(const GamepadMapping&) = delete;

    GamepadMapping* next = nullptr;
    char* guidText = nullptr;
    char* name = nullptr;
    int32_t platform = GAMEPAD_PLATFORM_LINUX;
    uint8_t onList = 0;
    MappingControl controls[GAMEPAD_CONTROLS];
};

// The database: the most recently added mapping first.
extern GamepadMapping* g_GamepadMappings;

// One line to a new mapping that is not on the list, or null with fewer than two commas.
GamepadMapping* Gamepad_ParseMapping(const char* line);
// Every line of the text that parses goes to the front of the list; the number added.
int32_t Gamepad_ParseMappings(const char* text, int64_t length);
// The mapping goes to the front of the list and belongs to it from now on.
void Gamepad_AddMapping(GamepadMapping* mapping);
// The first listed mapping of this platform whose GUID text names the 16 bytes, or null.
GamepadMapping* Gamepad_FindMapping(const uint8_t guid[16]);
// The mapping as one line (a new memory-manager block); signs and "~" are not written.
char* Gamepad_MappingToString(const GamepadMapping* mapping);
// Deletes a mapping a pad owns; listed mappings stay.
void Gamepad_DropMapping(GamepadMapping* mapping);
// Empties the list (a new start-up pass loads it again).
void Gamepad_FreeMappings();
// The built-in text, then "gamecontrollerdb.txt", then "SDL_GAMECONTROLLERCONFIG".
void Gamepad_LoadDatabase();
extern const char g_GamepadBuiltinMappings[];

// ---- The pad record ----

// Button codes: an axis read as a button, its negative half, and a bit that is ignored.
constexpr int32_t GAMEPAD_CODE_AXIS = 0x1000;
constexpr int32_t GAMEPAD_CODE_NEGATIVE = 0x2000;
constexpr int32_t GAMEPAD_CODE_IGNORED = 0x4000;
// Axis codes: invert the axis; 0x1000 reads a button as an axis.
constexpr int32_t GAMEPAD_CODE_INVERT = 0x8000;

struct GamepadOption
{
    char* name;
    RValue value;
    uint8_t isSet;
};

constexpr int32_t GAMEPAD_DESCRIPTION_SIZE = 512;

class CGamepad
{
  public:
    void Init(int32_t buttons, int32_t axes);
    void Reset();
    void SetCounts(int32_t buttons, int32_t axes);
    void SetCountsWithHats(int32_t buttons, int32_t axes, int32_t hatTotal);
    void Free();

    // Current values become the previous ones; each array given holds at least the counts.
    void PushState(const float* newButtons, const float* newAxes, const int32_t* newHats);

    int32_t GetButtonCount() const { return connected ? buttonCount : 0; }
    int32_t GetAxisCount() const { return connected ? axisCount : 0; }
    int32_t GetHatCount() const { return connected ? hatCount : 0; }
    int32_t GetHatValue(int32_t i) const;
    bool ButtonDown(int32_t code) const;
    bool ButtonPressed(int32_t code) const;
    bool ButtonReleased(int32_t code) const;
    float ButtonValue(int32_t code) const;
    float AxisValue(int32_t code) const;
    void SetVibration(float left, float right);

    void SetGUID(const uint8_t bytes[16]);
    const char* GetGUID() const { return guid; }
    void SetDescription(const char* text);
    void TestMapping(const char* line);
    void RemoveMapping();
    // A new memory-manager block, or null without a mapping.
    char* GetMappingString() const;

    GamepadOption* FindOption(const char* optionName);
    bool SetOption(const char* optionName, const RValue* value);

    uint8_t connected = 0;
    int32_t buttonCount = 0;
    int32_t axisCount = 0;
    int32_t hatCount = 0;
    float* prevButtons = nullptr;
    float* buttons = nullptr;
    float* axes = nullptr;
    float* prevAxes = nullptr;
    int32_t* hats = nullptr;
    int32_t* prevHats = nullptr;
    GamepadMapping* mapping = nullptr;
    char* guid = nullptr;
    float buttonThreshold = 0.5f;
    float axisDeadZone = 0.0f;
    float vibrationLeft = 0.0f;
    float vibrationRight = 0.0f;
    char description[GAMEPAD_DESCRIPTION_SIZE] = {};
    GamepadOption* options = nullptr;
    int32_t optionCount = 0;

  private:
    // The value and previous value a button code reads; false when it names nothing.
    bool ButtonPair(int32_t code, float* value, float* previous) const;
};

// The pad table: index i is the pad index scripts use. Slots may be null.
extern int32_t g_GamepadCount;
extern CGamepad** g_Gamepads;

CGamepad** Gamepad_SetCount(int32_t count);
// The pad at a script's index, or null outside the table.
CGamepad* Gamepad_At(int32_t index);
// Stores the flag; a change posts "gamepad discovered" or "gamepad lost" (system event 75).
void Gamepad_PostConnection(CGamepad* pad, bool isConnected);
// "gamepad discovered" for every connected pad, in table order (a restarted game learns of them).
void Gamepad_ReportConnected();
constexpr int32_t kGamepadBuiltinCount = 29;
struct BuiltinTableRow;
extern const BuiltinTableRow g_GamepadBuiltins[kGamepadBuiltinCount];
// The tail of the registration: the mapping database loaded afresh, then the platform layer.
void Gamepad_Start();

// The platform layer (IO_Evdev on Linux).
void Gamepad_InitLinux();

// Linux gamepads read straight from the kernel's event devices "/dev/input/event0" .. 31. Pad i
// of the pad table always stands for event device i. Every device call goes through one seam, so
// that tests and the preloaded fixture library can stand in for the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class CGamepad;
struct GamepadMapping;

constexpr int32_t EVDEV_SLOTS = 32;
constexpr int32_t EVDEV_KEY_CODES = 767; // key codes 0..766 get buttons; KEY_MAX itself is ignored
constexpr int32_t EVDEV_ABS_CODES = 63;  // absolute codes 0..62
constexpr int32_t EVDEV_HATS = 4;
constexpr uint8_t EVDEV_UNMAPPED = 0xFF;

// The device calls: open read-only, the evdev requests, a read, the existence test of a path,
// the switch to non-blocking reads and close.
struct EvdevSeam
{
    int (*open)(const char* path);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    bool (*exists)(const char* path);
    int (*setNonBlocking)(int fd);
    void (*close)(int fd);
};
extern const EvdevSeam g_EvdevSystemSeam;
// Null puts the system's calls back.
void Evdev_SetSeam(const EvdevSeam* seam);

struct AxisCalibration
{
    int32_t used;
    // Kept in 64 bits: the kernel's ranges are any 32-bit pair, and sums of them overflow 32 bits.
    int64_t low;
    int64_t high;
    int64_t scale;
};

// min, max and flat to a calibration; a raw value to -32768..32767.
AxisCalibration Evdev_Calibrate(int32_t minimum, int32_t maximum, int32_t flat);
int32_t Evdev_Correct(const AxisCalibration& c, int32_t value);
// Hat states (0 negative, 1 centre, 2 positive) to the direction mask.
int32_t Evdev_HatMask(int32_t xState, int32_t yState);
// vendor << 16 | product of a device that is not a joystick.
bool Evdev_IsExcluded(uint16_t vendor, uint16_t product);

struct CEvdevJoystick
{
    int32_t fd = -1;
    char* path = nullptr;
    char* deviceName = nullptr;
    GamepadMapping* mapping = nullptr;
    uint8_t guidBytes[16] = {};
    uint8_t axesRead = 0;
    uint8_t rawButtonCount = 0;
    uint8_t rawAxisCount = 0;
    uint8_t hatCount = 0;
    uint8_t ballCount = 0;
    int32_t (*hatAxes)[2] = nullptr;
    uint8_t (*balls)[8] = nullptr;
    uint8_t buttonMap[EVDEV_KEY_CODES];
    uint8_t axisMap[EVDEV_ABS_CODES];
    AxisCalibration calibration[EVDEV_ABS_CODES] = {};
    uint8_t* buttonStates = nullptr;
    int16_t* axisStates = nullptr;
    int32_t* hatValues = nullptr;

    // True when the device is a joystick; a device that is not has its descriptor closed.
    bool Identify(CGamepad* pad);
    void ReadEvents();
    void ReadAllAxes();
    void FreeState();
    void Close();
};

extern CEvdevJoystick g_EvdevJoysticks[EVDEV_SLOTS];
extern uint64_t g_EvdevPollCount;

void Gamepad_ApplyMapping(CGamepad* pad, CEvdevJoystick* device);

// Services of neighbours (stand-ins in IO_StandIns.cpp until they land).
void Gamepad_PollLinux();

void Gamepad_ShutdownLinux();

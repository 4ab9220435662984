// Our reading of mapping lines against a real peer: SDL2 is given the same lines, and our written
// form of them, and opens a game controller on a virtual joystick; every standard control must bind
// to the raw button, axis, half axis or hat that our slot holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/IO/Gamepad_Class.h"
#include "Platform/MemoryManager.h"

#ifdef LOOMCRAFT_HAVE_SDL2
#include <SDL2/SDL.h>

namespace
{
// The virtual joystick's GUID text with its name checksum cleared: SDL matches such a line to the
// device whatever the checksum.
std::string VirtualGuid(int index)
{
    char text[64] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof text);
    std::string guid = text;
    if (guid.size() == 32) guid.replace(4, 4, "0000");
    return guid;
}

bool IsAxisControl(const std::string& name)
{
    return name == "leftx" || name == "lefty" || name == "rightx" || name == "righty" || name == "lefttrigger" ||
           name == "righttrigger";
}

// Compares SDL's binding of every control with our slot; the number of controls compared.
int CompareBindings(SDL_GameController* controller, const GamepadMapping& ours)
{
    int compared = 0;
    for (int s = 0; s < GAMEPAD_CONTROLS; ++s)
    {
        const std::string name = g_GamepadControlNames[s];
        SCOPED_TRACE(name);
        SDL_GameControllerButtonBind bind;
        if (IsAxisControl(name))
            bind = SDL_GameControllerGetBindForAxis(controller, SDL_GameControllerGetAxisFromString(name.c_str()));
        else
            bind = SDL_GameControllerGetBindForButton(controller, SDL_GameControllerGetButtonFromString(name.c_str()));
        const MappingControl& c = ours.controls[s];
        switch (c.kind)
        {
        case MAPPING_NONE: EXPECT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_NONE); break;
        case MAPPING_BUTTON:
            EXPECT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_BUTTON);
            EXPECT_EQ(bind.value.button, c.index);
            break;
        case MAPPING_AXIS:
            EXPECT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_AXIS);
            EXPECT_EQ(bind.value.axis, c.index);
            break;
        case MAPPING_HAT:
            EXPECT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_HAT);
            EXPECT_EQ(bind.value.hat.hat, c.index);
            EXPECT_EQ(bind.value.hat.hat_mask, c.hatMask);
            break;
        }
        ++compared;
    }
    return compared;
}

// Everything after the GUID field of a line.
std::string Rest(const std::string& line)
{
    return line.substr(line.find(','));
}

TEST(GamepadInterop, SdlReadsOurLinesAndOurWrittenFormAsWeDo)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 8, 16, 2);
    ASSERT_GE(index, 0) << SDL_GetError();
    const std::string guid = VirtualGuid(index);

    const std::string builtIn = g_GamepadBuiltinMappings;
    const size_t first = builtIn.find('\n') + 1;
    const std::vector<std::string> lines = {
        "03000000aaaa0000bbbb000000010000,Test Pad,a:b0,leftx:a0,lefty:a1~,dpup:h0.1,platform:Linux,",
        builtIn.substr(first, builtIn.find('\n', first) - first),
        "x,Halves,dpleft:-a6,dpright:+a6,lefttrigger:+a2,righttrigger:-a2,leftshoulder:b4,guide:,dpdown:h1.4,",
        "x,Odd,A:b2,lefty:a12~,leftx:a7~,start:b15,back:b14,",
    };
    for (const std::string& fixture : lines)
    {
        GamepadMapping* ours = Gamepad_ParseMapping(fixture.c_str());
        ASSERT_NE(ours, nullptr) << fixture;
        char* written = Gamepad_MappingToString(ours);
        const std::vector<std::string> given = {guid + Rest(fixture), guid + Rest(written)};
        MemoryManager_Free(written);
        for (const std::string& line : given)
        {
            SCOPED_TRACE(line);
            ASSERT_GE(SDL_GameControllerAddMapping(line.c_str()), 0) << SDL_GetError();
            SDL_GameController* controller = SDL_GameControllerOpen(index);
            ASSERT_NE(controller, nullptr) << SDL_GetError();
            EXPECT_EQ(CompareBindings(controller, *ours), GAMEPAD_CONTROLS);
            SDL_GameControllerClose(controller);
        }
        Gamepad_DropMapping(ours);
    }
    SDL_JoystickDetachVirtual(index);
    SDL_Quit();
}
} // namespace
#else
TEST(GamepadInterop, SdlReadsOurLinesAndOurWrittenFormAsWeDo)
{
    GTEST_SKIP() << "SDL2 (libsdl2-dev) is not installed";
}
#endif

/*
 * Starts and stops the sound system on a machine without a sound library. SoundHardware brings the
 * mixer up through ALToolkit, and the tests then look at the current context and its device to see
 * what was created. The toolkit's state is shared by the whole process, so every start has to be
 * matched by an exit, and TearDown makes sure of it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Files/Sound/ALToolkit.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/SoundHardware.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"

namespace
{
class SoundHardwareStart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // No sound library: the mixer comes up on its null device.
        SystemAL::SetLibraryNames("libloomcraft-absent-openal.so", "libloomcraft-absent-openal.so.1");
        g_NoAudio = false;
        (void)alGetError();
    }
    void TearDown() override
    {
        // A test may have left the toolkit already; a second exit only returns false.
        ALToolkit_Exit();
        SystemAL::SetLibraryNames(nullptr, nullptr);
        g_NoAudio = false;
    }
};
} // namespace

TEST_F(SoundHardwareStart, NoAudioOpensNothing)
{
    // The flag has to be set before Init, which then creates no context at all.
    g_NoAudio = true;
    SoundHardware hardware;
    EXPECT_EQ(hardware.MasterVolume(), 1.0f);
    EXPECT_FALSE(hardware.Init());
    EXPECT_FALSE(SoundHardware_IsInitialised());
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST_F(SoundHardwareStart, BringsTheMixerUpThroughTheToolkit)
{
    alGetBufferi(1, AL_SIZE, nullptr); // an error left for Init's check to report
    SoundHardware hardware;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(hardware.Init());
    const std::string log = testing::internal::GetCapturedStdout();
    // 0xa003 is AL_INVALID_VALUE, 40963 in decimal. SetUp reads away any older error, since OpenAL
    // keeps the first one until it is read.
    EXPECT_NE(log.find("AL Error : 0000a003(40963)\n"), std::string::npos) << log;
    EXPECT_TRUE(SoundHardware_IsInitialised());
    EXPECT_EQ(SoundHardware_MusicName(), nullptr);

    MixerContext* context = alcGetCurrentContext();
    ASSERT_NE(context, nullptr);
    ALCdevice_struct* device = alcGetContextsDevice(context);
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
    EXPECT_STREQ(alcGetString(device, ALC_DEVICE_SPECIFIER), "ZVOpenAL Device");
    uint32_t source = 0;
    alGenSources(1, &source);
    EXPECT_EQ(source, 1u);

    // Init has already started the toolkit, so another start is refused, and the single exit below
    // is enough to remove the context.
    EXPECT_FALSE(ALToolkit_Init(nullptr, nullptr)) << "already initialised";
    EXPECT_TRUE(ALToolkit_Exit());
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_FALSE(ALToolkit_Exit()) << "not initialised any more";
}

TEST_F(SoundHardwareStart, ToolkitWantsBothArgumentsOrNeither)
{
    // A count of zero with a null entry is a valid empty command line, so the last start below
    // succeeds with both pointers given.
    int count = 0;
    char* arguments[1] = {nullptr};
    EXPECT_FALSE(ALToolkit_Init(&count, nullptr));
    EXPECT_FALSE(ALToolkit_Init(nullptr, arguments));
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_TRUE(ALToolkit_Init(&count, arguments));
    EXPECT_TRUE(ALToolkit_Exit());
}

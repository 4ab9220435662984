// Input playback buffers: recordings made, saved, loaded and played inside the running game, the
// random generator put back, the refusals and their log lines, and damaged files.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/IO/IO_Main.h"
#include "Linux/LoomcraftM.h"
#include "kit/Kit_Capture.h"

namespace
{
using fnkit::Arg;
using fnkit::Call;

// Finds the routine by its registered name, so the tests also cover the registration and not just
// the functions behind it.
TRoutine Builtin(const char* name)
{
    return fnkit::Registered(name, InputPlayback_RegisterBuiltins);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Unpacks a saved recording. The 1 MiB buffer is far above the largest one made here, 9617 bytes,
// and a failed unpack returns an empty vector, which the size checks then catch.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed)
{
    std::vector<uint8_t> out(1 << 20);
    uLongf length = uLongf(out.size());
    if (uncompress(out.data(), &length, packed.data(), uLong(packed.size())) != Z_OK) return {};
    out.resize(length);
    return out;
}

// compressBound gives the worst-case size, so the output always has room; the vector is then cut
// to the length compress reports back.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(compressBound(uLong(bytes.size())));
    uLongf length = uLongf(out.size());
    compress(out.data(), &length, bytes.data(), uLong(bytes.size()));
    out.resize(length);
    return out;
}

// Copies in the machine's own byte order, the same way the tests read header fields. The caller
// must leave at least four bytes after the offset.
void PutS32(std::vector<uint8_t>& bytes, size_t at, int32_t value)
{
    memcpy(&bytes[at], &value, 4);
}

class InputPlayback : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path()); // the save area while no game names one
        Platform_ForgetSaveDirectory();                // (an earlier test's game named one)
        m_console = g_ReleaseConsole;
        // Log lines go into m_log from here on. Every refusal is checked through them, as the
        // tests do not look at a return value.
        g_ReleaseConsole = &m_log;
        InputPlayback_Reset();
        IO_Shutdown();
        memset(&g_X11InputState, 0, sizeof g_X11InputState);
        X11_ResetInput();
        IO_Init();
        IO_Update();
    }
    // The console pointer must be put back because m_log dies with the fixture. The working
    // directory is restored before m_dir is destroyed, and the buffers are deleted because a play
    // buffer outlives its playback.
    void TearDown() override
    {
        InputPlayback_Reset();
        IO_Shutdown();
        Buffer_DeleteAll();
        g_ReleaseConsole = m_console;
        std::filesystem::current_path(m_saved);
    }
    static void Do(const char* builtin, Arg arg) { Call(Builtin(builtin), {arg}); }
    // Matches a part of a line anywhere in the log. The log only grows, so a test clears it first
    // when the same line may already be there from an earlier step.
    bool Logged(const std::string& line) const { return m_log.text.find(line) != std::string::npos; }
    static std::string Flags(int32_t key)
    {
        return std::to_string(IO_KeyPressed(key)) + std::to_string(IO_KeyDown(key)) + std::to_string(IO_KeyReleased(key));
    }

    // Three frames recorded with the given flags: a tapped A, a held B with the pointer at 7, 8,
    // then B released; saved as "rec.dat". The generator's first draws after the start come back.
    std::vector<uint32_t> Record(int32_t flags)
    {
        // Seeded before the recording starts, since that is the generator state the file carries.
        // The draws follow immediately, and a braced list evaluates them left to right, so they
        // can be compared in order later.
        Random_Seed(1234);
        Do("zub_record_input_playback", Arg(flags));
        std::vector<uint32_t> draws = {Random_Next(), Random_Next(), Random_Next()};
        X11_OnKeyDown(XK_a, 0, 'a');
        X11_OnKeyUp(XK_a, 0, 'a');
        IO_Update();
        X11_OnKeyDown(XK_b, 0, 'b');
        X11_OnButtonDown(1);
        g_MouseX = 7;
        g_MouseY = 8;
        IO_Update();
        X11_OnKeyUp(XK_b, 0, 'b');
        X11_OnButtonUp(1);
        IO_Update();
        // Saving also ends the recording, so the update below is not part of the file. Zeroing the
        // pointer first means that 7, 8 can later come only from playback.
        Do("zub_save_input_playback", Arg("rec.dat"));
        g_MouseX = g_MouseY = 0;
        IO_Update();
        return draws;
    }

    kit::TempDir m_dir;
    std::filesystem::path m_saved;
    kit::CaptureConsole m_log;
    tagIConsole* m_console = nullptr;
};

TEST(InputPlaybackBuiltins, TheTableInOrder)
{
    // The registry may already hold entries from other tests, so positions are counted from its
    // present size.
    const int32_t first = g_BuiltinFunctionCount;
    InputPlayback_RegisterBuiltins();
    const char* const golden[] = {"zub_record_input_playback", "zub_save_input_playback", "zub_input_playback"};
    ASSERT_EQ(first + 3, g_BuiltinFunctionCount);
    for (int32_t i = 0; i < 3; ++i)
    {
        const char* name = nullptr;
        TRoutine f = nullptr;
        // Starts at a value that cannot pass the check, in case the lookup does not write it.
        int32_t argc = -2;
        BuiltinRegistry_Get(first + i, &name, &f, &argc);
        EXPECT_STREQ(golden[i], name);
        EXPECT_EQ(1, argc);
    }
}

TEST_F(InputPlayback, ARecordingSavedAndLoadedReplaysItsFramesAndItsRandomNumbers)
{
    const std::vector<uint32_t> draws = Record(1 | 4);
    const std::vector<uint8_t> file = Inflate(ReadBytes(m_dir.File("rec.dat")));
    // Header: version, seed, index, 16 words, reserved, count, flags, the empty name; 3 frames.
    ASSERT_EQ(size_t(4 * 22 + 1 + 3 * (84 + 3092)), file.size());
    int32_t version = 0, count = 0, flags = 0;
    memcpy(&version, &file[0], 4);
    memcpy(&count, &file[4 * 20], 4);
    memcpy(&flags, &file[4 * 21], 4);
    EXPECT_EQ(20817, version);
    EXPECT_EQ(3, count);
    EXPECT_EQ(5, flags);

    // A different seed, so equal draws can come only from the state stored in the file.
    Random_Seed(999);
    Do("zub_input_playback", Arg("rec.dat"));
    ASSERT_TRUE(Logged("Found input playback of 3 frames \n")) << m_log.text;
    EXPECT_EQ(draws, (std::vector<uint32_t>{Random_Next(), Random_Next(), Random_Next()}))
        << "the generator is put back at the load";
    EXPECT_EQ(1234, Random_GetSeed());

    // The live input is overwritten frame by frame.
    X11_OnKeyDown(XK_z, 0, 'z');
    IO_Update();
    EXPECT_EQ("101", Flags(65));
    EXPECT_EQ("000", Flags(90)) << "the recording's keyboard replaces the live one";
    IO_Update();
    EXPECT_EQ("110", Flags(66));
    EXPECT_EQ(1, IO_ButtonPressed(1, 0));
    EXPECT_EQ(7, IO_GetWindowMouseX(0));
    EXPECT_EQ(8, IO_GetWindowMouseY(0));
    IO_Update();
    EXPECT_EQ("001", Flags(66));
    EXPECT_EQ(1, IO_ButtonReleased(1, 0));
    // Applying the last frame does not end playback; the next update finds no more data, logs the
    // end and lets the live input through.
    EXPECT_TRUE(InputPlayback_IsPlaying());
    m_log.text.clear();
    IO_Update();
    EXPECT_TRUE(Logged("Ending playback as we have reached the end of the buffer 9617\n")) << m_log.text;
    EXPECT_FALSE(InputPlayback_IsPlaying());
    EXPECT_EQ("010", Flags(90)) << "the frame after the last keeps the live input";
    EXPECT_EQ(0, IO_GetWindowMouseX(0));
    int32_t capacity = 0;
    EXPECT_GE(Buffer_CountLive(&capacity), 1) << "the play buffer stays after the end";

    // A second load replaces the play buffer rather than leaking it.
    const int32_t live = Buffer_CountLive(&capacity);
    Do("zub_input_playback", Arg("rec.dat"));
    EXPECT_EQ(live, Buffer_CountLive(&capacity));
}

TEST_F(InputPlayback, AllDevicesAndARecordingOfNoFrameDataBothEnd)
{
    Record(2);
    // With flag 2 a frame is 840 bytes, ten devices of 84 each, and holds no keyboard part.
    EXPECT_EQ(size_t(88 + 1 + 3 * 840), Inflate(ReadBytes(m_dir.File("rec.dat"))).size());
    // Device 5 was at 0 while recording, so this 99 disappears only if playback writes that device
    // as well.
    g_IOState.mouseX[5] = 99;
    Do("zub_input_playback", Arg("rec.dat"));
    IO_Update();
    EXPECT_EQ(0, IO_GetWindowMouseX(5)) << "every device is played";
    // Together with the update above this makes four: three frames and the one that notices the
    // end.
    for (int i = 0; i < 3; ++i)
        IO_Update();
    EXPECT_FALSE(InputPlayback_IsPlaying());

    // Flags 0: no frame data, yet playback ends after the recorded frame count.
    Record(0);
    Do("zub_input_playback", Arg("rec.dat"));
    EXPECT_TRUE(Logged("Found input playback of 3 frames \n"));
    // With no frame data the buffer position cannot tell when to stop, so the count in the header
    // has to.
    for (int i = 0; i < 3; ++i)
    {
        IO_Update();
        EXPECT_TRUE(InputPlayback_IsPlaying()) << i;
    }
    IO_Update();
    EXPECT_FALSE(InputPlayback_IsPlaying());
}

TEST_F(InputPlayback, RefusalsLogAndChangeNothing)
{
    Do("zub_save_input_playback", Arg("none.dat"));
    EXPECT_TRUE(Logged("Unable to find RecordBuffer, can't save recording\n"));
    Do("zub_record_input_playback", Arg(1));
    m_log.text.clear();
    Do("zub_record_input_playback", Arg(1));
    EXPECT_TRUE(Logged("Input already recording, can't record\n"));
    // The file does not exist, yet the expected line is about recording: the state is tested
    // before the file is opened, and the generator is not touched.
    Random_Seed(77);
    const uint32_t before = g_RandomState.index;
    Do("zub_input_playback", Arg("missing.dat"));
    EXPECT_TRUE(Logged("Input already recording, can't playback\n")) << m_log.text;
    EXPECT_EQ(before, g_RandomState.index);
    IO_Update();
    Do("zub_save_input_playback", Arg("one.dat"));
    m_log.text.clear();
    Do("zub_save_input_playback", Arg("one.dat"));
    EXPECT_TRUE(Logged("Unable to find RecordBuffer, can't save recording\n")) << "saving twice";

    // A second recording starts its count at 0 again.
    Do("zub_record_input_playback", Arg(1));
    IO_Update();
    Do("zub_save_input_playback", Arg("two.dat"));
    std::vector<uint8_t> two = Inflate(ReadBytes(m_dir.File("two.dat")));
    ASSERT_GE(two.size(), size_t(88));
    int32_t count = 0;
    memcpy(&count, &two[80], 4);
    EXPECT_EQ(1, count);

    // While playing: the idle test comes first, so the generator and the buffers stay as they are.
    Do("zub_input_playback", Arg("one.dat"));
    ASSERT_TRUE(InputPlayback_IsPlaying());
    int32_t capacity = 0;
    const int32_t live = Buffer_CountLive(&capacity);
    // Changes the generator after playback began, so a refused second load that still restored a
    // state would alter this word.
    Random_Seed(5);
    const uint32_t word = g_RandomState.words[3];
    m_log.text.clear();
    Do("zub_input_playback", Arg("two.dat"));
    EXPECT_TRUE(Logged("Input already playing back\n"));
    EXPECT_FALSE(Logged("Found input playback"));
    EXPECT_EQ(word, g_RandomState.words[3]);
    EXPECT_EQ(live, Buffer_CountLive(&capacity));
    Do("zub_record_input_playback", Arg(1));
    EXPECT_TRUE(Logged("Input already playing back, can't record\n"));

    m_log.text.clear();
    // Ends the running playback, otherwise the next call would be refused for being busy before it
    // tried the file.
    InputPlayback_Reset();
    Do("zub_input_playback", Arg("missing.dat"));
    EXPECT_TRUE(Logged("Unable to load file unable to playback input missing.dat\n"));
    EXPECT_FALSE(InputPlayback_IsPlaying());
}

TEST_F(InputPlayback, DamagedFilesAreRefusedWithTheirLogLines)
{
    Record(1 | 4);
    const std::vector<uint8_t> packed = ReadBytes(m_dir.File("rec.dat"));
    const std::vector<uint8_t> plain = Inflate(packed);
    ASSERT_FALSE(plain.empty());
    // Changes one header word in the unpacked data and compresses it again. The zlib layer stays
    // valid, so the refusal has to come from the check on that field.
    auto Edited = [&](size_t at, int32_t value) {
        std::vector<uint8_t> b = plain;
        PutS32(b, at, value);
        return Deflate(b);
    };
    // Begins past the two-byte zlib header, so the damage is in the compressed data itself.
    std::vector<uint8_t> flipped = packed;
    for (size_t i = 10; i < flipped.size(); i += 7)
        flipped[i] ^= 0x5A;
    // A complete 88-byte header followed by a name whose terminating zero is missing; a search for
    // it must stop at the end of the data.
    std::vector<uint8_t> noName(plain.begin(), plain.begin() + 88);
    noName.push_back('x');
    std::vector<uint8_t> cutHeader(plain.begin(), plain.begin() + 30);
    // The generator has 16 words, so index 16 is the first invalid one. A count of 4 needs 12704
    // frame bytes where 9528 are held, and 0x7FFFFFFF frames would overflow a 32-bit size. Flags 7
    // ask for all devices, so each frame would be larger than the ones stored.
    const struct
    {
        const char* what;
        std::vector<uint8_t> file;
        const char* line;
    } cases[] = {
        {"cut zlib stream", std::vector<uint8_t>(packed.begin(), packed.begin() + long(packed.size() / 2)),
         "Input playback bad.dat is damaged"},
        {"flipped bytes", flipped, "Input playback bad.dat is damaged"},
        {"not compressed", plain, "Input playback bad.dat is damaged"},
        {"empty", {}, "Input playback bad.dat is damaged"},
        {"wrong version", Edited(0, 20816), "Version mismatch in input playback 20816 to 20817 \n"},
        {"state index 16", Edited(8, 16), "Input playback bad.dat is damaged"},
        {"state index -1", Edited(8, -1), "Input playback bad.dat is damaged"},
        {"a huge frame count", Edited(80, 0x7FFFFFFF), "Input playback bad.dat is damaged"},
        {"a negative frame count", Edited(80, -5), "Input playback bad.dat is damaged"},
        {"one frame more than held", Edited(80, 4), "Input playback bad.dat is damaged"},
        {"all devices on keyboard frames", Edited(84, 7), "Input playback bad.dat is damaged"},
        {"a name without its end", Deflate(noName), "Input playback bad.dat is damaged"},
        {"a cut header", Deflate(cutHeader), "Input playback bad.dat is damaged"},
    };
    for (const auto& c : cases)
    {
        WriteBytes(m_dir.File("bad.dat"), c.file);
        Random_Seed(4321);
        // The seed differs from the recording's 1234, so a load that restored the state before
        // finding the damage would show in the byte comparison. The buffer count likewise shows a
        // play buffer left behind by a late refusal.
        const RandomState before = g_RandomState;
        int32_t capacity = 0;
        const int32_t live = Buffer_CountLive(&capacity);
        m_log.text.clear();
        Do("zub_input_playback", Arg("bad.dat"));
        EXPECT_TRUE(Logged(c.line)) << c.what << ": " << m_log.text;
        EXPECT_FALSE(InputPlayback_IsPlaying()) << c.what;
        EXPECT_EQ(0, memcmp(&before, &g_RandomState, sizeof before)) << c.what << ": the generator is untouched";
        EXPECT_EQ(live, Buffer_CountLive(&capacity)) << c.what << ": no play buffer is left";
        IO_Update();
    }
}
} // namespace

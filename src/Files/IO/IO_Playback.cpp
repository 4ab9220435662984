// Input playback buffers: a stretch of play recorded into a script buffer with the random
// generator's state, saved as one zlib stream, and played back inside the running game.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace
{
// Records the mouse and keyboard fields of g_IOState into a growing buffer and later writes them
// back over the same fields, so a stretch of play repeats from the same random state. A recording
// goes through StartRecording, RecordFrame for each frame and then Save; a playback goes through
// Load, CheckIdle and then PlayFrame until that clears the playing flag. They share s_playback,
// whose two flags keep recording and playback from running at once. Frames carry no tag or length,
// so RecordFrame, PlayFrame and FrameBytes must agree on the number and order of values.
constexpr int32_t kVersion = 20817;
constexpr int32_t kDeviceValues = 21;        // per device: position, buttons, 15 flags, wheel
// The last key and current key, then down, released and pressed for each of 256 keys, then the
// three any-key flags: 773 values.
constexpr int32_t kKeyboardValues = 2 + 768 + 3;

// The buffer fields hold indexes into the buffer manager, with -1 for none. The name is owned here
// and freed with MemoryManager_Free.
struct InputPlaybackState
{
    char* name = nullptr;
    int32_t reserved = 0;
    int32_t recordBuffer = -1;
    int32_t playBuffer = -1;
    int32_t frameCount = 0;
    int32_t countPosition = 0;
    int32_t playSize = 0;
    int32_t flags = 0;
    int32_t frameIndex = 0;
    bool playing = false;
    bool recording = false;
};
InputPlaybackState s_playback;

// Bit 1 (value 2) wins over bit 0, so flags 3 record all ten devices, flags 1 only device 0, and
// flags 4 no device at all.
int32_t DevicesOf(int32_t flags)
{
    return (flags & 2) != 0 ? IO_DEVICES : (flags & 1) != 0 ? 1 : 0;
}

// Every value takes four bytes, flags included. Flags 1 give 4 * 21 = 84 bytes, flags 4 give 4 *
// 773 = 3092, and flags 6 give 4 * (210 + 773) = 3932.
int64_t FrameBytes(int32_t flags)
{
    return 4 * (int64_t(DevicesOf(flags)) * kDeviceValues + ((flags & 4) != 0 ? kKeyboardValues : 0));
}

// Values travel as doubles, which hold every 32-bit integer exactly, so nothing is lost on the way
// to the buffer.
bool Put(IBuffer* b, int32_t type, double value)
{
    RValue v;
    v.kind = VALUE_REAL;
    v.flags = 0;
    v.val = value;
    return b->Write(type, &v) == 0;
}

// On a failed read the output is 0 and the result false, so callers never see a stale value.
bool Get(IBuffer* b, int32_t type, double* out)
{
    RValue v;
    v.kind = VALUE_REAL;
    v.flags = 0;
    v.val = 0;
    const bool ok = b->Read(type, &v) == 0;
    *out = ok ? ArgToReal(&v, 0) : 0.0;
    FreeValue(&v);
    return ok;
}

// A failed read comes back as a plain 0. PlayFrame can use this because it checks that the whole
// frame fits before it reads the first value.
int32_t GetS32(IBuffer* b)
{
    double d = 0;
    Get(b, BUFFER_S32, &d);
    return int32_t(d);
}

// The index is looked up first because the buffer it names may already be gone; the fields are
// reset either way.
void DeletePlayBuffer()
{
    if (s_playback.playBuffer >= 0 && Buffer_ByIndex(s_playback.playBuffer) != nullptr)
        Buffer_Delete(s_playback.playBuffer);
    s_playback.playBuffer = -1;
    s_playback.playSize = 0;
}

// Shared exit of Load for bad data: it drops a half-read play buffer, so no later PlayFrame can
// find it.
bool Damaged(const char* name)
{
    ReleaseLog("Input playback %s is damaged, unable to playback input\n", name);
    DeletePlayBuffer();
    return false;
}

#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
const char* NameArg(RValue* args, int32_t argc)
{
    const char* name = argc >= 1 ? ArgToString(args, 0) : nullptr;
    return name != nullptr ? name : "";
}
} // namespace

// The platform group's table registers these among its own.
BUILTIN(F_ZubRecordInputPlayback)
{
    InputPlayback_StartRecording(argc >= 1 ? ArgToInt32(args, 0) : 0);
}

BUILTIN(F_ZubSaveInputPlayback)
{
    InputPlayback_Save(NameArg(args, argc));
}

BUILTIN(F_ZubInputPlayback)
{
    // Refused before anything is loaded, so a refusal changes neither the generator nor the buffers.
    if (s_playback.playing || s_playback.recording)
    {
        // With one of the two flags set, this call only logs which of them caused the refusal.
        InputPlayback_CheckIdle();
        return;
    }
    if (InputPlayback_Load(NameArg(args, argc))) InputPlayback_CheckIdle();
}
#undef BUILTIN

const BuiltinTableRow g_InputPlaybackBuiltins[] = {
    {"zub_record_input_playback", F_ZubRecordInputPlayback, 1},
    {"zub_save_input_playback", F_ZubSaveInputPlayback, 1},
    {"zub_input_playback", F_ZubInputPlayback, 1},
};

void InputPlayback_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(g_InputPlaybackBuiltins);
}

bool InputPlayback_IsRecording()
{
    return s_playback.recording;
}

bool InputPlayback_IsPlaying()
{
    return s_playback.playing;
}

// The buffers and the name must go before the state is overwritten, since it holds the only
// indexes and pointer used to free them here.
void InputPlayback_Reset()
{
    if (s_playback.recordBuffer >= 0 && Buffer_ByIndex(s_playback.recordBuffer) != nullptr)
        Buffer_Delete(s_playback.recordBuffer);
    DeletePlayBuffer();
    MemoryManager_Free(s_playback.name);
    s_playback = InputPlaybackState();
}

void InputPlayback_StartRecording(int32_t flags)
{
    InputPlaybackState& p = s_playback;
    if (p.playing)
    {
        ReleaseLog("Input already playing back, can't record\n");
        return;
    }
    if (p.recording)
    {
        ReleaseLog("Input already recording, can't record\n");
        return;
    }
    // A buffer can outlive its recording when Save fails to compress it. Starting again would lose
    // that data, so it is refused until a Save succeeds or Reset runs.
    if (p.recordBuffer >= 0 && Buffer_ByIndex(p.recordBuffer) != nullptr)
    {
        ReleaseLog("Record buffer already set, can't record\n");
        return;
    }
    p.recordBuffer = Buffer_Create(1024, BUFFER_GROW, 1);
    IBuffer* b = Buffer_ByIndex(p.recordBuffer);
    if (b == nullptr)
    {
        p.recordBuffer = -1;
        return;
    }
    p.recording = true;
    p.flags = flags;
    Put(b, BUFFER_S32, kVersion);
    // The seed is signed but stored unsigned: -1 is written as 4294967295, and Load's cast back
    // through uint32_t gives -1 again.
    Put(b, BUFFER_U32, double(uint32_t(g_RandomState.seed)));
    Put(b, BUFFER_U32, double(g_RandomState.index));
    for (uint32_t w : g_RandomState.words)
        Put(b, BUFFER_U32, double(w));
    Put(b, BUFFER_S32, p.reserved);
    // The frame count is not known yet, so its position is kept and a 0 holds the place until Save
    // fills it in.
    p.countPosition = b->m_seek;
    Put(b, BUFFER_S32, 0);
    Put(b, BUFFER_S32, p.flags);
    b->WriteString(p.name != nullptr ? p.name : "");
    p.frameCount = p.frameIndex = 0;
}

// Appends one frame in the layout that PlayFrame reads back. It does not test the recording flag
// itself, so the caller has to. Typed text and the last character are not part of a frame.
void InputPlayback_RecordFrame()
{
    InputPlaybackState& p = s_playback;
    IBuffer* b = Buffer_ByIndex(p.recordBuffer);
    if (p.recordBuffer < 0 || b == nullptr)
    {
        ReleaseLog("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++p.frameCount;
    ++p.frameIndex;
    const IOState& s = g_IOState;
    for (int32_t d = 0; d < DevicesOf(p.flags); ++d)
    {
        Put(b, BUFFER_S32, s.mouseX[d]);
        Put(b, BUFFER_S32, s.mouseY[d]);
        Put(b, BUFFER_S32, s.mouse_lastbutton[d]);
        Put(b, BUFFER_S32, s.mouse_button[d]);
        for (int32_t k = 0; k < IO_BUTTONS; ++k)
        {
            const int32_t at = d * IO_BUTTONS + k;
            // Flags are reduced to 0 or 1 here, and PlayFrame does the same when reading.
            Put(b, BUFFER_S32, s.buttonDown[at] != 0);
            Put(b, BUFFER_S32, s.buttonReleased[at] != 0);
            Put(b, BUFFER_S32, s.buttonPressed[at] != 0);
        }
        Put(b, BUFFER_S32, s.wheelUp[d] != 0);
        Put(b, BUFFER_S32, s.wheelDown[d] != 0);
    }
    if ((p.flags & 4) == 0) return;
    Put(b, BUFFER_S32, s.keyboard_lastkey);
    Put(b, BUFFER_S32, s.keyboard_key);
    for (int32_t k = 0; k < IO_KEYS; ++k)
    {
        Put(b, BUFFER_S32, s.keyDown[k] != 0);
        Put(b, BUFFER_S32, s.keyReleased[k] != 0);
        Put(b, BUFFER_S32, s.keyPressed[k] != 0);
    }
    Put(b, BUFFER_S32, s.anyKeyPressed != 0);
    Put(b, BUFFER_S32, s.anyKeyReleased != 0);
    Put(b, BUFFER_S32, s.anyKeyHeld != 0);
}

// Ends the recording even if saving fails. The buffer is deleted only after it has been compressed
// and passed on for writing.
void InputPlayback_Save(const char* name)
{
    InputPlaybackState& p = s_playback;
    p.recording = false;
    IBuffer* b = Buffer_ByIndex(p.recordBuffer);
    if (p.recordBuffer < 0 || b == nullptr)
    {
        ReleaseLog("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    const int32_t end = b->m_seek;
    b->Seek(0, p.countPosition);
    Put(b, BUFFER_S32, p.frameCount);
    // Back to the end of the data, so that a second Save after a failed compression measures the
    // same length again.
    b->Seek(0, end);
    int32_t length = 0;
    uint8_t* packed = b->Compress(0, end, &length);
    if (packed == nullptr || length <= 0)
    {
        MemoryManager_Free(packed);
        ReleaseLog("Unable to Compress buffer\n");
        return;
    }
    LoadSave_WriteFile(name, packed, length);
    MemoryManager_Free(packed);
    Buffer_Delete(p.recordBuffer);
    p.recordBuffer = -1;
}

// Reads, unpacks and checks a recording, then sets the random generator and leaves the buffer
// positioned at the first frame. It does not start playback; CheckIdle does. It overwrites the
// flags a running recording uses, so the caller must rule that out first.
bool InputPlayback_Load(const char* name)
{
    InputPlaybackState& p = s_playback;
    int64_t size = 0;
    char* file = LoadSave_ReadBundleFile(name, &size);
    // The bundle is tried first, so a file there hides a save file of the same name. If neither
    // exists, an earlier play buffer is left alone.
    if (file == nullptr) file = LoadSave_ReadSaveFile(name, &size);
    if (file == nullptr)
    {
        ReleaseLog("Unable to load file unable to playback input %s\n", name);
        return false;
    }
    int32_t length = 0;
    uint8_t* bytes = nullptr;
    // The buffer takes a 32-bit size, so a larger file is not unpacked and ends up reported as
    // damaged.
    if (size > 0 && size < INT32_MAX)
    {
        Buffer_Standard packed(file, int32_t(size), BUFFER_FIXED, 1, false);
        packed.m_usedSize = int32_t(size);
        bytes = packed.Decompress(&length);
    }
    MemoryManager_Free(file);
    // A replaced play buffer goes.
    DeletePlayBuffer();
    if (bytes == nullptr || length <= 0)
    {
        MemoryManager_Free(bytes);
        return Damaged(name);
    }
    p.playBuffer = Buffer_CreateFromMemory(bytes, length, true, BUFFER_FIXED, 1);
    p.playSize = length;
    IBuffer* b = Buffer_ByIndex(p.playBuffer);
    if (b == nullptr) return Damaged(name);

    double value = 0;
    if (!Get(b, BUFFER_S32, &value)) return Damaged(name);
    if (int32_t(value) != kVersion)
    {
        ReleaseLog("Version mismatch in input playback %d to %d \n", int32_t(value), kVersion);
        DeletePlayBuffer();
        return false;
    }
    // The header is read whole and checked before the generator takes any of it.
    double seed = 0, index = 0, words[16] = {}, reserved = 0, frames = 0, flags = 0;
    bool ok = Get(b, BUFFER_U32, &seed) && Get(b, BUFFER_U32, &index);
    for (double& w : words)
        ok = ok && Get(b, BUFFER_U32, &w);
    ok = ok && Get(b, BUFFER_S32, &reserved) && Get(b, BUFFER_S32, &frames) && Get(b, BUFFER_S32, &flags);
    char* stateName = ok ? b->ReadString() : nullptr;
    const int64_t left = int64_t(length) - b->m_seek;
    // The generator has 16 words, so its index must be 0 to 15. The size test is done in doubles
    // so that a huge frame count cannot overflow: with 84-byte frames, 10 frames need 840 bytes
    // left after the header.
    if (!ok || stateName == nullptr || index > 15 || frames < 0 ||
        double(FrameBytes(int32_t(flags))) * frames > double(left))
    {
        MemoryManager_Free(stateName);
        return Damaged(name);
    }
    g_RandomState.seed = int32_t(uint32_t(seed));
    g_RandomState.index = uint32_t(index);
    for (int i = 0; i < 16; ++i)
        g_RandomState.words[i] = uint32_t(words[i]);
    p.frameCount = int32_t(frames);
    p.flags = int32_t(flags);
    MemoryManager_Free(p.name);
    p.name = stateName;
    p.frameIndex = 0;
    ReleaseLog("Found input playback of %d frames \n", p.frameCount);
    return true;
}

// Despite the name, this is also what starts playback: when neither flag is set it sets playing,
// otherwise it only logs.
void InputPlayback_CheckIdle()
{
    if (s_playback.playing)
        ReleaseLog("Input already playing back\n");
    else if (s_playback.recording)
        ReleaseLog("Input already recording, can't playback\n");
    else
        s_playback.playing = true;
}

// Overwrites the recorded parts of g_IOState with the next frame. Devices or keys that the flags
// leave out keep their live values. The read position of the buffer is the only cursor, so nothing
// else may seek in it during playback.
void InputPlayback_PlayFrame()
{
    InputPlaybackState& p = s_playback;
    IBuffer* b = Buffer_ByIndex(p.playBuffer);
    if (p.playBuffer < 0 || b == nullptr)
    {
        ReleaseLog("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    const int64_t frame = FrameBytes(p.flags);
    const int64_t at = b->m_seek;
    // Also after the recorded frame count: a recording of no frame data ends too.
    if (p.frameIndex >= p.frameCount || at + frame > p.playSize || (frame > 0 && at >= int64_t(p.playSize) - 16))
    {
        ReleaseLog("Ending playback as we have reached the end of the buffer %d\n", p.playSize);
        p.playing = false;
        // Scripts learn of the end through an async event whose map has this type. The play buffer
        // itself stays until the next Load or Reset.
        const int map = CreateDsMap(1, "type", 0.0, "ReplayPlaybackStopped");
        Async_PostMap(map, 75);
        return;
    }
    ++p.frameIndex;
    IOState& s = g_IOState;
    // The order of these calls is the file format: each one moves the buffer on by one value, so
    // reordering them shifts everything after.
    auto flag = [&](uint8_t* cell) { *cell = GetS32(b) != 0 ? 1 : 0; };
    for (int32_t d = 0; d < DevicesOf(p.flags); ++d)
    {
        s.mouseX[d] = GetS32(b);
        s.mouseY[d] = GetS32(b);
        s.mouse_lastbutton[d] = GetS32(b);
        s.mouse_button[d] = GetS32(b);
        for (int32_t k = 0; k < IO_BUTTONS; ++k)
        {
            const int32_t cell = d * IO_BUTTONS + k;
            flag(&s.buttonDown[cell]);
            flag(&s.buttonReleased[cell]);
            flag(&s.buttonPressed[cell]);
        }
        flag(&s.wheelUp[d]);
        flag(&s.wheelDown[d]);
    }
    if ((p.flags & 4) == 0) return;
    s.keyboard_lastkey = GetS32(b);
    s.keyboard_key = GetS32(b);
    for (int32_t k = 0; k < IO_KEYS; ++k)
    {
        flag(&s.keyDown[k]);
        flag(&s.keyReleased[k]);
        flag(&s.keyPressed[k]);
    }
    flag(&s.anyKeyPressed);
    flag(&s.anyKeyReleased);
    flag(&s.anyKeyHeld);
}

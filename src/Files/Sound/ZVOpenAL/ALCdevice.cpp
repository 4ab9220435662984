// The device base and the system OpenAL library shared by the output and capture devices.
#include "Files/Sound/ZVOpenAL/ALCdevice.h"

#include <dlfcn.h>

#include "Files/Base/Common.h"

ALCdevice_struct::ALCdevice_struct() = default;

ALCdevice_struct::~ALCdevice_struct() = default;

// Only raises the flag, under the lock; it does not wait for the thread to end.
void ALCdevice_struct::RequestStop()
{
    MutexLock lock(&termMutex);
    thread.stopRequested = true;
}

namespace SystemAL
{
namespace
{
// The order must match the members of Functions, because Load fills that struct as a plain array
// of pointers. Swapping two names here would bind each to the other's slot.
const char* const FUNCTION_NAMES[] = {
    "alcCreateContext",      "alcOpenDevice",     "alcMakeContextCurrent",  "alGenBuffers",
    "alGenSources",          "alGetError",        "alBufferData",           "alSourceQueueBuffers",
    "alSourcePlay",          "alSourceStop",      "alGetSourcei",           "alSourceUnqueueBuffers",
    "alDeleteSources",       "alDeleteBuffers",   "alcDestroyContext",      "alcCloseDevice",
    "alcGetString",          "alcGetIntegerv",    "alcCaptureOpenDevice",   "alcCaptureCloseDevice",
    "alcCaptureStart",       "alcCaptureStop",    "alcCaptureSamples",
};
// This checks the count, not the order: 23 names need 184 bytes with 8-byte pointers.
static_assert(sizeof(FUNCTION_NAMES) / sizeof(FUNCTION_NAMES[0]) * sizeof(void*) == sizeof(Functions),
              "one name per entry point");

Mutex s_lock("SystemAL");
void* s_handle = nullptr;
int s_holders = 0;
Functions s_functions{};
const Functions* s_testFunctions = nullptr;
const char* s_firstName = "libopenal.so";
const char* s_secondName = "libopenal.so.1";
char s_testHandle; // stands for a loaded library while test functions are installed

// Runs with s_lock held by Acquire. Installed test functions take the place of the system library.
bool Load()
{
    if (s_testFunctions != nullptr)
    {
        s_functions = *s_testFunctions;
        s_handle = &s_testHandle;
        return true;
    }
    s_handle = dlopen(s_firstName, RTLD_NOW);
    if (s_handle == nullptr)
        s_handle = dlopen(s_secondName, RTLD_NOW);
    if (s_handle == nullptr)
    {
        ReleaseLog("dlopen failed to open libopenal.so, there will be no sound!\n");
        return false;
    }
    ReleaseLog("Opened libopenal.so...\n");
    void** slots = reinterpret_cast<void**>(&s_functions);
    for (size_t i = 0; i < sizeof(FUNCTION_NAMES) / sizeof(FUNCTION_NAMES[0]); ++i)
    {
        // A missing symbol leaves a null slot and loading still succeeds, so callers must test
        // entries that may be absent.
        slots[i] = dlsym(s_handle, FUNCTION_NAMES[i]);
        ReleaseLog("%s : %p\n", FUNCTION_NAMES[i], slots[i]);
    }
    return true;
}
} // namespace

bool Acquire()
{
    MutexLock lock(&s_lock);
    // The first holder loads the library. A failed load adds no holder, so it must not be paired
    // with Release, and the next call tries again.
    if (s_handle == nullptr && !Load())
        return false;
    ++s_holders;
    return true;
}

void Release()
{
    MutexLock lock(&s_lock);
    // With two holders the first release only lowers the count to 1; the second unloads. A release
    // with no holders is ignored.
    if (s_holders <= 0 || --s_holders > 0)
        return;
    // The test handle did not come from dlopen, so it must not reach dlclose.
    if (s_handle != &s_testHandle && s_handle != nullptr)
        dlclose(s_handle);
    s_handle = nullptr;
    s_functions = Functions{};
}

bool Loaded()
{
    MutexLock lock(&s_lock);
    return s_handle != nullptr;
}

// The entries are null before the first load and again after the last release, so use them only
// while holding the library.
const Functions& Table() { return s_functions; }

void SetLibraryNames(const char* first, const char* second)
{
    MutexLock lock(&s_lock);
    // Null restores the default name. Only the pointer is kept, so the string must outlive its
    // use, and it matters at the next load.
    s_firstName = first != nullptr ? first : "libopenal.so";
    s_secondName = second != nullptr ? second : "libopenal.so.1";
}

void SetTestFunctions(const Functions* functions)
{
    MutexLock lock(&s_lock);
    // Takes effect at the next load; a library already held keeps its current table.
    s_testFunctions = functions;
}
} // namespace SystemAL

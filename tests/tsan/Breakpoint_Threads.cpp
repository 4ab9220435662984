// The breakpoint table under ThreadSanitizer: a second thread edits the table while this one patches
// and unpatches every frame, as the debugger's thread and the game do. Built alone with the table's
// unit and the few neighbours it calls given here, so it needs no sanitizer build of the engine:
//   tools/run-tsan-breakpoints.sh
// Exits 0 when the code is exactly as loaded after every unpatch and the sanitizer saw no race.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Debug/Debug_NetworkInterface.h"

// The neighbours the table's unit calls; none of them is reached by edits, patches and unpatches
// but the code list, the allocator and the breakpoint version.
CCode* g_pFirstCode = nullptr;
VMHandlerSet g_VMHandlers;
VMExec* g_pCurrentExec = nullptr;
bool g_SuppressErrors = false;
bool g_ErrorRaised = false;
static std::atomic<int> s_versions{0};
void VM_BreakpointsChanged() { ++s_versions; }
void* MemoryManager_Alloc(uint64_t size, const char*, int, bool) { return malloc(size); }
void MemoryManager_Free(void* p) { free(p); }
int32_t Buffer_Create(int32_t, int32_t, int32_t) { return -1; }
IBuffer* Buffer_ByIndex(int32_t) { return nullptr; }
void Buffer_Delete(int32_t) {}
void Exception_Reset() {}
bool Debug_IsConnected() { return false; }
void Debug_PauseLoop() {}
VMBuffer::~VMBuffer() {}

int main()
{
    // push.i.e 1, popz.i, push.i 7 (with its operand word), popz.i; six times.
    std::vector<uint32_t> words;
    for (int i = 0; i < 6; ++i)
    {
        words.push_back(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_INT, 0, 1));
        words.push_back(VMI_Make(VMOB_POPNULL, VMT_INT, 0, 0));
        words.push_back(VMI_Make(VMOB_PUSH, VMT_INT, 0, 0));
        words.push_back(7);
        words.push_back(VMI_Make(VMOB_POPNULL, VMT_INT, 0, 0));
    }
    alignas(CCode) static unsigned char codeStorage[sizeof(CCode)];
    CCode* code = reinterpret_cast<CCode*>(codeStorage);
    VMBuffer block;
    block.m_size = int32_t(words.size() * 4);
    block.m_pBuffer = reinterpret_cast<uint8_t*>(words.data());
    code->m_pVM = &block;
    code->m_pNext = nullptr;
    g_pFirstCode = code;
    const std::vector<uint32_t> loaded = words;

    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            uint32_t n = 1;
            while (!done.load())
            {
                n = n * 1103515245u + 12345u;
                uint8_t* at = block.m_pBuffer + 4 * ((n >> 16) % words.size());
                if ((n >> 8) % 3 == 0)
                    Debug_RemoveBreakpoint(at);
                else if ((n >> 8) % 7 == 0)
                    Debug_ClearBreakpoints();
                else
                    Debug_AddBreakpoint(at, nullptr, 0);
            }
        });
    int mismatches = 0;
    for (int frame = 0; frame < 20000; ++frame)
    {
        Debug_PatchBreakpoints();
        Debug_UnpatchBreakpoints();
        mismatches += words != loaded ? 1 : 0;
    }
    done = true;
    editor.join();
    Debug_ClearBreakpoints();
    Debug_UnpatchBreakpoints();
    printf("%d frames with a break word left behind, %d passes\n", mismatches, s_versions.load());
    return mismatches == 0 ? 0 : 1;
}

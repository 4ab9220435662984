// Entry point of the runner.
#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"

int main(int argc, char** argv)
{
    MemoryManager_Init();
    // stand-in: the runner's start-up and main loop are not built yet.
    ReleaseLog("Loomcraft: no runner yet, nothing to play\n");
    return 1;
}

#include "Files/Graphics/Graphics_Window.h"

#include <cstring>

#include "Linux/LoomcraftM_Platform.h"
#include "Platform/MemoryManager.h"

char* g_WindowCaption = nullptr;
int g_RendererWindowWidth = 0;
int g_RendererWindowHeight = 0;

void SetWindowCaption(const char* caption, bool force)
{
    MEM_FREE(g_WindowCaption);
    g_WindowCaption = nullptr;
    if (caption)
    {
        size_t n = strlen(caption) + 1;
        g_WindowCaption = static_cast<char*>(MEM_ALLOC_NOCLEAR(n));
        memcpy(g_WindowCaption, caption, n);
    }
    Window_SetCaption(force);
}

#include "Files/Function/Function_Resource.h"

#include "Files/Graphics/Graphics_Text.h"
#include "Files/Sprite/Sprite_Main.h"

void Resources_RegisterBuiltins()
{
    // The sprite and text drawing built-ins are graphics built-ins; they are registered here until
    // the graphics registration takes them over.
    Sprite_RegisterDrawBuiltins();
    Text_RegisterBuiltins();
}

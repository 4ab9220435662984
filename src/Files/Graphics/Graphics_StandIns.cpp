// stand-in: the mouse over the views arrives with the input layer; until then it is at 0, 0.
#include "Files/Code/Code_BuiltinVariables.h"

__attribute__((weak)) int32_t GetViewsMouseX(int32_t)
{
    return 0;
}
__attribute__((weak)) int32_t GetViewsMouseY(int32_t)
{
    return 0;
}

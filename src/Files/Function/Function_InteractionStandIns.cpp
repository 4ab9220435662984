// stand-in: the high-score table of the runner is not on this branch yet. Each operation is weak,
// so the real table replaces it when its unit is linked in.
#include "Files/Base/StandIn.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Run/Run_Neighbours.h"

// stand-in: clearing is the table's start-up state.
STAND_IN void HighScore_Clear()
{
    HighScore_Init();
}
// stand-in: no table keeps the scores; every place reads as empty.
STAND_IN void HighScore_Add(const char* name, int32_t score) {}
STAND_IN int32_t HighScore_GetValue(int32_t rank)
{
    return 0;
}
STAND_IN const char* HighScore_GetName(int32_t rank)
{
    return nullptr;
}

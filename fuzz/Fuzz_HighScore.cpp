// "hiscore.dat" read over the table.
#include "Fuzz.h"
#include "Files/Run/Run_Score.h"

// Resets the table, loads the bytes over it, reads back ranks 1 to 10, then resets again.
FUZZ_TARGET(HighScore)
{
    FuzzQuiet quiet;
    HighScore_Init();
    HighScore_LoadBytes(data, int64_t(size));
    for (int32_t rank = 1; rank <= 10; ++rank)
        HighScore_GetName(rank);
    HighScore_Init();
    return 0;
}

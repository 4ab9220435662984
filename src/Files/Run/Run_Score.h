// The table of the ten best scores with their names, kept in "hiscore.dat" in the save area.
#pragma once

#include <cstdint>

// Every entry gets the default name and score 0; the table counts as unchanged.
void HighScore_Init();
// The same clearing, for scripts: the table then counts as changed.
void HighScore_Clear();
// Reads "hiscore.dat" over the table; the table counts as unchanged afterwards.
void HighScore_Load();
// The same over the bytes of such a file.
void HighScore_LoadBytes(const uint8_t* data, int64_t size);
// The start-up's "HighScore.." step: the table is loaded.
void HighScore_RegisterBuiltins();
// Writes the table back when it changed (shutdown).
void HighScore_Free();
void HighScore_Add(const char* name, int32_t score);
// Rank 1..10; outside it 0 and no name (null).
int32_t HighScore_GetValue(int32_t rank);
const char* HighScore_GetName(int32_t rank);
bool HighScore_Changed();

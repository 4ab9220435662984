// The game's timelines by index, with their names: from the TMLN chunk and made at run time.
#pragma once

#include <cstdint>

class CTimeLine;

void TimeLine_Init();
bool TimeLine_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool TimeLine_PrepareAll();
void TimeLine_FreeAll();
int32_t TimeLine_Count();
int32_t TimeLine_CountLive();
bool TimeLine_Exists(int32_t index);
const char* TimeLine_NameOf(int32_t index);
int32_t TimeLine_FindByName(const char* name);
CTimeLine* TimeLine_ByIndex(int32_t index);
int32_t TimeLine_Add();
bool TimeLine_Delete(int32_t index);
// The action word and time of a moment; false when the timeline or the moment is missing.
bool TimeLine_GetMoment(int32_t timelineIndex, int32_t momentIndex, uintptr_t* eventWord, float* time);

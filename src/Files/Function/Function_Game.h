// The game group: room changes, neighbouring rooms, game end and restart, sleep, and the rest of
// its built-ins.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

extern int32_t g_GameExitCode;

void Game_RegisterBuiltins();

void F_RoomGoto(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomGotoPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomGotoNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomRestart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameRestart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Sleep(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TransitionDefine(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TransitionExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Where sleep hands its microseconds (already capped at 3,000,000): the timing service.
extern void (*g_GameSleepService)(int64_t microseconds);

struct BuiltinTableRow;
// The group's rows in registration order, with the rows of built-ins not built yet (no routine).
const BuiltinTableRow* Game_BuiltinRows(int32_t* count);
// Destroys the target's live instances: with events as the engine command does, else only the
// clean-up event runs before the instance is marked.
void Game_DestroyInstances(CInstance* self, CInstance* other, int32_t target, bool performEvents);
void Game_FreeInstanceCaches();
int32_t Game_ActiveCacheCount();
int32_t Game_DeactivatedCacheCount();

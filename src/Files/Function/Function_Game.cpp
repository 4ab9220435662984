#include "Files/Function/Function_Game.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"

int32_t g_GameExitCode = 0;

namespace
{
void SetReal(RValue& result, double value)
{
    FreeValue(&result);
    result.kind = VALUE_REAL;
    result.flags = 0;
    result.val = value;
}
} // namespace

void F_RoomGoto(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_GotoRoom(ArgToInt32(args, 0));
}

void F_RoomGotoPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_GotoPreviousRoom();
}

void F_RoomGotoNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_GotoNextRoom();
}

void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t room = ArgToInt32(args, 0);
    SetReal(result, Room_Exists(room) && room != Room_First() ? double(Room_Previous(room)) : -1.0);
}

void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t room = ArgToInt32(args, 0);
    SetReal(result, Room_Exists(room) && room != Room_Last() ? double(Room_Next(room)) : -1.0);
}

void F_RoomRestart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_RestartRoom();
}

void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (argc >= 1) g_GameExitCode = ArgToInt32(args, 0);
    if (g_GameEnding) return;
    ReleaseLog("###game_end###%d\n", g_GameExitCode);
    Run_RequestGameEnd();
}

void F_GameRestart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_RestartGame();
}

void Game_RegisterBuiltins()
{
    // stand-in: the motion, instance, save and other game built-ins of this group register as they land.
    BuiltinRegistry_Add("room_goto", F_RoomGoto, 1, 0);
    BuiltinRegistry_Add("room_goto_previous", F_RoomGotoPrevious, 0, 0);
    BuiltinRegistry_Add("room_goto_next", F_RoomGotoNext, 0, 0);
    BuiltinRegistry_Add("room_previous", F_RoomPrevious, 1, 0);
    BuiltinRegistry_Add("room_next", F_RoomNext, 1, 0);
    BuiltinRegistry_Add("room_restart", F_RoomRestart, 0, 0);
    BuiltinRegistry_Add("game_end", F_GameEnd, -1, 0);
    BuiltinRegistry_Add("game_restart", F_GameRestart, 0, 0);
}

// A whole saved game loaded into a running game, as game_load_buffer loads it. The input is a game
// data file and a save of that game: a u32 length, the game's bytes, then the save's. The game is
// started headless, the save queued from a buffer and loaded at the next frame; a save the check
// refuses must leave the game as it was, one it accepts is played for a frame.
#include <cstring>
#include <string>
#include <vector>

#include "Fuzz.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_StepBudget.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"

namespace
{
constexpr int64_t kSteps = 200000;


std::vector<uint8_t> WholeGame()
{
    IBuffer b(1024, BUFFER_GROW, 1);
    Game_WriteSave(&b);
    return std::vector<uint8_t>(b.m_pData, b.m_pData + b.m_usedSize);
}

void LoadAndPlay(const std::vector<uint8_t>& save)
{
    if (save.empty()) return;
    const int32_t id = Buffer_Create(int32_t(save.size() + 1), BUFFER_GROW, 1);
    IBuffer* b = Buffer_ByIndex(id);
    if (b == nullptr) return;
    b->WriteBytesAtSeek(save.data(), int32_t(save.size()));
    IBuffer view(const_cast<uint8_t*>(save.data()), int32_t(save.size()), BUFFER_FIXED, 1, false);
    view.m_usedSize = int32_t(save.size());
    std::string why;
    const bool accepted = Game_CheckSave(&view, &why);
    const std::vector<uint8_t> before = accepted ? std::vector<uint8_t>() : WholeGame();
    if (!Game_QueueLoadFromBuffer(id)) __builtin_trap();
    Run_ProcessLoadGame();
    Buffer_Delete(id);
    if (!accepted)
    {
        // A refused save changes nothing the save holds.
        if (WholeGame() != before) __builtin_trap();
        return;
    }
    // The loaded game goes on: its room change, events, collisions and drawing.
    Run_UpdateFrame();
    if (RoomChangeCode >= 0) SwitchRoom(RoomChangeCode);
}
} // namespace

FUZZ_TARGET(GameSave)
{
    uint32_t length = 0;
    if (size < 4) return 0;
    memcpy(&length, data, 4);
    if (length > size - 4) return 0;
    // Blocks of exactly their own sizes, so a read past either end is seen.
    std::vector<uint8_t> image(data + 4, data + 4 + length);
    const std::vector<uint8_t> save(data + 4 + length, data + size);
    FuzzQuiet quiet;
    FuzzPlayedGame game(kSteps);
    try
    {
        StartUp_EarlyInit();
        GameData_SetFileName("fuzz.unx");
        g_GameData.image = nullptr;
        bool started = false;
        if (GameData_Prescan(image.data(), uint32_t(image.size())))
        {
            g_GameData.image = image.data();
            g_GameData.size = uint32_t(image.size());
            started = PrepareGame();
            g_GameData.image = nullptr;
        }
        if (started && g_Running)
        {
            // The game's first frame, then the load at the start of the next.
            Run_UpdateFrame();
            if (RoomChangeCode >= 0) SwitchRoom(RoomChangeCode);
            if (RoomChangeCode != -100 && RoomChangeCode != -400 && RoomChangeCode != -200 && RoomChangeCode != -300)
            {
                RoomChangeCode = -1;
                LoadAndPlay(save);
            }
        }
    }
    catch (const FuzzGameEnded&)
    {
    }
    game.Finish();
    return 0;
}

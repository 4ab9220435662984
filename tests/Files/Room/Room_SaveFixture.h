// Saved-game tests: a kit game loaded as start-up loads it, started, with the release log caught.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace savetest
{
// Collects what is written to it.
class TextConsole : public tagIConsole
{
  public:
    // The format string counts as argument 2 because the object itself is argument 1.
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        // A longer message is cut to 4095 characters; the text is appended as it comes, with no
        // line break added.
        char line[4096];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text += line;
    }
    std::string text;
};

// The bytes of a buffer from 0 to its used size.
inline std::vector<uint8_t> Bytes(const IBuffer* b)
{
    return std::vector<uint8_t>(b->m_pData, b->m_pData + b->m_usedSize);
}

// Tests call Load(), then Start(), and can then change rooms, take a Snapshot() and feed bytes
// back through LoadBytes().
class SaveGameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Clears whatever an earlier test left in the global game data before the kit game is set
        // up.
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        IO_Init();
        m_savedConsole = g_ReleaseConsole;
        g_ReleaseConsole = &log;
    }
    void TearDown() override
    {
        // Ending the game needs its rooms, objects and code, so it comes before they are freed,
        // and only if Start() got through.
        if (m_started) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        Buffer_DeleteAll();
        IO_Shutdown();
        // The global object is released before the collection, so that what only it held can go
        // too.
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        RoomChangeCode = -1;
        // Restored last, so messages from the teardown still reach the log; the console must not
        // point at it once the fixture is gone.
        g_ReleaseConsole = m_savedConsole;
    }
    // The image is a member, so its bytes last as long as the fixture. A failed assertion leaves
    // only this helper, not the test that called it.
    void Load(kit::GameBuilder& game)
    {
        image = game.Build();
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok) << log.text;
    }
    void Start()
    {
        kit::StdoutCapture capture;
        Run_ResetGameState();
        Run_StartGame();
        m_started = true;
    }
    void Goto(int32_t room)
    {
        kit::StdoutCapture capture;
        SwitchRoom(room);
    }
    // The whole game as a saved game would hold it.
    std::vector<uint8_t> Snapshot()
    {
        IBuffer b(1024, BUFFER_GROW, 1);
        Game_WriteSave(&b);
        // The bytes are copied out because the buffer ends with this function.
        return Bytes(&b);
    }
    // A new buffer of the table holding the bytes; its id.
    static int32_t BufferOf(const std::vector<uint8_t>& bytes)
    {
        // The extra byte keeps the requested size above zero when there are no bytes.
        const int32_t id = Buffer_Create(int32_t(bytes.size() + 1), BUFFER_GROW, 1);
        Buffer_ByIndex(id)->WriteBytesAtSeek(bytes.data(), int32_t(bytes.size()));
        return id;
    }
    // Queues the bytes and performs the load as the next frame would.
    void LoadBytes(const std::vector<uint8_t>& bytes)
    {
        const int32_t id = BufferOf(bytes);
        ASSERT_TRUE(Game_QueueLoadFromBuffer(id));
        Run_ProcessLoadGame();
        // The load is finished by now, so the buffer can go. If queueing fails, the helper returns
        // early and TearDown deletes the buffer.
        Buffer_Delete(id);
    }
    // Creates the variable if the instance lacks it, so even a check through this changes the
    // instance and a later snapshot.
    static RValue* Var(CInstance* inst, const char* name) { return inst->GetOrCreateSlot(VarNames_FindOrAdd(name)); }

    kit::Bytes image;
    TextConsole log;
    bool m_started = false;
    tagIConsole* m_savedConsole = nullptr;
};
} // namespace savetest

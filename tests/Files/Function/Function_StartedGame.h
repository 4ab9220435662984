// A started kit game for calling built-ins in process: the registries made fresh, the groups a
// test program needs registered (the hook), the game built, loaded and started, and everything
// released again at the end.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Game.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Values.h"

namespace fntest
{
// What one call left.
struct Outcome
{
    // Set when the built-in threw ZVLCXException. The result is still read after a throw, so the
    // fields below then hold whatever the built-in had written by that point.
    bool raised = false;
    std::string message;
    // VALUE_UNSET remains only when Do gave up on an unregistered name. After a real call this is
    // the result's kind masked with KIND_MASK.
    uint32_t kind = VALUE_UNSET;
    double real = 0;
    int64_t i64 = 0;
    std::string text;
    // Takes just the numeric val of each element, so an array of texts or nested arrays gives no
    // usable entries here.
    std::vector<double> array;
};

// A test fills g with its rooms, code and scripts, calls Start once, and then uses Do or its short
// forms. Whatever is added to g after Start has no effect, because the image is built there.
class StartedGame : public ::testing::Test
{
  protected:
    // The built-in groups the test program calls, registered once the registries are fresh.
    virtual void RegisterGroups() = 0;
    void SetUp() override
    {
        BuiltinRegistry_Free();
        // The variable table is made only if it is empty, and the flag lets TearDown free it only
        // in that case; a table that already existed is left alone.
        m_madeVariables = g_BuiltinVariableCount == 0;
        if (m_madeVariables) BuiltinVariables_Init();
        m_savedVersion = g_IsDataVersion2;
        // Raised before RegisterGroups, so registration code that looks at the flag sees a version
        // 2 game.
        g_IsDataVersion2 = true;
        RegisterGroups();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        m_savedConsole = g_ReleaseConsole;
        // The global now points into this fixture, so TearDown must put the old console back
        // before the fixture is destroyed.
        g_ReleaseConsole = &log;
    }
    void TearDown() override
    {
        // False if an ASSERT in Start failed before the game ran; the releases below are done
        // either way.
        if (m_started) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        Path_FreeAll();
        Script_Free();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        Sprite_Free();
        Background_Free();
        Font_FreeAll();
        DS_DestroyAll();
        Game_FreeInstanceCaches();
        Run_ResetGameEndScripts();
        RoomChangeCode = -1;
        g_GameEnding = false;
        g_GameExitCode = 0;
        g_SuppressErrors = false;
        g_ErrorRaised = false;
        g_ReleaseConsole = m_savedConsole;
        g_IsDataVersion2 = m_savedVersion;
        BuiltinRegistry_Free();
        if (m_madeVariables) BuiltinVariables_Free();
    }
    // A failing ASSERT returns from Start only. The test body carries on unless it checks
    // HasFatalFailure itself.
    void Start(int32_t majorVersion = 2)
    {
        // Starting needs a room to enter, otherwise g_CurrentRoom could not pass the last check.
        if (g.setup.rooms.empty()) g.Room(kit::RoomInfo{});
        g.setup.general.majorVersion = majorVersion;
        image = g.Build();
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok);
        ASSERT_TRUE(Script_Prepare());
        Run_ResetGameState();
        Run_StartGame();
        m_started = true;
        ASSERT_NE(g_CurrentRoom, nullptr);
        // Drops what loading and starting logged, leaving only what the test's own calls write.
        log.text.clear();
    }
    // Must run before Start. The value returned is the position in the script list: the first
    // script added gets 0, the second 1.
    int AddScript(const std::string& name, const std::string& code)
    {
        const int entry = g.Code("gml_Script_" + name, code);
        g.setup.scripts.push_back(kit::ScriptInfo{name, entry, false, false});
        return int(g.setup.scripts.size()) - 1;
    }

    // Calls the built-in by name on a block of exactly the arguments given, so that a read past
    // them is a sanitizer report; the values are released afterwards.
    static Outcome Do(const char* name, std::vector<RValue> given, CInstance* self = nullptr)
    {
        Outcome out;
        int32_t index = -1;
        if (!BuiltinRegistry_Find(name, &index))
        {
            ADD_FAILURE() << name << " is not registered";
            return out;
        }
        const char* found = nullptr;
        TRoutine fn = nullptr;
        int32_t registered = 0;
        BuiltinRegistry_Get(index, &found, &fn, &registered);
        // A built-in registered with 3 arguments and given 1 gets 3 slots, the last two undefined;
        // given 4, it gets 4. A negative registered count means exactly the given number.
        const size_t slots = registered > 0 && size_t(registered) > given.size() ? size_t(registered) : given.size();
        RValue* args = static_cast<RValue*>(malloc(sizeof(RValue) * (slots > 0 ? slots : 1)));
        for (size_t i = 0; i < slots; ++i)
        {
            SetUndefined(&args[i]);
            if (i < given.size()) args[i] = given[i];
        }
        RValue result;
        SetUndefined(&result);
        const char* savedName = g_CurrentBuiltinName;
        g_CurrentBuiltinName = name;
        try
        {
            // The count passed is the number given, not the number of slots. With no slots the
            // pointer is just past the one-element block, so even reading args[0] is out of
            // bounds.
            fn(result, self, self, int32_t(given.size()), slots > 0 ? args : args + 1);
        }
        catch (const ZVLCXException& e)
        {
            out.raised = true;
            out.message = e.Text();
        }
        g_CurrentBuiltinName = savedName;
        out.kind = result.kind & KIND_MASK;
        out.real = result.val;
        out.i64 = result.v64;
        // Text and array elements are copied out here because FreeValue below releases what the
        // result holds.
        if (out.kind == VALUE_STRING) out.text = result.pRefString != nullptr ? result.pRefString->Get() : "";
        if (out.kind == VALUE_ARRAY && result.pArray != nullptr)
            for (int32_t i = 0; i < result.pArray->m_length; ++i)
                out.array.push_back(result.pArray->m_pArray[i].val);
        FreeValue(&result);
        ScratchReset();
        for (size_t i = 0; i < slots; ++i)
            FreeValue(&args[i]);
        free(args);
        return out;
    }
    // Discards raised and kind, so a test that must tell an error from a plain 0 should call Do.
    static double Real(const char* name, std::vector<RValue> given) { return Do(name, std::move(given)).real; }
    static std::string Text(const char* name, std::vector<RValue> given) { return Do(name, std::move(given)).text; }
    static RValue R(double d) { return kit::Real(d); }
    static RValue S(const char* text) { return kit::Str(text); }

    kit::GameBuilder g;
    kit::Bytes image;
    kit::CaptureConsole log;
    tagIConsole* m_savedConsole = nullptr;
    bool m_started = false;
    bool m_madeVariables = false;
    bool m_savedVersion = false;
};
} // namespace fntest

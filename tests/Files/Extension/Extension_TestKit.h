// Shared set-up of the extension tests: kit games loaded in-process with their log captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace exttest
{
// Loads small games built in memory into the runner's global state and lets a test see which code
// ran. Setup turns packages and assembly scripts into a GameSetup; Load builds it into bytes,
// LoadBytes takes finished ones, and both prescan before processing chunks. A script reports back
// by calling test_mark, which appends to one list shared by the whole process, so SetUp clears
// that list and both SetUp and TearDown reset the loaded game.
inline std::vector<double>& Marks()
{
    static std::vector<double> marks;
    return marks;
}

// test_mark(n): records n.
inline void F_TestMark(RValue&, CInstance*, CInstance*, int32_t, RValue* args) { Marks().push_back(ArgToReal(args, 0)); }

struct ScriptText
{
    std::string name;
    std::string code;
};

// Assembly of a script that records n.
inline std::string Marking(int n)
{
    // Marking(3) pushes 3, converts it to a script value and passes it as the single argument;
    // popz drops the call's result before the exit.
    return "push.d " + std::to_string(n) + "\nconv.d.v\ncall.i test_mark 1\npopz.v\nexit.i\n";
}

class ExtensionGameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        int32_t index = -1;
        // TearDown leaves the registry entry in place, so the lookup keeps the next test in this
        // process from adding the name twice.
        if (!BuiltinRegistry_Find("test_mark", &index)) BuiltinRegistry_Add("test_mark", F_TestMark, 1, 0);
        GameData_Free();
        GameHeader_Reset();
        Marks().clear();
        RoomChangeCode = -1;
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_console;
    }
    void TearDown() override
    {
        // Must happen before the fixture dies, or the global would point at a destroyed m_console.
        g_ReleaseConsole = m_saved;
        Extension_Free();
        Script_Free();
        GameData_Free();
        GameHeader_Reset();
        RoomChangeCode = -1;
        Exception_Reset();
    }

    // A game with these packages and scripts (each script's code is assembly).
    static kit::GameSetup Setup(std::vector<kit::ExtensionPackageInfo> packages, const std::vector<ScriptText>& scripts = {})
    {
        kit::GameSetup setup;
        kit::CodeLinks links;
        for (const ScriptText& s : scripts)
        {
            kit::ScriptInfo info;
            info.name = s.name;
            kit::CodeEntry entry;
            entry.name = "gml_Script_" + s.name;
            info.codeEntry = links.AddEntry(setup.code, entry, kit::Asm(s.code));
            setup.scripts.push_back(info);
        }
        links.Flush(setup.code);
        setup.extensions = std::move(packages);
        return setup;
    }

    GameDataResult Load(kit::GameSetup setup)
    {
        m_image = kit::BuildGame(std::move(setup));
        // A failed prescan ends the load as Refused, with no chunk processed.
        if (!GameData_Prescan(m_image.data(), uint32_t(m_image.size()))) return GameDataResult::Refused;
        return GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size()));
    }

    GameDataResult LoadBytes(kit::Bytes image)
    {
        m_image = std::move(image);
        if (!GameData_Prescan(m_image.data(), uint32_t(m_image.size()))) return GameDataResult::Refused;
        return GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size()));
    }

    std::string Log() const { return m_console.text; }

    // The text of the script error fn raises, "" when none.
    template <typename Fn> static std::string ErrorOf(Fn fn)
    {
        try
        {
            fn();
        }
        catch (const ZVLCXException& e)
        {
            return e.Text();
        }
        return "";
    }

    // A member, so the bytes given to the loader outlive the Load call.
    kit::Bytes m_image;
    kit::CaptureConsole m_console;
    tagIConsole* m_saved = nullptr;
};
} // namespace exttest

// A kit game of two scripts in two sources, with line tables, run in the debugger's loop with a
// tool that is "connected": the pause loop is a hook that records where the game stopped and then
// does what the test asks (a step, a watch, nothing to resume).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "Debug_LinkedBlock.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_ScriptGame.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Networking/Network_Handshake.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Assembler.h"

namespace dbgtest
{
// outer: a = 1; b = inner(a); c = a + b; return c      (source A, one statement a line)
// inner: x = argument0 * 2; return x                    (source B)
// Labels lN mark the first word of line N; the other lines' words run as fused forms and runs.
inline const char* const kOuter = R"(
l1: push.i.e 1
    conv.i.v
    pop.v.v local.a
l2: push.v local.a
    call.i inner 1
    pop.v.v local.b
l3: push.v local.a
    push.v local.b
    add.v.v
    pop.v.v local.c
l4: push.v local.c
    ret.v
)";
inline const char* const kInner = R"(
l1: push.v arg.argument0
    push.i.e 2
    mul.i.v
    pop.v.v local.x
l2: push.v local.x
    ret.v
)";
inline const char kOuterSource[] = "a = 1;\nb = inner(a);\nc = a + b;\nreturn c;\n";
inline const char kInnerSource[] = "x = argument0 * 2;\nreturn x;\n";

inline Bytes Packet(uint32_t command, const Bytes& body)
{
    Bytes b;
    Word(b, DEBUG_PACKET_MAGIC);
    Word(b, DEBUG_PACKET_MARK);
    Word(b, uint32_t(DEBUG_PACKET_HEADER_SIZE + body.size()));
    Word(b, command);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

class DebugGameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
        vmtest::AddArgumentVariables();
        Debug_ClearBreakpoints();
        Debug_UnpatchBreakpoints();
        g_Debugger = DebuggerState{};
        g_Debugger.connected = true;
        g_DebuggerPaused = false;
        g_BreakpointsSuspended = false;
        g_VMDebuggerAttached = true;
        g_DebugPauseLoopHook = OnPause;
        s_test = this;
    }
    void TearDown() override
    {
        Debug_ClearBreakpoints();
        Debug_UnpatchBreakpoints();
        g_DebugPauseLoopHook = nullptr;
        g_VMDebuggerAttached = false;
        g_Debugger = DebuggerState{};
        g_DebuggerPaused = false;
        g_IsDataVersion2 = false;
        s_test = nullptr;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        Exception_Reset();
        Script_Free();
        GameData_Free();
        Object_FreeAll(); // the loaded objects' table, which the game's data does not own
        GameHeader_Reset();
        DebugInfo_FreeLineMaps();
    }

    // Loads outer and inner, each with its source and a line table from its labels.
    void Load(const char* outer = kOuter, const char* inner = kInner)
    {
        vmtest::LoadScriptGame({{"outer", outer, 0, 4}, {"inner", inner, 1, 2}}, &m_image, true);
        Attach("gml_Script_outer", outer, kOuterSource);
        Attach("gml_Script_inner", inner, kInnerSource);
    }

    static CCode* Code(const char* name)
    {
        for (CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext)
            if (c->m_pName != nullptr && strcmp(c->m_pName, name) == 0) return c;
        ADD_FAILURE() << name;
        return nullptr;
    }

    static kit::Program Labels(const char* text)
    {
        kit::AssemblerNames names;
        names.variable = [](std::string_view, int32_t) { return 0; };
        names.function = [](std::string_view) { return 0; };
        return kit::Assemble(text, names);
    }

    // The address of a label's word in the loaded code.
    static uint8_t* At(const char* codeName, const char* text, const char* label)
    {
        return Code(codeName)->m_pVM->m_pBuffer + Labels(text).Label(label);
    }

    void Attach(const char* name, const char* text, const char* source)
    {
        CCode* code = Code(name);
        const kit::Program p = Labels(text);
        std::vector<uint32_t> table;
        uint32_t position = 0;
        for (int line = 1;; ++line)
        {
            const std::string label = "l" + std::to_string(line);
            if (p.labels.count(label) == 0) break;
            table.push_back(p.Label(label));
            table.push_back(position);
            position = uint32_t(strchr(source + position, '\n') - source) + 1;
        }
        code->m_pSource = source;
        code->m_pVMDebugInfo = new VMBuffer();
        code->m_pVMDebugInfo->m_size = int32_t(table.size() * 4);
        // The bytes stay the test's, as a side file's stay the game data's.
        m_lineTables.push_back(table);
        code->m_pVMDebugInfo->m_pBuffer = reinterpret_cast<uint8_t*>(m_lineTables.back().data());
    }

    std::string Run(const char* name = "outer") { return vmtest::PerformScript(name, nullptr, 0, nullptr); }

    // Where a pause found the game: "outer:2", the script's name and its source line.
    static std::string Where()
    {
        const VMExec* exec = g_pCurrentExec;
        if (exec == nullptr) return "none";
        std::string name = exec->pName != nullptr ? exec->pName : "?";
        if (name.rfind("gml_Script_", 0) == 0) name = name.substr(11);
        return name + ":" + std::to_string(Debug_SourceLine(exec, exec->currentOffset));
    }

    static void OnPause()
    {
        s_test->m_pauses.push_back(Where());
        if (s_test->m_onPause) s_test->m_onPause();
    }

    // Hands a packet to the dispatch as the tool's link would.
    void Send(uint32_t command, const Bytes& body = {})
    {
        const Bytes packet = Packet(command, body);
        zvSocket link(0);
        link.m_debuggerLink = true;
        Buffer_Standard reply(1024, BUFFER_GROW, 1);
        link.m_auxBuffer = &reply;
        ProcessDebugPacket(&link, &reply, packet.data(), int32_t(packet.size()));
        link.m_auxBuffer = nullptr;
    }

    kit::Bytes m_image;
    std::list<std::vector<uint32_t>> m_lineTables;
    std::vector<std::string> m_pauses;
    std::function<void()> m_onPause;
    static inline DebugGameTest* s_test = nullptr;
};
} // namespace dbgtest

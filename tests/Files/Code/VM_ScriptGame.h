// Interpreter tests that run scripts written in the kit's assembler: a game of those scripts is
// built and loaded, and results are compared as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace vmtest
{
// A built-in's index in the registry, or -1.
inline int32_t FunctionIndex(const char* name)
{
    int32_t index = -1;
    BuiltinRegistry_Find(name, &index);
    return index;
}

// The argument variables the assembled scripts name, once per process.
inline void AddArgumentVariables()
{
    if (FindBuiltinVariable("argument_relative") >= 0)
        return;
    AddBuiltinVariable("argument_relative", nullptr, nullptr);
    AddBuiltinVariable("argument", nullptr, nullptr);
    for (int i = 0; i < 16; ++i)
        AddBuiltinVariable(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
}

// One script of the game: its name (its code is "gml_Script_<name>"), its assembler text, and the
// arguments and locals its code entry declares.
struct ScriptText
{
    std::string name;
    std::string code;
    uint16_t arguments = 0;
    uint16_t locals = 0;
};

// Builds the game into image and loads it. nameVariables: variable names in the text get their
// ids from the name registry, as the loaded game would give them. globals: the game's global
// initialisation code entries.
inline void LoadScriptGame(const std::vector<ScriptText>& scripts, kit::Bytes* image, bool nameVariables = false,
                           std::vector<uint32_t> globals = {})
{
    kit::StringPool pool;
    kit::AssemblerNames names;
    names.string = pool.Resolver();
    if (nameVariables)
        names.variable = [](std::string_view name, int32_t) { return VarNames_FindOrAdd(std::string(name).c_str()); };
    kit::GameSetup setup;
    kit::CodeLinks links;
    for (const ScriptText& s : scripts)
    {
        kit::Program program = kit::Assemble(s.code, names);
        ASSERT_TRUE(program.Ok()) << s.name << ": " << program.error;
        kit::CodeEntry entry;
        entry.name = "gml_Script_" + s.name;
        entry.arguments = s.arguments;
        entry.locals = s.locals;
        const int index = links.AddEntry(setup.code, entry, program);
        kit::ScriptInfo info;
        info.name = s.name;
        info.codeEntry = index;
        setup.scripts.push_back(info);
    }
    links.Flush(setup.code);
    setup.globalInits = std::move(globals);
    *image = kit::BuildGame(std::move(setup), pool);
    kit::StdoutCapture capture;
    ASSERT_TRUE(GameData_Prescan(image->data(), uint32_t(image->size()))) << capture.Text();
    ASSERT_EQ(GameData_ProcessChunks(image->data(), uint32_t(image->size())), GameDataResult::Ok) << capture.Text();
    ASSERT_TRUE(Script_Prepare()) << capture.Text();
}

// A result as the tables write it: a real in full precision, a string in quotes, undefined, array.
inline std::string TextOf(const RValue& v)
{
    switch (v.kind & KIND_MASK)
    {
    case VALUE_REAL:
    {
        char text[64];
        snprintf(text, sizeof text, "%.17g", v.val);
        return text;
    }
    case VALUE_STRING:
        return std::string("'") + (v.pRefString != nullptr ? v.pRefString->Get() : "") + "'";
    case VALUE_UNDEFINED:
        return "undefined";
    case VALUE_ARRAY:
        return "array";
    default:
        return "kind " + std::to_string(v.kind & KIND_MASK);
    }
}

// Runs the named script through the script registry with self and other both `self` and the
// arguments lent; its result as TextOf writes it, or "error: <message>". A built-in's name must be
// put back afterwards, also when it raised.
inline std::string PerformScript(const char* name, CInstance* self, int32_t argc, RValue* args)
{
    const int32_t index = Script_FindIndex(name);
    EXPECT_GE(index, 0) << name;
    RValue result;
    SetUndefined(&result);
    ScriptArguments block = {argc, argc > 0 ? args : nullptr};
    const char* builtinName = g_CurrentBuiltinName;
    std::string text;
    try
    {
        EXPECT_TRUE(Script_Perform(index + 100000, self, self, argc, &result, &block));
        text = TextOf(result);
    }
    catch (const ZVLCXException& e)
    {
        text = std::string("error: ") + e.Text();
    }
    EXPECT_EQ(g_CurrentBuiltinName, builtinName) << "a built-in's name is put back, also when it raised";
    FreeValue(&result);
    return text;
}

inline RValue Real(double d)
{
    RValue v;
    SetUndefined(&v);
    v.kind = VALUE_REAL;
    v.val = d;
    return v;
}
} // namespace vmtest

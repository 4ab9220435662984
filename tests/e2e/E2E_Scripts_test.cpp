// Script errors that nothing catches, seen from outside: the real executable on a kit game whose
// global initialisation fails.
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Assembler.h"

namespace
{
using e2e::Describe;

// A game whose global script calls a script that divides by zero.
kit::GameSetup FailingGame()
{
    kit::GameSetup setup;
    setup.general.displayName = "Uncaught";
    kit::CodeLinks links;
    kit::CodeEntry broken;
    broken.name = "gml_Script_broken";
    const int script = links.AddEntry(setup.code, broken, kit::Asm(R"(
        push.i.e 1
        push.i.e 0
        div.i.i
        popz.i
        exit.i
    )"));
    kit::CodeEntry global;
    global.name = "gml_GlobalScript_start";
    const int start = links.AddEntry(setup.code, global, kit::Asm("call.i broken 0\npopz.v\n"));
    links.Flush(setup.code);
    kit::ScriptInfo info;
    info.name = "broken";
    info.codeEntry = script;
    setup.scripts.push_back(info);
    setup.globalInits.push_back(uint32_t(start));
    return setup;
}

TEST(E2EScripts, AnUncaughtErrorEndsTheProgramWithItsReportAndStatusOne)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteGame("game.unx", FailingGame()));
    // No error dialog waits for an answer.
    const e2e::Exit e = e2e::RunEngine(dir, {"-headless"}, display);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 1) << Describe(e);

    const std::string row(92, '#');
    const size_t first = e.output.find(row + "\n");
    ASSERT_NE(first, std::string::npos) << Describe(e);
    const size_t second = e.output.find(row + "\n", first + row.size() + 1);
    ASSERT_NE(second, std::string::npos) << Describe(e);
    const std::string longMessage = e.output.substr(first + row.size() + 1, second - first - row.size() - 1);
    EXPECT_NE(longMessage.find("ERROR in\naction number 1\n"), std::string::npos) << longMessage;
    EXPECT_NE(longMessage.find("DoDiv :: Divide by zero"), std::string::npos) << longMessage;
    // The stack trace follows, innermost frame first: the script, then the global code.
    const size_t inner = e.output.find("gml_Script_broken", second);
    const size_t outer = e.output.find("gml_GlobalScript_start", second);
    EXPECT_NE(inner, std::string::npos) << Describe(e);
    EXPECT_NE(outer, std::string::npos) << Describe(e);
    EXPECT_LT(inner, outer) << Describe(e);
    EXPECT_EQ(e.output.find("Entering main loop."), std::string::npos) << "the game never ran";
}
} // namespace

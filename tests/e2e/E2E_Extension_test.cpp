// A kit game whose extension package names a native library, run by the real executable: the
// file's initialisation function prints at game start, a script calls an extension function by
// name and prints its result, the finalisation function prints at game end, and both run again
// when the game restarts. A library of the same name in the save area is never loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

kit::Bytes ExtensionGame()
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Extension";
    g.setup.general.gameName = "ExtensionGame";
    kit::ExtensionFunctionInfo add;
    add.name = "ext_add";
    add.externalName = "kn_add";
    add.id = 6;
    add.kind = 12;
    add.argTypes = {2, 2};
    kit::ExtensionFunctionInfo start;
    start.name = "kn_game_start";
    start.externalName = "kn_game_start";
    start.id = 1;
    kit::ExtensionFunctionInfo end = start;
    end.name = end.externalName = "kn_game_end";
    end.id = 2;
    kit::ExtensionFileInfo file;
    file.fileName = "KitNative.dll";
    file.initName = "kn_game_start";
    file.finalName = "kn_game_end";
    file.functions = {start, end, add};
    kit::ExtensionPackageInfo package;
    package.name = "KitPackage";
    package.files = {file};
    g.setup.extensions = {package};

    g.setup.globalInits.push_back(uint32_t(g.Code("init", "push.d 0\nconv.d.v\npop.v.v global.runs\n")));
    const int a = g.Object("obj_a");
    // ext_add(40, 2) is printed; the first run restarts the game, the second ends it.
    g.Event(a, 0, 0,
            g.Code("a_create", "push.d 2\nconv.d.v\npush.d 40\nconv.d.v\ncall.i ext_add 2\n"
                               "call.i show_debug_message 1\npopz.v\n"
                               "push.v global.runs\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.runs\n"
                               "push.v global.runs\npush.d 2\nconv.d.v\nset.v.v lt\nbf finish\n"
                               "call.i game_restart 0\npopz.v\nexit.i\n"
                               "finish: call.i game_end 0\npopz.v\n"));
    g.Place(g.Room(kit::RoomInfo{}), a);
    return g.Build();
}

class E2EExtension : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (e2e::Xvfb::Display().empty()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(m_dir.Ready());
        ASSERT_TRUE(m_dir.WriteBytes("game.unx", ExtensionGame()));
        std::filesystem::copy_file(KIT_NATIVE_LIBRARY, m_dir.File("assets/libkitnative.so"));
    }

    e2e::GameDir m_dir;
};

TEST_F(E2EExtension, TheLibraryInitialisesIsCalledByNameAndFinalisesOnEveryRun)
{
    const e2e::Exit e = e2e::RunEngine(m_dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(Count(e.output, "kitnative: interface of 712 bytes\n"), 1u) << Describe(e);
    EXPECT_EQ(Count(e.output, "kitnative: game start\n"), 2u) << Describe(e);
    EXPECT_EQ(Count(e.output, "\n42\n"), 2u) << Describe(e);
    EXPECT_EQ(Count(e.output, "kitnative: game end\n"), 2u) << Describe(e);
    const size_t start = e.output.find("kitnative: game start\n");
    const size_t result = e.output.find("\n42\n");
    const size_t end = e.output.find("kitnative: game end\n");
    EXPECT_LT(start, result) << Describe(e);
    EXPECT_LT(result, end) << Describe(e);
}

TEST_F(E2EExtension, ALibraryOfTheSameNamePlantedInTheSaveAreaIsNotLoaded)
{
    // Every name the look-up tries, beside the executable (the save area's root here) and in the
    // game's save folder.
    const std::string save = m_dir.Home() + "/.config/ExtensionGame";
    std::filesystem::create_directories(save);
    for (const char* name : {"KitNative.dll", "kitnative.dll", "KitNative.so", "kitnative.so", "libkitnative.so"})
    {
        std::filesystem::copy_file(KIT_IMPOSTOR_LIBRARY, m_dir.File(name));
        std::filesystem::copy_file(KIT_IMPOSTOR_LIBRARY, save + "/" + std::string(name));
    }
    const e2e::Exit e = e2e::RunEngine(m_dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(e.output.find("impostor"), std::string::npos) << Describe(e);
    EXPECT_EQ(Count(e.output, "kitnative: game start\n"), 2u) << Describe(e);
}
} // namespace

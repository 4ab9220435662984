// The object table as the game data fills it: every index the chunk lists can be read, also those
// of empty entries that no stored object reaches (found by the game-data fuzzer).
#include <gtest/gtest.h>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"

namespace
{
class ObjectLoad : public ::testing::Test
{
  protected:
    // Also covers a test that stops at a failed assertion before its own clean-up.
    void TearDown() override
    {
        GameData_Free();
        Object_FreeAll();
    }
    // Builds a game that lists the given number of entries, of which just the one at index stored
    // has a record. With -1 no index matches and each entry is empty.
    GameDataResult Load(int listed, int stored, int parent)
    {
        kit::GameSetup setup;
        setup.objects.resize(size_t(listed));
        for (int i = 0; i < listed; ++i)
            setup.objects[size_t(i)].empty = i != stored;
        if (stored >= 0 && stored < listed) setup.objects[size_t(stored)].parent = parent;
        m_image = kit::BuildGame(std::move(setup));
        return kit::LoadGameQuietly(m_image);
    }
    kit::Bytes m_image;
};
} // namespace

TEST_F(ObjectLoad, EmptyEntriesPastTheStoredObjectsReadAsNoObject)
{
    // In the second row 90 is a valid index but an empty entry, so object 3 must end up without a
    // parent.
    const struct
    {
        const char* what;
        int listed, stored, parent;
    } cases[] = {
        {"three listed, none stored", 3, -1, -1},
        {"a hundred listed, one stored early, its parent an empty entry", 100, 3, 90},
        {"a hundred listed, the last stored", 100, 99, 98},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Load(c.listed, c.stored, c.parent), GameDataResult::Ok);
        for (int i = 0; i < c.listed; ++i)
            EXPECT_EQ(Object_Data(i) != nullptr, i == c.stored) << "index " << i;
        if (c.stored >= 0)
        {
            EXPECT_EQ(Object_Data(c.stored)->m_pParent, nullptr) << "an empty parent links nothing";
        }
        // With 100 listed, the internal object is at 100, whether or not the entries before it are
        // empty.
        EXPECT_EQ(g_ObjectInternalIndex, c.listed) << "the internal object goes after the listed ones";
        EXPECT_NE(Object_Data(c.listed), nullptr);
        // The table is global, so each case has to leave it empty for the next.
        GameData_Free();
        Object_FreeAll();
    }
}

// Shared set-up of the object tests: a kit game with objects loaded through the real dispatch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Object/Object_Class.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace objkit
{
// Copies the bytes because an offset in the image need not be aligned for a 32-bit read.
inline uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// No bounds check: four bytes must exist at the offset.
inline void Put32(kit::Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// Payload offset of the chunk with the tag, 0 when absent.
inline size_t PayloadOf(const kit::Bytes& b, uint32_t tag)
{
    // Chunks start after 8 bytes of file header, each with a tag and a size. A chunk at 8 with
    // size 20 is followed by one at 36. The first payload is at 16, so 0 is free to mean absent.
    for (size_t at = 8; at + 8 <= b.size(); at += 8 + Get32(b.data() + at + 4))
        if (Get32(b.data() + at) == tag)
            return at + 8;
    return 0;
}

inline kit::ObjectInfo Obj(const char* name, int32_t parent = -1, std::vector<kit::ObjectEventInfo> events = {})
{
    kit::ObjectInfo o;
    o.name = name;
    o.parent = parent;
    o.events = std::move(events);
    return o;
}

class ObjectGameTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
    }
    // Instances go before the object definitions they point to, and the game data last.
    void TearDown() override
    {
        InstanceIdMap_Free();
        Object_FreeAll();
        GameData_Free();
        GameHeader_Reset();
    }

    kit::GameSetup Setup(std::vector<kit::ObjectInfo> objects, int bytecodeVersion = 17)
    {
        kit::GameSetup setup;
        setup.general.bytecodeVersion = uint8_t(bytecodeVersion);
        setup.objects = std::move(objects);
        return setup;
    }

    // Both walks over the bytes, as start-up runs them.
    GameDataResult Load(const kit::Bytes& bytes)
    {
        // Kept in the fixture so that the bytes stay alive while a test reads what was loaded from
        // them.
        image = bytes;
        kit::StdoutCapture capture;
        // A failed prescan counts as Refused and the second walk is not run.
        const bool prescanOk = GameData_Prescan(image.data(), uint32_t(image.size()));
        GameDataResult result =
            prescanOk ? GameData_ProcessChunks(image.data(), uint32_t(image.size())) : GameDataResult::Refused;
        log = capture.Text();
        return result;
    }
    GameDataResult Load(kit::GameSetup setup) { return Load(kit::BuildGame(std::move(setup))); }

    kit::Bytes image;
    std::string log;
};
} // namespace objkit

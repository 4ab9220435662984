// A started kit game with a physics room, for the physics tests: fixtures are bound through the
// world as the built-ins bind them, frames are stepped through the frame's own update, and test
// built-ins let collision events report what they see.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "../Function/Function_StartedGame.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Kit.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Object/Instance_Physics.h"

namespace phytest
{
constexpr int kCollision = 4;

// What one collision event saw.
struct Seen
{
    int32_t self, other;
    int32_t points;
    std::vector<float> xs, ys, nxs, nys; // indices 0 .. points (the last one past the end)
    bool pastEndFound = false;
    int32_t otherPoints = 0; // the other instance's count, from the same contact
};
inline std::vector<Seen>& Events()
{
    static std::vector<Seen> events;
    return events;
}

inline CPhysicsWorld* RoomWorld()
{
    return g_CurrentRoom != nullptr ? g_CurrentRoom->m_pPhysicsWorld : nullptr;
}

inline void F_TestContact(RValue&, CInstance* self, CInstance* other, int32_t, RValue*)
{
    Seen seen{self->m_id, other->m_id, RoomWorld()->GetContactPointCount(self), {}, {}, {}, {}, false,
              RoomWorld()->GetContactPointCount(other)};
    for (int32_t i = 0; i <= seen.points; ++i)
    {
        float x = 0, y = 0, nx = 0, ny = 0;
        const bool found = RoomWorld()->GetContactPoint(self, i, &x, &y);
        RoomWorld()->GetContactNormal(self, i, &nx, &ny);
        if (i == seen.points)
        {
            seen.pastEndFound = found;
            break;
        }
        seen.xs.push_back(x);
        seen.ys.push_back(y);
        seen.nxs.push_back(nx);
        seen.nys.push_back(ny);
    }
    Events().push_back(seen);
}

// The other instance's body goes, in the middle of the dispatch.
inline void F_TestDropOther(RValue&, CInstance*, CInstance* other, int32_t, RValue*)
{
    Instance_ReleasePhysics(other);
}

// The caller's fixture 0 goes, in its own event.
inline void F_TestRemoveOwn(RValue&, CInstance* self, CInstance*, int32_t, RValue*)
{
    static_cast<CPhysicsObject*>(self->i_physicsobject)->RemoveFixture(0);
}

class PhysicsGame : public fntest::StartedGame
{
  protected:
    void RegisterGroups() override
    {
        Physics_RegisterBuiltins();
        BuiltinRegistry_Add("test_contact", F_TestContact, 0, 0);
        BuiltinRegistry_Add("test_drop_other", F_TestDropOther, 0, 0);
        BuiltinRegistry_Add("test_remove_own", F_TestRemoveOwn, 0, 0);
        Physics_InstallAssertHandler();
        Events().clear();
    }
    void TearDown() override
    {
        Events().clear();
        fntest::StartedGame::TearDown();
        CPhysicsFixture::FreeAll();
    }

    // An object that takes part in the room's physics (the flag also builds the collision pairs).
    int Object(const std::string& name, int32_t parent = -1)
    {
        const int index = g.Object(name, false, parent);
        g.setup.objects[size_t(index)].usesPhysics = true;
        return index;
    }
    // A collision event of a with b that runs the code (a test built-in's name, or "" for none).
    void Collides(int a, int b, const std::string& builtin = "test_contact")
    {
        const std::string code = builtin.empty() ? "" : "call.i " + builtin + " 0\npopz.v\n";
        g.Event(a, kCollision, b, g.Code("col_" + std::to_string(a) + "_" + std::to_string(b) + builtin, code));
    }
    // Starts the game in one physics room.
    void StartPhysics(int32_t speed = 30, float gravityY = 10.0f, float scale = 0.1f)
    {
        kit::RoomInfo room;
        room.physics = true;
        room.speed = speed;
        room.gravityY = gravityY;
        room.pixelsToMetres = scale;
        g.Room(room);
        Start();
        ASSERT_NE(RoomWorld(), nullptr);
    }

    CInstance* Make(int object, float x, float y) { return g_CurrentRoom->CreateInstance(object, x, y); }

    // A definition; the shape is set by the caller (metres).
    static CPhysicsFixture* Definition(float density, bool kinematic = false)
    {
        CPhysicsFixture* f = CPhysicsFixture::Create();
        f->m_def.density = density;
        f->m_kinematic = kinematic;
        return f;
    }
    // A box of the half extents in pixels bound to the instance; the fixture id.
    int32_t BindBox(CInstance* inst, float hw, float hh, float density, bool kinematic = false)
    {
        CPhysicsFixture* f = Definition(density, kinematic);
        f->SetBoxShape(hw * RoomWorld()->m_pixelToMetre, hh * RoomWorld()->m_pixelToMetre);
        const int32_t id = RoomWorld()->BindFixture(f, inst, false, 0.0f, 0.0f);
        CPhysicsFixture::Delete(f->m_id);
        return id;
    }
    static b2Body* Body(CInstance* inst)
    {
        auto* object = static_cast<CPhysicsObject*>(inst->i_physicsobject);
        return object != nullptr ? object->m_pBody : nullptr;
    }
    static CPhysicsObject* Physics(CInstance* inst) { return static_cast<CPhysicsObject*>(inst->i_physicsobject); }

    // One frame of the motion stage.
    void Frame(int32_t frameSpeed = 30) { PhysicsWorldUpdate(RoomWorld(), frameSpeed, false); }
};
} // namespace phytest

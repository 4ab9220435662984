/*
 * Turns script calls into work on the particle system of the current room's physics world. Each
 * call gets the world first and gives up after a script error when there is none; arguments are
 * read by position. Single particles, deletions and settings go straight to the solver, while
 * creation, group building, data export and drawing go through the world. Group ids are looked up
 * in the slots kept beside the solver, so joining or deleting a group must update both. A group is
 * built over several calls: begin, a shape, any polygon points, then end, with the unfinished
 * group held by the world between them.
 */
#include "Files/Physics/Physics_ParticleBuiltins.h"

#include <cmath>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
constexpr float kPi = 3.1415927f;
constexpr const char* kNoWorld = "The current room does not have a physics world representation";

// The current room's world, or null after "<prefix>() ..." is reported.
CPhysicsWorld* WorldOr(const char* prefix)
{
    // A missing room and a room without physics end in the same error. Callers must still test for
    // null, since control comes back to them after the report.
    CPhysicsWorld* world = g_CurrentRoom != nullptr ? g_CurrentRoom->m_pPhysicsWorld : nullptr;
    if (world == nullptr) ReportScriptError("%s() %s", prefix, kNoWorld);
    return world;
}

// Dereferences the world without a test, so it may be called only after WorldOr has given a
// non-null world.
PhysicsParticleSystem& Particles(CPhysicsWorld* world)
{
    return world->m_particles.system;
}

// Gives null when the id has no group. The pointer should not be kept across a join or a step,
// because both can delete groups.
ParticleGroup* GroupArg(CPhysicsWorld* world, RValue* args, int32_t index)
{
    return world->m_particles.slots.At(ArgToInt32(args, index));
}

// Reports a bad index itself, so callers just return on null.
IBuffer* BufferOr(RValue* args, int32_t index)
{
    IBuffer* buffer = Buffer_ByIndex(ArgToInt32(args, index));
    if (buffer == nullptr) ReportScriptError("Illegal Buffer Index");
    return buffer;
}

// A list cell as a real: numbers as they are, other kinds through the value conversion.
float CellReal(const RValue* cell)
{
    // A cell the list does not have counts as 0 instead of failing.
    if (cell == nullptr) return 0.0f;
    // Only the low 24 bits of kind tell the type; the mask drops the upper bits so that they
    // cannot hide a plain real.
    return float((cell->kind & 0xFFFFFF) == VALUE_REAL ? cell->val : ValueToReal(cell));
}

// Marks the particles inside the shape placed at (x, y) metres, unturned.
void DeleteInShape(CPhysicsWorld* world, const b2Shape& shape, float x, float y)
{
    // A NaN or infinite position ends the call before any particle is marked. The marked particles
    // stay in the arrays, and in the count, until the next step removes them.
    if (!Physics_CheckFinite(x, y, L"xf.p.IsValid()")) return;
    b2Transform xf;
    xf.Set(b2Vec2(x, y), 0.0f);
    Particles(world).DestroyParticlesInShape(shape, xf);
}

// A group query: 0 for a free or invalid id.
template <typename F> void GroupQuery(RValue& result, RValue* args, const char* name, F&& value)
{
    // The result has three outcomes: -1 stays when there is no world, 0 means the id has no group,
    // and otherwise it is the value from the callback. A script cannot tell a missing group from a
    // true reading of 0.
    SetRealValue(&result, -1.0);
    CPhysicsWorld* world = WorldOr(name);
    if (world == nullptr) return;
    const ParticleGroup* group = GroupArg(world, args, 0);
    SetRealValue(&result, group != nullptr ? double(value(world, group)) : 0.0);
}

// Factor from metres back to pixels. With m_pixelToMetre at 0.1 it is 10, so a centre at 3 metres
// is reported as 30 pixels.
float Inverse(const CPhysicsWorld* world)
{
    return 1.0f / world->m_pixelToMetre;
}
} // namespace

// The instances and the argument count are left unnamed because no body here uses them. Nothing
// below checks how many arguments arrived, so the caller must supply as many as the highest index
// read.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)

// ---- Particles ----

BUILTIN(F_PhysicsParticleCreate)
{
    // Set before anything can return early, so that -1 is what a script sees on failure.
    SetRealValue(&result, -1.0);
    CPhysicsWorld* world = WorldOr("physics_particle_create");
    if (world == nullptr) return;
    const uint32_t flags = ArgToUint32(args, 0);
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    const float vx = ArgToFloat(args, 3), vy = ArgToFloat(args, 4);
    const uint32_t colour = uint32_t(ArgToInt32(args, 5));
    const float alpha = ArgToFloat(args, 6);
    const int32_t category = ArgToInt32(args, 7);
    // Position and velocity are handed over as the script gave them. Scaling them here, as the
    // region calls do, would change what the world receives.
    SetRealValue(&result, double(world->CreateParticle(flags, x, y, vx, vy, colour, alpha, category)));
}

BUILTIN(F_PhysicsParticleDelete)
{
    CPhysicsWorld* world = WorldOr("physics_particle_delete");
    // An index outside the particle range is ignored by DestroyParticle. A valid one is only
    // marked, so the other indices do not shift until the next step.
    if (world != nullptr) Particles(world).DestroyParticle(ArgToInt32(args, 0));
}

BUILTIN(F_PhysicsParticleDeleteRegionCircle)
{
    CPhysicsWorld* world = WorldOr("physics_particle_delete_region_circle");
    if (world == nullptr) return;
    const float s = world->m_pixelToMetre;
    const float x = ArgToFloat(args, 0) * s, y = ArgToFloat(args, 1) * s;
    // The shape keeps its default centre at its own origin; DeleteInShape moves it to (x, y).
    // Position and radius are both scaled first because the solver works in metres.
    b2CircleShape circle;
    circle.m_radius = ArgToFloat(args, 2) * s;
    if (!Physics_CheckFinite(circle.m_radius, L"b2IsValid(shape->m_radius)")) return;
    DeleteInShape(world, circle, x, y);
}

BUILTIN(F_PhysicsParticleDeleteRegionBox)
{
    CPhysicsWorld* world = WorldOr("physics_particle_delete_region_box");
    if (world == nullptr) return;
    const float s = world->m_pixelToMetre;
    const float x = ArgToFloat(args, 0) * s, y = ArgToFloat(args, 1) * s;
    // These are half extents, as SetAsBox expects. At a scale of 0.1, a width argument of 50 gives
    // 5 metres to each side of x, so the region is 10 metres wide.
    const float hw = ArgToFloat(args, 2) * s, hh = ArgToFloat(args, 3) * s;
    if (!Physics_CheckFinite(hw, hh, L"b2IsValid(hx) && b2IsValid(hy)")) return;
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    DeleteInShape(world, box, x, y);
}

BUILTIN(F_PhysicsParticleDeleteRegionPoly)
{
    CPhysicsWorld* world = WorldOr("physics_particle_delete_region_poly");
    if (world == nullptr) return;
    CDS_List* list = DS_GetList(ArgToInt32(args, 0));
    if (list == nullptr) return;
    // The list is flat: x0, y0, x1, y1 and so on.
    const int32_t n = list->Size();
    if (n < 1) return;
    // Whole pairs only, up to the kit's vertex limit. A list of 7 numbers gives 3 points and the
    // seventh is ignored; points beyond the limit are dropped, which also keeps the loop inside
    // the fixed array.
    const int32_t count = std::min(n / 2, int32_t(b2_maxPolygonVertices));
    const float s = world->m_pixelToMetre;
    b2Vec2 points[b2_maxPolygonVertices];
    for (int32_t i = 0; i < count; ++i)
        points[i].Set(CellReal(list->At(2 * i)) * s, CellReal(list->At(2 * i + 1)) * s);
    // Must come before Set, which asserts on point sets it cannot make into a polygon.
    if (!Physics_CheckPolygon(points, count)) return;
    b2PolygonShape polygon;
    polygon.Set(points, count);
    // The points are already world positions, so the shape is placed at the origin; any other
    // offset would be added twice.
    DeleteInShape(world, polygon, 0.0f, 0.0f);
}

BUILTIN(F_PhysicsParticleSetFlags)
{
    CPhysicsWorld* world = WorldOr("physics_particle_set_flags");
    if (world == nullptr) return;
    const int32_t index = ArgToInt32(args, 0);
    const uint32_t flags = ArgToUint32(args, 1);
    PhysicsParticleSystem& ps = Particles(world);
    // Replaces the whole word, so bits missing from flags are cleared, a pending zombie mark among
    // them. Giving a particle the spring or elastic bit here makes no springs, because pairs are
    // recorded only when groups are created or joined.
    if (index >= 0 && index < ps.GetParticleCount()) ps.GetFlagsBuffer()[index] = flags;
}

BUILTIN(F_PhysicsParticleSetCategoryFlags)
{
    CPhysicsWorld* world = WorldOr("physics_particle_set_category_flags");
    if (world == nullptr) return;
    const int32_t category = ArgToInt32(args, 0);
    const uint32_t flags = ArgToUint32(args, 1);
    PhysicsParticleSystem& ps = Particles(world);
    // The user data of a particle is compared as its category.
    const intptr_t* user = ps.GetUserDataBuffer();
    uint32_t* out = ps.GetFlagsBuffer();
    // Category 0 matches every particle. As in the single form, the old flags are overwritten, not
    // merged.
    for (int32_t i = 0; i < ps.GetParticleCount(); ++i)
        if (category == 0 || int32_t(user[i]) == category) out[i] = flags;
}

BUILTIN(F_PhysicsParticleCount)
{
    SetRealValue(&result, -1.0);
    CPhysicsWorld* world = WorldOr("physics_particle_count");
    // Particles marked for deletion are still counted until the next step.
    if (world != nullptr) SetRealValue(&result, double(Particles(world).GetParticleCount()));
}

// ---- Data ----

BUILTIN(F_PhysicsParticleGetData)
{
    SetRealValue(&result, -1.0);
    CPhysicsWorld* world = WorldOr("physics_particle_data");
    if (world == nullptr) return;
    IBuffer* buffer = BufferOr(args, 0);
    if (buffer == nullptr) return;
    // Covers the whole index range. The result stays -1 even when data was written, so it says
    // nothing about success.
    world->WriteParticleData(buffer, ArgToUint32(args, 1), 0, Particles(world).GetParticleCount());
}

BUILTIN(F_PhysicsParticleGetDataParticle)
{
    SetRealValue(&result, -1.0);
    CPhysicsWorld* world = WorldOr("physics_particle_get_data_particle");
    if (world == nullptr) return;
    IBuffer* buffer = BufferOr(args, 1);
    if (buffer == nullptr) return;
    // The particle index is the first argument and the buffer the second, unlike the call for all
    // particles, where the buffer comes first.
    const int32_t index = ArgToInt32(args, 0);
    const uint32_t flags = ArgToUint32(args, 2);
    // The one particle; -1 and the count lie outside and write nothing.
    if (index >= 0 && index < INT32_MAX) world->WriteParticleData(buffer, flags, index, index + 1);
}

BUILTIN(F_PhysicsParticleGroupGetData)
{
    SetRealValue(&result, -1.0);
    CPhysicsWorld* world = WorldOr("physics_particle_group_get_data");
    if (world == nullptr) return;
    IBuffer* buffer = BufferOr(args, 1);
    if (buffer == nullptr) return;
    const ParticleGroup* group = GroupArg(world, args, 0);
    const uint32_t flags = ArgToUint32(args, 2);
    if (group == nullptr) return;
    // One range is enough because the solver keeps the particles of a group next to each other. An
    // emptied group has a count of 0 and gives an empty range.
    const int32_t first = group->GetBufferIndex();
    world->WriteParticleData(buffer, flags, first, first + group->GetParticleCount());
}

// ---- Drawing ----

BUILTIN(F_PhysicsParticleDraw)
{
    CPhysicsWorld* world = WorldOr("physics_particles_draw");
    if (world == nullptr) return;
    // Only particles the world selects by mask and category are drawn; sprite and frame are passed
    // on unchecked.
    const uint32_t mask = ArgToUint32(args, 0);
    const int32_t category = ArgToInt32(args, 1);
    const int32_t sprite = ArgToInt32(args, 2), frame = ArgToInt32(args, 3);
    world->DrawParticles(mask, category, sprite, frame);
}

BUILTIN(F_PhysicsParticleDrawExt)
{
    CPhysicsWorld* world = WorldOr("physics_particles_draw");
    if (world == nullptr) return;
    const uint32_t mask = ArgToUint32(args, 0);
    const int32_t category = ArgToInt32(args, 1);
    const int32_t sprite = ArgToInt32(args, 2), frame = ArgToInt32(args, 3);
    const float xscale = ArgToFloat(args, 4), yscale = ArgToFloat(args, 5);
    // Scripts give degrees and the world takes radians: 90 becomes about 1.571.
    const float angle = ArgToFloat(args, 6) * kPi / 180.0f;
    const uint32_t colour = uint32_t(ArgToInt32(args, 7));
    const float alpha = ArgToFloat(args, 8);
    // The colour goes before the scales here although scripts pass it after the angle, so the
    // order differs from that of the arguments.
    world->DrawParticlesExt(mask, category, sprite, frame, colour, xscale, yscale, angle, alpha);
}

// ---- Groups ----

BUILTIN(F_PhysicsParticleGroupBegin)
{
    CPhysicsWorld* world = WorldOr("physics_particle_group_begin");
    if (world == nullptr) return;
    // Opens the group that the shape calls and the end call below work on. Twelve values are
    // passed on unconverted.
    world->BeginParticleGroup(ArgToUint32(args, 0), ArgToUint32(args, 1), ArgToFloat(args, 2), ArgToFloat(args, 3),
                              ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7),
                              uint32_t(ArgToInt32(args, 8)), ArgToFloat(args, 9), ArgToFloat(args, 10),
                              ArgToInt32(args, 11));
}

BUILTIN(F_PhysicsParticleGroupCircle)
{
    CPhysicsWorld* world = WorldOr("physics_particle_group_circle");
    if (world != nullptr) world->SetParticleGroupCircle(ArgToFloat(args, 0));
}

BUILTIN(F_PhysicsParticleGroupBox)
{
    CPhysicsWorld* world = WorldOr("physics_particle_group_box");
    if (world != nullptr) world->SetParticleGroupBox(ArgToFloat(args, 0), ArgToFloat(args, 1));
}

BUILTIN(F_PhysicsParticleGroupPolygon)
{
    CPhysicsWorld* world = WorldOr("physics_particle_group_polygon");
    // Takes no arguments: the corners follow through F_PhysicsParticleGroupAddPoint, one call for
    // each.
    if (world != nullptr) world->SetParticleGroupPolygon();
}

BUILTIN(F_PhysicsParticleGroupAddPoint)
{
    CPhysicsWorld* world = WorldOr("physics_particle_group_add_point");
    if (world != nullptr) world->AddParticleGroupPoint(ArgToFloat(args, 0), ArgToFloat(args, 1));
}

BUILTIN(F_PhysicsParticleGroupEnd)
{
    SetRealValue(&result, -1.0);
    CPhysicsWorld* world = WorldOr("physics_particle_group_end");
    // Closes the sequence; the id returned by the world is what the group calls below take as
    // their argument.
    if (world != nullptr) SetRealValue(&result, double(world->EndParticleGroup()));
}

BUILTIN(F_PhysicsParticleGroupJoin)
{
    CPhysicsWorld* world = WorldOr("physics_particle_group_join");
    if (world == nullptr) return;
    // Kept as an id as well as a pointer, because the slot must be released after the group object
    // is gone.
    const int32_t b = ArgToInt32(args, 1);
    ParticleGroup* groupA = GroupArg(world, args, 0);
    ParticleGroup* groupB = world->m_particles.slots.At(b);
    if (groupA == nullptr || groupB == nullptr) return;
    // Joining a group to itself would list its particles twice in the new order and then delete
    // the group still in use.
    if (!Physics_Check(groupA != groupB, L"groupA != groupB")) return;
    // Deletes groupB, so only the id may be used afterwards. The first group keeps its id and now
    // holds both sets of particles.
    Particles(world).JoinParticleGroups(groupA, groupB);
    world->m_particles.slots.Free(b);
}

BUILTIN(F_PhysicsParticleGroupDelete)
{
    CPhysicsWorld* world = WorldOr("physics_particle_group_delete");
    if (world == nullptr) return;
    const int32_t id = ArgToInt32(args, 0);
    ParticleGroup* group = world->m_particles.slots.At(id);
    if (group == nullptr) return;
    // The group must be marked while its pointer is still at hand. Freeing the id makes later
    // queries return 0 at once, although the particles stay until the next step.
    Particles(world).DestroyParticlesInGroup(group);
    world->m_particles.slots.Free(id);
}

BUILTIN(F_PhysicsParticleSetGroupFlags)
{
    CPhysicsWorld* world = WorldOr("physics_particle_set_group_flags");
    if (world == nullptr) return;
    ParticleGroup* group = GroupArg(world, args, 0);
    const uint32_t flags = ArgToUint32(args, 1);
    if (group != nullptr) group->SetGroupFlags(flags);
}

BUILTIN(F_PhysicsParticleGetGroupFlags)
{
    GroupQuery(result, args, "physics_particle_get_group_flags",
               [](CPhysicsWorld*, const ParticleGroup* g) { return double(g->GetGroupFlags()); });
}

BUILTIN(F_PhysicsParticleGroupCount)
{
    GroupQuery(result, args, "physics_particle_group_count",
               [](CPhysicsWorld*, const ParticleGroup* g) { return double(g->GetParticleCount()); });
}

// Mass and inertia are summed over the particles at each call and returned in the solver's units,
// without pixel scaling.
BUILTIN(F_PhysicsParticleGroupGetMass)
{
    GroupQuery(result, args, "physics_particle_group_get_mass",
               [](CPhysicsWorld*, const ParticleGroup* g) { return g->GetMass(); });
}

BUILTIN(F_PhysicsParticleGroupGetInertia)
{
    GroupQuery(result, args, "physics_particle_group_get_inertia",
               [](CPhysicsWorld*, const ParticleGroup* g) { return g->GetInertia(); });
}

// The centre is the average position of the particles, scaled to pixels, so it follows them as
// they spread.
BUILTIN(F_PhysicsParticleGroupGetCentreX)
{
    GroupQuery(result, args, "physics_particle_group_get_centre_x",
               [](CPhysicsWorld* w, const ParticleGroup* g) { return g->GetCenter().x * Inverse(w); });
}

BUILTIN(F_PhysicsParticleGroupGetCentreY)
{
    GroupQuery(result, args, "physics_particle_group_get_centre_y",
               [](CPhysicsWorld* w, const ParticleGroup* g) { return g->GetCenter().y * Inverse(w); });
}

// The average velocity of the particles, with the length part scaled to pixels and the time part
// left as it is.
BUILTIN(F_PhysicsParticleGroupGetVelX)
{
    GroupQuery(result, args, "physics_particle_group_get_vel_x",
               [](CPhysicsWorld* w, const ParticleGroup* g) { return g->GetLinearVelocity().x * Inverse(w); });
}

BUILTIN(F_PhysicsParticleGroupGetVelY)
{
    GroupQuery(result, args, "physics_particle_group_get_vel_y",
               [](CPhysicsWorld* w, const ParticleGroup* g) { return g->GetLinearVelocity().y * Inverse(w); });
}

// Radians per second become degrees per second: 3.1415927 is reported as 180.
BUILTIN(F_PhysicsParticleGroupGetAngVel)
{
    GroupQuery(result, args, "physics_particle_group_get_ang_vel",
               [](CPhysicsWorld*, const ParticleGroup* g) { return g->GetAngularVelocity() * 180.0f / kPi; });
}

BUILTIN(F_PhysicsParticleGroupGetX)
{
    GroupQuery(result, args, "physics_particle_group_get_x",
               [](CPhysicsWorld* w, const ParticleGroup* g) { return g->GetPosition().x * Inverse(w); });
}

BUILTIN(F_PhysicsParticleGroupGetY)
{
    GroupQuery(result, args, "physics_particle_group_get_y",
               [](CPhysicsWorld* w, const ParticleGroup* g) { return g->GetPosition().y * Inverse(w); });
}

BUILTIN(F_PhysicsParticleGroupGetAngle)
{
    GroupQuery(result, args, "physics_particle_group_get_angle",
               [](CPhysicsWorld*, const ParticleGroup* g) { return g->GetAngle() * 180.0f / kPi; });
}

// ---- System settings ----

namespace
{
// The counterpart of GroupQuery for values of the whole system: -1 without a world, otherwise the
// callback's value as a real.
template <typename F> void Setting(RValue& result, const char* prefix, F&& value)
{
    SetRealValue(&result, -1.0);
    CPhysicsWorld* world = WorldOr(prefix);
    if (world != nullptr) SetRealValue(&result, double(value(world)));
}
} // namespace

BUILTIN(F_PhysicsParticleGetMaxCount)
{
    Setting(result, "physics_particle_max_count", [](CPhysicsWorld* w) { return Particles(w).GetMaxParticleCount(); });
}

// A length, so it goes back to pixels; the density, damping and gravity scale below are returned
// as stored.
BUILTIN(F_PhysicsParticleGetRadius)
{
    Setting(result, "physics_particle_radius",
            [](CPhysicsWorld* w) { return Particles(w).GetRadius() * Inverse(w); });
}

BUILTIN(F_PhysicsParticleGetDensity)
{
    Setting(result, "physics_particle_density", [](CPhysicsWorld* w) { return Particles(w).GetDensity(); });
}

BUILTIN(F_PhysicsParticleGetDamping)
{
    Setting(result, "physics_particle_damping", [](CPhysicsWorld* w) { return Particles(w).GetDamping(); });
}

BUILTIN(F_PhysicsParticleGetGravityScale)
{
    Setting(result, "physics_particle_gravity_scale", [](CPhysicsWorld* w) { return Particles(w).GetGravityScale(); });
}

BUILTIN(F_PhysicsParticleSetMaxCount)
{
    CPhysicsWorld* world = WorldOr("physics_particle_set_max_count");
    // A limit of 0 means no limit when particles are appended.
    if (world != nullptr) Particles(world).SetMaxParticleCount(ArgToInt32(args, 0));
}

BUILTIN(F_PhysicsParticleSetRadius)
{
    CPhysicsWorld* world = WorldOr("physics_particle_set_radius");
    if (world == nullptr) return;
    // With a scale of 0.1, 5 pixels become 0.5 metres. The test is made on the scaled value, and
    // infinity is refused along with zero, negatives and NaN.
    const float radius = ArgToFloat(args, 0) * world->m_pixelToMetre;
    // The solver divides by the diameter.
    if (Physics_Check(radius > 0.0f && std::isfinite(radius), L"radius > 0")) Particles(world).SetRadius(radius);
}

BUILTIN(F_PhysicsParticleSetDensity)
{
    CPhysicsWorld* world = WorldOr("physics_particle_set_density");
    if (world == nullptr) return;
    const float density = ArgToFloat(args, 0);
    // Density sets how hard particles push bodies. The speed that pressure gives the particles
    // themselves does not depend on it.
    if (Physics_CheckFinite(density, L"b2IsValid(density)")) Particles(world).SetDensity(density);
}

BUILTIN(F_PhysicsParticleSetDamping)
{
    CPhysicsWorld* world = WorldOr("physics_particle_set_damping");
    if (world == nullptr) return;
    const float damping = ArgToFloat(args, 0);
    // The factor is multiplied by the overlap of a contact and capped by the solver, so large
    // values stop an approach but do not reverse it.
    if (Physics_CheckFinite(damping, L"b2IsValid(damping)")) Particles(world).SetDamping(damping);
}

BUILTIN(F_PhysicsParticleSetGravityScale)
{
    CPhysicsWorld* world = WorldOr("physics_particle_set_gravity_scale");
    if (world == nullptr) return;
    const float scale = ArgToFloat(args, 0);
    // Multiplies the world's gravity for particles only: 0 lets them float and a negative value
    // makes them rise.
    if (Physics_CheckFinite(scale, L"b2IsValid(gravityScale)")) Particles(world).SetGravityScale(scale);
}

/*
 * Runs a Box2D world for a room: it binds fixture definitions to instances, assigns collision
 * categories and steps the simulation once per frame. A body carries its instance as user data and
 * the instance points to its physics object, so loops over bodies first check that the object
 * still names that body. BindFixture checks its input before it touches the kit, then creates or
 * extends the body. The frame update follows paths, saves positions, steps, copies the results to
 * the instances and dispatches contacts last. Instances use pixels and degrees, the kit metres and
 * radians with the angle's sign reversed.
 */
#include "Files/Physics/PhysicsWorld_Class.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"

namespace
{
constexpr float kPi = 3.1415927f;

CPhysicsObject* ObjectOf(const CInstance* instance)
{
    return instance != nullptr ? static_cast<CPhysicsObject*>(instance->i_physicsobject) : nullptr;
}

b2Vec2 Rotated(float x, float y, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    // With y pointing down a positive angle turns clockwise on screen: (10, 0) turned by half pi
    // becomes (0, 10).
    return b2Vec2(x * c - y * s, x * s + y * c);
}

// The partners of an object in the collision pairs, in list order.
void PartnersOf(int32_t object, std::vector<int32_t>* partners)
{
    partners->clear();
    const int32_t count = CollisionPairs_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        const uint64_t key = CollisionPairs_KeyAt(i);
        // A key packs two object indices, the first in the high 32 bits: 0x0000000500000009 is the
        // pair 5 and 9.
        const int32_t p = int32_t(uint32_t(key >> 32)), q = int32_t(uint32_t(key));
        if (p == object)
            partners->push_back(q);
        else if (q == object)
            partners->push_back(p);
    }
}

// Gives the size PartnersOf would produce without building the list. A pair of an object with
// itself counts once in both, so FindCategoryOwner can compare the two numbers.
int32_t PartnerCount(int32_t object)
{
    int32_t n = 0;
    const int32_t count = CollisionPairs_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        const uint64_t key = CollisionPairs_KeyAt(i);
        if (int32_t(uint32_t(key >> 32)) == object || int32_t(uint32_t(key)) == object) ++n;
    }
    return n;
}

// The kit shapes of a definition moved by shift (metres), checked before any kit call; the
// definition is left as it was.
struct KitShapes
{
    b2FixtureDef fd;
    b2CircleShape circle;
    b2EdgeShape edge;
    b2PolygonShape polygon;
    std::vector<b2EdgeShape> edges; // a chain's segments, each two-sided
    // Points at one of the shapes in this same struct, so a filled KitShapes must not be copied or
    // moved. It stays null for a chain, which is how CreateKitFixtures tells the two cases apart.
    const b2Shape* single = nullptr;
};

bool PrepareKitShapes(const CPhysicsFixture* definition, b2Vec2 shift, b2BodyType bodyType,
                      PhysicsFixtureRecord* record, KitShapes* out)
{
    const b2Shape* shape = definition->Shape();
    b2FixtureDef& fd = out->fd;
    fd = definition->m_def;
    // The kit fixture keeps this raw pointer, so the record must not change address. BindFixture
    // moves only the unique_ptr that owns it.
    fd.userData.pointer = reinterpret_cast<uintptr_t>(record);
    // The kit's 16-bit words are left fully open; the 32-bit category and mask travel in the
    // record instead.
    fd.filter.categoryBits = 0xFFFF;
    fd.filter.maskBits = 0xFFFF;
    // A negative density is refused only for a dynamic body, while a NaN or infinite one is
    // refused for any type.
    if (!Physics_Check(std::isfinite(fd.density) && (bodyType != b2_dynamicBody || fd.density >= 0.0f),
                       L"b2IsValid(density) && density >= 0.0f") ||
        !Physics_CheckFinite(fd.friction, fd.restitution, L"b2IsValid(friction) && b2IsValid(restitution)") ||
        !Physics_CheckFinite(shift.x, shift.y, L"shift.IsValid()"))
        return false;
    switch (shape->GetType())
    {
    case b2Shape::e_circle:
        out->circle = *static_cast<const b2CircleShape*>(shape);
        out->circle.m_p += shift;
        out->single = &out->circle;
        break;
    case b2Shape::e_edge:
        out->edge = *static_cast<const b2EdgeShape*>(shape);
        out->edge.SetTwoSided(out->edge.m_vertex1 + shift, out->edge.m_vertex2 + shift);
        out->single = &out->edge;
        break;
    case b2Shape::e_polygon:
        out->polygon = *static_cast<const b2PolygonShape*>(shape);
        for (int32_t i = 0; i < out->polygon.m_count; ++i)
            out->polygon.m_vertices[i] += shift;
        // The centroid moves with the vertices: the kit's edge collision reads it.
        out->polygon.m_centroid += shift;
        out->single = &out->polygon;
        break;
    case b2Shape::e_chain: {
        const auto* chain = static_cast<const b2ChainShape*>(shape);
        if (!Physics_CheckShape(chain)) return false;
        // A loop of 4 points has 4 segments, an open chain of 4 points has 3.
        const int32_t segments = chain->GetChildCount();
        out->edges.resize(size_t(segments));
        for (int32_t i = 0; i < segments; ++i)
        {
            b2EdgeShape& e = out->edges[size_t(i)];
            chain->GetChildEdge(&e, i);
            // GetChildEdge gives a one-sided edge with ghost vertices. SetTwoSided drops these, so
            // the segment collides from both sides.
            e.SetTwoSided(e.m_vertex1 + shift, e.m_vertex2 + shift);
            if (!Physics_CheckShape(&e)) return false;
        }
        return Physics_Check(segments > 0, L"b2ChainShape: count >= 2");
    }
    default:
        return Physics_CheckShape(shape);
    }
    return Physics_CheckShape(out->single);
}

void CreateKitFixtures(b2Body* body, KitShapes& shapes, PhysicsFixtureRecord* record)
{
    if (shapes.single != nullptr)
    {
        // CreateFixture clones the shape and copies the definition, so the KitShapes can be a
        // local of the caller.
        shapes.fd.shape = shapes.single;
        record->parts.push_back(body->CreateFixture(&shapes.fd));
    }
    else
    {
        record->chain = true;
        for (b2EdgeShape& e : shapes.edges)
        {
            shapes.fd.shape = &e;
            record->parts.push_back(body->CreateFixture(&shapes.fd));
        }
    }
    // Needs at least one part. PrepareKitShapes ensures it by refusing a chain without segments.
    record->fixture = record->parts.front();
}
} // namespace

// ---- Life ----

CPhysicsWorld::CPhysicsWorld(int32_t updateSpeed, float scale)
{
    m_updateSpeed = updateSpeed;
    // Metres per pixel: at 0.1, 10 pixels make one metre.
    m_pixelToMetre = scale;
    m_iterations = 10;
    // Positive y is down on screen, so the default gravity pulls downwards.
    m_pKitWorld = new b2World(b2Vec2(0.0f, 10.0f));
    m_paused = false;
    m_pCurrentContact = nullptr;
    m_pContactListener = new CRunnerContactListener(this);
    m_pKitWorld->SetContactListener(m_pContactListener);
    // The kit keeps only the address. The filter is a member, and the destructor body deletes the
    // kit world before members are destroyed.
    m_pKitWorld->SetContactFilter(&m_contactFilter);
    for (PhysicsCategorySlot& slot : m_categories)
        slot = PhysicsCategorySlot{};
    m_pDebugRender = new CPhysicsDebugRender(this);
    m_pKitWorld->SetDebugDraw(m_pDebugRender);
}

CPhysicsWorld* CPhysicsWorld::CopyFrom(const CPhysicsWorld* source)
{
    // Only settings are carried over; bodies, joints and particles stay with the source. The
    // caller owns the new world.
    CPhysicsWorld* world = new CPhysicsWorld(source->m_updateSpeed, source->m_pixelToMetre);
    world->m_iterations = source->m_iterations;
    world->m_pKitWorld->SetGravity(source->m_pKitWorld->GetGravity());
    return world;
}

CPhysicsWorld::~CPhysicsWorld()
{
    if (m_pKitWorld != nullptr)
    {
        Physics_DestroyParticleGroups(this);
        // Destroying a body ends its touching contacts, and the kit would report each to the
        // listener. It is therefore detached before it is deleted and before the bodies go.
        m_pKitWorld->SetContactListener(nullptr);
        delete m_pContactListener;
        m_pContactListener = nullptr;
        // Every body of this world loses its physics object, whichever room's list holds its
        // instance: no instance keeps a body of a world that is gone.
        b2Body* next = nullptr;
        for (b2Body* body = m_pKitWorld->GetBodyList(); body != nullptr; body = next)
        {
            // Read before the body is destroyed, since its list link goes with it.
            next = body->GetNext();
            CInstance* instance = Physics_InstanceOf(body);
            CPhysicsObject* object = ObjectOf(instance);
            if (object == nullptr || object->m_pBody != body) continue;
            DestroyBody(object);
            delete object;
            instance->i_physicsobject = nullptr;
        }
        Physics_DeleteWorldJoints(this);
        // Bodies skipped in the loop are freed here with the kit world.
        delete m_pKitWorld;
        m_pKitWorld = nullptr;
    }
    delete m_pDebugRender;
    m_pDebugRender = nullptr;
    // Released last, because DestroyBody calls ForgetFixture while the bodies are being taken
    // down.
    m_contacts.Release();
}

void CPhysicsWorld::SetGravity(float x, float y)
{
    // A NaN or infinite component is refused and the old gravity stays.
    if (!Physics_CheckFinite(x, y, L"gravity.IsValid()")) return;
    m_pKitWorld->SetGravity(b2Vec2(x, y));
    if (x == 0.0f && y == 0.0f) return;
    // A sleeping body is not integrated and would ignore the new gravity until something else woke
    // it. Static and kinematic bodies do not respond to gravity.
    for (b2Body* body = m_pKitWorld->GetBodyList(); body != nullptr; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody) body->SetAwake(true);
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* object)
{
    if (object == nullptr || object->m_pBody == nullptr) return;
    b2Body* body = object->m_pBody;
    // No waiting or running contact keeps a fixture that dies with the body.
    for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
        ForgetFixture(f);
    // Joints go before the body, because the kit itself frees any joint still attached to a body
    // it destroys.
    Physics_DeleteJointsOfBody(this, body);
    m_pKitWorld->DestroyBody(body);
    object->m_pBody = nullptr;
}

// ---- Binding ----

int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* definition, CInstance* instance, bool bodyOffset, float offsetX,
                                   float offsetY)
{
    // Gives the id from AddFixture, or -1 when anything is refused.
    if (definition == nullptr || instance == nullptr) return -1;
    if (!definition->BuildShape(instance)) return -1;
    if (definition->Shape() == nullptr)
    {
        ReportScriptError("No fixture shape data present for %s\n", Object_NameOf(instance->m_objectIndex));
        return -1;
    }
    // Cleared before the assignment below, which may set it. Later checks can still refuse the
    // bind after a mask has changed, so the refresh hangs on leaving the scope rather than on
    // success.
    m_masksChanged = false;
    // However the bind ends, fixtures already bound take the masks the assignment changed.
    struct Refresh
    {
        CPhysicsWorld* world;
        ~Refresh()
        {
            if (world->m_masksChanged) world->RefreshFilters();
            world->m_masksChanged = false;
        }
    } refresh{this};
    const int32_t cat = AssignCollisionCategory(instance->m_objectIndex);
    // An object without a category gets zero for both words. The 32 slots use bits 0 to 31, so the
    // casts to 32 bits lose nothing.
    definition->m_category = cat == -1 ? 0u : uint32_t(m_categories[cat].bit);
    definition->m_mask = cat == -1 ? 0u : uint32_t(m_categories[cat].mask);
    // A positive density makes the body dynamic even when the definition is marked kinematic.
    const b2BodyType type = definition->m_def.density > 0.0f ? b2_dynamicBody
                            : definition->m_kinematic        ? b2_kinematicBody
                                                             : b2_staticBody;
    // An image angle of 90 degrees becomes about -1.5708 radians; CopyBack reverses this.
    const float angle = instance->i_imageangle * (-kPi / 180.0f);
    if (!Physics_CheckFinite(offsetX, offsetY, L"offset.IsValid()") ||
        !Physics_CheckFinite(angle, L"b2IsValid(bd->angle)"))
        return -1;
    auto record = std::make_unique<PhysicsFixtureRecord>();
    record->category = definition->m_category;
    record->mask = definition->m_mask;
    KitShapes shapes;
    int32_t id = -1;
    CPhysicsObject* object = ObjectOf(instance);
    if (object != nullptr && object->m_pBody == nullptr)
    {
        // A record whose world let its body go stands for no body.
        delete object;
        instance->i_physicsobject = object = nullptr;
    }
    if (object != nullptr)
    {
        b2Body* body = object->m_pBody;
        // The first fixture on an empty body decides its type. Later ones keep the type the body
        // has, and the density check is made against that type.
        const bool first = body->GetFixtureList() == nullptr;
        // On a body that already exists the offset moves the shape, whatever bodyOffset says.
        b2Vec2 shift(offsetX * m_pixelToMetre, offsetY * m_pixelToMetre);
        if (shift.x != 0.0f || shift.y != 0.0f) shift = Rotated(shift.x, shift.y, angle);
        if (!PrepareKitShapes(definition, shift, first ? type : body->GetType(), record.get(), &shapes)) return -1;
        if (first) body->SetType(type);
        CreateKitFixtures(body, shapes, record.get());
        id = object->AddFixture(std::move(record));
    }
    else
    {
        b2Vec2 r(0.0f, 0.0f);
        // With bodyOffset the body is moved instead of the shape. An instance at (100, 50) with
        // offset (10, 0), angle 0 and scale 0.1 gets a body at (9, 5) metres; CopyBack adds the
        // stored offset, 9 × 10 + 10, and returns to 100.
        if (bodyOffset && (offsetX != 0.0f || offsetY != 0.0f)) r = Rotated(offsetX, offsetY, angle);
        b2BodyDef bd;
        bd.type = type;
        bd.position.Set((instance->i_x - r.x) * m_pixelToMetre, (instance->i_y - r.y) * m_pixelToMetre);
        bd.angle = angle;
        bd.linearDamping = definition->m_linearDamping;
        bd.angularDamping = definition->m_angularDamping;
        bd.allowSleep = true;
        bd.awake = definition->m_awake;
        bd.fixedRotation = false;
        bd.bullet = false;
        bd.enabled = true;
        bd.userData.pointer = reinterpret_cast<uintptr_t>(instance);
        bd.gravityScale = 1.0f;
        b2Vec2 shift(0.0f, 0.0f);
        if (!bodyOffset && (offsetX != 0.0f || offsetY != 0.0f))
            shift = Rotated(offsetX * m_pixelToMetre, offsetY * m_pixelToMetre, angle);
        // Everything is checked before the body exists, so a refusal leaves no body behind.
        if (!Physics_CheckFinite(bd.position.x, bd.position.y, L"bd->position.IsValid()") ||
            !Physics_CheckDamping(bd.linearDamping) || !Physics_CheckDamping(bd.angularDamping) ||
            !PrepareKitShapes(definition, shift, type, record.get(), &shapes))
            return -1;
        b2Body* body = m_pKitWorld->CreateBody(&bd);
        CreateKitFixtures(body, shapes, record.get());
        object = new CPhysicsObject(this, body);
        if (bodyOffset)
        {
            object->m_offset.x = offsetX;
            object->m_offset.y = offsetY;
        }
        // Starts at the body's own position; PreStep renews it before each frame's steps.
        object->m_previousPosition.x = body->GetPosition().x;
        object->m_previousPosition.y = body->GetPosition().y;
        // Set when the body is made. RefreshFilters uses it to find the slot and skips the body
        // when it is -1.
        object->m_category = cat;
        instance->i_physicsobject = object;
        id = object->AddFixture(std::move(record));
    }
    return id;
}

// Every fixture of every categorised body takes its slot's current words. Run only when a slot's
// mask changed: otherwise every fixture already holds them.
void CPhysicsWorld::RefreshFilters()
{
    for (b2Body* body = m_pKitWorld->GetBodyList(); body != nullptr; body = body->GetNext())
    {
        const CPhysicsObject* object = ObjectOf(Physics_InstanceOf(body));
        if (object == nullptr || object->m_pBody != body || object->m_category < 0) continue;
        const PhysicsCategorySlot& slot = m_categories[object->m_category];
        for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
        {
            PhysicsFixtureRecord* record = Physics_RecordOf(f);
            if (record != nullptr)
            {
                record->category = uint32_t(slot.bit);
                record->mask = uint32_t(slot.mask);
            }
            // Setting the same data back looks idle, but it makes the kit filter the fixture's
            // existing contacts again and look for new pairs under the changed words.
            f->SetFilterData(f->GetFilterData());
        }
    }
}

// Gives the slot shared by this object and the ancestor that stands for it, or -1 when the object
// has no collision partners or no slot is free. Slots are reused by owner first, and only then is
// a free one taken.
int32_t CPhysicsWorld::AssignCollisionCategory(int32_t objectIndex)
{
    std::vector<int32_t> partners;
    PartnersOf(objectIndex, &partners);
    if (partners.empty()) return -1;
    const int32_t owner = FindCategoryOwner(objectIndex, int32_t(partners.size()));
    int32_t slot = -1;
    for (int32_t i = 0; i < PHYSICS_CATEGORY_SLOTS && slot < 0; ++i)
        if (m_categories[i].objectIndex == owner) slot = i;
    for (int32_t i = 0; i < PHYSICS_CATEGORY_SLOTS && slot < 0; ++i)
        if (m_categories[i].objectIndex == -1)
        {
            slot = i;
            // The slot's number gives its bit: slot 5 gets 32. The mask starts empty and is filled
            // below.
            m_categories[i] = PhysicsCategorySlot{owner, uint64_t(1) << i, 0};
        }
    if (slot < 0)
    {
        ReportScriptError("Unable to assign a collision category for object %s.\nConsider using parenting to reduce "
                          "collision overheads where possible.",
                          Object_NameOf(owner));
        return -1;
    }
    PhysicsCategorySlot& own = m_categories[slot];
    for (int32_t partner : partners)
        for (PhysicsCategorySlot& k : m_categories)
        {
            // A partner without a slot is passed over. When two partners each own a slot,
            // whichever is assigned later links both.
            if (k.objectIndex != partner) continue;
            const uint64_t ownMask = own.mask, kMask = k.mask;
            // Slots 0 and 3 as partners: slot 0 gains bit 8 in its mask and slot 3 gains bit 1.
            // Bits are only added here, so a repeated bind of the same objects changes nothing and
            // causes no refresh.
            own.mask |= k.bit;
            k.mask |= own.bit;
            if (own.mask != ownMask || k.mask != kMask) m_masksChanged = true;
        }
    return slot;
}

// Climbs from the object while the parent exists and has the same number of partners, so that
// children can share one slot. With 3 partners for the child, 3 for the parent and 5 for the
// grandparent, the parent is the owner. Only the counts are compared, not the partners themselves.
int32_t CPhysicsWorld::FindCategoryOwner(int32_t objectIndex, int32_t partnerCount)
{
    int32_t current = objectIndex;
    // A parent chain is at most as long as the object table.
    for (int32_t guard = 0; guard <= g_ObjectCount; ++guard)
    {
        const CObject* object = Object_Data(current);
        if (object == nullptr) break;
        const int32_t parent = object->m_parentIndex;
        if (parent == current || !Object_Exists(parent) || PartnerCount(parent) != partnerCount) break;
        current = parent;
    }
    return current;
}

bool CPhysicsWorld::TestOverlap(CInstance* self, CInstance* other, float x, float y, float angle)
{
    const CPhysicsObject* a = ObjectOf(self);
    const CPhysicsObject* b = ObjectOf(other);
    if (a == nullptr || b == nullptr || a->m_pBody == nullptr || b->m_pBody == nullptr) return false;
    if (a->m_pBody->GetFixtureList() == nullptr) return false;
    if (!Physics_CheckFinite(x, y, L"b2IsValid(position)") || !Physics_CheckFinite(angle, L"b2IsValid(angle)"))
        return false;
    // Places self's shapes at a trial position without moving its body, while the other is tested
    // where it stands. The values go straight into a kit transform, so they are metres and
    // radians.
    const b2Transform placed(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& there = b->m_pBody->GetTransform();
    for (const auto& ra : a->Fixtures())
        for (const auto& rb : b->Fixtures())
            if (b2TestOverlap(ra->fixture->GetShape(), 0, rb->fixture->GetShape(), 0, placed, there)) return true;
    return false;
}

void CPhysicsWorld::DrawDebug(uint32_t flags)
{
    // Translates the caller's bits to the kit's: shapes and joints (1, 2) stay, 4 becomes centre
    // of mass (0x10), 8 becomes boxes (4), and 0x40 becomes pairs (8). So 0x4C turns into 0x1C,
    // and other bits are dropped.
    const uint32_t kit = (flags & 3) | ((flags << 2) & 0x10) | ((flags >> 1) & 4) | ((flags >> 3) & 8);
    m_pDebugRender->SetFlags(kit);
    m_pKitWorld->DebugDraw();
    if ((kit & b2Draw::e_shapeBit) != 0) Physics_DrawDebugParticles(this);
    m_pDebugRender->SetFlags(0);
}

// ---- The frame's step ----

namespace
{
void PathPass(CPhysicsWorld* world)
{
    if (g_CurrentRoom == nullptr) return;
    CInstance* next = nullptr;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = next)
    {
        // Saved before the event below, which can run script on this instance.
        next = inst->m_pNextActive;
        if (inst->i_pathinfo == nullptr || inst->i_pathinfo->pathIndex < 0) continue;
        CPhysicsObject* object = ObjectOf(inst);
        // Static and kinematic bodies are carried along the path; a dynamic one is left to the
        // simulation. This is decided before the path advances.
        const bool follows = object != nullptr && object->m_pBody != nullptr &&
                             object->m_pBody->GetType() != b2_dynamicBody;
        if (inst->AdvancePath()) PerformEventFilteredCatch(inst, inst, EVENT_OTHER, EVENT_OTHER_END_OF_PATH);
        // Looked up again because the end-of-path event may have removed or replaced the physics
        // object.
        object = ObjectOf(inst);
        if (follows && object != nullptr && object->m_pBody != nullptr)
            object->SetPosition(inst->i_x * world->m_pixelToMetre, inst->i_y * world->m_pixelToMetre);
    }
}

void PreStep(CPhysicsWorld* world)
{
    b2Body* next = nullptr;
    for (b2Body* body = world->Kit()->GetBodyList(); body != nullptr; body = next)
    {
        // Taken before the object may be deleted below.
        next = body->GetNext();
        CInstance* inst = Physics_InstanceOf(body);
        CPhysicsObject* object = ObjectOf(inst);
        if (object == nullptr || object->m_pBody != body) continue;
        if ((inst->m_instFlags & IF_MARKED) != 0)
        {
            delete object;
            // Cleared at once, so that CopyBack and the other loops no longer find a physics
            // object through this instance.
            inst->i_physicsobject = nullptr;
            continue;
        }
        object->m_previousPosition.x = body->GetPosition().x;
        object->m_previousPosition.y = body->GetPosition().y;
    }
}

void CopyBack(CPhysicsWorld* world)
{
    const float inverse = 1.0f / world->m_pixelToMetre;
    for (b2Body* body = world->Kit()->GetBodyList(); body != nullptr; body = body->GetNext())
    {
        CInstance* inst = Physics_InstanceOf(body);
        const CPhysicsObject* object = ObjectOf(inst);
        if (object == nullptr || object->m_pBody != body) continue;
        const float angle = body->GetAngle();
        // The body offset is fixed to the body, so it is turned by the current angle before it is
        // added. A zero offset skips the trigonometry.
        float ox = object->m_offset.x, oy = object->m_offset.y;
        if (ox != 0.0f || oy != 0.0f)
        {
            const float c = std::cos(angle), s = std::sin(angle);
            const float rx = ox * c - oy * s;
            oy = ox * s + oy * c;
            ox = rx;
        }
        inst->i_x = body->GetPosition().x * inverse + ox;
        inst->i_y = body->GetPosition().y * inverse + oy;
        // Inverse of the conversion in BindFixture: about -1.5708 radians becomes 90 degrees.
        inst->SetImageAngle(angle * (-180.0f) / kPi);
        // The instance has moved or turned, so its old bounding box no longer holds and the
        // collision code is told as well.
        inst->m_instFlags |= IF_BBOXDIRTY;
        Collision_MarkDirty(inst);
    }
}

// Profiler stage 6 around the update, left on every way out.
struct PhysicsStage
{
    // A scoped object, because the update has several early returns that must each leave the
    // stage.
    PhysicsStage()
    {
        if (g_Profiler.m_active) g_Profiler.Enter(6, 6);
    }
    ~PhysicsStage()
    {
        if (g_Profiler.m_active) g_Profiler.Leave();
    }
};
} // namespace

void PhysicsWorldUpdate(CPhysicsWorld* world, int32_t frameSpeed, bool anyPath)
{
    if (world == nullptr) return;
    PhysicsStage stage;
    // Also keeps the division below from meeting zero.
    if (frameSpeed <= 0) return;
    // Comes before the pause check, so instances keep following paths while the simulation is
    // paused.
    if (anyPath) PathPass(world);
    if (world->m_paused) return;
    PreStep(world);
    const float updateSpeed = float(world->m_updateSpeed);
    // Number of steps this frame, possibly fractional. Update speed 60 at 40 frames per second
    // gives 1.5: one step of 1/60 and one of 0.5/60, together 1/40 second. At 30 frames it is two
    // full steps, and at 120 a single half step.
    float d = updateSpeed / float(frameSpeed);
    while (d > 0.0f)
    {
        const float step = d > 1.0f ? 1.0f / updateSpeed : (1.0f / updateSpeed) * d;
        world->Kit()->Step(step, world->m_iterations, world->m_iterations);
        Physics_StepParticles(world, step);
        d -= 1.0f;
    }
    // Forces applied for this frame must not carry over into the next.
    world->Kit()->ClearForces();
    CopyBack(world);
    // Comes after CopyBack, so contact events see the instances at their new positions, and
    // outside Step, during which the kit is locked against creating or destroying bodies.
    world->DispatchContacts();
}

void PhysicsWorldUpdate(int frameRate, bool anyPath)
{
    const ProfileStage stage(6);
    // A room without a world passes null, which the other overload ignores.
    if (g_CurrentRoom != nullptr) PhysicsWorldUpdate(g_CurrentRoom->m_pPhysicsWorld, frameRate, anyPath);
}

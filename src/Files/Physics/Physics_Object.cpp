/*
 * Wraps one Box2D body together with the records of its fixtures, and passes changes on to the kit
 * once their values have been checked. AddFixture takes ownership of a record and gives it an id,
 * by which the fixture getters, setters and RemoveFixture find it again. A refused value is
 * reported by the check and leaves the body as it was, and calls without a body do nothing to the
 * kit. Angles arrive in degrees and are turned into radians here, while lengths stay in the kit's
 * units until DrawDebug scales them for the screen.
 */
#include "Files/Physics/Physics_Object.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Support.h"

namespace
{
constexpr float kPi = 3.1415927f;
}

CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, b2Body* body) : m_pBody(body), m_pWorld(world)
{
}

// The object owns its body: destroying the object destroys the body through the world it was
// constructed with.
CPhysicsObject::~CPhysicsObject()
{
    // Destroyed in the body's own world: an instance may outlive its room's turn as current room.
    if (m_pWorld != nullptr && m_pBody != nullptr) m_pWorld->DestroyBody(this);
    // The records go last because the kit fixtures point at them through their user data, and code
    // run while the body is destroyed may still look them up.
    m_fixtures.clear();
}

int32_t CPhysicsObject::AddFixture(std::unique_ptr<PhysicsFixtureRecord> record)
{
    // The id is used up even when the record is refused below. The caller then holds an id that
    // finds nothing, and a refused record is freed with its pointer.
    const int32_t id = m_nextFixtureId++;
    if (record == nullptr || record->fixture == nullptr || m_pBody == nullptr ||
        record->fixture->GetBody() != m_pBody)
        return id;
    record->id = id;
    // Ids only rise, so appending keeps the list sorted by id, which the binary search in
    // FindFixture needs.
    m_fixtures.push_back(std::move(record));
    return id;
}

PhysicsFixtureRecord* CPhysicsObject::FindFixture(int32_t id) const
{
    auto it = std::lower_bound(m_fixtures.begin(), m_fixtures.end(), id,
                               [](const std::unique_ptr<PhysicsFixtureRecord>& r, int32_t key) { return r->id < key; });
    // The search stops at the first id not below the wanted one, so equality must still be tested:
    // with ids 4 and 6 left, looking for 5 lands on 6 and returns null.
    return it != m_fixtures.end() && (*it)->id == id ? it->get() : nullptr;
}

bool CPhysicsObject::RemoveFixture(int32_t id)
{
    PhysicsFixtureRecord* record = FindFixture(id);
    if (record == nullptr || m_pBody == nullptr) return false;
    // A chain has one kit fixture per segment, and all of them must go. The world is told of each
    // one first, while its pointer is still valid.
    for (b2Fixture* f : record->parts)
    {
        if (m_pWorld != nullptr) m_pWorld->ForgetFixture(f);
        m_pBody->DestroyFixture(f);
    }
    // Erasing frees the record, so it has to wait until the loop over its parts is done.
    m_fixtures.erase(std::find_if(m_fixtures.begin(), m_fixtures.end(),
                                  [&](const std::unique_ptr<PhysicsFixtureRecord>& r) { return r.get() == record; }));
    return true;
}

void CPhysicsObject::SetPosition(float x, float y)
{
    if (m_pBody == nullptr || !Physics_CheckFinite(x, y, L"b2IsValid(position)")) return;
    m_pBody->SetTransform(b2Vec2(x, y), m_pBody->GetAngle());
    // Setting the transform does not wake a sleeping body, which would otherwise hang at its new
    // place until something touched it.
    m_pBody->SetAwake(true);
}

void CPhysicsObject::SetRotation(float degrees)
{
    if (m_pBody == nullptr) return;
    // 90 degrees become about 1.5708 radians. The check follows the conversion, so it also catches
    // a product that overflows to infinity.
    const float angle = degrees * kPi / 180.0f;
    if (!Physics_CheckFinite(angle, L"b2IsValid(angle)")) return;
    m_pBody->SetTransform(m_pBody->GetPosition(), angle);
    m_pBody->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy)
{
    if (m_pBody == nullptr || !Physics_CheckFinite(vx, vy, L"v.IsValid()")) return;
    // Tested on the sum of squares, so direction does not matter: (-3, 0) gives 9 and counts as
    // moving.
    const bool moving = vx * vx + vy * vy > 0.0f;
    // The kit ignores velocities on static bodies, so the type must change before the velocity is
    // set. The body stays kinematic afterwards, even if it is later stopped; a zero velocity
    // leaves a static body static.
    if (moving && m_pBody->GetType() == b2_staticBody) m_pBody->SetType(b2_kinematicBody);
    if (m_pBody->GetType() != b2_staticBody)
    {
        if (moving) m_pBody->SetAwake(true);
        m_pBody->SetLinearVelocity(b2Vec2(vx, vy));
    }
    m_pBody->SetAwake(true);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond)
{
    if (m_pBody == nullptr) return;
    const float w = degreesPerSecond * kPi / 180.0f;
    if (!Physics_CheckFinite(w, L"b2IsValid(w)")) return;
    // Unlike a linear velocity, a spin does not turn a static body into a kinematic one; it is
    // dropped.
    if (m_pBody->GetType() != b2_staticBody)
    {
        if (w != 0.0f) m_pBody->SetAwake(true);
        m_pBody->SetAngularVelocity(w);
    }
    m_pBody->SetAwake(true);
}

void CPhysicsObject::SetMassData(float mass, float centreX, float centreY, float inertia)
{
    if (m_pBody == nullptr) return;
    b2MassData data;
    data.mass = mass;
    data.center.Set(centreX, centreY);
    data.I = inertia;
    // The check needs the body as well as the data, because inertia matters only for a dynamic
    // body that may rotate. The inertia is taken about the body's origin, not its centre of mass.
    if (!Physics_CheckMassData(m_pBody, data)) return;
    m_pBody->SetMassData(&data);
}

void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy)
{
    if (m_pBody == nullptr || !Physics_CheckFinite(px, py, L"point.IsValid()") ||
        !Physics_CheckFinite(fx, fy, L"force.IsValid()"))
        return;
    // Point and force are in world coordinates, and a point off the centre of mass also adds
    // torque. The force acts through the next world step; the last argument wakes the body.
    m_pBody->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy)
{
    if (m_pBody == nullptr || !Physics_CheckFinite(px, py, L"point.IsValid()") ||
        !Physics_CheckFinite(ix, iy, L"impulse.IsValid()"))
        return;
    // An impulse changes the velocity at once, without waiting for a step.
    m_pBody->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy)
{
    if (m_pBody == nullptr || !Physics_CheckFinite(px, py, L"point.IsValid()") ||
        !Physics_CheckFinite(fx, fy, L"force.IsValid()"))
        return;
    // The force is only rotated, while the point is rotated and moved with the body. For a body at
    // (5, 0) turned by 90 degrees, local force (1, 0) becomes (0, 1) and local point (1, 0)
    // becomes (5, 1).
    m_pBody->ApplyForce(m_pBody->GetWorldVector(b2Vec2(fx, fy)), m_pBody->GetWorldPoint(b2Vec2(px, py)), true);
}

void CPhysicsObject::ApplyLocalImpulse(float px, float py, float ix, float iy)
{
    if (m_pBody == nullptr || !Physics_CheckFinite(px, py, L"point.IsValid()") ||
        !Physics_CheckFinite(ix, iy, L"impulse.IsValid()"))
        return;
    m_pBody->ApplyLinearImpulse(m_pBody->GetWorldVector(b2Vec2(ix, iy)), m_pBody->GetWorldPoint(b2Vec2(px, py)),
                                true);
}

void CPhysicsObject::ApplyTorque(float torque)
{
    if (m_pBody == nullptr || !Physics_CheckFinite(torque, L"b2IsValid(torque)")) return;
    m_pBody->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse)
{
    if (m_pBody == nullptr || !Physics_CheckFinite(impulse, L"b2IsValid(impulse)")) return;
    m_pBody->ApplyAngularImpulse(impulse, true);
}

float CPhysicsObject::GetFriction(int32_t id) const
{
    const PhysicsFixtureRecord* r = FindFixture(id);
    // The first part can answer for a whole chain because the setters write the same value to each
    // part. An unknown id reads 0, which looks the same as a real friction of 0.
    return r != nullptr ? r->fixture->GetFriction() : 0.0f;
}

float CPhysicsObject::GetDensity(int32_t id) const
{
    const PhysicsFixtureRecord* r = FindFixture(id);
    return r != nullptr ? r->fixture->GetDensity() : 0.0f;
}

float CPhysicsObject::GetRestitution(int32_t id) const
{
    const PhysicsFixtureRecord* r = FindFixture(id);
    return r != nullptr ? r->fixture->GetRestitution() : 0.0f;
}

void CPhysicsObject::SetFriction(int32_t id, float value)
{
    PhysicsFixtureRecord* r = FindFixture(id);
    if (r == nullptr || !Physics_CheckFinite(value, L"b2IsValid(friction)")) return;
    // Contacts that already exist keep the friction they were mixed with; the new value counts for
    // contacts made later.
    for (b2Fixture* f : r->parts)
        f->SetFriction(value);
}

void CPhysicsObject::SetDensity(int32_t id, float value)
{
    PhysicsFixtureRecord* r = FindFixture(id);
    if (r == nullptr || !Physics_Check(std::isfinite(value) && value >= 0.0f, L"b2IsValid(density) && density >= 0.0f"))
        return;
    for (b2Fixture* f : r->parts)
        f->SetDensity(value);
    // A new density does not reach the body's mass by itself. This recomputes mass, centre and
    // inertia from the fixtures, replacing anything set through SetMassData, and runs once after
    // the loop so that all parts are counted.
    m_pBody->ResetMassData();
}

void CPhysicsObject::SetRestitution(int32_t id, float value)
{
    PhysicsFixtureRecord* r = FindFixture(id);
    if (r == nullptr || !Physics_CheckFinite(value, L"b2IsValid(restitution)")) return;
    for (b2Fixture* f : r->parts)
        f->SetRestitution(value);
}

void CPhysicsObject::SetFixedRotation(bool on)
{
    // A real change also stops the body's spin and recomputes its mass from the fixtures, so
    // values from SetMassData have to be set again afterwards.
    if (m_pBody != nullptr) m_pBody->SetFixedRotation(on);
}

void CPhysicsObject::SetActive(bool on)
{
    // A disabled body keeps its fixtures and their records but loses its contacts and takes no
    // part in collisions until it is enabled again.
    if (m_pBody != nullptr) m_pBody->SetEnabled(on);
}

void CPhysicsObject::SetBullet(bool on)
{
    if (m_pBody != nullptr) m_pBody->SetBullet(on);
}

void CPhysicsObject::SetLinearDamping(float damping)
{
    if (m_pBody != nullptr && Physics_CheckDamping(damping)) m_pBody->SetLinearDamping(damping);
}

void CPhysicsObject::SetAngularDamping(float damping)
{
    if (m_pBody != nullptr && Physics_CheckDamping(damping)) m_pBody->SetAngularDamping(damping);
}

void CPhysicsObject::DrawDebug(float pixelsPerMetre)
{
    if (m_pBody == nullptr) return;
    const b2Transform& xf = m_pBody->GetTransform();
    // Walks the kit's own fixture list, not the records. Polygons and circles are drawn; edge
    // shapes, which chains are made of, are passed over.
    for (b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext())
    {
        const b2Shape* shape = f->GetShape();
        if (shape->GetType() == b2Shape::e_polygon)
        {
            const auto* polygon = static_cast<const b2PolygonShape*>(shape);
            const int32_t n = polygon->m_count;
            for (int32_t i = 0; i < n; ++i)
            {
                const b2Vec2 a = b2Mul(xf, polygon->m_vertices[i]);
                // The vertices are stored relative to the body, so each is moved by its transform
                // first. The modulo joins the last vertex to the first.
                const b2Vec2 b = b2Mul(xf, polygon->m_vertices[(i + 1) % n]);
                DrawLine(a.x * pixelsPerMetre, a.y * pixelsPerMetre, b.x * pixelsPerMetre, b.y * pixelsPerMetre);
            }
        }
        else if (shape->GetType() == b2Shape::e_circle)
        {
            // Around the body's position: the circle's own centre is not drawn.
            const b2Vec2 p = m_pBody->GetPosition();
            // The ellipse is given by its bounding box: a body at (2, 3) with radius 0.5 at 32
            // pixels per metre spans (48, 80) to (80, 112).
            const float r = shape->m_radius;
            DrawEllipse(true, (p.x - r) * pixelsPerMetre, (p.y - r) * pixelsPerMetre, (p.x + r) * pixelsPerMetre,
                        (p.y + r) * pixelsPerMetre);
        }
    }
    Physics_DrawBodyJoints(this, pixelsPerMetre);
}

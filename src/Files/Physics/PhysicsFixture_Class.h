// Fixture definitions: a shape with its material and body settings, by id, that binds turn into
// kit fixtures on instances' bodies.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Physics/Physics_Kit.h"

class CInstance;

enum class PhysicsShapeKind : int32_t
{
    None,
    Circle,
    Box,
    Edge,
    Polygon,
    Chain,
};

class CPhysicsFixture
{
  public:
    static CPhysicsFixture* Create();
    static CPhysicsFixture* Find(int32_t id);
    static bool Delete(int32_t id);
    // Every definition still in the table (game end, tests).
    static void FreeAll();
    static int32_t Count();

    ~CPhysicsFixture();

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    bool AddPoint(float x, float y);
    // Completes the kit shape from the point list; false (reported) when it cannot be made.
    bool BuildShape(CInstance* instance);

    b2Shape* Shape() const { return m_def.shape != nullptr ? const_cast<b2Shape*>(m_def.shape) : nullptr; }
    PhysicsShapeKind Kind() const { return m_kind; }

    float m_linearDamping = 0.0f;
    float m_angularDamping = 0.0f;
    bool m_awake = true;
    std::vector<b2Vec2> m_points; // metres
    bool m_kinematic = false;
    bool m_loop = false;
    int32_t m_id = 0;
    // Shape (owned), friction 0.2, restitution 0, density 0, not a sensor, group 0.
    b2FixtureDef m_def;
    // The 32-bit filter words (the kit definition's own words are 16 bits).
    uint32_t m_category = 1;
    uint32_t m_mask = 0xFFFF;

  private:
    CPhysicsFixture() = default;
    void ClearShape();
    PhysicsShapeKind m_kind = PhysicsShapeKind::None;
};

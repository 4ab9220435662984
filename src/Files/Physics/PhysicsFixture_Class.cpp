/*
 * Keeps physics fixture definitions in a table by id and builds a Box2D shape for each. A shape
 * setter drops the old shape and points and picks a kind. Circle, box and edge are complete at
 * once, while polygon and chain collect points through AddPoint and get their geometry in
 * BuildShape, which a bind calls before it reads the shape. The definition owns its shape, and the
 * table holds the definitions until Delete or FreeAll.
 */
#include "Files/Physics/PhysicsFixture_Class.h"

#include <unordered_map>

#include "Files/Code/VM_Error.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"

namespace
{
// The definition table. Made on first use and never freed, so that no exit-time destructor runs
// after the memory manager is gone; what it holds stays reachable.
std::unordered_map<int32_t, CPhysicsFixture*>& Table()
{
    static auto* table = new std::unordered_map<int32_t, CPhysicsFixture*>(1024);
    return *table;
}
// Last id handed out. Create increments it first, so the first definition gets 1, and FreeAll does
// not reset it.
int32_t s_lastId = 0;

constexpr size_t kPolygonPoints = b2_maxPolygonVertices;

// Convex and clockwise on screen (y down), collinear points allowed.
bool Convex(const std::vector<b2Vec2>& p)
{
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i)
    {
        const size_t i1 = (i + 1) % n;
        const b2Vec2 e = p[i1] - p[i];
        for (size_t j = 0; j < n; ++j)
        {
            if (j == i || j == i1) continue;
            const b2Vec2 v = p[j] - p[i];
            // Cross product of the edge with the vector to the point. (0,0), (1,0), (1,1) gives 1
            // for the first edge and passes; (0,0), (1,1), (1,0) gives -1 and fails. The tolerance
            // lets rounding on collinear points through.
            if (v.y * e.x - v.x * e.y <= -0.00001f) return false;
        }
    }
    return true;
}
} // namespace

CPhysicsFixture* CPhysicsFixture::Create()
{
    CPhysicsFixture* fixture = new CPhysicsFixture();
    fixture->m_id = ++s_lastId;
    Table()[fixture->m_id] = fixture;
    return fixture;
}

CPhysicsFixture* CPhysicsFixture::Find(int32_t id)
{
    auto it = Table().find(id);
    return it != Table().end() ? it->second : nullptr;
}

bool CPhysicsFixture::Delete(int32_t id)
{
    auto it = Table().find(id);
    if (it == Table().end()) return false;
    CPhysicsFixture* fixture = it->second;
    // Fixtures already bound do not need the definition: the kit clones a shape in CreateFixture,
    // and the filter words are copied into the record.
    Table().erase(it);
    delete fixture;
    return true;
}

void CPhysicsFixture::FreeAll()
{
    for (auto& entry : Table())
        delete entry.second;
    Table().clear();
}

int32_t CPhysicsFixture::Count()
{
    return int32_t(Table().size());
}

CPhysicsFixture::~CPhysicsFixture()
{
    ClearShape();
}

void CPhysicsFixture::ClearShape()
{
    delete m_def.shape;
    m_def.shape = nullptr;
    // Swapping with an empty vector also gives back the capacity, which clear() would keep.
    std::vector<b2Vec2>().swap(m_points);
    m_kind = PhysicsShapeKind::None;
}

void CPhysicsFixture::SetCircleShape(float radius)
{
    ClearShape();
    auto* circle = new b2CircleShape();
    circle->m_p.SetZero();
    circle->m_radius = radius;
    m_def.shape = circle;
    m_kind = PhysicsShapeKind::Circle;
}

void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight)
{
    ClearShape();
    auto* box = new b2PolygonShape();
    box->SetAsBox(halfWidth, halfHeight);
    m_def.shape = box;
    m_kind = PhysicsShapeKind::Box;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2)
{
    ClearShape();
    auto* edge = new b2EdgeShape();
    edge->SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    m_def.shape = edge;
    m_points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
    m_kind = PhysicsShapeKind::Edge;
}

void CPhysicsFixture::SetPolygonShape()
{
    ClearShape();
    m_def.shape = new b2PolygonShape();
    m_points.reserve(kPolygonPoints);
    m_kind = PhysicsShapeKind::Polygon;
}

void CPhysicsFixture::SetChainShape(bool loop)
{
    ClearShape();
    m_loop = loop;
    m_def.shape = new b2ChainShape();
    m_points.reserve(kPolygonPoints);
    m_kind = PhysicsShapeKind::Chain;
}

bool CPhysicsFixture::AddPoint(float x, float y)
{
    switch (m_kind)
    {
    case PhysicsShapeKind::None:
        ReportScriptError("physics_fixture_add_point called without shape having been set");
        return false;
    case PhysicsShapeKind::Chain:
        m_points.emplace_back(x, y);
        return true;
    case PhysicsShapeKind::Polygon:
        // A point beyond the kit's vertex limit is refused without a report.
        if (m_points.size() >= kPolygonPoints) return false;
        m_points.emplace_back(x, y);
        if (m_points.size() >= 3 && !Convex(m_points))
        {
            ReportScriptError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_id);
            return false;
        }
        return true;
    default:
        return false;
    }
}

bool CPhysicsFixture::BuildShape(CInstance* instance)
{
    if (m_kind == PhysicsShapeKind::Chain)
    {
        // A fresh chain from the point list for every bind.
        delete m_def.shape;
        // The kit fills a chain shape only once, so a definition bound twice needs a new one each
        // time.
        auto* chain = new b2ChainShape();
        m_def.shape = chain;
        const int32_t n = int32_t(m_points.size());
        if (!Physics_CheckChain(m_points.data(), n, m_loop)) return false;
        // The open chain passes its own end points as ghost vertices. They do not affect a bind,
        // because PrepareKitShapes turns each segment into a two-sided edge.
        if (m_loop)
            chain->CreateLoop(m_points.data(), n);
        else
            chain->CreateChain(m_points.data(), n, m_points.front(), m_points.back());
        return true;
    }
    if (m_kind == PhysicsShapeKind::Polygon)
    {
        if (m_points.size() <= 2)
        {
            ReportScriptError("Too few vertices in polygon shape fixture for %s",
                              Object_NameOf(instance != nullptr ? instance->m_objectIndex : -1));
            return false;
        }
        if (!Physics_CheckPolygon(m_points.data(), int32_t(m_points.size()))) return false;
        static_cast<b2PolygonShape*>(const_cast<b2Shape*>(m_def.shape))->Set(m_points.data(), int32_t(m_points.size()));
    }
    // Circle, box and edge were completed by their setters. With no shape set this is true as
    // well, and BindFixture then reports the null shape.
    return true;
}

// The kit's debug drawing through the engine's primitives, in room pixels.
#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Physics/PhysicsWorld_Class.h"

uint32_t Physics_KitColour(const b2Color& colour)
{
    // The integer part of component × 256, 1.0 kept at full strength rather than wrapped to 0.
    const auto byte = [](float c) {
        // NaN and infinities count as 0, since converting them to an integer is undefined. 0.5
        // gives 128, and 1.0 gives 256, which the minimum below holds at 255.
        const float v = std::isfinite(c) ? std::clamp(c, 0.0f, 1.0f) * 256.0f : 0.0f;
        return std::min(int32_t(v), 255);
    };
    return MakeColourRGB(byte(colour.r), byte(colour.g), byte(colour.b));
}

namespace
{
void UseColour(const b2Color& colour)
{
    SetDrawColour(Physics_KitColour(colour));
}
} // namespace

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour)
{
    UseColour(colour);
    const float k = m_pWorld->PixelsPerMetre();
    for (int32 i = 0; i < count; ++i)
    {
        const b2Vec2& a = vertices[i];
        // After the last vertex the edge returns to the first, so 4 vertices give 4 lines.
        const b2Vec2& b = vertices[i + 1 < count ? i + 1 : 0];
        DrawLine(a.x * k, a.y * k, b.x * k, b.y * k);
    }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour)
{
    UseColour(colour);
    if (count < 3) return;
    const float k = m_pWorld->PixelsPerMetre();
    // A fan round vertex 0, which fills the shape because Box2D polygons are convex: 5 vertices
    // give the triangles 0-1-2, 0-2-3 and 0-3-4.
    for (int32 i = 1; i + 1 < count; ++i)
        DrawTriangle(false, vertices[0].x * k, vertices[0].y * k, vertices[i].x * k, vertices[i].y * k,
                     vertices[i + 1].x * k, vertices[i + 1].y * k);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour)
{
    UseColour(colour);
    const float k = m_pWorld->PixelsPerMetre();
    // The ellipse is given by the corners of its box, centre minus and plus radius; true asks for
    // the outline, where DrawSolidCircle passes false to fill.
    DrawEllipse(true, (centre.x - radius) * k, (centre.y - radius) * k, (centre.x + radius) * k,
                (centre.y + radius) * k);
}

// The axis parameter goes unnamed, so a turning disc looks the same at each angle.
void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour)
{
    UseColour(colour);
    const float k = m_pWorld->PixelsPerMetre();
    DrawEllipse(false, (centre.x - radius) * k, (centre.y - radius) * k, (centre.x + radius) * k,
                (centre.y + radius) * k);
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour)
{
    UseColour(colour);
    const float k = m_pWorld->PixelsPerMetre();
    DrawLine(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& xf)
{
    const float k = m_pWorld->PixelsPerMetre();
    const b2Vec2 p = xf.p;
    // The columns of the rotation are the body's own x and y axes, drawn 0.4 metres long: 4 pixels
    // at 10 pixels per metre.
    const b2Vec2 xAxis = p + 0.4f * b2Vec2(xf.q.c, xf.q.s);
    const b2Vec2 yAxis = p + 0.4f * b2Vec2(-xf.q.s, xf.q.c);
    SetDrawColour(0xFF);
    DrawLine(p.x * k, p.y * k, xAxis.x * k, xAxis.y * k);
    SetDrawColour(0xFF0000);
    DrawLine(p.x * k, p.y * k, yAxis.x * k, yAxis.y * k);
}

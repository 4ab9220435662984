// The world's side of its particles: making them in room units, the group definition, the slots,
// the data records scripts copy into buffers, and drawing with a sprite frame each.
#include "Files/Physics/PhysicsWorld_Particles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr float kPi = 3.1415927f;

// The low byte of (int)(alpha × 255), truncated; nothing undefined for values out of range.
uint8_t AlphaByte(float alpha)
{
    const float a = alpha * 255.0f;
    // 2147483648 is 2 to the power 31. Converting a float outside the int32 range is undefined in
    // C++, so such values, NaN and the infinities give 0 before the cast is reached.
    if (!std::isfinite(a) || std::fabs(a) >= 2147483648.0f) return 0;
    // The byte wraps instead of stopping at 255: an alpha of 1.5 gives 382.5, cut to 382 (0x17E),
    // and the byte kept is 0x7E, or 126.
    return uint8_t(uint32_t(int32_t(a)) & 0xFF);
}

// (int)(alpha × 255) limited to 0 .. 255.
uint32_t AlphaClamped(float alpha)
{
    const float a = alpha * 255.0f;
    // The comparison is negated so that NaN ends here as 0 too; plus infinity goes on to the next
    // line and gives 255.
    if (!(a > 0.0f)) return 0;
    return a >= 255.0f ? 255u : uint32_t(int32_t(a));
}

// Red is taken from the lowest byte, so 0x0000FF is pure red. The top byte of colour is ignored,
// as the alpha comes in separately and wraps as AlphaByte describes.
ParticleColour ColourOf(uint32_t colour, float alpha)
{
    ParticleColour c;
    c.r = uint8_t(colour & 0xFF);
    c.g = uint8_t((colour >> 8) & 0xFF);
    c.b = uint8_t((colour >> 16) & 0xFF);
    c.a = AlphaByte(alpha);
    return c;
}

// A particle must pass both tests, but a particle without flags passes the type test whatever the
// mask is, and category 0 lets every category through. With flags 6 and mask 4 the type test
// passes; with flags 6 and mask 1 it fails.
bool Selected(uint32_t flags, intptr_t userData, uint32_t typeMask, int32_t category)
{
    return (flags == 0 || (flags & typeMask) != 0) && (category == 0 || int32_t(userData) == category);
}
} // namespace

// ---- Slots ----

ParticleGroup* ParticleGroupSlots::At(int32_t id) const
{
    return id >= 0 && id < capacity ? slots[id] : nullptr;
}

// Returns the slot index that becomes the group's id, or -1 if the table can't grow. A freed index
// is handed out again, so an old id may later name a different group.
int32_t ParticleGroupSlots::Take(ParticleGroup* group)
{
    for (int32_t i = 0; i < capacity; ++i)
        if (slots[i] == nullptr)
        {
            slots[i] = group;
            return i;
        }
    const int32_t first = capacity;
    // The table grows by about half and always by at least one, even from empty: 0, 1, 3, 6, 10.
    const int32_t grown = (3 * capacity + 3) / 2;
    // The call works on a local copy of the pointer, so slots and capacity keep their values when
    // it returns null.
    void* block = slots;
    if (MemoryManager_ReAllocPtr(&block, uint64_t(grown) * sizeof(ParticleGroup*), __FILE__, __LINE__) == nullptr)
        return -1;
    slots = static_cast<ParticleGroup**>(block);
    // The added slots must be cleared before capacity covers them, because At and the search above
    // take anything that isn't null for a live group.
    for (int32_t i = first; i < grown; ++i)
        slots[i] = nullptr;
    capacity = grown;
    slots[first] = group;
    return first;
}

void ParticleGroupSlots::Free(int32_t id)
{
    if (id >= 0 && id < capacity) slots[id] = nullptr;
}

// The pointer is only compared and never followed, so it does not matter how far the group's own
// teardown has gone.
void ParticleGroupSlots::Forget(const ParticleGroup* group)
{
    for (int32_t i = 0; i < capacity; ++i)
        if (slots[i] == group) slots[i] = nullptr;
}

// Leaves the table as a new one would be, so that the next Take allocates again and ids restart at
// 0.
void ParticleGroupSlots::Release()
{
    MemoryManager_Free(slots);
    slots = nullptr;
    capacity = 0;
}

// ---- The world's particle state ----

PhysicsParticles::PhysicsParticles()
{
    system.SetGroupListener(this);
}

PhysicsParticles::~PhysicsParticles()
{
    DestroyAll();
}

void PhysicsParticles::DestroyAll()
{
    // The listener is off while the layer is cleared, so GroupDestroyed doesn't search the table
    // for each group when the whole table goes right after. It is set again at the end because the
    // object can be filled anew.
    system.SetGroupListener(nullptr);
    system.Clear();
    slots.Release();
    system.SetGroupListener(this);
}

void Physics_DestroyParticleGroups(CPhysicsWorld* world)
{
    world->m_particles.DestroyAll();
}

// Group ids can become free during this call, since a group that is destroyed in the step reaches
// GroupDestroyed; look the id up again with At afterwards instead of keeping the pointer.
void Physics_StepParticles(CPhysicsWorld* world, float dt)
{
    world->m_particles.system.Step(world->m_pKitWorld, dt);
}

// ---- Making particles and groups ----

int32_t CPhysicsWorld::CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour,
                                      float alpha, int32_t category)
{
    ParticleDef def;
    def.flags = flags;
    def.position.Set(x * m_pixelToMetre, y * m_pixelToMetre);
    def.velocity.Set(vx * m_pixelToMetre, vy * m_pixelToMetre);
    // The check comes after the scaling, so it also catches a finite room value that overflows
    // when multiplied. Nothing has been created yet when -1 is returned.
    if (!Physics_CheckFinite(def.position.x, def.position.y, L"def.position.IsValid()") ||
        !Physics_CheckFinite(def.velocity.x, def.velocity.y, L"def.velocity.IsValid()"))
        return -1;
    def.colour = ColourOf(colour, alpha);
    // The category travels as user data; Selected and WriteParticleData cast it back to int32_t.
    def.userData = intptr_t(category);
    return m_particles.system.CreateParticle(def);
}

void CPhysicsWorld::BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx,
                                       float vy, float angularVelocity, uint32_t colour, float alpha, float strength,
                                       int32_t category)
{
    // The definition is kept between calls: this call fills it, a shape call and the points add to
    // it, and EndParticleGroup reads it. def.shape is not touched here, so the last shape chosen
    // stays in force until another one is set.
    ParticleGroupDef& def = m_particles.def;
    def.flags = flags;
    def.groupFlags = groupFlags;
    def.position.Set(x * m_pixelToMetre, y * m_pixelToMetre);
    // Degrees become radians with the sign turned round, so 90 is stored as about -1.571.
    // AddParticleGroupPoint relies on this stored value.
    def.angle = -angle * kPi / 180.0f;
    def.linearVelocity.Set(vx * m_pixelToMetre, vy * m_pixelToMetre);
    def.angularVelocity = angularVelocity * kPi / 180.0f;
    def.colour = ColourOf(colour, alpha);
    def.strength = strength;
    def.destroyAutomatically = true;
    def.userData = intptr_t(category);
}

void CPhysicsWorld::SetParticleGroupCircle(float radius)
{
    // Centred on the group's origin: the group's transform places it.
    m_particles.circle.m_p.SetZero();
    // A negative radius counts as its absolute value; the finite check waits until
    // EndParticleGroup.
    m_particles.circle.m_radius = std::fabs(radius) * m_pixelToMetre;
    m_particles.def.shape = &m_particles.circle;
}

void CPhysicsWorld::SetParticleGroupBox(float halfWidth, float halfHeight)
{
    // A half size of exactly 0 is taken as 1 room unit, which keeps the box from collapsing into a
    // line or a point.
    const float hw = (halfWidth == 0.0f ? 1.0f : halfWidth) * m_pixelToMetre;
    const float hh = (halfHeight == 0.0f ? 1.0f : halfHeight) * m_pixelToMetre;
    m_particles.polygon.SetAsBox(hw, hh);
    m_particles.def.shape = &m_particles.polygon;
}

void CPhysicsWorld::SetParticleGroupPolygon()
{
    // Only the count is reset. Points are then added one by one, and the polygon's normals and
    // centroid are not worked out until EndParticleGroup calls Set.
    m_particles.polygon.m_count = 0;
    m_particles.def.shape = &m_particles.polygon;
}

void CPhysicsWorld::AddParticleGroupPoint(float x, float y)
{
    b2PolygonShape& polygon = m_particles.polygon;
    // Points are dropped without a report when the current shape isn't the polygon or when it
    // already holds b2_maxPolygonVertices points.
    if (m_particles.def.shape != &polygon || polygon.m_count >= b2_maxPolygonVertices) return;
    // In the group's own frame, so that its transform puts the point back where the script said.
    const b2Vec2 room(x * m_pixelToMetre, y * m_pixelToMetre);
    // The group's position and angle must already be set by BeginParticleGroup. With a scale of
    // 0.1, a group at (100, 100) with angle 90 and a point at (110, 100), the offset is (1, 0)
    // metres and is stored as (0, 1).
    const b2Rot rotation(m_particles.def.angle);
    polygon.m_vertices[polygon.m_count++] = b2MulT(rotation, room - m_particles.def.position);
}

int32_t CPhysicsWorld::EndParticleGroup()
{
    ParticleGroupDef& def = m_particles.def;
    if (!Physics_CheckFinite(def.position.x, def.position.y, L"def.position.IsValid()") ||
        !Physics_CheckFinite(def.angle, L"b2IsValid(def.angle)") ||
        !Physics_CheckFinite(def.linearVelocity.x, def.linearVelocity.y, L"def.linearVelocity.IsValid()") ||
        !Physics_CheckFinite(def.angularVelocity, L"b2IsValid(def.angularVelocity)"))
        return -1;
    // Only the shape in use is checked; the other one may hold leftovers from an earlier group.
    if (def.shape == &m_particles.circle &&
        !Physics_CheckFinite(m_particles.circle.m_radius, L"b2IsValid(shape->m_radius)"))
        return -1;
    if (def.shape == &m_particles.polygon)
    {
        // The points are copied out first because Set rewrites m_vertices with the hull it finds.
        // A box takes this path as well, with its four corners.
        b2PolygonShape& polygon = m_particles.polygon;
        b2Vec2 points[b2_maxPolygonVertices];
        const int32_t count = polygon.m_count;
        std::copy(polygon.m_vertices, polygon.m_vertices + count, points);
        if (!Physics_CheckPolygon(points, count)) return -1;
        polygon.Set(points, count);
    }
    // The id given back is the slot index from Take, not anything the particle layer assigns.
    return m_particles.slots.Take(m_particles.system.CreateParticleGroup(def));
}

// ---- Data ----

void CPhysicsWorld::WriteParticleData(IBuffer* buffer, uint32_t dataFlags, int32_t first, int32_t end)
{
    PhysicsParticleSystem& ps = m_particles.system;
    const int32_t n = ps.GetParticleCount();
    // The range is half open, so end may equal the particle count but first may not: with 10
    // particles, 9 to 10 writes one record and 10 to 10 is refused. An empty range inside the
    // bounds writes nothing.
    if (buffer == nullptr || !(first >= 0 && first < n && first <= end && end <= n)) return;
    // The position is put back after the last record, so the caller finds the buffer where it was
    // before the call and can read the data from there.
    const int32_t saved = buffer->m_seek;
    const float inverse = 1.0f / m_pixelToMetre;
    RValue value;
    const auto write = [&](int32_t type, double v) {
        SetRealValue(&value, v);
        buffer->Write(type, &value);
    };
    const uint32_t* flags = ps.GetFlagsBuffer();
    const b2Vec2* positions = ps.GetPositionBuffer();
    const b2Vec2* velocities = ps.GetVelocityBuffer();
    const ParticleColour* colours = ps.GetColourBuffer();
    const intptr_t* user = ps.GetUserDataBuffer();
    for (int32_t i = first; i < end; ++i)
    {
        // The fields of one particle follow each other in the order of these tests, without gaps
        // for fields left out. With dataFlags 3, each record is one U32 and two F32 values.
        if ((dataFlags & 1) != 0) write(BUFFER_U32, double(flags[i]));
        if ((dataFlags & 2) != 0)
        {
            write(BUFFER_F32, double(positions[i].x * inverse));
            write(BUFFER_F32, double(positions[i].y * inverse));
        }
        if ((dataFlags & 4) != 0)
        {
            write(BUFFER_F32, double(velocities[i].x * inverse));
            write(BUFFER_F32, double(velocities[i].y * inverse));
        }
        if ((dataFlags & 8) != 0)
        {
            const ParticleColour& c = colours[i];
            // Blue is in the low byte here and red in bits 16 to 23, unlike the colour that
            // ColourOf takes apart. An opaque red particle is written as 0xFFFF0000.
            write(BUFFER_U32, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b)));
        }
        if ((dataFlags & 16) != 0) write(BUFFER_S32, double(int32_t(user[i])));
    }
    buffer->Seek(0, saved);
}

// ---- Drawing ----

namespace
{
// What every particle quad shares: the frame's texture, its rectangle on the page and the sprite
// offsets, with a cropped size of 0 drawn as 1 (the sprite's entry is left as it is).
struct ParticleFrame
{
    GLTexture* texture;
    float u0, v0, u1, v1;
    float xoffset, yoffset; // entry offset - sprite origin
    float width, height;    // cropped
};

// Returns false without drawing data when the sprite, its frame or the texture is absent, and then
// out must not be read. Both callers stop in that case.
bool FrameOf(int32_t sprite, int32_t frame, ParticleFrame* out)
{
    const CSprite* s = Sprite_Data(sprite);
    if (s == nullptr || s->num_subimages <= 0) return false;
    const TexturePageEntry* e = s->PageEntry(frame);
    if (e == nullptr || !TextureExists(e->texture)) return false;
    const TextureEntry* t = GetTextureEntry(e->texture);
    out->texture = t->texture;
    // Page pixels become texture coordinates: with x 64, w 32 and an invWidth of 1/256, the frame
    // spans 0.25 to 0.375.
    out->u0 = float(e->x) * t->invWidth;
    out->u1 = float(e->x + e->w) * t->invWidth;
    out->v0 = float(e->y) * t->invHeight;
    out->v1 = float(e->y + e->h) * t->invHeight;
    // A crop that starts 4 pixels into the frame with the origin at 16 gives -12, so the quad
    // begins 12 units left of the particle.
    out->xoffset = float(e->x_offset - s->xoffset);
    out->yoffset = float(e->y_offset - s->yoffset);
    out->width = float(e->crop_width == 0 ? 1 : e->crop_width);
    out->height = float(e->crop_height == 0 ? 1 : e->crop_height);
    return true;
}

// Top left, top right, bottom right twice, bottom left, top left.
VertexPCT* Quad(VertexPCT* v, const ParticleFrame& f, const float x[4], const float y[4], uint32_t colour)
{
    const float z = g_DrawDepth;
    // The corner arrays run clockwise as seen with y downwards, starting at the top left; both
    // callers fill them in that order. The two triangles share the diagonal from top left to
    // bottom right.
    v[0] = VertexPCT{f.u0, f.v0, colour, x[0], y[0], z};
    v[1] = VertexPCT{f.u1, f.v0, colour, x[1], y[1], z};
    v[2] = VertexPCT{f.u1, f.v1, colour, x[2], y[2], z};
    v[3] = v[2];
    v[4] = VertexPCT{f.u0, f.v1, colour, x[3], y[3], z};
    v[5] = v[0];
    return v + 6;
}

// Draws the selected particles in reservations of at most runLimit particles; corners gives
// the four corners and the colour of particle i.
template <typename Corners>
void DrawSelected(PhysicsParticles& particles, uint32_t typeMask, int32_t category, const ParticleFrame& frame,
                  int64_t runLimit, Corners&& corners)
{
    PhysicsParticleSystem& ps = particles.system;
    particles.lastRuns.clear();
    const int32_t n = ps.GetParticleCount();
    const uint32_t* flags = ps.GetFlagsBuffer();
    const intptr_t* user = ps.GetUserDataBuffer();
    // Vertices are reserved before they are written, so the selected particles are counted first.
    // The second pass uses the same test, which is why next can't run past the last particle while
    // a run is still being filled.
    int64_t remaining = 0;
    for (int32_t i = 0; i < n; ++i)
        remaining += Selected(flags[i], user[i], typeMask, category) ? 1 : 0;
    int32_t next = 0;
    while (remaining > 0)
    {
        // With 10 selected particles and a limit of 4 the runs are 4, 4 and 2. The limit must be
        // at least 1, as a run of 0 would never bring remaining down.
        const int32_t run = int32_t(std::min(remaining, runLimit));
        auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, frame.texture, 24, run * 6));
        // Drawing stops here, but runs filled earlier stay reserved and listed in lastRuns.
        if (v == nullptr) return;
        particles.lastRuns.push_back(run);
        for (int32_t written = 0; written < run; ++next)
        {
            if (!Selected(flags[next], user[next], typeMask, category)) continue;
            float x[4], y[4];
            uint32_t colour = 0;
            corners(next, x, y, &colour);
            v = Quad(v, frame, x, y, colour);
            ++written;
        }
        remaining -= run;
    }
}
} // namespace

void CPhysicsWorld::DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame)
{
    ParticleFrame f;
    if (!FrameOf(sprite, frame, &f)) return;
    const float inverse = 1.0f / m_pixelToMetre;
    const b2Vec2* positions = m_particles.system.GetPositionBuffer();
    const ParticleColour* colours = m_particles.system.GetColourBuffer();
    // Each particle takes six vertices, so this keeps one reservation within a single batch.
    const int64_t runLimit = Graphics_GetMaxBatchVertices() / 6;
    DrawSelected(m_particles, typeMask, category, f, runLimit, [&](int32_t i, float* x, float* y, uint32_t* colour) {
        const float left = positions[i].x * inverse + f.xoffset, top = positions[i].y * inverse + f.yoffset;
        x[0] = x[3] = left;
        x[1] = x[2] = left + f.width;
        y[0] = y[1] = top;
        y[2] = y[3] = top + f.height;
        const ParticleColour& c = colours[i];
        *colour = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
    });
}

void CPhysicsWorld::DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame,
                                     uint32_t colour, float xscale, float yscale, float angle, float alpha)
{
    ParticleFrame f;
    if (!FrameOf(sprite, frame, &f)) return;
    const float inverse = 1.0f / m_pixelToMetre;
    const b2Vec2* positions = m_particles.system.GetPositionBuffer();
    // The frame is scaled about the particle's position. With xoffset -12, width 32 and xscale 2,
    // ox is 24 and w is 40, so the quad reaches from -24 to 40.
    const float ox = -f.xoffset * xscale, oy = -f.yoffset * yscale;
    const float w = f.width * xscale - ox, h = f.height * yscale - oy;
    const float lx[4] = {-ox, w, w, -ox}, ly[4] = {-oy, -oy, h, h};
    // The angle is in radians. Close to zero the rotation is skipped and the corners keep their
    // exact values.
    const bool turned = !(std::fabs(angle) < 0.001f);
    const float c = std::cos(angle), t = std::sin(angle);
    float rx[4], ry[4];
    for (int k = 0; k < 4; ++k)
    {
        // The corners are turned once for all particles, as they share scale and angle. At a
        // quarter turn (1, 0) goes to (0, -1), which is upwards when y points down.
        rx[k] = turned ? c * lx[k] + t * ly[k] : lx[k];
        ry[k] = turned ? -t * lx[k] + c * ly[k] : ly[k];
    }
    const uint32_t shared = (colour & 0xFFFFFFu) | AlphaClamped(alpha) << 24;
    // One reservation, as far as one reservation can count vertices.
    const int64_t runLimit = int64_t(INT32_MAX / 6);
    DrawSelected(m_particles, typeMask, category, f, runLimit, [&](int32_t i, float* x, float* y, uint32_t* out) {
        const float px = positions[i].x * inverse, py = positions[i].y * inverse;
        for (int k = 0; k < 4; ++k)
        {
            x[k] = px + rx[k];
            y[k] = py + ry[k];
        }
        *out = shared;
    });
}

// ---- Debug drawing ----

void CPhysicsDebugRender::DrawParticles(const b2Vec2* centres, float radius, const ParticleColour* colours,
                                        int32 count)
{
    // Centres and radius are in metres and are scaled together to pixels, so the ellipse shows the
    // particle's physical size, not that of a sprite. The alpha is left out.
    const float k = m_pWorld->PixelsPerMetre();
    for (int32 i = 0; i < count; ++i)
    {
        SetDrawColour(MakeColourRGB(colours[i].r, colours[i].g, colours[i].b));
        DrawEllipse(true, (centres[i].x - radius) * k, (centres[i].y - radius) * k, (centres[i].x + radius) * k,
                    (centres[i].y + radius) * k);
    }
}

void Physics_DrawDebugParticles(CPhysicsWorld* world)
{
    PhysicsParticleSystem& ps = world->m_particles.system;
    world->m_pDebugRender->DrawParticles(ps.GetPositionBuffer(), ps.GetRadius(), ps.GetColourBuffer(),
                                         ps.GetParticleCount());
}

/*
 * Keeps particle types, systems and emitters in growable tables whose indices are the handles
 * callers hold, then ages, moves and draws the particles. A type is a shared recipe: a particle
 * draws its starting values from it at birth and goes on reading its increments, wiggles and spawn
 * rules at each update. An update ages and spawns, packs out the dead, moves the survivors and
 * lets streaming emitters add newcomers last. With version 2 data each system is also tied to a
 * room by a layer element, which ParticleSystem_RoomEnd removes and ParticleSystem_RoomStart puts
 * back. The shape images or textures must be loaded before shapes can be drawn with their
 * pictures.
 */
#include "Files/Particle/Particle_Main.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Image.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Colour.h"
#include "Platform/MemoryManager.h"

namespace
{
// A null entry is a freed slot that the next creation reuses, so a number can come to mean a
// different type. The systems table below works the same way.
ParticleType** s_types = nullptr;
int32_t s_typeCount = 0;
ParticleSystem** s_systems = nullptr;
int32_t s_systemCount = 0;
// Counts emitters whose exists flag is set, over the systems together. Whatever clears that flag
// or frees an emitter array must lower it.
int32_t s_emitterTotal = 0;
char** s_recordedNames = nullptr; // per system index, from room end to room start
int32_t s_recordedCount = 0;

GLTexture* s_shapeTextures[PARTICLE_SHAPE_COUNT] = {};
// Borrowed pointers: ParticleSystem_FreeAll forgets them without freeing them.
EmbeddedImage* s_shapeImages[PARTICLE_SHAPE_COUNT] = {};
GLTexture* s_whiteTexture = nullptr;
uint8_t* s_whiteImage = nullptr; // the texture reads its pixels from here until it is freed

// The position in this list is the shape number that ParticleType_Shape takes, so the order must
// not change.
const char* const kShapeImageNames[PARTICLE_SHAPE_COUNT] = {
    "pt_shape_pixel",  "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

constexpr float kPi = 3.1415927f;

// When true, systems hang on layer elements of the current room; when false, the element code is
// skipped.
bool Layered()
{
    return g_IsDataVersion2;
}

// With keepBlend, the additive flag and the last three colour slots survive the reset, which is
// how ParticleType_Clear behaves. They are saved first because the reset wipes the whole record.
void TypeDefaults(ParticleType* t, bool keepBlend)
{
    const bool additive = t->additive;
    uint32_t lastColours[3];
    memcpy(lastColours, t->colours + 3, sizeof lastColours);
    *t = ParticleType{};
    // No sprite, so the type draws its shape until ParticleType_Sprite names one.
    t->sprite = -1;
    t->animate = true;
    t->sizeMin = t->sizeMax = 1.0f;
    t->xscale = t->yscale = 1.0f;
    t->lifeMin = t->lifeMax = 100;
    t->gravityDirection = 270.0f;
    t->colours[0] = t->colours[1] = t->colours[2] = 0xFFFFFF;
    t->alpha1 = t->alpha2 = t->alpha3 = 1.0f;
    if (keepBlend)
    {
        t->additive = additive;
        memcpy(t->colours + 3, lastColours, sizeof lastColours);
    }
}

// Leaves the particles, the emitters, the layer element and destroyAtRoomEnd alone, so
// ParticleSystem_Clear can apply it to a system in use.
void SystemDefaults(ParticleSystem* s)
{
    s->oldToNew = true;
    s->depth = 0.0f;
    s->x = s->y = 0.0f;
    s->automaticUpdate = true;
    s->automaticDraw = true;
}

// A value between min and max; no draw when the range is empty.
float Between(float min, float max)
{
    // A range given the wrong way round counts as empty and yields min. Skipping the draw matters
    // because it leaves the random sequence where it was.
    if (max - min > 0.0f) return float(min + (max - min) * Random_Real(1.0));
    return min;
}

int32_t BetweenInt(int32_t min, int32_t max)
{
    // The result is cut towards zero, so the maximum hardly ever comes up: between 10 and 15, a
    // draw of 0.99 gives 14.95 and so 14.
    return int32_t(Between(float(min), float(max)));
}

uint32_t Pack(int32_t r, int32_t g, int32_t b)
{
    // Red sits in the lowest byte: 255, 128, 0 packs to 0x0080FF. Values outside 0 to 255 wrap, so
    // 256 becomes 0.
    return (uint32_t(r) & 0xFF) | ((uint32_t(g) & 0xFF) << 8) | ((uint32_t(b) & 0xFF) << 16);
}

// The two and three colour modes fall through to the first colour, as Appear blends them over the
// lifetime. The other modes settle the colour here for good.
uint32_t BirthColour(const ParticleType* t)
{
    switch (t->colourMode)
    {
    case PCM_RGB:
    {
        // One statement per channel keeps the draws in the order red, green, blue.
        const int32_t r = BetweenInt(int32_t(t->colours[0]), int32_t(t->colours[1]));
        const int32_t g = BetweenInt(int32_t(t->colours[2]), int32_t(t->colours[3]));
        const int32_t b = BetweenInt(int32_t(t->colours[4]), int32_t(t->colours[5]));
        return Pack(r, g, b);
    }
    case PCM_HSV:
    {
        float hsv[3];
        hsv[0] = float(BetweenInt(int32_t(t->colours[0]), int32_t(t->colours[1])));
        hsv[1] = float(BetweenInt(int32_t(t->colours[2]), int32_t(t->colours[3])));
        hsv[2] = float(BetweenInt(int32_t(t->colours[4]), int32_t(t->colours[5])));
        // ParticleType_ColourHSV stores its limits unchecked, so the values are clamped before
        // conversion.
        Colour_Clamp255(hsv);
        return Colour_HSVToRGB(hsv);
    }
    case PCM_MIX:
        return Colour_Merge(t->colours[0], t->colours[1], Random_Real(1.0));
    default:
        return t->colours[0];
    }
}

// A lifetime below 1 counts as 1 wherever age is divided by it.
float LifeDivisor(int32_t lifetime)
{
    return lifetime < 1 ? 1.0f : float(lifetime);
}

// A script's count can be any number: past this many particles a system makes no more, where a
// count of 10^8 would otherwise ask for gigabytes of records one by one.
constexpr int32_t kMaxParticles = 1 << 20;

// How many of count new particles the system has room for; logs when that is fewer.
int32_t Room(const ParticleSystem* s, int32_t count)
{
    // With 1,048,570 particles held, a request for 10 gets 6. A zero or negative count passes
    // straight through, so callers still test for less than 1.
    const int32_t room = kMaxParticles - s->particleCount;
    if (count <= room) return count;
    ReleaseLog("part_particles_create :: a particle system holds at most %d particles\n", kMaxParticles);
    return room;
}

// Grows in hundreds: a need of 101 from empty gives 200. The new slots get their records at once,
// so a birth needs no allocation. Only the pointer array can move; the particles themselves stay
// where they are.
void GrowParticles(ParticleSystem* s, int32_t need)
{
    if (need <= s->particleCapacity) return;
    int32_t capacity = s->particleCapacity;
    while (capacity < need)
        capacity += 100;
    s->particles = static_cast<Particle**>(MEM_REALLOC(s->particles, sizeof(Particle*) * uint64_t(capacity)));
    for (int32_t i = s->particleCapacity; i < capacity; ++i)
        s->particles[i] = static_cast<Particle*>(MEM_ALLOC(sizeof(Particle)));
    s->particleCapacity = capacity;
}

// One particle of an existing type at a point; the draws in the order games rely on.
Particle* NewParticle(ParticleSystem* s, int32_t typeIndex, float x, float y)
{
    // The caller must have checked the type and grown the array. The record may have belonged to a
    // dead particle, so its old values are overwritten here.
    const ParticleType* t = s_types[typeIndex];
    Particle* p = s->particles[s->particleCount++];
    p->alive = true;
    p->type = typeIndex;
    p->x = p->xprevious = x;
    p->y = p->yprevious = y;
    p->speed = Between(t->speedMin, t->speedMax);
    p->direction = Between(t->directionMin, t->directionMax);
    p->orientation = Between(t->orientationMin, t->orientationMax);
    p->lifetime = BetweenInt(t->lifeMin, t->lifeMax);
    p->age = 0;
    // Drawn even when the caller replaces the colour afterwards, so coloured and plain creation
    // use up the same random numbers.
    p->colour = BirthColour(t);
    p->alpha = t->alpha1;
    p->size = Between(t->sizeMin, t->sizeMax);
    p->startFrame = t->randomStart ? int32_t(Random_Int(10000)) : 0;
    // Gives each particle its own place in the wiggle cycle. It is drawn whether or not the type
    // wiggles.
    p->phase = int32_t(Random_Int(100000));
    return p;
}

// A null colour keeps the one from birth. A given colour lasts unless the type blends two or three
// colours, in which case Appear overwrites it at the next update.
void CreateParticles(ParticleSystem* s, int32_t type, int32_t count, float x, float y, const uint32_t* colour)
{
    count = Room(s, count);
    if (count < 1) return;
    GrowParticles(s, s->particleCount + count);
    for (int32_t i = 0; i < count; ++i)
    {
        Particle* p = NewParticle(s, type, x, y);
        if (colour != nullptr) p->colour = *colour;
    }
}

// Checks the range only: a destroyed emitter inside it is still returned, with exists false.
ParticleEmitter* EmitterOf(ParticleSystem* s, int32_t emitter)
{
    if (emitter < 0 || emitter >= s->emitterCount) return nullptr;
    return &s->emitters[emitter];
}

// Returns a position from 0 to 1: even by default, bell-shaped around the middle for kind 1, and
// gathered at both ends for kind 2.
float Distribution(int32_t kind)
{
    if (kind != 1 && kind != 2) return float(Random_Real(1.0));
    for (;;)
    {
        // Draws e evenly from -3 to 3 and accepts it with probability exp(-e * e / 2), which gives
        // the bell curve. The number of draws therefore varies.
        double e = (Random_Real(1.0) - 0.5) * 6.0;
        if (std::exp(-e * e / 2.0) > Random_Real(1.0))
        {
            if (kind == 1) return float((e + 3.0) / 6.0);
            // Moves the left half of the bell to the far end, turning the peak into two edges: 0.6
            // becomes 0.1, and -0.6 becomes 5.4 / 6 = 0.9.
            if (e < 0.0) e += 6.0;
            return float(e / 6.0);
        }
    }
}

void Burst(ParticleSystem* s, ParticleEmitter* e, int32_t type, int32_t number)
{
    // A negative number is a chance instead of a count: one particle if the draw is zero,
    // otherwise none.
    if (number < 0)
    {
        if (Random_Int(number) != 0) return;
        number = 1;
    }
    if (number == 0) return;
    if (!ParticleType_Exists(type))
    {
        ReleaseLog("part_particles_create :: particle type does not exist!\n");
        return;
    }
    number = Room(s, number);
    if (number < 1) return;
    // Room for the whole burst is made at once, since NewParticle does not check the capacity.
    GrowParticles(s, s->particleCount + number);
    for (int32_t i = 0; i < number; ++i)
    {
        float fx, fy;
        // Works in a unit square and draws again until the point falls inside the shape, so the
        // distribution is cut off at the outline, not squeezed into it.
        for (;;)
        {
            fx = Distribution(e->distribution);
            fy = Distribution(e->distribution);
            // With kind 2 on both axes the points would crowd into the corners. Making one axis
            // even, picked at random, spreads them along the edges. A line has only one free axis
            // and is left out.
            if (e->distribution == 2 && e->shape != 3)
            {
                const double r = Random_Real(1.0);
                const float u = float(Random_Real(1.0));
                if (r < 0.5)
                    fx = u;
                else
                    fy = u;
            }
            if (e->shape == 1)
            {
                // A circle of radius 0.5 in the unit square, which becomes an ellipse when
                // stretched over the region.
                if ((fx - 0.5f) * (fx - 0.5f) + (fy - 0.5f) * (fy - 0.5f) <= 0.25f) break;
            }
            else if (e->shape == 2)
            {
                if (std::fabs(fx - 0.5f) + std::fabs(fy - 0.5f) <= 0.5f) break;
            }
            else
            {
                // Shape 3 is the diagonal from (xmin, ymin) to (xmax, ymax). The second draw is
                // taken and dropped. Other shape numbers use the full rectangle.
                if (e->shape == 3) fy = fx;
                break;
            }
        }
        NewParticle(s, type, e->xmin + (e->xmax - e->xmin) * fx, e->ymin + (e->ymax - e->ymin) * fy);
    }
}

// One chance in |n| for a negative number n, with one draw.
int32_t SpawnCount(int32_t n)
{
    if (n >= 0) return n;
    // For n = -4 the product lies between 0 and 4 and cuts to 0 when the draw is below 0.25.
    // Negating as a double avoids the overflow that the lowest int32_t would cause.
    return int64_t(-double(n) * Random_Real(1.0)) == 0 ? 1 : 0;
}

// The ageing of one particle with its death and step rules.
void AgeOne(ParticleSystem* s, int32_t index)
{
    Particle* p = s->particles[index];
    if (!p->alive) return; // left dead by a step that a script error ended
    ++p->age;
    const bool typeExists = ParticleType_Exists(p->type);
    // Age rises before the test, so a lifetime of 1 or less ends at the first ageing.
    if (p->age >= p->lifetime)
    {
        // The record stays in the array, only marked, until ParticleSystem_Update packs the
        // survivors. Removing it here would shift the indices that loop is walking.
        p->alive = false;
        if (typeExists)
        {
            const ParticleType* t = s_types[p->type];
            // A negative number gives one chance in |n|, as the step rule does.
            const int32_t n = SpawnCount(t->deathNumber);
            if (n > 0 && ParticleType_Exists(t->deathType))
            {
                const float x = p->x, y = p->y;
                CreateParticles(s, t->deathType, n, x, y, nullptr);
            }
        }
    }
    p = s->particles[index]; // the array may have moved
    // A particle that has just died gives only its death spawn, not a step spawn as well.
    if (!p->alive || !ParticleType_Exists(p->type)) return;
    const ParticleType* t = s_types[p->type];
    const int32_t n = SpawnCount(t->stepNumber);
    if (n <= 0) return;
    // Self-spawning would multiply the particles at every step. It is reported only when a spawn
    // is due, so a chance number reports it only when the chance comes up. Death spawns of the
    // same type are allowed.
    if (t->stepType == p->type)
    {
        ReportScriptError("Error: a particle cannot spawn another of the same type");
        return;
    }
    if (ParticleType_Exists(t->stepType))
    {
        const float x = p->x, y = p->y;
        CreateParticles(s, t->stepType, n, x, y, nullptr);
    }
}

void Move(Particle* p, const ParticleType* t)
{
    p->xprevious = p->x;
    p->yprevious = p->y;
    // Stops at zero, so a negative increment brings a particle to rest and never sends it
    // backwards.
    p->speed = std::max(0.0f, p->speed + t->speedIncrement);
    p->direction += t->directionIncrement;
    p->orientation += t->orientationIncrement;
    if (t->gravityAmount != 0.0f)
    {
        // Adds gravity as a vector, then turns the sum back into speed and direction, so the pull
        // builds up from step to step. The sines are negated because y grows downwards while
        // angles run anticlockwise.
        const float d = p->direction * kPi / 180.0f, g = t->gravityDirection * kPi / 180.0f;
        const float vx = std::cos(d) * p->speed + std::cos(g) * t->gravityAmount;
        const float vy = -std::sin(d) * p->speed - std::sin(g) * t->gravityAmount;
        p->speed = std::sqrt(vx * vx + vy * vy);
        float direction;
        if (vx == 0.0f)
            direction = vy > 0.0f ? 270.0f : 90.0f;
        else
        {
            const float a = std::atan2(vy, vx) * 180.0f / kPi;
            // atan2 sees y growing downwards, so the sign is flipped: straight down gives a = 90
            // and direction 270, straight up gives a = -90 and direction 90.
            direction = a <= 0.0f ? -a : 360.0f - a;
        }
        direction = std::fmod(direction, 360.0f);
        if (direction < 0.0f) direction += 360.0f;
        p->direction = direction;
    }
    // Wiggle bends only this step's displacement and is not stored, so it cannot build up in
    // direction or speed.
    const float angle =
        (p->direction + Particle_Wiggle(p->age, p->phase, 3, 24, 6) * t->directionWiggle) * kPi / 180.0f;
    const float speed = p->speed + Particle_Wiggle(p->age, p->phase, 4, 20, 5) * t->speedWiggle;
    p->x += std::cos(angle) * speed;
    p->y -= std::sin(angle) * speed;
}

void Appear(Particle* p, const ParticleType* t)
{
    p->size = std::max(0.0f, p->size + t->sizeIncrement);
    const float life = LifeDivisor(p->lifetime);
    if (t->colourMode == PCM_TWO)
        p->colour = Colour_Merge(t->colours[0], t->colours[1], std::min(1.0, double(p->age) / life));
    else if (t->colourMode == PCM_THREE)
    {
        // Runs from 0 to 2 over the lifetime. At age 25 of 100 it is 0.5, halfway from the first
        // colour to the second; at age 75 it is 1.5, halfway from the second to the third.
        const double u = std::min(2.0, 2.0 * p->age / life);
        p->colour = u < 1.0 ? Colour_Merge(t->colours[0], t->colours[1], u)
                            : Colour_Merge(t->colours[1], t->colours[2], u - 1.0);
    }
    // The same two-part scale as for three colours: alpha2 is reached exactly at half the
    // lifetime.
    const float u = 2.0f * float(p->age) / life;
    p->alpha = u < 1.0f ? (1.0f - u) * t->alpha1 + u * t->alpha2 : (2.0f - u) * t->alpha2 + (u - 1.0f) * t->alpha3;
}

// ---- Drawing ----

void ShapeQuad(const Particle* p, const ParticleSystem* s, int32_t shape, float xs, float ys, float angle,
               uint32_t colour, float alpha)
{
    // A shape whose picture did not load is drawn as a plain tinted square.
    GLTexture* texture = s_shapeTextures[shape] != nullptr ? s_shapeTextures[shape] : s_whiteTexture;
    auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, texture, 24, 6));
    if (v == nullptr) return;
    // The centre is cut to whole pixels; the corners around it are not.
    const float cx = std::trunc(p->x + s->x), cy = std::trunc(p->y + s->y);
    // The textures count as 64 pixels wide, so 32 is half a side at scale 1.
    const float hx = 32.0f * xs, hy = 32.0f * ys;
    float corners[4][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
    float out[4][2];
    // Unturned quads skip the sine and cosine, which also keeps their edges exactly straight.
    if (std::fabs(angle) < 0.0001f)
        for (int i = 0; i < 4; ++i)
        {
            out[i][0] = cx + corners[i][0];
            out[i][1] = cy + corners[i][1];
        }
    else
    {
        const float a = angle * kPi / 180.0f, c = std::cos(a), sn = std::sin(a);
        for (int i = 0; i < 4; ++i)
        {
            // Turns anticlockwise on screen: at 90 degrees the right-hand edge moves to the top,
            // where y is smaller.
            out[i][0] = cx + corners[i][0] * c + corners[i][1] * sn;
            out[i][1] = cy - corners[i][0] * sn + corners[i][1] * c;
        }
    }
    const float a255 = alpha * 255.0f;
    // Clamped before the cast, because converting a float outside the range of uint32_t is
    // undefined. An alpha of 0.4 gives 102.
    const uint32_t alphaByte = a255 > 255.0f ? 0xFFu : a255 < 0.0f ? 0u : uint32_t(a255);
    const uint32_t word = (colour & 0xFFFFFF) | (alphaByte << 24);
    const float z = g_DrawDepth;
    // Two triangles that share the diagonal from corner 0 to corner 2.
    const int order[6] = {0, 1, 2, 2, 3, 0};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i)
        v[i] = VertexPCT{uv[order[i]][0], uv[order[i]][1], word, out[order[i]][0], out[order[i]][1], z};
}

void DrawSystem(ParticleSystem* s)
{
    bool additive = false;
    const int32_t n = s->particleCount;
    for (int32_t k = 0; k < n; ++k)
    {
        // The array runs from oldest to newest, and the packing in ParticleSystem_Update keeps it
        // so. Drawing in that order puts new particles on top.
        const Particle* p = s->particles[s->oldToNew ? k : n - 1 - k];
        // Ends the pass for the system, so the division by lifetime further down never meets zero.
        // The blend mode is still restored after the loop.
        if (p->lifetime < 1) break;
        if (!ParticleType_Exists(p->type)) continue;
        const ParticleType* t = s_types[p->type];
        CSprite* sprite = Sprite_Exists(t->sprite) ? Sprite_Data(t->sprite) : nullptr;
        int32_t frame = 0;
        if (sprite != nullptr)
        {
            if (sprite->num_subimages <= 0) break;
            frame = p->startFrame;
            // Stretching spreads the frames over the lifetime: 4 frames at age 50 of 100 give
            // frame 2. Otherwise the frame advances by one per update. The 64-bit product cannot
            // overflow.
            if (t->animate)
                frame += t->stretch ? int32_t(int64_t(p->age) * sprite->num_subimages / p->lifetime) : p->age;
        }
        else if (t->shape < 0 || t->shape >= PARTICLE_SHAPE_COUNT)
            break;
        // The wiggles for size and angle are worked out again at each draw and never written back
        // to the particle.
        const float size = p->size + Particle_Wiggle(p->age, p->phase, 1, 16, 4) * t->sizeWiggle;
        float angle = p->orientation;
        if (t->orientationRelative) angle += p->direction;
        angle += Particle_Wiggle(p->age, p->phase, 2, 16, 4) * t->orientationWiggle;
        // The mode changes only where neighbouring particles differ, which spares a state change
        // for each particle.
        if (t->additive && !additive)
        {
            SetBlendMode(1);
            additive = true;
        }
        else if (!t->additive && additive)
        {
            SetBlendMode(0);
            additive = false;
        }
        const float xs = size * t->xscale, ys = size * t->yscale;
        const float x = p->x + s->x, y = p->y + s->y;
        if (sprite != nullptr)
            sprite->DrawExt(float(frame), x, y, xs, ys, angle, p->colour, p->alpha);
        else if (s_shapeImages[t->shape] != nullptr && s_shapeImages[t->shape]->entry != nullptr)
            DrawTexturePageExt(s_shapeImages[t->shape]->entry, p->colour, 32.0f, 32.0f, x, y, xs, ys,
                               angle * 0.017453292f, p->alpha);
        else
            ShapeQuad(p, s, t->shape, xs, ys, angle, p->colour, p->alpha);
    }
    // Restores normal blending, or whatever is drawn next could come out additive.
    SetBlendMode(0);
}

// ---- Layer elements ----

// A new element for the system on the managed layer of a depth in the current room.
void PlaceOnManagedLayer(int32_t index, int32_t depth)
{
    ParticleSystem* s = s_systems[index];
    // Cleared first, so each failure below leaves the system plainly marked as having no element.
    s->layerElement = -1;
    if (g_CurrentRoom == nullptr) return;
    CLayerParticleElement* e = LayerElement_NewParticleSystem();
    e->m_systemId = index;
    const int32_t id = Layer_AddElementAtDepth(g_CurrentRoom, depth, e, true, 1);
    // A refused element belongs to no layer, so it has to be freed here.
    if (id < 0)
    {
        Layer_FreeElement(e);
        return;
    }
    s->layerElement = id;
}

void DestroyElement(ParticleSystem* s)
{
    // The number is dropped even when there is no room, since it means nothing outside the room it
    // came from.
    if (s->layerElement >= 0 && g_CurrentRoom != nullptr) Layer_DestroyElement(g_CurrentRoom, s->layerElement, true, false);
    s->layerElement = -1;
}

void FreeParticles(ParticleSystem* s)
{
    // Runs to the capacity, not the count: GrowParticles allocated records for the spare slots
    // too.
    for (int32_t i = 0; i < s->particleCapacity; ++i)
        MEM_FREE(s->particles[i]);
    if (s->particles != nullptr) MEM_FREE(s->particles);
    s->particles = nullptr;
    s->particleCapacity = 0;
    s->particleCount = 0;
}

// Frees the memory and empties the slot but knows nothing of layers, so an element must be removed
// first, while the record still holds its number.
void FreeSystemRecord(int32_t index)
{
    ParticleSystem* s = s_systems[index];
    FreeParticles(s);
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (s->emitters[i].exists) --s_emitterTotal;
    if (s->emitters != nullptr) MEM_FREE(s->emitters);
    MEM_FREE(s);
    s_systems[index] = nullptr;
}

void FreeRecordedNames()
{
    for (int32_t i = 0; i < s_recordedCount; ++i)
        if (s_recordedNames[i] != nullptr) MEM_FREE(s_recordedNames[i]);
    if (s_recordedNames != nullptr) MEM_FREE(s_recordedNames);
    s_recordedNames = nullptr;
    s_recordedCount = 0;
}

char* CopyText(const char* text)
{
    const size_t n = strlen(text);
    auto* copy = static_cast<char*>(MEM_ALLOC(n + 1));
    memcpy(copy, text, n + 1);
    return copy;
}

struct ProfilerStage
{
    // Remembers whether Enter was called, so Leave matches it even if the profiler is switched on
    // or off during the update.
    bool on;
    ProfilerStage() : on(g_Profiler.m_active)
    {
        if (on) g_Profiler.Enter(6, 11); // "ParticleSystem_UpdateAll"
    }
    ~ProfilerStage()
    {
        if (on) g_Profiler.Leave();
    }
};
} // namespace

// A triangle wave from -1 to 1. With period 16 and divisor 4, turn 0 gives -1, turn 8 gives 1 and
// turn 12 gives 0. The period must be four times the divisor, as in the calls here. The factor k
// sets the wiggles of one particle apart from each other.
float Particle_Wiggle(int32_t age, int32_t phase, int32_t k, int32_t period, int32_t divisor)
{
    // Worked in 64 bits so that a large phase times k cannot overflow. A negative remainder is
    // moved up by one period.
    const int64_t turn = (int64_t(age) + int64_t(k) * phase) % period;
    float v = float(turn < 0 ? turn + period : turn) / float(divisor);
    if (v > 2.0f) v = 4.0f - v;
    return v - 1.0f;
}

// ---- Types ----

int32_t ParticleType_Create()
{
    int32_t index = 0;
    while (index < s_typeCount && s_types[index] != nullptr)
        ++index;
    if (index == s_typeCount)
    {
        // Only the pointer table moves when it grows, so pointers to existing types stay valid.
        s_types = static_cast<ParticleType**>(MEM_REALLOC(s_types, sizeof(ParticleType*) * uint64_t(s_typeCount + 1)));
        s_types[s_typeCount++] = nullptr;
    }
    auto* t = static_cast<ParticleType*>(MEM_ALLOC(sizeof(ParticleType)));
    TypeDefaults(t, false);
    s_types[index] = t;
    return index;
}

bool ParticleType_Exists(int32_t type)
{
    return type >= 0 && type < s_typeCount && s_types[type] != nullptr;
}

ParticleType* ParticleType_Get(int32_t type)
{
    return ParticleType_Exists(type) ? s_types[type] : nullptr;
}

void ParticleType_Clear(int32_t type)
{
    if (ParticleType* t = ParticleType_Get(type)) TypeDefaults(t, true);
}

// Particles of the type keep its number: they go on ageing and die, but are neither moved nor
// drawn while the slot is empty.
void ParticleType_Destroy(int32_t type)
{
    if (!ParticleType_Exists(type)) return;
    MEM_FREE(s_types[type]);
    s_types[type] = nullptr;
}

// An unknown type is ignored silently. The macro takes a single argument, so a body must not
// contain a comma outside parentheses.
#define TYPE_SETTER(body)                                                                                              \
    ParticleType* t = ParticleType_Get(type);                                                                          \
    if (t == nullptr) return;                                                                                          \
    body

void ParticleType_Shape(int32_t type, int32_t shape)
{
    // The sprite must be cleared, because DrawSystem prefers an existing sprite to the shape.
    TYPE_SETTER(t->shape = shape; t->sprite = -1;)
}
void ParticleType_Sprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool random)
{
    // The shape is kept, so it is drawn again if the sprite stops existing.
    TYPE_SETTER(t->sprite = sprite; t->animate = animate; t->stretch = stretch; t->randomStart = random;)
}
void ParticleType_Size(int32_t type, float min, float max, float increment, float wiggle)
{
    TYPE_SETTER(t->sizeMin = min; t->sizeMax = max; t->sizeIncrement = increment; t->sizeWiggle = wiggle;)
}
void ParticleType_Scale(int32_t type, float x, float y)
{
    TYPE_SETTER(t->xscale = x; t->yscale = y;)
}
void ParticleType_Life(int32_t type, int32_t min, int32_t max)
{
    // Lifetime is drawn at birth, so this affects new particles only. Increments, wiggles and
    // gravity are read at each step and reach living ones too.
    TYPE_SETTER(t->lifeMin = min; t->lifeMax = max;)
}
void ParticleType_Step(int32_t type, int32_t number, int32_t stepType)
{
    // A negative number means one chance in that many at each step. The spawned type is checked
    // when it is needed, not here, so it may be created later.
    TYPE_SETTER(t->stepNumber = number; t->stepType = stepType;)
}
void ParticleType_Death(int32_t type, int32_t number, int32_t deathType)
{
    TYPE_SETTER(t->deathNumber = number; t->deathType = deathType;)
}
void ParticleType_Speed(int32_t type, float min, float max, float increment, float wiggle)
{
    TYPE_SETTER(t->speedMin = min; t->speedMax = max; t->speedIncrement = increment; t->speedWiggle = wiggle;)
}
void ParticleType_Direction(int32_t type, float min, float max, float increment, float wiggle)
{
    TYPE_SETTER(t->directionMin = min; t->directionMax = max; t->directionIncrement = increment;
                t->directionWiggle = wiggle;)
}
void ParticleType_Orientation(int32_t type, float min, float max, float increment, float wiggle, bool relative)
{
    TYPE_SETTER(t->orientationMin = min; t->orientationMax = max; t->orientationIncrement = increment;
                t->orientationWiggle = wiggle; t->orientationRelative = relative;)
}
void ParticleType_Gravity(int32_t type, float amount, float direction)
{
    TYPE_SETTER(t->gravityAmount = amount; t->gravityDirection = direction;)
}
void ParticleType_Colour1(int32_t type, uint32_t c1)
{
    TYPE_SETTER(t->colourMode = PCM_ONE; t->colours[0] = c1;)
}
void ParticleType_Colour2(int32_t type, uint32_t c1, uint32_t c2)
{
    TYPE_SETTER(t->colourMode = PCM_TWO; t->colours[0] = c1; t->colours[1] = c2;)
}
void ParticleType_Colour3(int32_t type, uint32_t c1, uint32_t c2, uint32_t c3)
{
    TYPE_SETTER(t->colourMode = PCM_THREE; t->colours[0] = c1; t->colours[1] = c2; t->colours[2] = c3;)
}
void ParticleType_ColourMix(int32_t type, uint32_t c1, uint32_t c2)
{
    TYPE_SETTER(t->colourMode = PCM_MIX; t->colours[0] = c1; t->colours[1] = c2;)
}
void ParticleType_ColourRGB(int32_t type, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                            int32_t bmax)
{
    // Stored as minimum and maximum pairs for red, green and blue. Negative limits survive the
    // trip through uint32_t, as BirthColour casts them back.
    TYPE_SETTER(t->colourMode = PCM_RGB; t->colours[0] = uint32_t(rmin); t->colours[1] = uint32_t(rmax);
                t->colours[2] = uint32_t(gmin); t->colours[3] = uint32_t(gmax); t->colours[4] = uint32_t(bmin);
                t->colours[5] = uint32_t(bmax);)
}
void ParticleType_ColourHSV(int32_t type, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                            int32_t vmax)
{
    TYPE_SETTER(t->colourMode = PCM_HSV; t->colours[0] = uint32_t(hmin); t->colours[1] = uint32_t(hmax);
                t->colours[2] = uint32_t(smin); t->colours[3] = uint32_t(smax); t->colours[4] = uint32_t(vmin);
                t->colours[5] = uint32_t(vmax);)
}
void ParticleType_Alpha1(int32_t type, float a)
{
    TYPE_SETTER(t->alpha1 = t->alpha2 = t->alpha3 = a;)
}
void ParticleType_Alpha2(int32_t type, float a1, float a2)
{
    // The middle value is the average, so the three-point fade in Appear becomes a straight line:
    // 0.6 and 0 give 0.3 at half life.
    TYPE_SETTER(t->alpha1 = a1; t->alpha3 = a2; t->alpha2 = (a1 + a2) / 2.0f;)
}
void ParticleType_Alpha3(int32_t type, float a1, float a2, float a3)
{
    TYPE_SETTER(t->alpha1 = a1; t->alpha2 = a2; t->alpha3 = a3;)
}
void ParticleType_Blend(int32_t type, bool additive)
{
    TYPE_SETTER(t->additive = additive;)
}
#undef TYPE_SETTER

int32_t ParticleType_Count()
{
    int32_t n = 0;
    for (int32_t i = 0; i < s_typeCount; ++i)
        if (s_types[i] != nullptr) ++n;
    return n;
}

// The systems go as well, since their particles refer to types by number and would pick up
// whatever is created under those numbers next.
void ParticleType_FreeAll()
{
    for (int32_t i = 0; i < s_typeCount; ++i)
        if (s_types[i] != nullptr) MEM_FREE(s_types[i]);
    if (s_types != nullptr) MEM_FREE(s_types);
    s_types = nullptr;
    s_typeCount = 0;
    ParticleSystem_DestroyAll();
    Effect_ForgetTypes();
}

// ---- Systems ----

int32_t ParticleSystem_Create(int32_t layer, bool persistent)
{
    CLayer* target = nullptr;
    CRoom* targetRoom = nullptr;
    // The layer is looked up before anything is allocated, so an unknown layer returns -1 with
    // nothing to undo.
    if (Layered() && layer != -1)
    {
        targetRoom = Layer_GetTargetRoom();
        target = Layer_FindById(targetRoom, layer);
        if (target == nullptr) return -1;
    }
    int32_t index = 0;
    while (index < s_systemCount && s_systems[index] != nullptr)
        ++index;
    if (index == s_systemCount)
    {
        s_systems =
            static_cast<ParticleSystem**>(MEM_REALLOC(s_systems, sizeof(ParticleSystem*) * uint64_t(s_systemCount + 1)));
        s_systems[s_systemCount++] = nullptr;
    }
    auto* s = static_cast<ParticleSystem*>(MEM_ALLOC(sizeof(ParticleSystem)));
    SystemDefaults(s);
    s->layerElement = -1;
    s->destroyAtRoomEnd = !persistent;
    s_systems[index] = s;
    if (!Layered()) return index;
    // Only a layer of the current room takes the element directly. For another room the system
    // waits on a managed layer at depth 0 and merely notes the depth of the layer asked for.
    if (target != nullptr && targetRoom == g_CurrentRoom)
    {
        CLayerParticleElement* e = LayerElement_NewParticleSystem();
        e->m_systemId = index;
        const int32_t id = Layer_AddElement(targetRoom, target, e, true);
        if (id < 0)
        {
            Layer_FreeElement(e);
            // Undoes the registration, so the caller gets -1 and the slot is free again.
            FreeSystemRecord(index);
            return -1;
        }
        s->layerElement = id;
        s->depth = float(target->m_depth);
    }
    else
    {
        PlaceOnManagedLayer(index, 0);
        if (target != nullptr) s->depth = float(target->m_depth);
    }
    return index;
}

bool ParticleSystem_Exists(int32_t system)
{
    return system >= 0 && system < s_systemCount && s_systems[system] != nullptr;
}

ParticleSystem* ParticleSystem_Get(int32_t system)
{
    return ParticleSystem_Exists(system) ? s_systems[system] : nullptr;
}

int32_t ParticleSystem_Count()
{
    int32_t n = 0;
    for (int32_t i = 0; i < s_systemCount; ++i)
        if (s_systems[i] != nullptr) ++n;
    return n;
}

// Empties a system and resets its settings while its number stays valid. With reattach it also
// goes back to depth 0, unless its layer is already there. Callers about to free the system pass
// false to avoid making a new element.
void ParticleSystem_Clear(int32_t system, bool reattach)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    ParticleSystem_ClearParticles(system);
    ParticleEmitter_DestroyAll(system);
    SystemDefaults(s);
    if (!reattach || !Layered()) return;
    CLayer* layer = nullptr;
    if (s->layerElement >= 0 && g_CurrentRoom != nullptr &&
        Layer_FindElement(g_CurrentRoom, s->layerElement, &layer) != nullptr && layer != nullptr &&
        layer->m_depth == 0)
        return;
    DestroyElement(s);
    PlaceOnManagedLayer(system, 0);
}

void ParticleSystem_Destroy(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    ParticleSystem_Clear(system, false);
    // Must come before the record is freed, since the element's number is stored in it.
    if (Layered()) DestroyElement(s);
    FreeSystemRecord(system);
}

void ParticleSystem_DestroyAll()
{
    for (int32_t i = 0; i < s_systemCount; ++i)
        ParticleSystem_Destroy(i);
    // The table itself goes too, so numbering starts again from 0. The effect systems were among
    // those destroyed, so their numbers are forgotten as well.
    if (s_systems != nullptr) MEM_FREE(s_systems);
    s_systems = nullptr;
    s_systemCount = 0;
    FreeRecordedNames();
    Effect_ForgetSystems();
}

void ParticleSystem_SetDrawOrder(int32_t system, bool oldToNew)
{
    if (ParticleSystem* s = ParticleSystem_Get(system)) s->oldToNew = oldToNew;
}

void ParticleSystem_SetPosition(int32_t system, float x, float y)
{
    if (ParticleSystem* s = ParticleSystem_Get(system))
    {
        s->x = x;
        s->y = y;
    }
}

void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on)
{
    if (ParticleSystem* s = ParticleSystem_Get(system)) s->automaticUpdate = on;
}

void ParticleSystem_SetAutomaticDraw(int32_t system, bool on)
{
    if (ParticleSystem* s = ParticleSystem_Get(system)) s->automaticDraw = on;
}

// Stores the depth and hands the system to Run_DeferParticleSystem. ParticleSystem_ReattachToRoom
// is the function here that turns the stored depth into a layer.
void ParticleSystem_SetDepth(int32_t system, float depth)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    s->depth = depth;
    Run_DeferParticleSystem(system);
}

int32_t ParticleSystem_GetLayer(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    // Returns -1 for an unknown system, one without an element and a missing room alike.
    if (s == nullptr || s->layerElement < 0 || g_CurrentRoom == nullptr) return -1;
    CLayer* layer = nullptr;
    if (Layer_FindElement(g_CurrentRoom, s->layerElement, &layer) == nullptr || layer == nullptr) return -1;
    return Layer_IdOf(layer);
}

void ParticleSystem_SetLayer(int32_t system, int32_t layerId)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || !Layered()) return;
    // Has to be read before DestroyElement, which resets the number.
    const bool had = s->layerElement >= 0;
    DestroyElement(s);
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = Layer_FindById(room, layerId);
    if (layer != nullptr && room == g_CurrentRoom)
    {
        CLayerParticleElement* e = LayerElement_NewParticleSystem();
        e->m_systemId = system;
        const int32_t id = Layer_AddElement(room, layer, e, true);
        if (id < 0)
            Layer_FreeElement(e);
        else
        {
            s->layerElement = id;
            s->depth = float(layer->m_depth);
        }
        // Reached with -1 when the layer refused the element: the system then falls back to a
        // managed layer at its previous depth, which was not overwritten.
        if (s->layerElement == -1) PlaceOnManagedLayer(system, int32_t(s->depth));
        return;
    }
    // A missing layer, or one of another room: a system that had an element is left without one.
    if (!had) PlaceOnManagedLayer(system, int32_t(s->depth));
}

namespace
{
void CheckedCreate(int32_t system, int32_t type, int32_t count, float x, float y, const uint32_t* colour)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr)
    {
        ReleaseLog("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Exists(type))
    {
        ReleaseLog("part_particles_create :: particle type does not exist!\n");
        return;
    }
    CreateParticles(s, type, count, x, y, colour);
}
} // namespace

void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t count, float x, float y)
{
    CheckedCreate(system, type, count, x, y, nullptr);
}

void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, uint32_t colour, int32_t count, float x,
                                          float y)
{
    CheckedCreate(system, type, count, x, y, &colour);
}

void ParticleSystem_ClearParticles(int32_t system)
{
    // Frees the records and the array as well, so the next creation allocates from nothing.
    if (ParticleSystem* s = ParticleSystem_Get(system)) FreeParticles(s);
}

int32_t ParticleSystem_ParticleCount(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    return s != nullptr ? s->particleCount : 0;
}

void ParticleSystem_Update(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    // Ageing: the particles there were, then those they spawned; what a newborn spawns waits for
    // the next step, so a type that renews itself at every death cannot make the pass endless.
    const int32_t before = s->particleCount;
    // The count is taken beforehand because AgeOne appends to the same array. With 10 particles
    // that spawn 3, the next loop ages numbers 10 to 12, and anything those spawn sits from 13 on
    // with age 0.
    for (int32_t i = 0; i < before; ++i)
        AgeOne(s, i);
    const int32_t spawned = s->particleCount;
    for (int32_t i = before; i < spawned; ++i)
        AgeOne(s, i);
    int32_t kept = 0;
    for (int32_t i = 0; i < s->particleCount; ++i)
    {
        Particle* p = s->particles[i];
        if (!p->alive) continue;
        if (kept != i)
        {
            // Swaps instead of overwriting, so dead records stay behind the count for reuse. With
            // A alive, B dead and C alive the order becomes A, C, B and the count 2. The living
            // keep their order, which DrawSystem relies on.
            s->particles[i] = s->particles[kept];
            s->particles[kept] = p;
        }
        ++kept;
    }
    s->particleCount = kept;
    // Motion, then appearance: neither reads what the other writes, so each particle takes both
    // in one visit.
    for (int32_t i = 0; i < s->particleCount; ++i)
    {
        Particle* p = s->particles[i];
        if (!ParticleType_Exists(p->type)) continue;
        const ParticleType* t = s_types[p->type];
        Move(p, t);
        Appear(p, t);
    }
    // Emitters come last, so their particles are first drawn where they were born and start to age
    // at the next update.
    for (int32_t i = 0; i < s->emitterCount; ++i)
    {
        ParticleEmitter* e = &s->emitters[i];
        if (e->exists && e->streamNumber != 0) Burst(s, e, e->streamType, e->streamNumber);
    }
}

void ParticleSystem_UpdateAll()
{
    ProfilerStage stage;
    for (int32_t i = 0; i < s_systemCount; ++i)
        if (s_systems[i] != nullptr && s_systems[i]->automaticUpdate) ParticleSystem_Update(i);
}

void ParticleSystem_DrawIt(int32_t system)
{
    // Draws even when automatic drawing is off, which is how a script draws a system itself.
    if (ParticleSystem* s = ParticleSystem_Get(system)) DrawSystem(s);
}

void ParticleSystem_DrawAutomatic(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s != nullptr && s->automaticDraw) DrawSystem(s);
}

// Starts a walk from the greatest depth down: draw with ParticleSystem_DrawAtDepth, then ask
// ParticleSystem_NextDepthBelow for the next. A result of -1e9 means there is nothing left.
float ParticleSystem_MaxDepth()
{
    float depth = -1e9f;
    for (int32_t i = 0; i < s_systemCount; ++i)
        if (s_systems[i] != nullptr && s_systems[i]->automaticDraw && s_systems[i]->depth > depth)
            depth = s_systems[i]->depth;
    return depth;
}

float ParticleSystem_NextDepthBelow(float below)
{
    float depth = -1e9f;
    for (int32_t i = 0; i < s_systemCount; ++i)
    {
        const ParticleSystem* s = s_systems[i];
        // Strictly below, so passing in the depth just drawn moves the walk on.
        if (s != nullptr && s->automaticDraw && s->depth < below && s->depth > depth) depth = s->depth;
    }
    return depth;
}

void ParticleSystem_DrawAtDepth(float depth)
{
    for (int32_t i = 0; i < s_systemCount; ++i)
    {
        ParticleSystem* s = s_systems[i];
        // Systems at the same depth are drawn in the order of their numbers.
        if (s != nullptr && s->automaticDraw && std::fabs(s->depth - depth) <= 0.01f) DrawSystem(s);
    }
}

void ParticleSystem_ReattachToRoom(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || !Layered()) return;
    DestroyElement(s);
    // Layer depths are whole numbers here, so the fraction is cut off: 10.7 goes to a layer at 10.
    PlaceOnManagedLayer(system, int32_t(s->depth));
}

void ParticleSystem_RoomEnd()
{
    if (!Layered()) return;
    FreeRecordedNames();
    if (s_systemCount > 0)
    {
        // One entry per slot of s_systems, so a system's number also finds its name.
        s_recordedNames = static_cast<char**>(MEM_ALLOC(sizeof(char*) * uint64_t(s_systemCount)));
        s_recordedCount = s_systemCount;
    }
    for (int32_t i = 0; i < s_systemCount; ++i)
    {
        ParticleSystem* s = s_systems[i];
        if (s == nullptr) continue;
        CLayer* layer = nullptr;
        if (s->layerElement >= 0 && g_CurrentRoom != nullptr)
        {
            Layer_FindElement(g_CurrentRoom, s->layerElement, &layer);
            // The name is copied before the element goes: an emptied managed layer goes with it.
            if (layer != nullptr && !layer->m_managed && layer->m_name != nullptr && !s->destroyAtRoomEnd)
                s_recordedNames[i] = CopyText(layer->m_name);
            DestroyElement(s);
        }
        // ParticleSystem_RoomStart takes -1 as the sign that a system needs placing, so it is set
        // even when there was no room to detach from.
        s->layerElement = -1;
        if (s->destroyAtRoomEnd)
        {
            ParticleSystem_Clear(i, false);
            FreeSystemRecord(i);
        }
    }
}

void ParticleSystem_RoomStart()
{
    if (!Layered()) return;
    for (int32_t i = 0; i < s_systemCount; ++i)
    {
        ParticleSystem* s = s_systems[i];
        // A system that already has an element was attached in this room and must not get a second
        // one.
        if (s == nullptr || s->layerElement >= 0) continue;
        // Systems created since the room ended can lie beyond the recorded names and are placed by
        // depth.
        const char* name = i < s_recordedCount ? s_recordedNames[i] : nullptr;
        CLayer* layer = nullptr;
        if (name != nullptr && g_CurrentRoom != nullptr)
        {
            layer = Layer_FindByName(g_CurrentRoom, name);
            // A room without a layer of that name gets one at the system's depth, so the system
            // stays on a layer with the same name from room to room.
            if (layer == nullptr) layer = Layer_Create(g_CurrentRoom, int32_t(s->depth), name);
        }
        if (layer != nullptr)
        {
            CLayerParticleElement* e = LayerElement_NewParticleSystem();
            e->m_systemId = i;
            const int32_t id = Layer_AddElement(g_CurrentRoom, layer, e, true);
            if (id >= 0)
            {
                s->layerElement = id;
                continue;
            }
            Layer_FreeElement(e);
        }
        // The common fallback: no recorded name, no layer, or a layer that refused the element.
        PlaceOnManagedLayer(i, int32_t(s->depth));
    }
    FreeRecordedNames();
}

void ParticleSystem_FreeAll()
{
    ParticleType_FreeAll();
    for (GLTexture*& t : s_shapeTextures)
    {
        if (t != nullptr) Graphics_FreeTexture(t);
        t = nullptr;
    }
    // The texture goes before the pixels it reads from.
    if (s_whiteTexture != nullptr) Graphics_FreeTexture(s_whiteTexture);
    s_whiteTexture = nullptr;
    if (s_whiteImage != nullptr) MEM_FREE(s_whiteImage);
    s_whiteImage = nullptr;
    for (EmbeddedImage*& e : s_shapeImages)
        e = nullptr;
}

// ---- Emitters ----

int32_t ParticleEmitter_Create(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return -1;
    int32_t index = 0;
    // A destroyed emitter's slot is reused before the array grows.
    while (index < s->emitterCount && s->emitters[index].exists)
        ++index;
    if (index == s->emitterCount)
    {
        if (s->emitterCount == s->emitterCapacity)
        {
            const int32_t capacity = s->emitterCapacity + 4;
            // Emitters are stored by value, so this can move them: a ParticleEmitter pointer must
            // not be kept across a creation.
            s->emitters =
                static_cast<ParticleEmitter*>(MEM_REALLOC(s->emitters, sizeof(ParticleEmitter) * uint64_t(capacity)));
            s->emitterCapacity = capacity;
        }
        ++s->emitterCount;
    }
    s->emitters[index] = ParticleEmitter{};
    s->emitters[index].exists = true;
    ++s_emitterTotal;
    return index;
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return false;
    ParticleEmitter* e = EmitterOf(s, emitter);
    return e != nullptr && e->exists;
}

void ParticleEmitter_Clear(int32_t system, int32_t emitter)
{
    if (!ParticleEmitter_Exists(system, emitter)) return;
    s_systems[system]->emitters[emitter] = ParticleEmitter{};
    // The reset clears the flag too, so it is set again. The emitter was already counted, so the
    // total stays as it is.
    s_systems[system]->emitters[emitter].exists = true;
}

void ParticleEmitter_Destroy(int32_t system, int32_t emitter)
{
    if (!ParticleEmitter_Exists(system, emitter)) return;
    // Only marks the slot, so the numbers of the other emitters do not shift.
    // ParticleSystem_Update skips it by this flag.
    s_systems[system]->emitters[emitter].exists = false;
    --s_emitterTotal;
}

void ParticleEmitter_DestroyAll(int32_t system)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    // Taken off the total before the array is freed, as the flags are gone afterwards.
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (s->emitters[i].exists) --s_emitterTotal;
    if (s->emitters != nullptr) MEM_FREE(s->emitters);
    s->emitters = nullptr;
    s->emitterCapacity = 0;
    s->emitterCount = 0;
}

void ParticleEmitter_Region(int32_t system, int32_t emitter, int32_t shape, int32_t distribution, float xmin,
                            float xmax, float ymin, float ymax)
{
    if (!ParticleEmitter_Exists(system, emitter)) return;
    ParticleEmitter* e = &s_systems[system]->emitters[emitter];
    // Stored without checks: Burst treats unknown shapes as a rectangle and unknown distributions
    // as even.
    e->shape = shape;
    e->distribution = distribution;
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
}

void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    if (!ParticleEmitter_Exists(system, emitter)) return;
    Burst(s_systems[system], &s_systems[system]->emitters[emitter], type, number);
}

void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr)
    {
        ReleaseLog("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    ParticleEmitter* e = EmitterOf(s, emitter);
    if (e == nullptr)
    {
        ReleaseLog("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    // Nothing is created yet: each update of the system passes these to Burst. A number of 0 stops
    // the stream, and a negative one makes it a chance per update.
    e->streamType = type;
    e->streamNumber = number;
}

int32_t ParticleEmitter_Count()
{
    return s_emitterTotal;
}

// ---- Shapes ----

void Particle_CreateShapeTextures()
{
    // Image numbers start at 1 and shapes at 0, hence the shift. Textures already loaded are kept,
    // so calling this again only fills gaps.
    for (int32_t i = 0; i < PARTICLE_SHAPE_COUNT; ++i)
        if (s_shapeTextures[i] == nullptr) s_shapeTextures[i] = RunnerImage_Decode(i + 1);
    if (s_whiteTexture == nullptr)
    {
        // A raw image: "RAW ", width, height, 0, then RGBA pixels.
        const uint32_t size = 16 + 64 * 64 * 4;
        s_whiteImage = static_cast<uint8_t*>(MEM_ALLOC(size));
        memcpy(s_whiteImage, "RAW ", 4);
        const uint32_t words[3] = {64, 64, 0};
        memcpy(s_whiteImage + 4, words, sizeof words);
        // Each pixel is opaque white, so the particle's own colour and alpha show unchanged.
        memset(s_whiteImage + 16, 0xFF, size - 16);
        s_whiteTexture = Graphics_CreateTextureFromData(s_whiteImage, int(size), nullptr, 0, false);
    }
}

void Particle_CreateShapeSprites()
{
    for (int32_t i = 0; i < PARTICLE_SHAPE_COUNT; ++i)
    {
        EmbeddedImage* image = EmbeddedImages_Find(kShapeImageNames[i], false);
        // The second lookup runs only when the first finds nothing. If both fail the entry stays
        // null and DrawSystem falls back to ShapeQuad.
        if (image == nullptr) image = EmbeddedImages_Find(kShapeImageNames[i], true);
        s_shapeImages[i] = image;
    }
}

// Particle types, particle systems with their emitters, their step and their drawing.
#pragma once

#include <cstdint>

// Particle settings are held as ranges in a numbered type, while each particle carries its own
// current values plus the number of its type. A system holds its particles through an array of
// pointers and its emitters in a plain array, with position, depth and automatic update and draw
// flags beside them. Callers work through int32_t handles: set up a type, create a system, then
// add particles directly or through an emitter of that system. The structs have no default
// initialisers, so a local instance starts with indeterminate fields.
struct ParticleType
{
    int32_t sprite;
    bool animate, stretch, randomStart;
    int32_t shape;
    float sizeMin, sizeMax, sizeIncrement, sizeWiggle;
    float xscale, yscale;
    int32_t lifeMin, lifeMax;
    int32_t deathType, deathNumber;
    int32_t stepType, stepNumber;
    float speedMin, speedMax, speedIncrement, speedWiggle;
    float directionMin, directionMax, directionIncrement, directionWiggle;
    float gravityAmount, gravityDirection;
    float orientationMin, orientationMax, orientationIncrement, orientationWiggle;
    bool orientationRelative;
    int32_t colourMode;
    // Six entries match the widest setters, ParticleType_ColourRGB and ParticleType_ColourHSV,
    // which pass three min/max pairs. The meaning of an entry depends on colourMode, so the two
    // must change together.
    uint32_t colours[6];
    // Unlike colour, alpha has no mode field, so these three numbers alone must express a setting
    // made with one, two or three values.
    float alpha1, alpha2, alpha3;
    bool additive;
};

struct Particle
{
    bool alive;
    // A number rather than a pointer, so a particle does not keep its type alive, and the type can
    // be destroyed while the particle still names it.
    int32_t type;
    int32_t age;
    int32_t lifetime;
    float x, y;
    float xprevious, yprevious;
    // Motion is stored as speed and direction without x and y components. Combining it with
    // another pull is a vector sum: speed 3 with a pull of 4 at right angles gives speed 5, not 7.
    float speed;
    float direction;
    float orientation;
    uint32_t colour;
    float alpha;
    float size;
    int32_t startFrame;
    int32_t phase;
};

struct ParticleEmitter
{
    bool exists;
    int32_t streamNumber;
    float xmin, xmax, ymin, ymax;
    int32_t distribution;
    int32_t shape;
    int32_t streamType;
};

struct ParticleSystem
{
    int32_t particleCapacity;
    // An array of pointers, so entries can be reordered or the array enlarged without moving the
    // Particle objects themselves.
    Particle** particles;
    int32_t particleCount;
    int32_t emitterCapacity;
    // Emitters are stored by value, so moving this array to a larger block invalidates any
    // ParticleEmitter pointer held across the growth; an index stays usable.
    ParticleEmitter* emitters;
    int32_t emitterCount;
    bool oldToNew;
    float depth;
    float x, y;
    bool automaticUpdate;
    bool automaticDraw;
    int32_t layerElement;
    bool destroyAtRoomEnd;
};

// The mode is needed because the number of colours does not identify it: TWO and MIX both have
// setters taking two colours, and RGB and HSV both take six bounds. The enum is unscoped, so its
// values convert to the int32_t colourMode without a cast.
enum ParticleColourMode
{
    PCM_ONE = 0,
    PCM_TWO = 1,
    PCM_THREE = 2,
    PCM_RGB = 3,
    PCM_HSV = 4,
    PCM_MIX = 5,
};

constexpr int32_t PARTICLE_SHAPE_COUNT = 14;

// ---- Types ----
int32_t ParticleType_Create();
bool ParticleType_Exists(int32_t type);
ParticleType* ParticleType_Get(int32_t type);
void ParticleType_Clear(int32_t type);
void ParticleType_Destroy(int32_t type);
void ParticleType_Shape(int32_t type, int32_t shape);
void ParticleType_Sprite(int32_t type, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_Size(int32_t type, float min, float max, float increment, float wiggle);
void ParticleType_Scale(int32_t type, float x, float y);
void ParticleType_Life(int32_t type, int32_t min, int32_t max);
// The number comes before the type here, the reverse of the stepType, stepNumber field order. Both
// are int32_t, so swapped arguments compile silently; ParticleType_Death has the same order.
void ParticleType_Step(int32_t type, int32_t number, int32_t stepType);
void ParticleType_Death(int32_t type, int32_t number, int32_t deathType);
void ParticleType_Speed(int32_t type, float min, float max, float increment, float wiggle);
void ParticleType_Direction(int32_t type, float min, float max, float increment, float wiggle);
void ParticleType_Orientation(int32_t type, float min, float max, float increment, float wiggle, bool relative);
void ParticleType_Gravity(int32_t type, float amount, float direction);
void ParticleType_Colour1(int32_t type, uint32_t c1);
void ParticleType_Colour2(int32_t type, uint32_t c1, uint32_t c2);
void ParticleType_Colour3(int32_t type, uint32_t c1, uint32_t c2, uint32_t c3);
void ParticleType_ColourMix(int32_t type, uint32_t c1, uint32_t c2);
void ParticleType_ColourRGB(int32_t type, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                            int32_t bmax);
void ParticleType_ColourHSV(int32_t type, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                            int32_t vmax);
void ParticleType_Alpha1(int32_t type, float a);
void ParticleType_Alpha2(int32_t type, float a1, float a2);
void ParticleType_Alpha3(int32_t type, float a1, float a2, float a3);
void ParticleType_Blend(int32_t type, bool additive);
int32_t ParticleType_Count();
// Effect types are freed along with the others, so Effect_ForgetTypes must accompany this or the
// effect code would keep numbers of freed types.
void ParticleType_FreeAll();

// ---- Systems ----
int32_t ParticleSystem_Create(int32_t layer, bool persistent);
bool ParticleSystem_Exists(int32_t system);
ParticleSystem* ParticleSystem_Get(int32_t system);
int32_t ParticleSystem_Count();
void ParticleSystem_Clear(int32_t system, bool reattach);
void ParticleSystem_Destroy(int32_t system);
void ParticleSystem_DestroyAll();
void ParticleSystem_SetDrawOrder(int32_t system, bool oldToNew);
void ParticleSystem_SetPosition(int32_t system, float x, float y);
void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t system, bool on);
void ParticleSystem_SetDepth(int32_t system, float depth);
int32_t ParticleSystem_GetLayer(int32_t system);
void ParticleSystem_SetLayer(int32_t system, int32_t layer);
void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t count, float x, float y);
// The colour sits before the count, where ParticleSystem_CreateParticles has the count directly
// after the type. Integer conversion hides a mix-up, so check the order when switching between the
// two.
void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, uint32_t colour, int32_t count, float x,
                                          float y);
void ParticleSystem_ClearParticles(int32_t system);
int32_t ParticleSystem_ParticleCount(int32_t system);
void ParticleSystem_Update(int32_t system);
void ParticleSystem_UpdateAll();
void ParticleSystem_DrawIt(int32_t system);
void ParticleSystem_DrawAutomatic(int32_t system);
float ParticleSystem_MaxDepth();
// Together with ParticleSystem_MaxDepth this lets a caller walk depths from high to low. With
// systems at 100, 50 and 50 the walk visits 100 and then 50 once, because the next depth must be
// strictly lower.
float ParticleSystem_NextDepthBelow(float depth);
void ParticleSystem_DrawAtDepth(float depth);
void ParticleSystem_ReattachToRoom(int32_t system);
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
void ParticleSystem_FreeAll();

// ---- Emitters ----
int32_t ParticleEmitter_Create(int32_t system);
// An emitter number has meaning only together with its system, so both must be passed on.
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
// Shape precedes distribution here, while the struct stores distribution first; both are int32_t.
// The bounds go xmin, xmax, ymin, ymax, not corner by corner.
void ParticleEmitter_Region(int32_t system, int32_t emitter, int32_t shape, int32_t distribution, float xmin,
                            float xmax, float ymin, float ymax);
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t number);
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, int32_t number);
int32_t ParticleEmitter_Count(); // existing emitters over all systems

// ---- Shapes ----
void Particle_CreateShapeTextures();
void Particle_CreateShapeSprites();

// The triangle wave of the wiggles, in [-1, 1].
float Particle_Wiggle(int32_t age, int32_t phase, int32_t k, int32_t period, int32_t divisor);

// ---- Built-ins and simple effects ----
void Particles_RegisterBuiltins();
void Effect_Create(bool below, int32_t kind, int32_t size, uint32_t colour, float x, float y);
void Effect_ClearAll();
// Forgets the effect types (they were freed with every other type).
void Effect_ForgetTypes();
// Forgets the effect systems (they were destroyed with every other system).
void Effect_ForgetSystems();
int32_t Effect_System(bool below);

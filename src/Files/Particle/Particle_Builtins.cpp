// The particle and simple-effect built-ins.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"

namespace
{
// A call with fewer arguments than the built-in reads is refused before any is read.
bool Enough(int32_t argc, int32_t wanted, const char* name)
{
    // Only too few arguments are refused; surplus ones pass and are ignored by bodies that do not
    // look at argc. With 5 wanted, a call with 4 fails and one with 6 runs.
    if (argc >= wanted) return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    // The generated function returns on this, so its body never runs and the result keeps whatever
    // the caller had put there.
    return false;
}

// Built-ins without a return value do not call this and leave the result untouched. A script
// therefore gets a number only from bodies that answer explicitly.
void Answer(RValue& result, double value)
{
    // Yes-or-no answers are reals as well: the "exists" built-ins pass 1 or 0 rather than a
    // separate boolean kind.
    result.kind = VALUE_REAL;
    result.val = value;
}

// The four one-letter readers keep the built-in bodies short. None of them checks n against the
// argument count. A body may use only indices below the count given to its macro, 0 to 4 for a
// count of 5, unless it tests argc itself as "part_system_create_layer" does for its optional
// second argument.
int32_t I(RValue* args, int32_t n)
{
    return ArgToInt32(args, n);
}
// Positions, speeds, sizes and alphas pass through single precision, which holds whole numbers
// exactly only up to 16777216; 16777217 arrives as 16777216.
float F(RValue* args, int32_t n)
{
    return ArgToFloat(args, n);
}
// What counts as true is decided by ArgToBool, so switches follow one rule across these built-ins.
bool B(RValue* args, int32_t n)
{
    return ArgToBool(args, n);
}
// For colours. The value is read as a signed integer and its bits are kept in the unsigned result,
// so -1 becomes 0xFFFFFFFF.
uint32_t C(RValue* args, int32_t n)
{
    return uint32_t(ArgToInt32(args, n));
}

// Writes one built-in with the common signature: check the count, then run the body, where a plain
// return leaves the built-in. The body is a macro argument, so a comma outside round brackets
// would split it, even within braces; separate statements with semicolons. Bodies also translate
// argument order: "part_particles_create" passes arguments 3 and 4 ahead of 1 and 2, and
// "part_emitter_region" passes 6 and 7 ahead of 2 to 5. C++ does not fix the order in which call
// arguments are evaluated, so no conversion may depend on another.
#define PART_BUILTIN(fn, name, count, body)                                                                            \
    void fn(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)                                        \
    {                                                                                                                  \
        (void)result;                                                                                                  \
        if (!Enough(argc, count, name)) return;                                                                        \
        body;                                                                                                          \
    }

// ---- Types ----
PART_BUILTIN(F_PartTypeCreate, "part_type_create", 0, (void)args; Answer(result, ParticleType_Create()))
PART_BUILTIN(F_PartTypeDestroy, "part_type_destroy", 1, ParticleType_Destroy(I(args, 0)))
PART_BUILTIN(F_PartTypeExists, "part_type_exists", 1, Answer(result, ParticleType_Exists(I(args, 0)) ? 1 : 0))
PART_BUILTIN(F_PartTypeClear, "part_type_clear", 1, ParticleType_Clear(I(args, 0)))
PART_BUILTIN(F_PartTypeShape, "part_type_shape", 2, ParticleType_Shape(I(args, 0), I(args, 1)))
PART_BUILTIN(F_PartTypeSprite, "part_type_sprite", 5,
             ParticleType_Sprite(I(args, 0), I(args, 1), B(args, 2), B(args, 3), B(args, 4)))
PART_BUILTIN(F_PartTypeSize, "part_type_size", 5,
             ParticleType_Size(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)))
PART_BUILTIN(F_PartTypeScale, "part_type_scale", 3, ParticleType_Scale(I(args, 0), F(args, 1), F(args, 2)))
PART_BUILTIN(F_PartTypeLife, "part_type_life", 3, ParticleType_Life(I(args, 0), I(args, 1), I(args, 2)))
PART_BUILTIN(F_PartTypeStep, "part_type_step", 3, ParticleType_Step(I(args, 0), I(args, 1), I(args, 2)))
PART_BUILTIN(F_PartTypeDeath, "part_type_death", 3, ParticleType_Death(I(args, 0), I(args, 1), I(args, 2)))
PART_BUILTIN(F_PartTypeSpeed, "part_type_speed", 5,
             ParticleType_Speed(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)))
PART_BUILTIN(F_PartTypeDirection, "part_type_direction", 5,
             ParticleType_Direction(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)))
PART_BUILTIN(F_PartTypeOrientation, "part_type_orientation", 6,
             ParticleType_Orientation(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), B(args, 5)))
PART_BUILTIN(F_PartTypeGravity, "part_type_gravity", 3, ParticleType_Gravity(I(args, 0), F(args, 1), F(args, 2)))
PART_BUILTIN(F_PartTypeColourMix, "part_type_colour_mix", 3, ParticleType_ColourMix(I(args, 0), C(args, 1), C(args, 2)))
PART_BUILTIN(F_PartTypeColourRGB, "part_type_colour_rgb", 7,
             ParticleType_ColourRGB(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4), I(args, 5), I(args, 6)))
PART_BUILTIN(F_PartTypeColourHSV, "part_type_colour_hsv", 7,
             ParticleType_ColourHSV(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4), I(args, 5), I(args, 6)))
PART_BUILTIN(F_PartTypeColour1, "part_type_colour1", 2, ParticleType_Colour1(I(args, 0), C(args, 1)))
PART_BUILTIN(F_PartTypeColour2, "part_type_colour2", 3, ParticleType_Colour2(I(args, 0), C(args, 1), C(args, 2)))
PART_BUILTIN(F_PartTypeColour3, "part_type_colour3", 4,
             ParticleType_Colour3(I(args, 0), C(args, 1), C(args, 2), C(args, 3)))
PART_BUILTIN(F_PartTypeAlpha1, "part_type_alpha1", 2, ParticleType_Alpha1(I(args, 0), F(args, 1)))
PART_BUILTIN(F_PartTypeAlpha2, "part_type_alpha2", 3, ParticleType_Alpha2(I(args, 0), F(args, 1), F(args, 2)))
PART_BUILTIN(F_PartTypeAlpha3, "part_type_alpha3", 4,
             ParticleType_Alpha3(I(args, 0), F(args, 1), F(args, 2), F(args, 3)))
PART_BUILTIN(F_PartTypeBlend, "part_type_blend", 2, ParticleType_Blend(I(args, 0), B(args, 1)))

// ---- Systems ----

// The layer a name or an id names in the room layer functions act on, or null.
CLayer* LayerArg(RValue* args, int32_t n)
{
    // Lookups go to the target room of the layer functions, which need not be the room being
    // played. Both callers test for null: creating on a missing layer answers -1, and moving a
    // system to one leaves the system where it is.
    CRoom* room = Layer_GetTargetRoom();
    // The mask leaves only the kind to compare. A string is always taken as a name, so "12" looks
    // for a layer called 12 and not for id 12.
    if ((args[n].kind & KIND_MASK) == VALUE_STRING) return Layer_FindByName(room, ArgToString(args, n));
    return Layer_FindById(room, ArgToInt32(args, n));
}

// The -1 stands where "part_system_create_layer" passes a layer id, so the system is made without
// naming a layer. The second argument is the persistent flag: true here, but false by default in
// the layer variant, where a script has to ask for it with a second argument.
PART_BUILTIN(F_PartSystemCreate, "part_system_create", 0, (void)args; Answer(result, ParticleSystem_Create(-1, true)))
PART_BUILTIN(F_PartSystemDestroy, "part_system_destroy", 1, ParticleSystem_Destroy(I(args, 0)))
PART_BUILTIN(F_PartSystemExists, "part_system_exists", 1, Answer(result, ParticleSystem_Exists(I(args, 0)) ? 1 : 0))
PART_BUILTIN(F_PartSystemClear, "part_system_clear", 1, ParticleSystem_Clear(I(args, 0), true))
PART_BUILTIN(F_PartSystemDrawOrder, "part_system_draw_order", 2, ParticleSystem_SetDrawOrder(I(args, 0), B(args, 1)))
PART_BUILTIN(F_PartSystemDepth, "part_system_depth", 2, ParticleSystem_SetDepth(I(args, 0), F(args, 1)))
PART_BUILTIN(F_PartSystemPosition, "part_system_position", 3,
             ParticleSystem_SetPosition(I(args, 0), F(args, 1), F(args, 2)))
PART_BUILTIN(F_PartSystemAutomaticUpdate, "part_system_automatic_update", 2,
             ParticleSystem_SetAutomaticUpdate(I(args, 0), B(args, 1)))
PART_BUILTIN(F_PartSystemAutomaticDraw, "part_system_automatic_draw", 2,
             ParticleSystem_SetAutomaticDraw(I(args, 0), B(args, 1)))
PART_BUILTIN(F_PartSystemUpdate, "part_system_update", 1, ParticleSystem_Update(I(args, 0)))
PART_BUILTIN(F_PartSystemDrawit, "part_system_drawit", 1, ParticleSystem_DrawIt(I(args, 0)))
PART_BUILTIN(F_PartSystemCreateLayer, "part_system_create_layer", 1, {
    CLayer* layer = LayerArg(args, 0);
    if (layer == nullptr)
    {
        // Answered before the layer's id is read, as there is no layer to read it from. The return
        // ends the built-in, so no system is created.
        Answer(result, -1);
        return;
    }
    const bool persistent = argc >= 2 && B(args, 1);
    Answer(result, ParticleSystem_Create(layer->m_id, persistent));
})
PART_BUILTIN(F_PartSystemGetLayer, "part_system_get_layer", 1, Answer(result, ParticleSystem_GetLayer(I(args, 0))))
PART_BUILTIN(F_PartSystemLayer, "part_system_layer", 2, {
    Answer(result, -1);
    if (CLayer* layer = LayerArg(args, 1)) ParticleSystem_SetLayer(I(args, 0), layer->m_id);
})

// ---- Particles ----
PART_BUILTIN(F_PartParticlesCreate, "part_particles_create", 5,
             ParticleSystem_CreateParticles(I(args, 0), I(args, 3), I(args, 4), F(args, 1), F(args, 2)))
PART_BUILTIN(F_PartParticlesCreateColour, "part_particles_create_colour", 6,
             ParticleSystem_CreateParticlesColour(I(args, 0), I(args, 3), C(args, 4), I(args, 5), F(args, 1),
                                                  F(args, 2)))
PART_BUILTIN(F_PartParticlesClear, "part_particles_clear", 1, ParticleSystem_ClearParticles(I(args, 0)))
PART_BUILTIN(F_PartParticlesCount, "part_particles_count", 1,
             Answer(result, ParticleSystem_ParticleCount(I(args, 0))))

// ---- Emitters ----
PART_BUILTIN(F_PartEmitterCreate, "part_emitter_create", 1, Answer(result, ParticleEmitter_Create(I(args, 0))))
PART_BUILTIN(F_PartEmitterDestroy, "part_emitter_destroy", 2, ParticleEmitter_Destroy(I(args, 0), I(args, 1)))
PART_BUILTIN(F_PartEmitterDestroyAll, "part_emitter_destroy_all", 1, ParticleEmitter_DestroyAll(I(args, 0)))
PART_BUILTIN(F_PartEmitterExists, "part_emitter_exists", 2,
             Answer(result, ParticleEmitter_Exists(I(args, 0), I(args, 1)) ? 1 : 0))
PART_BUILTIN(F_PartEmitterClear, "part_emitter_clear", 2, ParticleEmitter_Clear(I(args, 0), I(args, 1)))
PART_BUILTIN(F_PartEmitterRegion, "part_emitter_region", 8,
             ParticleEmitter_Region(I(args, 0), I(args, 1), I(args, 6), I(args, 7), F(args, 2), F(args, 3), F(args, 4),
                                    F(args, 5)))
PART_BUILTIN(F_PartEmitterBurst, "part_emitter_burst", 4,
             ParticleEmitter_Burst(I(args, 0), I(args, 1), I(args, 2), I(args, 3)))
PART_BUILTIN(F_PartEmitterStream, "part_emitter_stream", 4,
             ParticleEmitter_Stream(I(args, 0), I(args, 1), I(args, 2), I(args, 3)))

// ---- Simple effects ----
PART_BUILTIN(F_EffectCreateBelow, "effect_create_below", 5,
             Effect_Create(true, I(args, 0), I(args, 3), C(args, 4), F(args, 1), F(args, 2)))
PART_BUILTIN(F_EffectCreateAbove, "effect_create_above", 5,
             Effect_Create(false, I(args, 0), I(args, 3), C(args, 4), F(args, 1), F(args, 2)))
PART_BUILTIN(F_EffectClear, "effect_clear", 0, (void)args; Effect_ClearAll())
#undef PART_BUILTIN

const BuiltinTableRow kParticleBuiltins[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"part_system_create", F_PartSystemCreate, 0},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_create_layer", F_PartSystemCreateLayer, 2},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_clear", F_EffectClear, 0},
};
// Catches a row lost or added by accident; change the number together with the table. The 61 rows
// share 54 functions, because seven names are listed in both the "color" and the "colour"
// spelling. Errors for either spelling show the "colour" name, which is the one given to the
// macro. The last column repeats the macro's count except for "part_system_create_layer", which
// has 2 in the table and 1 in the macro because its second argument may be left out.
static_assert(sizeof(kParticleBuiltins) / sizeof(kParticleBuiltins[0]) == 61);
} // namespace

// The one function here with external linkage; the built-ins are reachable from outside only
// through the table. A new built-in needs both a PART_BUILTIN line and a row, since without the
// row nothing registers it.
void Particles_RegisterBuiltins()
{
    // The table is a constant with static lifetime, so its rows stay valid for the whole run,
    // whether the registry copies them or keeps pointers to them.
    BuiltinRegistry_AddTable(kParticleBuiltins);
}

// The particle built-ins of the physics family: particles, groups, the system settings, data and
// drawing. Registered by Physics_RegisterBuiltins in its table.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

// The parameter types must match those of the macro that defines the bodies. A difference would
// declare another overload, and the mistake would show up only at link time. The macro is
// undefined at the end so that it does not leak into files that include this one.
#define PARTICLE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
PARTICLE_BUILTIN(F_PhysicsParticleCreate);
PARTICLE_BUILTIN(F_PhysicsParticleDelete);
// The region calls mark every particle whose centre lies in the shape; its radius plays no part.
PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionCircle);
PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionBox);
PARTICLE_BUILTIN(F_PhysicsParticleDeleteRegionPoly);
PARTICLE_BUILTIN(F_PhysicsParticleSetFlags);
PARTICLE_BUILTIN(F_PhysicsParticleSetCategoryFlags);
PARTICLE_BUILTIN(F_PhysicsParticleDraw);
PARTICLE_BUILTIN(F_PhysicsParticleDrawExt);
PARTICLE_BUILTIN(F_PhysicsParticleCount);
PARTICLE_BUILTIN(F_PhysicsParticleGetData);
PARTICLE_BUILTIN(F_PhysicsParticleGetDataParticle);
// Begin comes first, then one shape, then end. Added points belong to the polygon shape.
PARTICLE_BUILTIN(F_PhysicsParticleGroupBegin);
PARTICLE_BUILTIN(F_PhysicsParticleGroupCircle);
PARTICLE_BUILTIN(F_PhysicsParticleGroupBox);
PARTICLE_BUILTIN(F_PhysicsParticleGroupPolygon);
PARTICLE_BUILTIN(F_PhysicsParticleGroupAddPoint);
PARTICLE_BUILTIN(F_PhysicsParticleGroupEnd);
// The second group's id is released by the join; the first stays valid.
PARTICLE_BUILTIN(F_PhysicsParticleGroupJoin);
PARTICLE_BUILTIN(F_PhysicsParticleGroupDelete);
PARTICLE_BUILTIN(F_PhysicsParticleGroupCount);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetData);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetMass);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetInertia);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetCentreX);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetCentreY);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetVelX);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetVelY);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetAngVel);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetX);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetY);
PARTICLE_BUILTIN(F_PhysicsParticleGroupGetAngle);
PARTICLE_BUILTIN(F_PhysicsParticleSetGroupFlags);
PARTICLE_BUILTIN(F_PhysicsParticleGetGroupFlags);
// The getters return -1 without a physics world. The setters return nothing, and a value that
// fails its check leaves the setting unchanged.
PARTICLE_BUILTIN(F_PhysicsParticleGetMaxCount);
PARTICLE_BUILTIN(F_PhysicsParticleGetRadius);
PARTICLE_BUILTIN(F_PhysicsParticleGetDensity);
PARTICLE_BUILTIN(F_PhysicsParticleGetDamping);
PARTICLE_BUILTIN(F_PhysicsParticleGetGravityScale);
PARTICLE_BUILTIN(F_PhysicsParticleSetMaxCount);
PARTICLE_BUILTIN(F_PhysicsParticleSetRadius);
PARTICLE_BUILTIN(F_PhysicsParticleSetDensity);
PARTICLE_BUILTIN(F_PhysicsParticleSetDamping);
PARTICLE_BUILTIN(F_PhysicsParticleSetGravityScale);
#undef PARTICLE_BUILTIN

// stand-in: the joint registry and the particle systems are not built yet. The world's teardown and
// the body's destruction and drawing call them; without joints or particle groups there is
// nothing to delete or draw.
#include "Files/Physics/PhysicsWorld_Class.h"

#include "Files/Base/StandIn.h"

// stand-in: no engine joint exists, so none is attached to the body (the kit drops its own).
STAND_IN void Physics_DeleteJointsOfBody(CPhysicsWorld*, b2Body*) {}
// stand-in: no engine joint exists in the world.
STAND_IN void Physics_DeleteWorldJoints(CPhysicsWorld*) {}
// stand-in: a body has no engine joints to draw.
STAND_IN void Physics_DrawBodyJoints(CPhysicsObject*, float) {}

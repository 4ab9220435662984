// An instance's physics data.
#pragma once

class ZVObjectBase;

// Destroys and clears the physics data of an instance (kind 1) when it has any.
void Instance_ReleasePhysics(ZVObjectBase* instance);

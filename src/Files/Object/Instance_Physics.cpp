// An instance's physics body made from its object's physics settings.
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/VM_Error.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Object/Instance_Physics.h"

namespace
{
// The definition lives for one bind, however the bind ends.
struct DefinitionScope
{
    CPhysicsFixture* definition = CPhysicsFixture::Create();
    ~DefinitionScope() { CPhysicsFixture::Delete(definition->m_id); }
};
} // namespace

// Fills a temporary fixture definition from the object's settings and the instance's scale, then
// has the room's world bind it to this instance.
void CInstance::CreatePhysicsBody(CRoom* room)
{
    const CObject* object = m_pObject;
    if (object == nullptr || !object->m_usesPhysics || !Sprite_Exists(i_spriteindex) || room == nullptr ||
        room->m_pPhysicsWorld == nullptr)
        return;
    if (object->m_pointCount <= 0 || object->m_physicsPoints == nullptr)
    {
        ReleaseLog("Physics data with no vertices found, ignoring\n");
        return;
    }
    CPhysicsWorld* world = room->m_pPhysicsWorld;
    // Created after the early exits, so they have nothing to release; the error returns below rely
    // on its destructor.
    DefinitionScope scope;
    CPhysicsFixture* fixture = scope.definition;
    const float p = world->m_pixelToMetre;
    const float* points = object->m_physicsPoints;
    const int32_t count = object->m_pointCount;
    float offsetX = 0.0f, offsetY = 0.0f;
    if (object->m_shape == 1 || object->m_shape == 2)
    {
        fixture->SetPolygonShape();
        // Mirroring one axis flips the winding of the points, so they are added in reverse to
        // restore it. Mirroring both is a half turn and needs no change: -1 times -1 is positive.
        const bool reverse = i_imagescalex * i_imagescaley < 0.0f;
        for (int32_t n = 0; n < count; ++n)
        {
            const int32_t i = reverse ? count - 1 - n : n;
            fixture->AddPoint(points[i * 2] * p * i_imagescalex, points[i * 2 + 1] * p * i_imagescaley);
        }
    }
    else if (object->m_shape == 0)
    {
        const char* name = object->m_name != nullptr ? object->m_name : "<undefined>";
        // A circle uses two points: the first is its centre, and the x of the second is its
        // radius.
        if (count < 2)
        {
            ReportScriptError("Corrupt shape data for %s\n", name);
            return;
        }
        // Unequal scales would make an ellipse. 1 and 1.5 are refused; 1 and 1.00005 pass.
        if (std::fabs(i_imagescalex - i_imagescaley) >= 1e-4f)
        {
            ReportScriptError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                              name);
            return;
        }
        fixture->SetCircleShape(points[2] * p * i_imagescalex);
        // Unlike the radius, the offset is left in pixels. A centre of (16,16) at scale 2 gives
        // -32 on each axis.
        offsetX = -points[0] * i_imagescalex;
        offsetY = -points[1] * i_imagescalex;
    }
    fixture->m_linearDamping = object->m_linearDamping;
    fixture->m_angularDamping = object->m_angularDamping;
    fixture->m_def.isSensor = object->m_sensor;
    fixture->m_def.filter.groupIndex = int16_t(object->m_group);
    fixture->m_def.density = object->m_density;
    fixture->m_def.restitution = object->m_restitution;
    fixture->m_def.friction = object->m_friction;
    fixture->m_awake = object->m_awake;
    if (object->m_kinematic) fixture->m_kinematic = true;
    world->BindFixture(fixture, this, true, offsetX, offsetY);
}

// The old body is released first, so the instance ends up with none when a new one cannot be made.
void CInstance::RebuildPhysicsBody(CRoom* room)
{
    Instance_ReleasePhysics(this);
    if (m_pObject != nullptr && m_pObject->m_usesPhysics) CreatePhysicsBody(room);
}

void Instance_ReleasePhysics(ZVObjectBase* instance)
{
    // The kind must be tested before the cast, since other objects share this base type.
    if (instance == nullptr || instance->m_kind != OBJECT_KIND_INSTANCE) return;
    CInstance* inst = static_cast<CInstance*>(instance);
    auto* object = static_cast<CPhysicsObject*>(inst->i_physicsobject);
    // Cleared before the delete, so code reached from the destructor finds no body on the
    // instance.
    inst->i_physicsobject = nullptr;
    delete object;
}

/*
 * Joints between bodies are made, numbered, looked up, tuned, drawn and removed here. The Create
 * calls check their input in kit units, wake both bodies and pass a kit definition to AddJoint,
 * which ties the new kit joint to a JointRecord and enters it in one table shared by all worlds.
 * GetValue, SetValue and EnableMotor then work through that record. Removing a joint goes through
 * Physics_DestroyKitJoint, which takes dependent gears first, then the record, then the kit joint.
 * Joint_FreeAll only empties the table and leaves kit joints alone.
 */
#include "Files/Physics/Physics_Joint.h"

#include <cmath>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/PhysicsWorld_Class.h"

namespace
{
constexpr float kPi = 3.1415927f;
// Must stay a power of two, because the bucket is picked with a mask of kBuckets - 1: ids 1 and
// 513 both land in bucket 1.
constexpr int32_t kBuckets = 512;

// A link in a bucket's list. It holds its own copy of the id, so Unlink can find the bucket even
// after the record has been deleted.
struct JointEntry
{
    JointEntry* prev = nullptr;
    JointEntry* next = nullptr;
    int32_t id = 0;
    JointRecord* record = nullptr;
};

struct JointBucket
{
    JointEntry* head = nullptr;
    JointEntry* tail = nullptr;
};

// The table never grows: a bucket is a list, new entries at its tail.
JointBucket s_buckets[kBuckets];
int32_t s_count = 0;
// The last id handed out. Ids count up from 1 and are not reused when a joint goes; only
// Joint_FreeAll starts them over.
int32_t s_lastId = 0;

// The mask gives a valid bucket for negative ids too: -1 looks in bucket 511, finds no match and
// yields null.
JointEntry* FindEntry(int32_t id)
{
    for (JointEntry* e = s_buckets[id & (kBuckets - 1)].head; e != nullptr; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

// Links the record in without looking for a duplicate id, which AddJoint rules out by counting up.
// The record's id must be set before this call, as it picks the bucket.
void Enter(JointRecord* record)
{
    auto* entry = new JointEntry;
    entry->id = record->id;
    entry->record = record;
    JointBucket& bucket = s_buckets[record->id & (kBuckets - 1)];
    entry->prev = bucket.tail;
    if (bucket.tail != nullptr)
        bucket.tail->next = entry;
    else
        bucket.head = entry;
    bucket.tail = entry;
    ++s_count;
}

// A missing neighbour means the entry is at that end of the list, so the bucket's head or tail
// moves instead. The entry is freed here, so a loop over the list must read next beforehand.
void Unlink(JointEntry* entry)
{
    JointBucket& bucket = s_buckets[entry->id & (kBuckets - 1)];
    if (entry->prev != nullptr)
        entry->prev->next = entry->next;
    else
        bucket.head = entry->next;
    if (entry->next != nullptr)
        entry->next->prev = entry->prev;
    else
        bucket.tail = entry->prev;
    --s_count;
    delete entry;
}

// Takes the record out of the registry and frees it; the kit joint is the caller's.
void Forget(JointRecord* record)
{
    // The entry is removed only if it really points at this record, so another record under the
    // same id would stay in the table.
    if (JointEntry* entry = FindEntry(record->id); entry != nullptr && entry->record == record) Unlink(entry);
    delete record;
}

// The solver skips sleeping bodies, so a motor change on a resting pair would show no effect until
// something else woke them.
void Wake(b2Joint* joint)
{
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

// The gears of the world that read this joint.
void GearsUsing(b2World* world, const b2Joint* joint, std::vector<b2Joint*>* gears)
{
    gears->clear();
    for (b2Joint* j = world->GetJointList(); j != nullptr; j = j->GetNext())
    {
        if (j->GetType() != e_gearJoint) continue;
        // The downcast relies on the type test just above; the kit stores all its joints as
        // b2Joint.
        auto* gear = static_cast<b2GearJoint*>(j);
        if (gear->GetJoint1() == joint || gear->GetJoint2() == joint) gears->push_back(j);
    }
}

bool Finite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool CheckLimits(float lower, float upper)
{
    return Physics_Check(lower <= upper, L"lower <= upper");
}

// The text names the failed condition for the report, and the value has to be finite and not
// negative, as the friction joint asks of its force and torque.
bool CheckFriction(float value, const wchar_t* text)
{
    return Physics_Check(std::isfinite(value) && value >= 0.0f, text);
}
} // namespace

// ---- The registry ----

JointRecord* Joint_FindById(int32_t id)
{
    JointEntry* entry = FindEntry(id);
    return entry != nullptr ? entry->record : nullptr;
}

JointRecord* Joint_FindByKitJoint(const b2Joint* joint)
{
    if (joint == nullptr) return nullptr;
    // The table is keyed by id, so a search by kit joint goes through all 512 buckets. That makes
    // this much slower than Joint_FindById.
    for (const JointBucket& bucket : s_buckets)
        for (JointEntry* e = bucket.head; e != nullptr; e = e->next)
            if (e->record->joint == joint) return e->record;
    return nullptr;
}

int32_t Joint_Count()
{
    return s_count;
}

int32_t Joint_LastId()
{
    return s_lastId;
}

// Frees records and entries but doesn't destroy the kit joints they point to. Any JointRecord
// pointer held elsewhere is dangling after this call, and ids start again at 1.
void Joint_FreeAll()
{
    for (JointBucket& bucket : s_buckets)
    {
        JointEntry* next = nullptr;
        for (JointEntry* e = bucket.head; e != nullptr; e = next)
        {
            next = e->next;
            delete e->record;
            delete e;
        }
        bucket = JointBucket{};
    }
    s_count = 0;
    s_lastId = 0;
}

void Physics_DestroyKitJoint(CPhysicsWorld* world, b2Joint* joint)
{
    if (world == nullptr || joint == nullptr) return;
    // A gear joint keeps pointers to the two joints it links, so it must go before either of them.
    // The recursion ends one level down, because CreateGearJoint accepts only revolute and
    // prismatic joints and no gear depends on another gear.
    std::vector<b2Joint*> gears;
    GearsUsing(world->Kit(), joint, &gears);
    for (b2Joint* gear : gears)
        Physics_DestroyKitJoint(world, gear);
    // The record is looked up while the joint still exists and is freed first, so no record is
    // left pointing at a destroyed kit joint. A joint without a record is still destroyed.
    if (JointRecord* record = Joint_FindByKitJoint(joint)) Forget(record);
    world->Kit()->DestroyJoint(joint);
}

// ---- The world's side ----

JointRecord* CPhysicsWorld::AddJoint(const b2JointDef& def, JointKind kind)
{
    // The kit returns null when it refuses to make a joint, for instance while the world is locked
    // in a step. No id is used up then, and the callers turn the null into -1.
    b2Joint* joint = m_pKitWorld->CreateJoint(&def);
    if (joint == nullptr) return nullptr;
    auto* record = new JointRecord;
    record->world = this;
    record->joint = joint;
    record->id = ++s_lastId;
    record->kind = kind;
    Enter(record);
    return record;
}

bool CPhysicsWorld::DeleteJoint(int32_t id)
{
    JointRecord* record = Joint_FindById(id);
    // A joint of another world is refused even though the table is shared, since its kit joint can
    // only be destroyed by the world that made it.
    if (record == nullptr || record->world != this) return false;
    Physics_DestroyKitJoint(this, record->joint);
    return true;
}

namespace
{
// Both bodies awake, as the kit's own wake-up leaves them.
void WakeBoth(CPhysicsObject* a, CPhysicsObject* b)
{
    a->m_pBody->SetAwake(true);
    b->m_pBody->SetAwake(true);
}

// Real ids start at 1, so -1 can't be mistaken for a joint.
int32_t IdOf(const JointRecord* record)
{
    return record != nullptr ? record->id : -1;
}
} // namespace

int32_t CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float ax, float ay,
                                           float bx, float by)
{
    const float s = m_pixelToMetre;
    const b2Vec2 anchorA(ax * s, ay * s), anchorB(bx * s, by * s);
    // The scaled anchors are tested, so an overflow in the multiplication is caught along with bad
    // input. The bodies are woken only after the checks, so a refused call leaves them asleep.
    if (!Physics_Check(Finite({anchorA.x, anchorA.y, anchorB.x, anchorB.y}), L"anchorA.IsValid() && anchorB.IsValid()"))
        return -1;
    WakeBoth(a, b);
    b2DistanceJointDef def;
    // Initialize takes the rest length from the present distance between the two anchors, so the
    // joint holds the bodies as they stand now.
    def.Initialize(a->m_pBody, b->m_pBody, anchorA, anchorB);
    def.collideConnected = collide;
    JointRecord* record = AddJoint(def, JointKind::Distance);
    if (record != nullptr) record->ApplySpring(); // frequency 0: a rigid rod
    return IdOf(record);
}

int32_t CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float ax, float ay, float bx,
                                       float by, float maxLength)
{
    const float s = m_pixelToMetre;
    const b2Vec2 anchorA(ax * s, ay * s), anchorB(bx * s, by * s);
    const float length = maxLength * s;
    if (!Physics_Check(Finite({anchorA.x, anchorA.y, anchorB.x, anchorB.y}),
                       L"anchorA.IsValid() && anchorB.IsValid()") ||
        !Physics_CheckFinite(length, L"b2IsValid(maxLength)"))
        return -1;
    WakeBoth(a, b);
    // A distance joint that only stops the bodies moving further apart than the length.
    b2DistanceJointDef def;
    def.bodyA = a->m_pBody;
    def.bodyB = b->m_pBody;
    // Initialize isn't used because it would take the length from where the bodies are now. The
    // anchors are therefore brought into each body's own frame by hand.
    def.localAnchorA = b2MulT(a->m_pBody->GetTransform(), anchorA);
    def.localAnchorB = b2MulT(b->m_pBody->GetTransform(), anchorB);
    // A length of zero or below becomes b2_linearSlop, which keeps the maximum from falling under
    // the minimum set below. With no stiffness, the bodies move freely between the two limits.
    def.maxLength = b2Max(length, b2_linearSlop);
    def.length = def.maxLength;
    def.minLength = b2_linearSlop;
    def.stiffness = 0.0f;
    def.damping = 0.0f;
    def.collideConnected = collide;
    return IdOf(AddJoint(def, JointKind::Rope));
}

int32_t CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, bool limitOn,
                                           bool motorOn, float x, float y, float lower, float upper,
                                           float maxMotorTorque, float motorSpeed)
{
    const float s = m_pixelToMetre;
    const b2Vec2 anchor(x * s, y * s);
    // Only the limits are converted, so 45 becomes about 0.785; motor speed and torque go to the
    // kit unchanged.
    const float lowerAngle = lower * kPi / 180.0f, upperAngle = upper * kPi / 180.0f;
    // The limits are tested for being finite before they are compared, so the order check only
    // sees real numbers. Equal limits are accepted and lock the angle.
    if (!Physics_CheckFinite(anchor.x, anchor.y, L"anchor.IsValid()") ||
        !Physics_Check(Finite({lowerAngle, upperAngle, maxMotorTorque, motorSpeed}),
                       L"b2IsValid(limits) && b2IsValid(motor)") ||
        !CheckLimits(lowerAngle, upperAngle))
        return -1;
    WakeBoth(a, b);
    b2RevoluteJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, anchor);
    def.enableLimit = limitOn;
    def.lowerAngle = lowerAngle;
    def.upperAngle = upperAngle;
    def.enableMotor = motorOn;
    def.motorSpeed = motorSpeed;
    def.maxMotorTorque = maxMotorTorque;
    def.collideConnected = collide;
    return IdOf(AddJoint(def, JointKind::Revolute));
}

int32_t CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, bool limitOn,
                                            bool motorOn, float x, float y, float axisX, float axisY, float lower,
                                            float upper, float maxMotorForce, float motorSpeed)
{
    const float s = m_pixelToMetre;
    const b2Vec2 anchor(x * s, y * s);
    // The limits are distances along the axis and are scaled like positions: with a scale of 0.1,
    // limits of -50 and 50 become -5 and 5 metres. Axis, motor force and motor speed are passed on
    // unscaled.
    const float lowerTranslation = lower * s, upperTranslation = upper * s;
    if (!Physics_CheckFinite(anchor.x, anchor.y, L"anchor.IsValid()") ||
        !Physics_CheckFinite(axisX, axisY, L"axis.IsValid()") ||
        !Physics_Check(Finite({lowerTranslation, upperTranslation, maxMotorForce, motorSpeed}),
                       L"b2IsValid(limits) && b2IsValid(motor)") ||
        !CheckLimits(lowerTranslation, upperTranslation))
        return -1;
    WakeBoth(a, b);
    b2PrismaticJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, anchor, b2Vec2(axisX, axisY));
    def.enableLimit = limitOn;
    def.lowerTranslation = lowerTranslation;
    def.upperTranslation = upperTranslation;
    def.enableMotor = motorOn;
    def.maxMotorForce = maxMotorForce;
    def.motorSpeed = motorSpeed;
    def.collideConnected = collide;
    return IdOf(AddJoint(def, JointKind::Prismatic));
}

int32_t CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float gax, float gay,
                                         float gbx, float gby, float lax, float lay, float lbx, float lby, float ratio)
{
    const float s = m_pixelToMetre;
    const b2Vec2 groundA(gax * s, gay * s), groundB(gbx * s, gby * s);
    // The body anchors are body-local and in metres.
    const b2Vec2 anchorA = b2Mul(a->m_pBody->GetTransform(), b2Vec2(lax, lay));
    const b2Vec2 anchorB = b2Mul(b->m_pBody->GetTransform(), b2Vec2(lbx, lby));
    if (!Physics_Check(Finite({groundA.x, groundA.y, groundB.x, groundB.y}),
                       L"groundAnchorA.IsValid() && groundAnchorB.IsValid()") ||
        !Physics_Check(Finite({anchorA.x, anchorA.y, anchorB.x, anchorB.y}),
                       L"anchorA.IsValid() && anchorB.IsValid()") ||
        !Physics_Check(std::isfinite(ratio) && ratio > b2_epsilon, L"ratio > b2_epsilon"))
        return -1;
    WakeBoth(a, b);
    b2PulleyJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, groundA, groundB, anchorA, anchorB, ratio);
    def.collideConnected = collide;
    return IdOf(AddJoint(def, JointKind::Pulley));
}

int32_t CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, bool motorOn, float x,
                                        float y, float axisX, float axisY, float maxMotorTorque, float motorSpeed,
                                        float frequency, float dampingRatio)
{
    const float s = m_pixelToMetre;
    const b2Vec2 anchor(x * s, y * s);
    if (!Physics_CheckFinite(anchor.x, anchor.y, L"anchor.IsValid()") ||
        !Physics_CheckFinite(axisX, axisY, L"axis.IsValid()") ||
        !Physics_Check(Finite({maxMotorTorque, motorSpeed}), L"b2IsValid(motor)") ||
        !Physics_CheckFinite(frequency, dampingRatio, L"b2IsValid(frequency) && b2IsValid(dampingRatio)"))
        return -1;
    WakeBoth(a, b);
    b2WheelJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, anchor, b2Vec2(axisX, axisY));
    def.enableMotor = motorOn;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    def.collideConnected = collide;
    JointRecord* record = AddJoint(def, JointKind::Wheel);
    // The spring is set after the joint exists, because the kit wants stiffness and damping while
    // callers give frequency and damping ratio. The record keeps the given pair so that either one
    // can be changed later.
    if (record != nullptr)
    {
        record->frequency = frequency;
        record->dampingRatio = dampingRatio;
        record->ApplySpring();
    }
    return IdOf(record);
}

int32_t CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y,
                                       float referenceAngle, float frequency, float dampingRatio)
{
    const float s = m_pixelToMetre;
    const b2Vec2 anchor(x * s, y * s);
    const float angle = -referenceAngle * kPi / 180.0f;
    if (!Physics_CheckFinite(anchor.x, anchor.y, L"anchor.IsValid()") ||
        !Physics_CheckFinite(angle, L"b2IsValid(referenceAngle)") ||
        !Physics_CheckFinite(frequency, dampingRatio, L"b2IsValid(frequency) && b2IsValid(dampingRatio)"))
        return -1;
    WakeBoth(a, b);
    b2WeldJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, anchor);
    // Must follow Initialize, which sets the reference angle from the bodies' present rotation.
    // The value replaces it with the sign turned round, so 90 becomes about -1.571 radians.
    def.referenceAngle = angle;
    def.collideConnected = collide;
    JointRecord* record = AddJoint(def, JointKind::Weld);
    if (record != nullptr)
    {
        record->frequency = frequency;
        record->dampingRatio = dampingRatio;
        record->ApplySpring();
    }
    return IdOf(record);
}

int32_t CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y,
                                           float maxForce, float maxTorque)
{
    const float s = m_pixelToMetre;
    const b2Vec2 anchor(x * s, y * s);
    // The force and torque limits go to the kit in its own units; zero is allowed and gives no
    // friction of that sort.
    if (!Physics_CheckFinite(anchor.x, anchor.y, L"anchor.IsValid()") ||
        !CheckFriction(maxForce, L"b2IsValid(force) && force >= 0.0f") ||
        !CheckFriction(maxTorque, L"b2IsValid(torque) && torque >= 0.0f"))
        return -1;
    WakeBoth(a, b);
    b2FrictionJointDef def;
    def.Initialize(a->m_pBody, b->m_pBody, anchor);
    def.maxForce = maxForce;
    def.maxTorque = maxTorque;
    def.collideConnected = collide;
    return IdOf(AddJoint(def, JointKind::Friction));
}

int32_t CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, JointRecord* joint1, JointRecord* joint2,
                                       float ratio)
{
    // Both records are read straight away, so neither pointer may be null. Only these two kinds
    // have the single angle or translation that a gear can couple.
    const auto geared = [](const JointRecord* r)
    { return r->kind == JointKind::Revolute || r->kind == JointKind::Prismatic; };
    if (!geared(joint1) || !geared(joint2)) return -1;
    // The kit reads both joints' bodies on every step: they must live in this world.
    if (joint1->world != this || joint2->world != this) return -1;
    if (!Physics_CheckFinite(ratio, L"b2IsValid(ratio)")) return -1;
    WakeBoth(a, b);
    b2GearJointDef def;
    def.bodyA = a->m_pBody;
    def.bodyB = b->m_pBody;
    // The gear holds on to these two kit joints for its whole life, which is why
    // Physics_DestroyKitJoint removes gears before the joints they use.
    def.joint1 = joint1->joint;
    def.joint2 = joint2->joint;
    def.ratio = ratio;
    def.collideConnected = false;
    return IdOf(AddJoint(def, JointKind::Gear));
}

// ---- Teardown and drawing ----

void Physics_DeleteJointsOfBody(CPhysicsWorld* world, b2Body* body)
{
    if (world == nullptr || body == nullptr) return;
    // Deleting one joint may take gears on this body with it: start from the list's head again.
    while (b2JointEdge* edge = body->GetJointList())
        Physics_DestroyKitJoint(world, edge->joint);
}

void Physics_DeleteWorldJoints(CPhysicsWorld* world)
{
    if (world == nullptr || world->Kit() == nullptr) return;
    // Each pass removes at least the head of the list, so the loop ends. Taking the head afresh
    // also copes with gears that vanish along with the joint they use.
    while (b2Joint* joint = world->Kit()->GetJointList())
        Physics_DestroyKitJoint(world, joint);
    // No record outlives its world.
    for (JointBucket& bucket : s_buckets)
    {
        JointEntry* next = nullptr;
        for (JointEntry* e = bucket.head; e != nullptr; e = next)
        {
            // Read before the entry is freed by Unlink. Other worlds' entries in the same bucket
            // stay linked, so the buckets can't simply be emptied as in Joint_FreeAll.
            next = e->next;
            if (e->record->world == world)
            {
                delete e->record;
                Unlink(e);
            }
        }
    }
}

// Draws from one body's side, so a joint is drawn again when its other body gets its turn. Rope,
// wheel, weld, friction and gear joints show nothing.
void Physics_DrawBodyJoints(CPhysicsObject* object, float pixelsPerMetre)
{
    if (object == nullptr || object->m_pBody == nullptr) return;
    b2Body* body = object->m_pBody;
    const float k = pixelsPerMetre;
    for (b2JointEdge* edge = body->GetJointList(); edge != nullptr; edge = edge->next)
    {
        b2Joint* joint = edge->joint;
        const JointRecord* record = Joint_FindByKitJoint(joint);
        if (record == nullptr) continue;
        const b2Vec2 a = joint->GetAnchorA(), b = joint->GetAnchorB();
        switch (record->kind)
        {
        case JointKind::Revolute:
            // A cross reaching 2 pixels each way from the anchor. The offset is added after the
            // scaling, so its size doesn't change with pixelsPerMetre.
            DrawLine(a.x * k - 2.0f, a.y * k - 2.0f, a.x * k + 2.0f, a.y * k + 2.0f);
            DrawLine(a.x * k - 2.0f, a.y * k + 2.0f, a.x * k + 2.0f, a.y * k - 2.0f);
            break;
        case JointKind::Prismatic:
        {
            const b2Vec2 p = body->GetPosition();
            DrawLine(a.x * k, a.y * k, p.x * k, p.y * k);
            break;
        }
        case JointKind::Distance:
            DrawLine(a.x * k, a.y * k, b.x * k, b.y * k);
            break;
        case JointKind::Pulley:
        {
            auto* pulley = static_cast<b2PulleyJoint*>(joint);
            const b2Vec2 ga = pulley->GetGroundAnchorA(), gb = pulley->GetGroundAnchorB();
            // Each body draws the rope from its own anchor to its own ground anchor, and the line
            // between the two ground anchors completes the pulley.
            const bool isA = joint->GetBodyA() == body;
            const b2Vec2 own = isA ? a : b, ground = isA ? ga : gb;
            DrawLine(own.x * k, own.y * k, ground.x * k, ground.y * k);
            DrawLine(ga.x * k, ga.y * k, gb.x * k, gb.y * k);
            break;
        }
        default:
            break;
        }
    }
}

// ---- Values ----

void JointRecord::ApplySpring()
{
    // Both stay 0 when the frequency is zero or negative, which turns the spring off: a weld then
    // holds its angle rigidly, and a wheel has no suspension spring.
    float stiffness = 0.0f, damping = 0.0f;
    switch (kind)
    {
    case JointKind::Distance:
    {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        // Without a frequency the joint is a rigid rod (equal limits); with one a spring about its
        // rest length, free of limits.
        if (frequency > 0.0f)
        {
            // The kit derives the values from the bodies' masses at this moment. Two bodies of
            // mass 2 act as a mass of 1, so frequency 1 gives a stiffness of about 39.5, and a
            // damping ratio of 0.5 gives a damping of about 6.28.
            b2LinearStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(), joint->GetBodyB());
            d->SetMinLength(0.0f);
            d->SetMaxLength(b2_maxFloat);
        }
        else
        {
            // The upper limit is opened first because the kit clamps the minimum to the current
            // maximum. When a rod grows from 2 to 3 metres, setting the minimum at once would
            // leave it at 2 and the rod could shorten.
            d->SetMaxLength(b2_maxFloat);
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
        }
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
        break;
    }
    case JointKind::Wheel:
    {
        auto* w = static_cast<b2WheelJoint*>(joint);
        if (frequency > 0.0f)
            b2LinearStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(), joint->GetBodyB());
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
        break;
    }
    case JointKind::Weld:
    {
        auto* w = static_cast<b2WeldJoint*>(joint);
        if (frequency > 0.0f)
            b2AngularStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(), joint->GetBodyB());
        w->SetStiffness(stiffness);
        w->SetDamping(damping);
        break;
    }
    default:
        break;
    }
}

float JointRecord::GetValue(int32_t valueKind) const
{
    const float s = world->m_pixelToMetre;
    const float inverseStep = 1.0f / float(world->m_updateSpeed);
    // These values exist for every kind and are answered before the kind is looked at. Positions
    // are divided by the scale to give room units, while forces and torques stay in kit units.
    switch (valueKind)
    {
    case JOINT_ANCHOR_A_X:
        return joint->GetAnchorA().x / s;
    case JOINT_ANCHOR_A_Y:
        return joint->GetAnchorA().y / s;
    case JOINT_ANCHOR_B_X:
        return joint->GetAnchorB().x / s;
    case JOINT_ANCHOR_B_Y:
        return joint->GetAnchorB().y / s;
    case JOINT_REACTION_FORCE_X:
        return joint->GetReactionForce(inverseStep).x;
    case JOINT_REACTION_FORCE_Y:
        return joint->GetReactionForce(inverseStep).y;
    case JOINT_REACTION_TORQUE:
        return joint->GetReactionTorque(inverseStep);
    default:
        break;
    }
    switch (kind)
    {
    case JointKind::Distance:
    {
        const auto* d = static_cast<const b2DistanceJoint*>(joint);
        // This is the rest length, not the present distance between the anchors. Frequency and
        // damping ratio come from the record because the kit keeps only the stiffness and damping
        // derived from them.
        if (valueKind == JOINT_LENGTH_1) return d->GetLength() / s;
        if (valueKind == JOINT_DAMPING_RATIO) return dampingRatio;
        if (valueKind == JOINT_FREQUENCY) return frequency;
        return 0.0f;
    }
    case JointKind::Rope:
        return valueKind == JOINT_MAX_LENGTH ? static_cast<const b2DistanceJoint*>(joint)->GetMaxLength() / s : 0.0f;
    case JointKind::Revolute:
    {
        const auto* r = static_cast<const b2RevoluteJoint*>(joint);
        switch (valueKind)
        {
        case JOINT_MOTOR_SPEED:
            return r->GetMotorSpeed();
        case JOINT_ANGLE:
            // The joint angle is returned in radians, while the two limits below are turned into
            // degrees.
            return r->GetJointAngle();
        case JOINT_MOTOR_TORQUE:
            return r->GetMotorTorque(inverseStep);
        case JOINT_MAX_MOTOR_TORQUE:
            return r->GetMaxMotorTorque();
        case JOINT_LOWER_ANGLE_LIMIT:
            return r->GetLowerLimit() * 180.0f / kPi;
        case JOINT_UPPER_ANGLE_LIMIT:
            return r->GetUpperLimit() * 180.0f / kPi;
        case JOINT_ANGLE_LIMITS:
            return r->IsLimitEnabled() ? 1.0f : 0.0f;
        default:
            return 0.0f;
        }
    }
    case JointKind::Prismatic:
    {
        const auto* p = static_cast<const b2PrismaticJoint*>(joint);
        switch (valueKind)
        {
        case JOINT_MOTOR_SPEED:
            return p->GetMotorSpeed();
        case JOINT_TRANSLATION:
            return p->GetJointTranslation() / s;
        case JOINT_SPEED:
            // The slide speed is in metres per second and isn't scaled, unlike the translation
            // above.
            return p->GetJointSpeed();
        case JOINT_MOTOR_FORCE:
            return p->GetMotorForce(inverseStep);
        case JOINT_MAX_MOTOR_FORCE:
            return p->GetMaxMotorForce();
        default:
            return 0.0f;
        }
    }
    case JointKind::Pulley:
    {
        const auto* p = static_cast<const b2PulleyJoint*>(joint);
        if (valueKind == JOINT_LENGTH_1) return p->GetLengthA() / s;
        if (valueKind == JOINT_LENGTH_2) return p->GetLengthB() / s;
        return 0.0f;
    }
    case JointKind::Wheel:
    {
        const auto* w = static_cast<const b2WheelJoint*>(joint);
        switch (valueKind)
        {
        case JOINT_MOTOR_SPEED:
            return w->GetMotorSpeed();
        case JOINT_MOTOR_TORQUE:
            return w->GetMotorTorque(inverseStep);
        case JOINT_MAX_MOTOR_TORQUE:
            return w->GetMaxMotorTorque();
        case JOINT_TRANSLATION:
            return w->GetJointTranslation() / s;
        case JOINT_SPEED:
            // For a wheel this value is the rate of rotation, whereas the same valueKind on a
            // prismatic joint gives the slide speed.
            return w->GetJointAngularSpeed();
        case JOINT_DAMPING_RATIO:
            return dampingRatio;
        case JOINT_FREQUENCY:
            return frequency;
        default:
            return 0.0f;
        }
    }
    case JointKind::Weld:
    {
        const auto* w = static_cast<const b2WeldJoint*>(joint);
        if (valueKind == JOINT_ANGLE) return w->GetReferenceAngle();
        if (valueKind == JOINT_DAMPING_RATIO) return dampingRatio;
        if (valueKind == JOINT_FREQUENCY) return frequency;
        return 0.0f;
    }
    case JointKind::Friction:
    {
        const auto* f = static_cast<const b2FrictionJoint*>(joint);
        if (valueKind == JOINT_MAX_TORQUE) return f->GetMaxTorque();
        if (valueKind == JOINT_MAX_FORCE) return f->GetMaxForce();
        return 0.0f;
    }
    case JointKind::Gear:
        return 0.0f;
    }
    // A value that doesn't belong to the joint's kind reads as 0, so a caller can't tell that
    // apart from a true zero.
    return 0.0f;
}

void JointRecord::SetValue(int32_t valueKind, float value)
{
    // Only the pairs below write anything; each checks the value before the kit sees it.
    const auto finite = [&]() { return Physics_CheckFinite(value, L"b2IsValid(value)"); };
    switch (kind)
    {
    case JointKind::Distance:
        if (valueKind == JOINT_LENGTH_1)
        {
            if (!finite()) return;
            auto* d = static_cast<b2DistanceJoint*>(joint);
            d->SetLength(value); // metres
            // Without this the equal limits would still hold the rod at its old length, whatever
            // the new rest length says.
            ApplySpring();       // a rigid rod's limits follow its length
        }
        else if (valueKind == JOINT_DAMPING_RATIO || valueKind == JOINT_FREQUENCY)
        {
            if (!finite()) return;
            (valueKind == JOINT_FREQUENCY ? frequency : dampingRatio) = value;
            // Moving the frequency from above zero to 0 turns the spring back into a rod of the
            // current rest length, and the reverse frees the limits again.
            ApplySpring();
        }
        return;
    case JointKind::Rope:
        // The finite check comes last in the condition, so a value this kind doesn't take is
        // ignored without being checked or reported.
        if (valueKind == JOINT_MAX_LENGTH && finite())
            static_cast<b2DistanceJoint*>(joint)->SetMaxLength(value); // metres
        return;
    case JointKind::Revolute:
    {
        auto* r = static_cast<b2RevoluteJoint*>(joint);
        switch (valueKind)
        {
        case JOINT_MOTOR_SPEED:
            if (finite())
            {
                Wake(joint);
                r->SetMotorSpeed(value);
            }
            return;
        case JOINT_MAX_MOTOR_TORQUE:
            if (finite())
            {
                Wake(joint);
                r->SetMaxMotorTorque(value);
            }
            return;
        case JOINT_LOWER_ANGLE_LIMIT:
        case JOINT_UPPER_ANGLE_LIMIT:
        {
            if (!finite()) return;
            const float angle = value * kPi / 180.0f;
            // The new limit is checked against the other one as it stands. With limits of 0 and
            // 45, a lower limit of 60 is refused, so to move both up the upper one has to be set
            // first.
            const float lower = valueKind == JOINT_LOWER_ANGLE_LIMIT ? angle : r->GetLowerLimit();
            const float upper = valueKind == JOINT_UPPER_ANGLE_LIMIT ? angle : r->GetUpperLimit();
            // The kit's setter wakes the bodies when the limits change.
            if (CheckLimits(lower, upper)) r->SetLimits(lower, upper);
            return;
        }
        case JOINT_ANGLE_LIMITS:
            // Anything up to 0.5 switches the limits off, and so does NaN, since the comparison is
            // then false. The angles themselves are kept for when the limits are switched on
            // again.
            r->EnableLimit(value > 0.5f);
            return;
        default:
            return;
        }
    }
    case JointKind::Prismatic:
    {
        auto* p = static_cast<b2PrismaticJoint*>(joint);
        // Both motor values share the check and the wake-up, and the inner test then picks the
        // setter.
        if ((valueKind == JOINT_MOTOR_SPEED || valueKind == JOINT_MAX_MOTOR_FORCE) && finite())
        {
            Wake(joint);
            if (valueKind == JOINT_MOTOR_SPEED)
                p->SetMotorSpeed(value);
            else
                p->SetMaxMotorForce(value);
        }
        return;
    }
    case JointKind::Wheel:
    {
        auto* w = static_cast<b2WheelJoint*>(joint);
        if ((valueKind == JOINT_MOTOR_SPEED || valueKind == JOINT_MAX_MOTOR_TORQUE) && finite())
        {
            Wake(joint);
            if (valueKind == JOINT_MOTOR_SPEED)
                w->SetMotorSpeed(value);
            else
                w->SetMaxMotorTorque(value);
        }
        else if ((valueKind == JOINT_DAMPING_RATIO || valueKind == JOINT_FREQUENCY) && finite())
        {
            (valueKind == JOINT_FREQUENCY ? frequency : dampingRatio) = value;
            // Stiffness and damping both depend on the frequency, so a change to either field
            // works out the pair again from the record.
            ApplySpring();
        }
        return;
    }
    case JointKind::Weld:
        if ((valueKind == JOINT_DAMPING_RATIO || valueKind == JOINT_FREQUENCY) && finite())
        {
            (valueKind == JOINT_FREQUENCY ? frequency : dampingRatio) = value;
            ApplySpring();
        }
        return;
    case JointKind::Friction:
    {
        auto* f = static_cast<b2FrictionJoint*>(joint);
        // A refused value leaves the kit's limit as it was. The bodies aren't woken here, so a
        // resting pair meets the new limit once it moves again.
        if (valueKind == JOINT_MAX_TORQUE && CheckFriction(value, L"b2IsValid(torque) && torque >= 0.0f"))
            f->SetMaxTorque(value);
        else if (valueKind == JOINT_MAX_FORCE && CheckFriction(value, L"b2IsValid(force) && force >= 0.0f"))
            f->SetMaxForce(value);
        return;
    }
    case JointKind::Pulley:
    // Pulleys and gears keep the values they were created with; changing one means deleting the
    // joint and making it again.
    case JointKind::Gear:
        return;
    }
}

// Only the three kinds with a motor react. Speed and maximum force or torque are kept while the
// motor is off, so switching it on again resumes with the values last set.
void JointRecord::EnableMotor(bool on)
{
    switch (kind)
    {
    case JointKind::Revolute:
        // The bodies are woken whether the motor goes on or off, so that a resting pair starts to
        // move, or is let go, at the next step.
        Wake(joint);
        static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on);
        return;
    case JointKind::Prismatic:
        Wake(joint);
        static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on);
        return;
    case JointKind::Wheel:
        Wake(joint);
        static_cast<b2WheelJoint*>(joint)->EnableMotor(on);
        return;
    default:
        return;
    }
}

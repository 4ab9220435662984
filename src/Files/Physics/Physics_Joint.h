// The joints that scripts make between instances' bodies, kept in one registry by id for the whole
// run, with the values scripts read and change on them.
// The kit is Box2D 2.4: a rope is a distance joint with a free minimum, and the frequency and
// damping ratio of springs stay here, turned into the kit's stiffness and damping whenever set.
#pragma once

#include <cstdint>

#include "Files/Physics/Physics_Kit.h"

class CPhysicsWorld;

// The kinds scripts make (the kit cannot tell a rope from a distance joint).
enum class JointKind : int32_t
{
    Distance,
    Rope,
    Revolute,
    Prismatic,
    Pulley,
    Wheel,
    Weld,
    Friction,
    Gear,
};

// The numbers of the values scripts read and write.
enum JointValueKind : int32_t
{
    JOINT_ANCHOR_A_X = 0,
    JOINT_ANCHOR_A_Y = 1,
    JOINT_ANCHOR_B_X = 2,
    JOINT_ANCHOR_B_Y = 3,
    JOINT_REACTION_FORCE_X = 4,
    JOINT_REACTION_FORCE_Y = 5,
    JOINT_REACTION_TORQUE = 6,
    JOINT_MOTOR_SPEED = 7,
    JOINT_ANGLE = 8,
    JOINT_MOTOR_TORQUE = 9,
    JOINT_MAX_MOTOR_TORQUE = 10,
    JOINT_TRANSLATION = 11,
    JOINT_SPEED = 12,
    JOINT_MOTOR_FORCE = 13,
    JOINT_MAX_MOTOR_FORCE = 14,
    JOINT_LENGTH_1 = 15,
    JOINT_LENGTH_2 = 16,
    JOINT_DAMPING_RATIO = 17,
    JOINT_FREQUENCY = 18,
    JOINT_LOWER_ANGLE_LIMIT = 19,
    JOINT_UPPER_ANGLE_LIMIT = 20,
    JOINT_ANGLE_LIMITS = 21,
    JOINT_MAX_LENGTH = 22,
    JOINT_MAX_TORQUE = 23,
    JOINT_MAX_FORCE = 24,
};

struct JointRecord
{
    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    int32_t id = 0;
    JointKind kind = JointKind::Distance;
    // Spring settings of distance, wheel and weld joints (hertz, ratio).
    float frequency = 0.0f;
    float dampingRatio = 0.0f;

    // Values in the scripts' units: pixels for positions and lengths, degrees for the angle
    // limits, the kit's own units for the rest; a kind the joint lacks reads 0 and writes nothing.
    float GetValue(int32_t kind) const;
    void SetValue(int32_t kind, float value);
    void EnableMotor(bool on);
    // Hands the spring settings to the kit joint as stiffness and damping.
    void ApplySpring();
};

JointRecord* Joint_FindById(int32_t id);
// The first record, bucket by bucket and each from head to tail, whose kit joint is this one.
JointRecord* Joint_FindByKitJoint(const b2Joint* joint);
int32_t Joint_Count();
int32_t Joint_LastId();
// Frees the entries left at exit (their worlds are gone: no kit call) and starts the ids again.
void Joint_FreeAll();

// Destroys a kit joint of the world, every gear that uses it first (the kit needs them gone
// before the joints they read); registered joints leave the registry with it.
void Physics_DestroyKitJoint(CPhysicsWorld* world, b2Joint* joint);

// The joint built-ins: the nine creators, deletion, and the values and motors of joints.
#pragma once

#include "Files/Code/Code_Function.h"

// Declares script-callable routines that share one parameter list, the shape a BuiltinTableRow
// takes beside a script name and an argument count. A routine whose parameters differ from that
// shape no longer fits such a row directly, so signature changes have to be made across the whole
// set and its definitions together. They return void: a value meant for the script leaves through
// result, while its arguments arrive in args, with argc as their count.
void F_PhysicsJointDistanceCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointRopeCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointRevoluteCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointPrismaticCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointPulleyCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointWheelCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointGearCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointWeldCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointFrictionCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointEnableMotor(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointGetValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointSetValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PhysicsJointDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

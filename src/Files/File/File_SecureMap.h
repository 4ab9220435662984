// Machine-bound map files (ds_map_secure_*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Code/Code_Object.h"

// Where the machine id is read; tests point it elsewhere to play another machine.
extern const char* g_MachineIdPath;

// The text behind its keyed digest.
std::string SecureMap_Sign(const std::string& text);
// The stored form of a map (an id naming no map stores an empty one).
std::string SecureMap_Encode(int32_t mapId);
// A new map from a stored form, or -1 when it fails the check or does not parse.
int32_t SecureMap_Decode(const char* stored, size_t length);

void F_MapSecureSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MapSecureLoad(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MapSecureLoadBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MapSecureSaveBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

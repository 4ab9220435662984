// The game's shader assets: the SHDR records, the shader table, the current and the pending shader,
// the engine uniforms kept up to date while a shader is current, and the shader built-ins.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

class CShader
{
  public:
    int32_t id;
    const char* name;
    int32_t kind;
    // The eight source texts, pointers into the data file: a first pair kept for other targets,
    // the GLSL pair compiled here, and two more pairs kept for other targets.
    const char* firstVertexSource;
    const char* firstFragmentSource;
    const char* vertexSource;
    const char* fragmentSource;
    const char* otherSources[4];
    const uint8_t* extended[6];
    uint32_t extendedLength[4];
    char* errorText; // null while good; owned (memory manager)
    uint8_t stageFlag; // 1 when the fragment stage failed after the vertex one compiled
    int32_t attributeCount;
    const char** attributeNames; // owned array of pointers into the data file
    int32_t programIndex; // -1 before loading and after a failed load
    int32_t baseTextureStage;
    int32_t uniformMatrices;
    int32_t uniformLightsDirection;
    int32_t uniformLightsPosRange;
    int32_t uniformLightsColour;
    int32_t uniformAmbientColour;
    int32_t uniformLightingEnabled;
};

bool Shaders_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);
CShader* Shaders_Create(const char* name, int32_t kind, const char* const* sources, const uint8_t* const* extended,
                        const uint32_t* lengths, int32_t attributeCount, const char* const* attributeNames);
// Frees every record and empties the table (the current and pending shader become none first).
void Shaders_FreeAll();
int32_t Shaders_Count();
CShader* Shaders_Get(int32_t index);
bool Shaders_IsValid(int32_t index);
int32_t Shaders_FindByName(const char* name);
const char* Shaders_GetName(int32_t index);

void Shaders_SetPending(CShader* shader);
void Shaders_ApplyCurrent();
CShader* Shaders_GetCurrent();
CShader* Shaders_GetPending();

// The light table of the light built-ins, uploaded whenever a shader becomes current.
struct ShaderLightTable
{
    float directions[8][4];
    float positions[8][4];
    float colours[8][4];
    float enabled[8];
    int32_t kinds[8];
    bool lighting;
    uint32_t ambient = 0xFFFFFFFFu; // red in the low byte
};
extern ShaderLightTable g_ShaderLights;
void ShaderLights_Reset();

void F_ShaderSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ShaderReset(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

void Shaders_RegisterBuiltins();

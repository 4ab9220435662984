// The back end's program table: linked GLSL programs, the current and the pending program.
#pragma once

#include <cstdint>

// Fixed attribute locations and built-in uniform locations, in the record's order.
enum
{
    ATTRIB_POSITION = 0,
    ATTRIB_NORMAL,
    ATTRIB_TEXCOORD,
    ATTRIB_COLOUR,
};
enum
{
    UNIFORM_MATRICES = 0,
    UNIFORM_BASE_TEXTURE,
    UNIFORM_COUNT = 15,
};

// stand-in: compile, link and the fixed locations only; samplers, uniform tables, named
// attributes and shader assets come with the shader module.
struct GLProgram
{
    uint32_t vertexShader, fragmentShader, program;
    char* vertexSource;
    char* fragmentSource;
    int32_t samplerCount;
    int32_t attributes[4]; // "in_Position", "in_Normal", "in_TextureCoord", "in_Colour"
    int32_t* namedLocations; // named attribute table: null for the built-in shaders
    int32_t namedCount;
    uint32_t* namedUsages; // usage kind of each named attribute, null when the names gave none
    int32_t* namedUsageIndices;
    int32_t uniforms[UNIFORM_COUNT];
    int32_t matrixSerial;
};

class CShader;

extern int32_t g_CurrentProgram;  // -1 none
extern int32_t g_PendingProgram;
extern bool g_ProgramChangePending;
extern int32_t g_BaseTextureStage; // stage of the current program's base texture

int32_t Shader_CreateProgram(const char* vertexSource, const char* fragmentSource, char** errorOut,
                             int* stageFlagOut, int attributeCount, const char** attributeNames);
GLProgram* Shader_GetProgram(int32_t index);
void Shader_UseProgram(uint32_t glProgram);
void Shader_RequestProgram(int32_t index);
void Shader_Select(CShader* shader);
CShader* Shader_GetCurrentAsset();
void Shader_ApplyPendingProgram();
void Shader_RestorePrograms();
void Shader_ReleasePrograms();
void Shader_FreePrograms();

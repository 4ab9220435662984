// The back end's program table: linked GLSL programs with their samplers, uniforms and attribute
// locations, the current and the pending program, and the uniform setters of shader assets.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Shader.h"

// Fixed attribute locations, in the record's order.
enum
{
    ATTRIB_POSITION = 0,
    ATTRIB_NORMAL,
    ATTRIB_TEXCOORD,
    ATTRIB_COLOUR,
};

// The engine's uniforms, in the record's order.
enum
{
    UNIFORM_MATRICES = 0,
    UNIFORM_BASE_TEXTURE,
    UNIFORM_LIGHTING_ENABLED,
    UNIFORM_VS_FOG_ENABLED,
    UNIFORM_FOG_START,
    UNIFORM_RCP_FOG_RANGE,
    UNIFORM_PS_FOG_ENABLED,
    UNIFORM_FOG_COLOUR,
    UNIFORM_ALPHA_TEST_ENABLED,
    UNIFORM_ALPHA_REF_VALUE,
    UNIFORM_LIGHT_AMBIENT,
    UNIFORM_LIGHT_DIR_DIRECTION,
    UNIFORM_LIGHT_DIR_COLOUR,
    UNIFORM_LIGHT_POINT_POSRANGE,
    UNIFORM_LIGHT_POINT_COLOUR,
    UNIFORM_COUNT = 15,
};

// GL names of released objects.
constexpr uint32_t kReleasedGLName = ~0u;

struct ShaderSampler
{
    char* name;
    int32_t location;
    int32_t stage;
};

struct ShaderUniform
{
    char* name; // as GL reports it: arrays carry "[0]"
    int32_t location;
    uint32_t glType;
    int32_t components; // per column, 1-4
    int32_t columns;    // 1-4
    int32_t floatsPerElement;
    int32_t arraySize;
};

struct GLProgram
{
    uint32_t vertexShader, fragmentShader, program; // 0 until compiled, kReleasedGLName after release
    char* vertexSource;
    char* fragmentSource;
    ShaderSampler* samplers;
    int32_t samplerCount;
    int32_t attributes[4]; // "in_Position", "in_Normal", "in_TextureCoord", "in_Colour"
    int32_t* namedLocations; // named attribute table: null for the built-in shaders
    int32_t namedCount;
    uint32_t* namedUsages; // VertexUsage of each named attribute
    int32_t* namedUsageIndices;
    int32_t uniforms[UNIFORM_COUNT];
    ShaderUniform* uniformTable;
    int32_t uniformCount;
    int32_t matrixSerial; // -1 at creation
};


extern int32_t g_CurrentProgram; // -1 none
extern int32_t g_PendingProgram;
extern bool g_ProgramChangePending;
extern int32_t g_BaseTextureStage; // stage of the current program's base texture

int32_t Shader_UniformComponents(uint32_t glType);
int32_t Shader_UniformColumns(uint32_t glType);

// Returns the new program index or -1. errorOut receives a memory-manager copy of the failure
// text (the caller frees it); stageFlagOut 1 when the fragment stage failed after the vertex one.
int32_t Shader_CreateProgram(const char* vertexSource, const char* fragmentSource, char** errorOut,
                             uint8_t* stageFlagOut, int attributeCount, const char* const* attributeNames);
GLProgram* GLProgram_Create(const char* vertexSource, const char* fragmentSource, char** errorOut,
                            uint8_t* stageFlagOut, int attributeCount, const char* const* attributeNames);
void GLProgram_Destroy(GLProgram* program);
GLProgram* Shader_GetProgram(int32_t index);
int32_t Shader_GetProgramCount();
void Shader_UseProgram(uint32_t glProgram);
void Shader_RequestProgram(int32_t index);
void Shader_Select(CShader* shader);
CShader* Shader_GetCurrentAsset();
void Shader_ApplyPendingProgram();

bool Shader_Load(CShader* shader);
int32_t Shader_FindUniform(CShader* shader, const char* name);
int32_t Shader_FindSampler(CShader* shader, const char* name);

bool Shader_SetUniformI(int32_t index, int32_t count, float x, float y, float z, float w);
bool Shader_SetUniformF(int32_t index, int32_t count, float x, float y, float z, float w);
bool Shader_SetUniformIArray(int32_t index, int32_t count, const int32_t* values);
bool Shader_SetUniformFArray(int32_t index, int32_t count, const float* values);
// The engine's own uploads: at most what the uniform holds is sent, and nothing is raised.
bool Shader_SetUniformFArrayFitted(int32_t index, int32_t count, const float* values);
bool Shader_SetUniformMatrix(int32_t index, int32_t count, const float* values);

void Shader_UploadFloats(int32_t location, int32_t components, int32_t count, const float* values);
void Shader_UploadInts(int32_t location, int32_t components, int32_t count, const int32_t* values);
void Shader_UploadMatrices(int32_t location, int32_t size, int32_t count, const float* values);

void Shader_RestorePrograms();
void Shader_ReleasePrograms();
void Shader_FreePrograms();

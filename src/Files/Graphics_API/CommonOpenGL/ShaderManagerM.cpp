/*
 * Compiles GLSL sources into linked programs, keeps them in a growing table addressed by index,
 * and sends uniform values from shader assets to GL. Loading an asset builds a program, lists its
 * uniforms, and stores its index in the asset. Selecting a program only records a pending index;
 * Shader_ApplyPendingProgram makes it current and binds it, while g_BoundProgram mirrors what GL
 * has in use. The uniform setters look up the asset from Shaders_GetCurrent and need its program
 * bound, because glUniform calls write to the program in use. Sources stay in the records, so GL
 * objects can be released and rebuilt under unchanged indices.
 */
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Support/Support_Numbers.h"
#include "Platform/MemoryManager.h"

// Index into g_Programs of the applied program, or -1. It trails g_PendingProgram until the
// pending request is applied.
int32_t g_CurrentProgram = -1;
int32_t g_PendingProgram = -1;
bool g_ProgramChangePending = false;
int32_t g_BaseTextureStage = 0;

// Grows by one slot per successful creation. An index handed out stays valid until
// Shader_FreePrograms, since slots are neither removed nor reordered before that.
static GLProgram** g_Programs = nullptr;
static int32_t g_ProgramCount = 0;
// GL name last given to glUseProgram, 0 for none. A glUseProgram call that goes round
// Shader_UseProgram would make this stale, and a later bind could then be skipped.
static uint32_t g_BoundProgram = 0;

// The order must match the ATTRIB_ values, because locations are stored by this index.
static const char* const kAttributeNames[4] = {"in_Position", "in_Normal", "in_TextureCoord", "in_Colour"};
// The order must match the UNIFORM_ values: entry i fills uniforms[i], so a name inserted here
// without the same change to the enum shifts all later locations.
static const char* const kUniformNames[UNIFORM_COUNT] = {
    "lc_Matrices",          "lc_BaseTexture",
    "lc_LightingEnabled",   "lc_VS_FogEnabled",
    "lc_FogStart",          "lc_RcpFogRange",
    "lc_PS_FogEnabled",     "lc_FogColour",
    "lc_AlphaTestEnabled",  "lc_AlphaRefValue",
    "u_LightEnv.ambientcol", "u_LightEnv.m_dirLights_dir",
    "u_LightEnv.m_dirLights_diffusecol", "u_LightEnv.m_pointLights_posrange",
    "u_LightEnv.m_pointLights_diffusecol"};

// The copy includes the terminating zero and is released with MEM_FREE by whoever holds it. The
// text must not be null, because strlen reads it.
static char* CopyText(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* c = static_cast<char*>(MEM_ALLOC_NOCLEAR(n));
    memcpy(c, text, n);
    return c;
}

// Gives the caller its own copy, so the log buffer can be freed straight afterwards. With a null
// errorOut, as in Shader_RestorePrograms, nothing is copied or logged here.
static void StoreError(char** errorOut, const char* text)
{
    if (errorOut == nullptr)
        return;
    ReleaseLog("Copying error %s\n", text);
    *errorOut = CopyText(text);
}

// Counts the components of one column: GL_FLOAT_MAT3 gives 3 here and 3 from
// Shader_UniformColumns, 9 floats in total. The default of 4 serves four-part vectors and
// GL_FLOAT_MAT4, and also catches types not listed.
int32_t Shader_UniformComponents(uint32_t glType)
{
    switch (glType)
    {
    case GL_INT:
    case GL_FLOAT:
    case GL_BOOL: return 1;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
    case GL_FLOAT_MAT2: return 2;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
    case GL_FLOAT_MAT3: return 3;
    default: return 4;
    }
}

// Types other than the square float matrices count as one column. The array setters rely on this
// when they take columns >= 2 to mean a matrix.
int32_t Shader_UniformColumns(uint32_t glType)
{
    switch (glType)
    {
    case GL_FLOAT_MAT2: return 2;
    case GL_FLOAT_MAT3: return 3;
    case GL_FLOAT_MAT4: return 4;
    default: return 1;
    }
}

// Returns the shader name, or 0 after a failure. The failed shader object is deleted here, so the
// caller has nothing to clean up for this stage.
static uint32_t Shader_CompileStage(GLenum stage, const char* source, char** errorOut)
{
    const GLuint shader = glCreateShader(stage);
    if (shader == 0)
    {
        StoreError(errorOut, "Could not create GL shader object\n");
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok)
        return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // A length of 0 or 1 means no text beyond the terminator. A 1024-byte buffer is still offered,
    // so the code below has a string to log and copy in either case.
    if (length <= 1)
        length = 1024;
    char* log = static_cast<char*>(MEM_ALLOC(size_t(length)));
    glGetShaderInfoLog(shader, length, nullptr, log);
    ReleaseLog("Error compiling shader:\n%s\n", log);
    ReleaseLog("\n%s\n", source);
    StoreError(errorOut, log);
    MEM_FREE(log);
    glDeleteShader(shader);
    return 0;
}

// Frees the name copies before the arrays that hold them. Pointers and counts are reset so that a
// repeated call finds nothing left and the tables can be filled again.
static void FreeTables(GLProgram* p)
{
    for (int32_t i = 0; i < p->samplerCount; ++i)
        MEM_FREE(p->samplers[i].name);
    MEM_FREE(p->samplers);
    p->samplers = nullptr;
    p->samplerCount = 0;
    for (int32_t i = 0; i < p->uniformCount; ++i)
        MEM_FREE(p->uniformTable[i].name);
    MEM_FREE(p->uniformTable);
    p->uniformTable = nullptr;
    p->uniformCount = 0;
}

// Goes through the active uniforms once to count them, so the tables get their exact size, and
// then again to fill them. Cube samplers go in neither table. With 2D samplers at GL indices 0, 2
// and 4 and lc_BaseTexture at 2, the base texture gets stage 0 and the others get stages 1 and 2.
static void Shader_BuildUniformTables(GLProgram* p)
{
    // The glUniform1i calls below write to the program in use, so this one has to be bound first.
    Shader_UseProgram(p->program);
    GLint active = 0;
    glGetProgramiv(p->program, GL_ACTIVE_UNIFORMS, &active);
    char name[128];
    int32_t samplerCount = 0, plainCount = 0, baseIndex = -1;
    for (GLint i = 0; i < active; ++i)
    {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p->program, GLuint(i), sizeof(name), nullptr, &size, &type, name);
        if (type == GL_SAMPLER_2D)
            ++samplerCount;
        else if (type != GL_SAMPLER_CUBE)
            ++plainCount;
        if (strcmp(name, "lc_BaseTexture") == 0)
            baseIndex = i;
    }

    // A restored program comes through here with the names and locations of its earlier build
    // still in the record.
    FreeTables(p);
    if (samplerCount > 0)
        p->samplers = static_cast<ShaderSampler*>(MEM_ALLOC(sizeof(ShaderSampler) * size_t(samplerCount)));
    for (int32_t i = 0; i < samplerCount; ++i)
        p->samplers[i] = ShaderSampler{nullptr, -1, 0};
    p->samplerCount = samplerCount;
    // Entry 0 is held back for the base texture if there is one, and the other samplers then count
    // from 1.
    int32_t next = baseIndex >= 0 ? 1 : 0;
    for (GLint i = 0; i < active; ++i)
    {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p->program, GLuint(i), sizeof(name), nullptr, &size, &type, name);
        if (type != GL_SAMPLER_2D)
            continue;
        const int32_t entry = (i == baseIndex) ? 0 : next++;
        ShaderSampler& s = p->samplers[entry];
        s.name = CopyText(name);
        s.location = glGetUniformLocation(p->program, name);
        // The stage equals the table position. GL is told once here, and Shader_FindSampler later
        // reports the same number.
        s.stage = entry;
        glUniform1i(s.location, s.stage);
    }

    if (plainCount > 0)
        p->uniformTable = static_cast<ShaderUniform*>(MEM_ALLOC(sizeof(ShaderUniform) * size_t(plainCount)));
    for (int32_t i = 0; i < plainCount; ++i)
        p->uniformTable[i] = ShaderUniform{nullptr, -1, GL_FLOAT_VEC4, 4, 1, 4, 1};
    p->uniformCount = plainCount;
    int32_t u = 0;
    // The filter must stay the same as in the counting loop, and the test on u keeps writes inside
    // the table.
    for (GLint i = 0; i < active && u < plainCount; ++i)
    {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p->program, GLuint(i), sizeof(name), nullptr, &size, &type, name);
        if (type == GL_SAMPLER_2D || type == GL_SAMPLER_CUBE)
            continue;
        ShaderUniform& e = p->uniformTable[u++];
        e.name = CopyText(name);
        e.location = glGetUniformLocation(p->program, name);
        e.glType = type;
        e.components = Shader_UniformComponents(type);
        e.columns = Shader_UniformColumns(type);
        // A mat4 gives 4 * 4 = 16 and a vec3 gives 3 * 1 = 3. arraySize counts elements, so a vec3
        // array reported with size 8 holds 24 floats.
        e.floatsPerElement = e.components * e.columns;
        e.arraySize = size;
    }
    // Ends with no program in use, so a program that was bound before this call has to be bound
    // again.
    if (g_BoundProgram != 0)
        Shader_UseProgram(0);
}

// Turns an attribute name into a usage number: 1 for in_Position, 3 for in_Normal, 2 for a colour,
// and 4 for the rest, in_TextureCoord included. Colours match in both spellings, alone or followed
// by 0 to 16: in_Colour0 and in_Color16 give 2, while in_Colour05, in_Colour17 and in_ColourMap
// give 4.
static uint32_t UsageOfName(const char* name)
{
    if (strcmp(name, "in_Position") == 0)
        return 1;
    if (strcmp(name, "in_Normal") == 0)
        return 3;
    for (const char* stem : {"in_Colour", "in_Color"})
    {
        const size_t n = strlen(stem);
        if (strncmp(name, stem, n) != 0)
            continue;
        const char* rest = name + n;
        if (*rest == 0)
            return 2;
        // "0" to "16" with no leading zero except "0" itself.
        const size_t digits = strlen(rest);
        bool numeric = digits >= 1 && digits <= 2 && (digits == 1 || rest[0] != '0');
        for (size_t i = 0; numeric && i < digits; ++i)
            numeric = rest[i] >= '0' && rest[i] <= '9';
        // At most two digits reach atoi, so it cannot overflow. Numbers from 17 to 99 end up as
        // usage 4.
        if (numeric && atoi(rest) <= 16)
            return 2;
    }
    return 4;
}

// Fills three parallel arrays with one entry per name, in the caller's order. A name the linked
// program does not use keeps its entry with location -1, so positions still match the caller's
// list.
static void Shader_BindAttributes(GLProgram* p, int count, const char* const* names)
{
    MEM_FREE(p->namedLocations);
    MEM_FREE(p->namedUsages);
    MEM_FREE(p->namedUsageIndices);
    p->namedLocations = static_cast<int32_t*>(MEM_ALLOC(sizeof(int32_t) * size_t(count)));
    p->namedUsages = static_cast<uint32_t*>(MEM_ALLOC(sizeof(uint32_t) * size_t(count)));
    p->namedUsageIndices = static_cast<int32_t*>(MEM_ALLOC(sizeof(int32_t) * size_t(count)));
    p->namedCount = count;
    // Numbers the attributes that share a usage: in_Position, in_TextureCoord, in_Colour, in_Extra
    // get usages 1, 4, 2, 4 and indices 0, 0, 0, 1. Five counters are needed because usage 4 is
    // itself an index.
    int32_t perUsage[5] = {};
    for (int i = 0; i < count; ++i)
    {
        const char* name = names[i] ? names[i] : "";
        p->namedLocations[i] = glGetAttribLocation(p->program, name);
        const uint32_t usage = UsageOfName(name);
        p->namedUsages[i] = usage;
        p->namedUsageIndices[i] = perUsage[usage]++;
    }
}

// Builds from the sources held in p and stops at the first failure, leaving the objects made so
// far in p for DeleteGLObjects. stageFlag is written only on failure: 1 for the fragment stage, 0
// for the vertex stage, program creation or linking.
static bool Shader_CompileAndLink(GLProgram* p, char** errorOut, uint8_t* stageFlag, int attributeCount,
                                  const char* const* attributeNames)
{
    auto setStage = [&](uint8_t v) {
        if (stageFlag)
            *stageFlag = v;
    };
    p->vertexShader = Shader_CompileStage(GL_VERTEX_SHADER, p->vertexSource, errorOut);
    if (p->vertexShader == 0)
    {
        setStage(0);
        return false;
    }
    p->fragmentShader = Shader_CompileStage(GL_FRAGMENT_SHADER, p->fragmentSource, errorOut);
    if (p->fragmentShader == 0)
    {
        setStage(1);
        return false;
    }
    p->program = glCreateProgram();
    if (p->program == 0)
    {
        StoreError(errorOut, "Could not create GL program object\n");
        setStage(0);
        return false;
    }
    glAttachShader(p->program, p->vertexShader);
    glAttachShader(p->program, p->fragmentShader);
    // A compatibility context draws only while attribute 0 is an enabled array.
    glBindAttribLocation(p->program, 0, "in_Position");
    glLinkProgram(p->program);
    GLint ok = 0;
    glGetProgramiv(p->program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        GLint length = 0;
        glGetProgramiv(p->program, GL_INFO_LOG_LENGTH, &length);
        if (length <= 1)
            length = 1024;
        char* log = static_cast<char*>(MEM_ALLOC(size_t(length)));
        glGetProgramInfoLog(p->program, length, nullptr, log);
        ReleaseLog("Error linking program:\n%s\n", log);
        StoreError(errorOut, log);
        MEM_FREE(log);
        setStage(0);
        return false;
    }
    // Locations are settled by the link, so the lookups have to follow it. Names the program does
    // not use come back as -1.
    for (int i = 0; i < 4; ++i)
        p->attributes[i] = glGetAttribLocation(p->program, kAttributeNames[i]);
    for (int i = 0; i < UNIFORM_COUNT; ++i)
        p->uniforms[i] = glGetUniformLocation(p->program, kUniformNames[i]);
    Shader_BuildUniformTables(p);
    if (attributeCount > 0 && attributeNames != nullptr)
        Shader_BindAttributes(p, attributeCount, attributeNames);
    return true;
}

// Skips 0, which was not created, and kReleasedGLName, which is already deleted. The fields keep
// their values, so the caller must reset them or drop the record.
static void DeleteGLObjects(GLProgram* p)
{
    if (p->program != 0 && p->program != kReleasedGLName)
        glDeleteProgram(p->program);
    if (p->vertexShader != 0 && p->vertexShader != kReleasedGLName)
        glDeleteShader(p->vertexShader);
    if (p->fragmentShader != 0 && p->fragmentShader != kReleasedGLName)
        glDeleteShader(p->fragmentShader);
}

// Builds a record that is not yet in the table; Shader_CreateProgram adds it. Null or empty
// sources return null without touching errorOut or stageFlagOut. Both sources are copied, so the
// caller's strings need not outlive the call.
GLProgram* GLProgram_Create(const char* vertexSource, const char* fragmentSource, char** errorOut,
                            uint8_t* stageFlagOut, int attributeCount, const char* const* attributeNames)
{
    if (vertexSource == nullptr || fragmentSource == nullptr || !*vertexSource || !*fragmentSource)
        return nullptr;
    // The pointers, counts and GL names are not set below, so a failed build that goes to
    // GLProgram_Destroy relies on this block being zeroed.
    GLProgram* p = static_cast<GLProgram*>(MEM_ALLOC(sizeof(GLProgram)));
    for (int i = 0; i < 4; ++i)
        p->attributes[i] = -1;
    for (int i = 0; i < UNIFORM_COUNT; ++i)
        p->uniforms[i] = -1;
    p->matrixSerial = -1;
    p->vertexSource = CopyText(vertexSource);
    p->fragmentSource = CopyText(fragmentSource);
    if (!Shader_CompileAndLink(p, errorOut, stageFlagOut, attributeCount, attributeNames))
    {
        GLProgram_Destroy(p);
        return nullptr;
    }
    return p;
}

// Frees the record and what it owns, half-built records included. A g_Programs slot that points to
// it is not cleared, so a record in the table may only go when the table is emptied.
void GLProgram_Destroy(GLProgram* p)
{
    if (p == nullptr)
        return;
    // Without this, g_BoundProgram would keep a deleted name. GL may reuse that name for a later
    // program, whose bind would then be skipped.
    if (p->program == g_BoundProgram && g_BoundProgram != 0)
        Shader_UseProgram(0);
    DeleteGLObjects(p);
    MEM_FREE(p->vertexSource);
    MEM_FREE(p->fragmentSource);
    FreeTables(p);
    MEM_FREE(p->namedLocations);
    MEM_FREE(p->namedUsages);
    MEM_FREE(p->namedUsageIndices);
    MEM_FREE(p);
}

// A failed build returns -1 and leaves the table as it was, so no index is used up.
int32_t Shader_CreateProgram(const char* vertexSource, const char* fragmentSource, char** errorOut,
                             uint8_t* stageFlagOut, int attributeCount, const char* const* attributeNames)
{
    GLProgram* p = GLProgram_Create(vertexSource, fragmentSource, errorOut, stageFlagOut, attributeCount, attributeNames);
    if (p == nullptr)
        return -1;
    g_Programs = static_cast<GLProgram**>(MemoryManager_ReAlloc(g_Programs, sizeof(GLProgram*) * size_t(g_ProgramCount + 1),
                                                                "Files/Graphics_API/CommonOpenGL/ShaderManagerM", 684));
    g_Programs[g_ProgramCount] = p;
    return g_ProgramCount++;
}

// An index outside the table, -1 included, gives null, which callers take as no program.
GLProgram* Shader_GetProgram(int32_t index)
{
    return (index >= 0 && index < g_ProgramCount) ? g_Programs[index] : nullptr;
}

int32_t Shader_GetProgramCount()
{
    return g_ProgramCount;
}

// Takes a GL name, not a table index.
void Shader_UseProgram(uint32_t glProgram)
{
    if (glProgram != g_BoundProgram)
    {
        glUseProgram(glProgram);
        g_BoundProgram = glProgram;
    }
}

// Makes no GL call. With program 1 applied, a request for 2 sets the flag, and a request for 1
// before the next apply clears it again, so the detour costs nothing.
void Shader_RequestProgram(int32_t index)
{
    if (index != g_PendingProgram)
    {
        g_ProgramChangePending = index != g_CurrentProgram;
        g_PendingProgram = index;
    }
}

void Shader_Select(CShader* shader)
{
    Shader_RequestProgram(shader ? shader->programIndex : -1);
}

CShader* Shader_GetCurrentAsset()
{
    return Shaders_GetCurrent();
}

// Does nothing while the flag is clear, so repeated calls cost one test. A pending index with no
// program behind it turns the current index into -1.
void Shader_ApplyPendingProgram()
{
    if (!g_ProgramChangePending)
        return;
    if (GLProgram* p = Shader_GetProgram(g_PendingProgram))
    {
        g_CurrentProgram = g_PendingProgram;
        Shader_UseProgram(p->program);
    }
    else
        g_CurrentProgram = -1;
    g_ProgramChangePending = false;
}

static GLProgram* AssetProgram(CShader* shader)
{
    return shader ? Shader_GetProgram(shader->programIndex) : nullptr;
}

// The uniform-table entry at the location GL gives the name (array uniforms are listed with "[0]").
static int32_t UniformIndexByName(GLProgram* p, const char* name)
{
    if (p == nullptr || p->uniformTable == nullptr)
        return -1;
    // Asking GL lets a caller say lc_Foo for an entry stored as lc_Foo[0], since both names have
    // the location of the first element.
    const GLint location = glGetUniformLocation(p->program, name);
    // This has to come before the search, because a table entry that itself has location -1 would
    // match a missing name.
    if (location < 0)
        return -1;
    for (int32_t i = 0; i < p->uniformCount; ++i)
        if (p->uniformTable[i].location == location)
            return i;
    return -1;
}

// Creates the program and keeps in the asset its base texture stage and the table indices of
// several uniforms. These are not GL locations. A missing uniform is kept as -1, which the setters
// reject.
bool Shader_Load(CShader* shader)
{
    if (shader == nullptr)
        return false;
    shader->programIndex = Shader_CreateProgram(shader->vertexSource, shader->fragmentSource, &shader->errorText,
                                                 &shader->stageFlag, shader->attributeCount, shader->attributeNames);
    if (shader->programIndex == -1)
        return false;
    shader->baseTextureStage = Shader_FindSampler(shader, "lc_BaseTexture");
    GLProgram* p = Shader_GetProgram(shader->programIndex);
    shader->uniformMatrices = UniformIndexByName(p, "lc_Matrices");
    shader->uniformLightsDirection = UniformIndexByName(p, "lc_Lights_Direction");
    shader->uniformLightsPosRange = UniformIndexByName(p, "lc_Lights_PosRange");
    shader->uniformLightsColour = UniformIndexByName(p, "lc_Lights_Colour");
    shader->uniformAmbientColour = UniformIndexByName(p, "lc_AmbientColour");
    shader->uniformLightingEnabled = UniformIndexByName(p, "lc_LightingEnabled");
    return true;
}

// The result is an index into uniformTable, meant for the Shader_SetUniform functions. Samplers
// are not in that table and are found with Shader_FindSampler.
int32_t Shader_FindUniform(CShader* shader, const char* name)
{
    return UniformIndexByName(AssetProgram(shader), name);
}

// Returns the texture stage. Names are compared in full, exactly as GL reported them.
int32_t Shader_FindSampler(CShader* shader, const char* name)
{
    GLProgram* p = AssetProgram(shader);
    if (p == nullptr || name == nullptr)
        return -1;
    for (int32_t i = 0; i < p->samplerCount; ++i)
        if (p->samplers[i].name && strcmp(p->samplers[i].name, name) == 0)
            return p->samplers[i].stage;
    return -1;
}

// The uniform of the current asset's program, or null.
static ShaderUniform* CurrentUniform(int32_t index)
{
    // Only the range is checked, so an index found for another shader can address a different
    // uniform of the current one.
    GLProgram* p = AssetProgram(Shaders_GetCurrent());
    if (p == nullptr || index < 0 || index >= p->uniformCount)
        return nullptr;
    return &p->uniformTable[index];
}

// Writes four floats whatever n is: n = 2 gives x, y, 0, 0.
static void FourValues(float* out, int32_t n, float x, float y, float z, float w)
{
    out[0] = x;
    out[1] = n >= 2 ? y : 0.0f;
    out[2] = n >= 3 ? z : 0.0f;
    out[3] = n >= 4 ? w : 0.0f;
}

// Values beyond the uniform's components are dropped: four values for an ivec2 send x and y. True
// means the uniform was found, even if a count below 1 sent nothing.
bool Shader_SetUniformI(int32_t index, int32_t count, float x, float y, float z, float w)
{
    ShaderUniform* u = CurrentUniform(index);
    if (u == nullptr)
        return false;
    const int32_t n = count < u->components ? count : u->components;
    float v[4];
    FourValues(v, n, x, y, z, w);
    const int32_t iv[4] = {Number_ToInt32(v[0]), Number_ToInt32(v[1]), Number_ToInt32(v[2]),
                           Number_ToInt32(v[3])};
    if (n >= 1)
        Shader_UploadInts(u->location, n, 1, iv);
    return true;
}

// Clamps the count as Shader_SetUniformI does, but keeps the values as floats.
bool Shader_SetUniformF(int32_t index, int32_t count, float x, float y, float z, float w)
{
    ShaderUniform* u = CurrentUniform(index);
    if (u == nullptr)
        return false;
    const int32_t n = count < u->components ? count : u->components;
    float v[4];
    FourValues(v, n, x, y, z, w);
    if (n >= 1)
        Shader_UploadFloats(u->location, n, 1, v);
    return true;
}

// Matrices are sent whole: 40 floats for a mat4 array give 40 / 16 = 2 matrices, and the last 8
// floats are left out. True means the uniform was found, even if nothing was sent.
bool Shader_SetUniformFArray(int32_t index, int32_t count, const float* values)
{
    ShaderUniform* u = CurrentUniform(index);
    if (u == nullptr)
        return false;
    if (u->columns >= 2)
    {
        const int32_t matrices = u->floatsPerElement ? count / u->floatsPerElement : 0;
        if (u->floatsPerElement != 0 && matrices != 0)
            Shader_UploadMatrices(u->location, u->columns, matrices, values);
        return true;
    }
    // A vec3 array of 4 holds 12 floats. A count of 13 raises the script error and leaves the
    // uniform unchanged.
    const int32_t capacity = u->components * u->arraySize;
    if (count > capacity)
    {
        ReportScriptError("shader_set_uniform_f_array: Array too large for shader");
        return true;
    }
    // A partly given last element is completed from the data that follows (callers pad).
    const int32_t elements = count == capacity ? count / u->components : (count + u->components - 1) / u->components;
    // For a vec3 array with room to spare, a count of 7 gives (7 + 2) / 3 = 3 elements, so nine
    // floats are read from values.
    Shader_UploadFloats(u->location, u->components, elements, values);
    return true;
}

// Trims the count, copies the values into a zeroed buffer and passes that on. Six floats for a
// vec4 array go up as two elements, the second ending in two zeros.
bool Shader_SetUniformFArrayFitted(int32_t index, int32_t count, const float* values)
{
    ShaderUniform* u = CurrentUniform(index);
    if (u == nullptr)
        return false;
    if (u->columns < 2 && count > u->components * u->arraySize)
        count = u->components * u->arraySize;
    // A partly filled last element is completed with zeros, never from past the values.
    constexpr int32_t kMost = 32;
    if (count < 0 || count > kMost)
        return false;
    // An element has at most four components, so rounding up reads at most three floats past
    // count, and these are zeros from the spare room.
    float padded[kMost + 4] = {};
    memcpy(padded, values, sizeof(float) * size_t(count));
    return Shader_SetUniformFArray(index, count, padded);
}

// Scalars and vectors go up as whole integer elements: 7 values for an ivec3 array send 2 elements
// and drop the seventh. Matrices are converted first, because GL has no integer matrix uniforms.
bool Shader_SetUniformIArray(int32_t index, int32_t count, const int32_t* values)
{
    ShaderUniform* u = CurrentUniform(index);
    if (u == nullptr)
        return false;
    if (u->columns < 2)
    {
        Shader_UploadInts(u->location, u->components, count / u->components, values);
        return true;
    }
    const int32_t matrices = u->floatsPerElement ? count / u->floatsPerElement : 0;
    if (u->floatsPerElement != 0 && matrices != 0)
    {
        const int32_t n = matrices * u->floatsPerElement;
        float* f = static_cast<float*>(MEM_ALLOC(sizeof(float) * size_t(n)));
        for (int32_t i = 0; i < n; ++i)
            f[i] = float(values[i]);
        Shader_UploadMatrices(u->location, u->columns, matrices, f);
        // Freeing here is fine because glUniformMatrix calls copy the data before they return.
        MEM_FREE(f);
    }
    return true;
}

// The count is in matrices, so values must hold 16 * count floats.
bool Shader_SetUniformMatrix(int32_t index, int32_t count, const float* values)
{
    ShaderUniform* u = CurrentUniform(index);
    if (u == nullptr || u->components != 4)
        return false;
    Shader_UploadMatrices(u->location, 4, count, values);
    return true;
}

// A location of -1 stands for an absent uniform and is ignored. The count is in elements, so
// components * count floats are read.
void Shader_UploadFloats(int32_t location, int32_t components, int32_t count, const float* values)
{
    if (location == -1 || values == nullptr)
        return;
    switch (components)
    {
    case 1: glUniform1fv(location, count, values); break;
    case 2: glUniform2fv(location, count, values); break;
    case 3: glUniform3fv(location, count, values); break;
    case 4: glUniform4fv(location, count, values); break;
    default: break;
    }
}

void Shader_UploadInts(int32_t location, int32_t components, int32_t count, const int32_t* values)
{
    if (location == -1 || values == nullptr || components < 1 || components > 4)
        return;
    // Geometry still in the batch was queued under the old value and has to be drawn before the
    // value changes.
    Graphics_Flush();
    switch (components)
    {
    case 1: glUniform1iv(location, count, values); break;
    case 2: glUniform2iv(location, count, values); break;
    case 3: glUniform3iv(location, count, values); break;
    default: glUniform4iv(location, count, values); break;
    }
}

// The size is the side of a square matrix. With GL_FALSE the values are read column by column.
void Shader_UploadMatrices(int32_t location, int32_t size, int32_t count, const float* values)
{
    if (location == -1 || values == nullptr || size < 2 || size > 4)
        return;
    Graphics_Flush();
    switch (size)
    {
    case 2: glUniformMatrix2fv(location, count, GL_FALSE, values); break;
    case 3: glUniformMatrix3fv(location, count, GL_FALSE, values); break;
    default: glUniformMatrix4fv(location, count, GL_FALSE, values); break;
    }
}

// Rebuilds released programs from their kept sources inside the same records, so table indices and
// GLProgram pointers remain usable.
void Shader_RestorePrograms()
{
    for (int32_t i = 0; i < g_ProgramCount; ++i)
    {
        GLProgram* p = g_Programs[i];
        if (p->program == kReleasedGLName)
        {
            p->vertexShader = p->fragmentShader = p->program = 0;
            p->matrixSerial = -1;
            Shader_CompileAndLink(p, nullptr, nullptr, 0, nullptr);
        }
    }
    if (GLProgram* current = Shader_GetProgram(g_CurrentProgram))
        Shader_UseProgram(current->program);
    else
        g_CurrentProgram = -1;
    if (g_PendingProgram != g_CurrentProgram)
    {
        g_CurrentProgram = g_PendingProgram;
        g_ProgramChangePending = false;
    }
}

// Deletes the GL objects but keeps records and sources, which Shader_RestorePrograms needs.
void Shader_ReleasePrograms()
{
    if (g_BoundProgram != 0)
        Shader_UseProgram(0);
    for (int32_t i = 0; i < g_ProgramCount; ++i)
    {
        DeleteGLObjects(g_Programs[i]);
        // The restore looks for this value, and DeleteGLObjects skips it, so a second release does
        // not delete the names again.
        g_Programs[i]->program = g_Programs[i]->vertexShader = g_Programs[i]->fragmentShader = kReleasedGLName;
    }
}

// Ends the life of every index and record. With the table pointer and count reset, the next
// Shader_CreateProgram starts again at index 0.
void Shader_FreePrograms()
{
    for (int32_t i = 0; i < g_ProgramCount; ++i)
        GLProgram_Destroy(g_Programs[i]);
    MEM_FREE(g_Programs);
    g_Programs = nullptr;
    g_ProgramCount = 0;
    g_CurrentProgram = g_PendingProgram = -1;
    g_ProgramChangePending = false;
    g_BoundProgram = 0;
}

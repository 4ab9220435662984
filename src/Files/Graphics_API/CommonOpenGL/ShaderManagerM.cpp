#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"

int32_t g_CurrentProgram = -1;
int32_t g_PendingProgram = -1;
bool g_ProgramChangePending = false;
int32_t g_BaseTextureStage = 0;

static GLProgram** g_Programs = nullptr;
static int32_t g_ProgramCount = 0;
static uint32_t g_BoundProgram = 0;

static char* CopyText(const char* text)
{
    size_t n = strlen(text) + 1;
    char* c = static_cast<char*>(MEM_ALLOC_NOCLEAR(n));
    memcpy(c, text, n);
    return c;
}

static uint32_t Compile(GLenum kind, const char* source)
{
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char log[1024];
        glGetShaderInfoLog(s, sizeof(log), nullptr, log);
        ReleaseLog("Shader compile failed: %s\n", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

static bool CompileAndLink(GLProgram* p)
{
    p->vertexShader = Compile(GL_VERTEX_SHADER, p->vertexSource);
    p->fragmentShader = Compile(GL_FRAGMENT_SHADER, p->fragmentSource);
    if (p->vertexShader == 0 || p->fragmentShader == 0)
        return false;
    p->program = glCreateProgram();
    glAttachShader(p->program, p->vertexShader);
    glAttachShader(p->program, p->fragmentShader);
    // A compatibility context draws only while attribute 0 is an enabled array.
    glBindAttribLocation(p->program, 0, "in_Position");
    glLinkProgram(p->program);
    GLint ok = 0;
    glGetProgramiv(p->program, GL_LINK_STATUS, &ok);
    if (!ok)
        return false;
    static const char* const kAttribs[4] = {"in_Position", "in_Normal", "in_TextureCoord", "in_Colour"};
    for (int i = 0; i < 4; ++i)
        p->attributes[i] = glGetAttribLocation(p->program, kAttribs[i]);
    for (int i = 0; i < UNIFORM_COUNT; ++i)
        p->uniforms[i] = -1;
    p->uniforms[UNIFORM_MATRICES] = glGetUniformLocation(p->program, "lc_Matrices");
    p->uniforms[UNIFORM_BASE_TEXTURE] = glGetUniformLocation(p->program, "lc_BaseTexture");
    p->samplerCount = p->uniforms[UNIFORM_BASE_TEXTURE] >= 0 ? 1 : 0;
    if (p->samplerCount)
    {
        glUseProgram(p->program);
        glUniform1i(p->uniforms[UNIFORM_BASE_TEXTURE], 0);
        glUseProgram(g_BoundProgram);
    }
    p->matrixSerial = -1;
    return true;
}

static void DeleteGL(GLProgram* p)
{
    if (p->program != 0 && p->program != ~0u)
        glDeleteProgram(p->program);
    if (p->vertexShader != 0 && p->vertexShader != ~0u)
        glDeleteShader(p->vertexShader);
    if (p->fragmentShader != 0 && p->fragmentShader != ~0u)
        glDeleteShader(p->fragmentShader);
    p->program = p->vertexShader = p->fragmentShader = ~0u;
}

static void Destroy(GLProgram* p)
{
    DeleteGL(p);
    MEM_FREE(p->vertexSource);
    MEM_FREE(p->fragmentSource);
    MEM_FREE(p);
}

int32_t Shader_CreateProgram(const char* vertexSource, const char* fragmentSource, char** errorOut,
                             int* stageFlagOut, int attributeCount, const char** attributeNames)
{
    if (vertexSource == nullptr || fragmentSource == nullptr || !*vertexSource || !*fragmentSource)
        return -1;
    GLProgram* p = static_cast<GLProgram*>(MEM_ALLOC(sizeof(GLProgram)));
    p->vertexSource = CopyText(vertexSource);
    p->fragmentSource = CopyText(fragmentSource);
    if (!CompileAndLink(p))
    {
        Destroy(p);
        return -1;
    }
    g_Programs = static_cast<GLProgram**>(MEM_REALLOC(g_Programs, sizeof(GLProgram*) * (g_ProgramCount + 1)));
    g_Programs[g_ProgramCount] = p;
    return g_ProgramCount++;
}

GLProgram* Shader_GetProgram(int32_t index)
{
    return (index >= 0 && index < g_ProgramCount) ? g_Programs[index] : nullptr;
}

void Shader_UseProgram(uint32_t glProgram)
{
    if (glProgram != g_BoundProgram)
    {
        glUseProgram(glProgram);
        g_BoundProgram = glProgram;
    }
}

void Shader_RequestProgram(int32_t index)
{
    if (index != g_PendingProgram)
    {
        g_ProgramChangePending = index != g_CurrentProgram;
        g_PendingProgram = index;
    }
}

// stand-in: shader assets come with the shader built-ins; none is ever current.
void Shader_Select(CShader* shader)
{
    Shader_RequestProgram(-1);
}

CShader* Shader_GetCurrentAsset()
{
    return nullptr;
}

void Shader_ApplyPendingProgram()
{
    if (!g_ProgramChangePending)
        return;
    GLProgram* p = Shader_GetProgram(g_PendingProgram);
    if (p)
    {
        g_CurrentProgram = g_PendingProgram;
        Shader_UseProgram(p->program);
    }
    else
        g_CurrentProgram = -1;
    g_ProgramChangePending = false;
}

void Shader_RestorePrograms()
{
    for (int32_t i = 0; i < g_ProgramCount; ++i)
        if (g_Programs[i]->program == ~0u)
            CompileAndLink(g_Programs[i]);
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

void Shader_ReleasePrograms()
{
    if (g_BoundProgram != 0)
        Shader_UseProgram(0);
    for (int32_t i = 0; i < g_ProgramCount; ++i)
        DeleteGL(g_Programs[i]);
}

void Shader_FreePrograms()
{
    for (int32_t i = 0; i < g_ProgramCount; ++i)
        Destroy(g_Programs[i]);
    MEM_FREE(g_Programs);
    g_Programs = nullptr;
    g_ProgramCount = 0;
    g_CurrentProgram = g_PendingProgram = -1;
    g_ProgramChangePending = false;
    g_BoundProgram = 0;
}

// The frame of the benchmarks that draw: a private Xvfb, the engine's window and OpenGL device
// (Mesa's llvmpipe), the registered benchmarks, and the device shut down again.
#pragma once

#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <functional>
#include <initializer_list>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

// The test kit's private X server, built into the program (benchmarks do not link the kit).
#include "../tests/kit/Kit_Xvfb.cpp"

// A plain GLSL program for the raw OpenGL peers, its attributes bound to 0, 1, 2... in the order
// given; 0 when it does not link.
inline GLuint CompileRawProgram(const char* vertexSource, const char* fragmentSource,
                                std::initializer_list<const char*> attributes)
{
    auto stage = [](GLenum kind, const char* source)
    {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &source, nullptr);
        glCompileShader(s);
        return s;
    };
    GLuint p = glCreateProgram();
    GLuint vs = stage(GL_VERTEX_SHADER, vertexSource), fs = stage(GL_FRAGMENT_SHADER, fragmentSource);
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    GLuint index = 0;
    for (const char* name : attributes)
        glBindAttribLocation(p, index++, name);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// `prepare` runs once the device is up (false: the program ends with status 1); `finish` runs
// before the device goes.
inline int RunDrawingBenchmarks(int argc, char** argv, int width, int height,
                                const std::function<bool()>& prepare = {}, const std::function<void()>& finish = {})
{
    MemoryManager_Init();
    kit::XvfbServer server;
    if (!server.Start())
    {
        fprintf(stderr, "no X server: %s\n", server.Error().c_str());
        return 1;
    }
    CreateDesktopWindow(width, height);
    InitCirclePrecision();
    InitGraphicsDevice(width, height, 0);
    int status = 0;
    if (!prepare || prepare())
    {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    else
        status = 1;
    if (finish) finish();
    ShutdownGraphics();
    Graphics_Shutdown();
    GL_ReleaseWindow();
    return status;
}

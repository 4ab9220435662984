#include "Files/Graphics_API/CommonOpenGL/Graphics_BuiltinShadersM.h"

#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

// stand-in: one textured and one colour-only program without fog, alpha test or lighting; the
// variant families, their uniforms and the light environment come with the built-in shaders.
static const char kTexturedVS[] = "#version 120\n"
                                  "uniform mat4 lc_Matrices[5];\n"
                                  "attribute vec3 in_Position;\n"
                                  "attribute vec2 in_TextureCoord;\n"
                                  "attribute vec4 in_Colour;\n"
                                  "varying vec2 v_vTexcoord;\n"
                                  "varying vec4 v_vColour;\n"
                                  "void main() {\n"
                                  "  gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0);\n"
                                  "  v_vColour = in_Colour;\n"
                                  "  v_vTexcoord = in_TextureCoord;\n"
                                  "}\n";
static const char kTexturedFS[] = "#version 120\n"
                                  "uniform sampler2D lc_BaseTexture;\n"
                                  "varying vec2 v_vTexcoord;\n"
                                  "varying vec4 v_vColour;\n"
                                  "void main() { gl_FragColor = v_vColour * texture2D(lc_BaseTexture, v_vTexcoord); }\n";
static const char kColourVS[] = "#version 120\n"
                                "uniform mat4 lc_Matrices[5];\n"
                                "attribute vec3 in_Position;\n"
                                "attribute vec4 in_Colour;\n"
                                "varying vec4 v_vColour;\n"
                                "void main() {\n"
                                "  gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0);\n"
                                "  v_vColour = in_Colour;\n"
                                "}\n";
static const char kColourFS[] = "#version 120\n"
                                "varying vec4 v_vColour;\n"
                                "void main() { gl_FragColor = v_vColour; }\n";

static int32_t g_TexturedProgram = -1;
static int32_t g_ColourProgram = -1;

void Graphics_CreateBuiltinShaders()
{
    if (g_TexturedProgram == -1)
        g_TexturedProgram = Shader_CreateProgram(kTexturedVS, kTexturedFS, nullptr, nullptr, 0, nullptr);
    if (g_ColourProgram == -1)
        g_ColourProgram = Shader_CreateProgram(kColourVS, kColourFS, nullptr, nullptr, 0, nullptr);
}

void Graphics_ForgetBuiltinShaders()
{
    g_TexturedProgram = -1;
    g_ColourProgram = -1;
}

int32_t Graphics_ChooseBuiltinProgram(uint32_t usageMask)
{
    const uint32_t textured = kUsageBitPosition | kUsageBitColour | kUsageBitTexCoord;
    if (usageMask == (textured | kUsageBitNormal) || usageMask == textured)
        return g_TexturedProgram;
    if (usageMask == (kUsageBitPosition | kUsageBitColour))
        return g_ColourProgram;
    return -1;
}

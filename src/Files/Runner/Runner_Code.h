// The code, variable and function chunks ("CODE", "VARI", "FUNC").
#pragma once

#include <cstdint>

// Where the three chunks lie in the image, kept for the linking that runs before the first script.
struct CodeChunks
{
    const uint8_t* code;
    uint32_t codeLength;
    const uint8_t* variables;
    uint32_t variablesLength;
    const uint8_t* functions;
    uint32_t functionsLength;
};

extern CodeChunks g_CodeChunks;

// Called by the pre-scan; false for a payload of 31 bytes or less.
bool GameData_LinkVariables(const uint8_t* payload, uint32_t length, const uint8_t* base);
// "FUNC" and "CODE" loaders of the dispatch.
bool GameData_LoadFunctions(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool GameData_LoadCode(const uint8_t* payload, uint32_t length, const uint8_t* base);

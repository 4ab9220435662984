#include "Files/Runner/Runner_Code.h"

CodeChunks g_CodeChunks;

// stand-in: variable linking needs the variable-name registries; until they exist the chunk is
// only remembered.
bool GameData_LinkVariables(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    g_CodeChunks.variables = payload;
    g_CodeChunks.variablesLength = length;
    return length > 31;
}

// stand-in: function linking needs the built-in and script registries; the chunk is only remembered.
bool GameData_LoadFunctions(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    g_CodeChunks.functions = payload;
    g_CodeChunks.functionsLength = length;
    return true;
}

// stand-in: renumbering old bytecode comes with the interpreter's instruction table; the chunk is
// only remembered.
bool GameData_LoadCode(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    g_CodeChunks.code = payload;
    g_CodeChunks.codeLength = length;
    return true;
}

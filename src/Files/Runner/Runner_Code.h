// The code, variable and function chunks ("CODE", "VARI", "FUNC"): old bytecode brought into the
// interpreter's numbering, and the engine's variable ids and function indices written into the
// referring instructions' operands, in place in the loaded image.
#pragma once

#include <cstdint>

// Where the three chunks lie in the image, and the counts the newer "VARI" header announces.
struct CodeChunks
{
    const uint8_t* code;
    uint32_t codeLength;
    const uint8_t* variables;
    uint32_t variablesLength;
    const uint8_t* functions;
    uint32_t functionsLength;
    uint32_t globalCount;    // capacity of the global names, lower bound of the global object's slots
    uint32_t instanceCount;  // lower bound of the global object's slots (0 in the file reads as 2)
    uint32_t localSlotCount; // slots of the "Locals" struct a run makes
};

extern CodeChunks g_CodeChunks;

// Called by the pre-scan, before any chunk is dispatched. A payload of 31 bytes or less resets
// the variable-name registries, links nothing and gives false. A reference or record outside its
// chunk, or a name the engine cannot give an id, refuses the file (reported through
// GameData_ReportDamage) and gives false.
bool GameData_LinkVariables(const uint8_t* payload, uint32_t length, const uint8_t* base);
// "FUNC": every referring call instruction's operand receives the function index; the newer
// layout's code-locals table goes to the variable-name registries. False when the file is refused
// (a damaged record, or a function that no script, extension or built-in of that name exists for).
bool GameData_LoadFunctions(const uint8_t* payload, uint32_t length, const uint8_t* base);
// "CODE": the older layout's opcodes renumbered to the interpreter's. False when refused.
bool GameData_LoadCode(const uint8_t* payload, uint32_t length, const uint8_t* base);

// The renumbering of one older-layout instruction word.
uint32_t GameData_RenumberOldInstruction(uint32_t word);

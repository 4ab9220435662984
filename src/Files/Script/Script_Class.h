// One script of the game: a named function whose compiled block lives in the CODE chunk.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class CCode;

class CScript
{
  public:
    CScript() = default;
    // Leaves the code object alone: the registry deletes it through Free, and scripts made by
    // hand keep whatever owns their code.
    virtual ~CScript() = default;
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    CCode* GetCode() const { return m_pCode; }
    // Binds the script to its code block: true when the game data has a CODE chunk.
    bool Prepare();
    // Deletes the code object and the text copy, and clears every field.
    void Free();

    CCode* m_pCode = nullptr;               // owned once prepared
    NativeFunctionFn m_pFunction = nullptr; // always null in this runner
    void* m_reserved = nullptr;
    int32_t m_codeIndex = -1;               // bit 31 is the constructor flag the code object keeps
    char* m_pText = nullptr;                // without bytecode: an owned copy of the record's text
    char* m_name = nullptr;                 // inside the game data image, not a copy
    int32_t m_unused = 0;
};

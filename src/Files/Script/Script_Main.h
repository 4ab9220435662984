// The script registry.
// stand-in: names and code objects only; the interpreter's issue brings the real registry.
#pragma once

#include <cstdint>

class CCode;

class CScript
{
  public:
    char* m_name = nullptr; // "lcx_Script_..." for scripts of the game data
    CCode* m_pCode = nullptr;
    CCode* GetCode() const { return m_pCode; }
};

extern CScript** Script_Array; // slots may be null
extern int32_t Script_Count;

CScript* Script_Data(int32_t index);
// The index of the script with exactly that name, searched from the last down, or -1.
int32_t Script_FindIndex(const char* name);

// The INI reader, then a lookup, a write and the text written back.
#include <string>

#include "Fuzz.h"
#include "Files/Base/IniFile.h"
#include "Platform/MemoryManager.h"

FUZZ_TARGET(INI)
{
    FuzzQuiet quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniFile* ini = IniFile::FromText(text.c_str());
    if (ini == nullptr) return 0;
    for (IniSection* s = ini->Sections(); s != nullptr; s = s->next)
        ini->ReadString(s->name, "key", "");
    ini->Write("fuzz", "key", "value");
    ini->ReadInt("fuzz", "key", 0);
    MemoryManager_Free(ini->Flush());
    delete ini;
    return 0;
}

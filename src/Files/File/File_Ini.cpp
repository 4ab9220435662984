// The INI built-ins: one current document at a time over IniFile.
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/File/File_Builtins.h"
#include "Files/File/File_Handle.h"
#include "Platform/MemoryManager.h"

namespace
{
// The single open document, owned here and null when none is open. Every INI built-in works on it,
// so opening another one closes the first.
IniFile* s_ini = nullptr;

constexpr const char kRead[] = "Trying to read from undefined INI file";
constexpr const char kWrite[] = "Trying to write to undefined INI file";
constexpr const char kChange[] = "Trying to change undefined INI file";

// The text form of the current document (written to its file when changed); null when none.
char* CloseCurrent()
{
    if (s_ini == nullptr) return nullptr;
    // The text must be taken before the document is deleted. It belongs to the caller, who frees
    // it with MEM_FREE.
    char* text = s_ini->Flush();
    delete s_ini;
    s_ini = nullptr;
    return text;
}

// Reports the given error when no document is open and returns null; the built-ins then return at
// once and leave their result unset.
IniFile* Current(const char* error)
{
    if (s_ini == nullptr) ReportScriptError("%s", error);
    return s_ini;
}

} // namespace

// Hands the document's text to the caller, who must free it; null when nothing was open.
char* Ini_Close()
{
    return CloseCurrent();
}

void Ini_OpenFromString(const char* text)
{
    // The previous document is flushed and closed first; its text is not needed here and is freed.
    MEM_FREE(CloseCurrent());
    s_ini = IniFile::FromText(text != nullptr ? text : "");
}

void Ini_Open(const char* name)
{
    // An empty name is ignored before anything is closed, so the current document stays open.
    if (name == nullptr || name[0] == '\0') return;
    // Closing comes before the new document is built, so when the same file is opened again,
    // pending changes have been written to it first.
    MEM_FREE(CloseCurrent());
    s_ini = new IniFile(name, true);
}

void F_IniOpenFromString(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    Ini_OpenFromString(ArgToString(args, 0));
}

void F_IniOpen(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    Ini_Open(ArgToString(args, 0));
}

void F_IniClose(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    char* text = CloseCurrent();
    // With no document open the script gets an empty string and no error, unlike the read and
    // write calls.
    SetStringValue(&result, text != nullptr ? text : "");
    MEM_FREE(text);
}

void F_IniReadString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    IniFile* ini = Current(kRead);
    if (ini == nullptr) return;
    const char* section = ArgToString(args, 0);
    const char* key = ArgToString(args, 1);
    if (IniKey* k = ini->FindKey(section, key))
    {
        SetStringValue(&result, k->value);
        return;
    }
    // The default is turned into text whatever its kind, so a default of 5 comes back as a string.
    char* text = ValueToNewString(&args[2]);
    SetStringValue(&result, text);
    MEM_FREE(text);
}

void F_IniReadReal(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    IniFile* ini = Current(kRead);
    if (ini == nullptr) return;
    const char* section = ArgToString(args, 0);
    const char* key = ArgToString(args, 1);
    // The default serves only for a missing key. A key that is present wins even if its value is
    // no number, and the result is then whatever String_ToDouble makes of it.
    if (IniKey* k = ini->FindKey(section, key))
        SetRealValue(&result, String_ToDouble(k->value, nullptr));
    else
        SetRealValue(&result, ArgToReal(args, 2));
}

void F_IniWriteString(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    IniFile* ini = Current(kWrite);
    if (ini == nullptr) return;
    const char* section = ArgToString(args, 0);
    const char* key = ArgToString(args, 1);
    const char* value = ArgToString(args, 2);
    // No quoting can carry both quotes or a line end back through the parser.
    if ((strchr(value, '"') != nullptr && strchr(value, '\'') != nullptr) || strpbrk(value, "\r\n") != nullptr)
    {
        ReleaseLog("ini_write_string: value for key %s cannot be stored\n", key);
        return;
    }
    ini->Write(section, key, value);
}

void F_IniWriteReal(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    IniFile* ini = Current(kWrite);
    if (ini == nullptr) return;
    const char* section = ArgToString(args, 0);
    const char* key = ArgToString(args, 1);
    char text[512];
    // "%f" keeps six decimals: 0.1 is stored as 0.100000 and 0.0000001 as 0.000000. The largest
    // double needs 309 digits before the point, so 512 bytes hold any value. The "C" locale keeps
    // a decimal comma out of the file.
    File_FormatC(text, sizeof text, "%f", ArgToReal(args, 2));
    ini->Write(section, key, text);
}

void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    IniFile* ini = Current(kRead);
    if (ini == nullptr) return;
    const char* section = ArgToString(args, 0);
    // Only the presence of the key counts, so one with an empty value still gives 1.
    SetRealValue(&result, ini->FindKey(section, ArgToString(args, 1)) != nullptr ? 1 : 0);
}

void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    IniFile* ini = Current(kRead);
    if (ini == nullptr) return;
    SetRealValue(&result, ini->FindSection(ArgToString(args, 0)) != nullptr ? 1 : 0);
}

void F_IniKeyDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    IniFile* ini = Current(kChange);
    if (ini == nullptr) return;
    const char* section = ArgToString(args, 0);
    // The change is made in the open document; the file follows when the document is flushed on
    // closing.
    ini->DeleteKey(section, ArgToString(args, 1));
}

void F_IniSectionDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    IniFile* ini = Current(kChange);
    if (ini == nullptr) return;
    ini->DeleteSection(ArgToString(args, 0));
}

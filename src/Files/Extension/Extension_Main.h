// Extension packages: the registry of packages, files and functions the "EXTN" chunk describes,
// the per-file initialisation and finalisation functions, and calls of extension functions by id.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;
class CExtensionPackage;

class CExtensionFunction
{
  public:
    CExtensionFunction() = default;
    CExtensionFunction(const CExtensionFunction& other);
    CExtensionFunction& operator=(const CExtensionFunction&) = delete;
    virtual ~CExtensionFunction();

    static constexpr int32_t kStoredArgs = 16;

    const char* Name() const { return m_name; }
    const char* ExternalName() const { return m_externalName; }
    void SetName(const char* name);
    void SetExternalName(const char* name);
    // Above 15 reads give 2 (a real) and writes are ignored.
    int32_t ArgType(int32_t i) const { return i >= 0 && i < kStoredArgs ? m_argTypes[i] : 2; }
    void SetArgType(int32_t i, int32_t type)
    {
        if (i >= 0 && i < kStoredArgs) m_argTypes[i] = type;
    }

    char* m_name = nullptr;
    char* m_externalName = nullptr;
    int32_t m_kind = 0; // 12: calling kind 0 once bound, else 1
    int32_t m_id = 0;
    int32_t m_argCount = -1;
    int32_t m_argTypes[kStoredArgs] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t m_returnType = 2; // 1 string, else real
    char* m_extra = nullptr;
    CExtensionPackage* m_package = nullptr;
};

class CExtensionFile
{
  public:
    CExtensionFile() = default;
    CExtensionFile(const CExtensionFile&) = delete;
    CExtensionFile& operator=(const CExtensionFile&) = delete;
    virtual ~CExtensionFile();

    // Deletes the functions beyond n and makes default ones up to n.
    void SetFunctionCount(int32_t n);
    int32_t FunctionCount() const { return m_functionCount; }
    CExtensionFunction* Function(int32_t i) const
    {
        return i >= 0 && i < m_functionCount ? m_functions[i] : nullptr;
    }
    CExtensionFunction* FunctionByName(const char* name) const;
    CExtensionFunction* FunctionById(int32_t id) const;

    char* m_fileName = nullptr;
    int32_t m_kind = 0;
    char* m_init = nullptr;
    char* m_final = nullptr;
    int32_t m_functionCapacity = 0;
    CExtensionFunction** m_functions = nullptr;
    int32_t m_functionCount = 0;
};

class CExtensionPackage
{
  public:
    CExtensionPackage();
    CExtensionPackage(const CExtensionPackage&) = delete;
    CExtensionPackage& operator=(const CExtensionPackage&) = delete;
    virtual ~CExtensionPackage();

    void SetName(const char* name);
    void SetFileCount(int32_t n);
    int32_t FileCount() const { return m_fileCount; }
    CExtensionFile* File(int32_t i) const { return i >= 0 && i < m_fileCount ? m_files[i] : nullptr; }
    // Over every file in order.
    CExtensionFunction* FunctionByName(const char* name) const;
    CExtensionFunction* FunctionById(int32_t id) const;

    char* m_second = nullptr;
    char* m_third = nullptr;
    char* m_name = nullptr;
    int32_t m_fileCapacity = 0;
    CExtensionFile** m_files = nullptr;
    int32_t m_fileCount = 0;
};

// The registry (an entry may be null).
extern CExtensionPackage** g_ExtensionPackages;
extern int32_t g_ExtensionPackageCount;
// The per-id tables the binding step makes: the highest id, and per id the external function
// table index (-1 unbound) and the binding kind (0 native, -1 never bound).
extern int32_t g_ExtensionMaxId;
extern int32_t* g_ExtensionExternalIndex;
extern int32_t* g_ExtensionBindKind;

// The largest function id the loader accepts: the per-id tables hold one entry per id.
constexpr int32_t kExtensionMaxFunctionId = (1 << 20) - 1;

// "EXTN": builds the registry. Damage (offsets or counts outside the image, bad or repeated ids)
// is reported and refuses the file; the registry is then left empty.
bool Extension_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
// Runs every file's initialisation (or finalisation) function; false after a reported failure.
bool Extension_Initialise();
bool Extension_Finalise();
// Calls extension function `id`; true when it was dispatched.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
// The id of the first function of that name in package and file order, or -1.
int32_t Extension_FindFunction(const char* name);
// Its argument count, or -100 when no package has the id.
int32_t Extension_GetArgCount(int32_t id);
// Makes the per-id tables for ids 0 .. maxId, every entry -1.
void Extension_MakeIdTables(int32_t maxId);
// Frees the packages and the per-id tables.
void Extension_Free();

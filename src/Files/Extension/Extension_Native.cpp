/*
 * Opens native extension libraries, enters their functions in the external function table and
 * hands each library the runner interface. A library name goes through the pattern search to a
 * path and a dlopen handle, the function name then goes to a symbol, and the table entry keeps all
 * of them. Entries are keyed by path and function name, so binding the same pair again updates the
 * entry instead of adding one. Extension_Prepare drives this for the loaded packages, so the
 * registry must be filled before it runs; it sizes the per-id tables first and fills them while
 * binding.
 */
#include "Files/Extension/Extension_Native.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "Files/Base/Common.h"
#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr const char* kTag = "Files/Extension/Extension_Native.cpp";
// The mangled C++ name of ZVExtensionInitialise(const ZVRunnerInterface*, unsigned long). It has
// to agree with InitialiseEntry below, because the symbol is cast to that type without a check.
constexpr const char* kInitialiseEntry = "_Z21ZVExtensionInitialisePK17ZVRunnerInterfacem";
// A package with exactly this name counts as absent in both passes of Extension_Prepare: its ids
// do not raise the maximum and its functions are not bound.
constexpr const char* kSkippedPackage = "XeloGames";

// Each pattern takes the base name once, and the first one that opens wins, so the order is a
// priority. "foo.dll" is tried as "foo.so", then "libfoo.so", then "foo_linux.so" and so on.
const char* const kPatterns[] = {
    "%s.so",          "lib%s.so",          "%s_linux.so",          "lib%s_linux.so",
    "%s_arm.so",      "lib%s_arm.so",      "lib%s_linux_arm.so",   "%s_armeabi-v7a.so",
    "lib%s_armeabi-v7a.so", "lib%s_linux_armeabi-v7a.so", "%s_arm64.so", "lib%s_arm64.so",
    "lib%s_linux_arm64.so", "%s_arm64-v8a.so", "lib%s_arm64-v8a.so", "lib%s_linux_arm64-v8a.so",
};
static_assert(sizeof kPatterns / sizeof kPatterns[0] == 16);

typedef void (*InitialiseEntry)(const ZVRunnerInterface*, unsigned long);
typedef void (*RegisterCallbacksEntry)(void*, void*, void*, void*);
typedef void (*PointerEntry)(const char*);

// The copy comes from the memory manager and belongs to the table entry it is stored in.
char* Copy(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* c = static_cast<char*>(MemoryManager_Alloc(n, kTag, __LINE__, false));
    memcpy(c, text, n);
    return c;
}

// The symbol under its own name, else under the mangled name of the built-in signature (calling
// kind 2 then).
void* FindSymbol(void* handle, const char* function, int32_t* callingKind)
{
    // An unmangled export is preferred and leaves callingKind as the caller set it.
    if (void* s = dlsym(handle, function)) return s;
    char mangled[512];
    // Itanium mangling for (RValue&, CInstance*, CInstance*, int, RValue*), with the length of the
    // name in front: "foo" becomes "_Z3fooR6RValueP9CInstanceS2_iPS_".
    snprintf(mangled, sizeof mangled, "_Z%zu%sR6RValueP9CInstanceS2_iPS_", strlen(function), function);
    if (void* s = dlsym(handle, mangled))
    {
        *callingKind = 2;
        return s;
    }
    return nullptr;
}

// Opens the library by its name, else through the patterns of its base name.
void* OpenWithPatterns(const char* library, char* path, NativeExtSearch search)
{
    if (void* h = NativeExt_OpenLibrary(library, path, search)) return h;
    const char* point = strrchr(library, '.');
    // A name without an extension has no base to try the patterns with, so only the exact name
    // counts.
    if (point == nullptr) return nullptr;
    char base[kNativeExtPathSize];
    const size_t n = size_t(point - library);
    if (n >= sizeof base) return nullptr;
    memcpy(base, library, n);
    base[n] = 0;
    for (const char* pattern : kPatterns)
    {
        // The longest pattern adds 24 characters to a base of at most 1023, so the 32 spare bytes
        // hold every candidate with its terminator.
        char candidate[kNativeExtPathSize + 32];
        snprintf(candidate, sizeof candidate, pattern, base);
        if (void* h = NativeExt_OpenLibrary(candidate, path, search)) return h;
    }
    return nullptr;
}

bool IsScriptFile(const char* name)
{
    const char* point = name != nullptr ? strrchr(name, '.') : nullptr;
    // Compares three characters after the last point, case-sensitively, so a longer extension that
    // starts with them matches too.
    return point != nullptr && strncmp(point + 1, "lcx", 3) == 0;
}

bool Skipped(const CExtensionPackage* package)
{
    return package == nullptr || (package->m_name != nullptr && strcmp(package->m_name, kSkippedPackage) == 0);
}
} // namespace

// Works out the path first and then looks for a live handle under that path, so functions of one
// library share a handle. The path buffer must hold kNativeExtPathSize bytes and is empty when the
// name resolves to nothing.
void* NativeExt_OpenLibrary(const char* name, char* path, NativeExtSearch search)
{
    path[0] = 0;
    if (name == nullptr || *name == 0) return nullptr;
    // Never the save area: a writable place must not decide which code runs.
    char resolved[kLoadSavePathMax];
    if (LoadSave_BundleFileExists(name))
    {
        // The resolved path may be longer than the caller's buffer, so its length is checked
        // before the strcpy below.
        if (LoadSave_BundlePath(resolved, name) != 0 || strlen(resolved) >= size_t(kNativeExtPathSize))
            return nullptr;
        strcpy(path, resolved);
    }
    else if (search == NativeExtSearch::BundleThenSystem && strlen(name) < size_t(kNativeExtPathSize))
        strcpy(path, name);
    else
        return nullptr; // a name the patterns try and the bundle lacks is no error
    // The newest entry with this path decides: a live handle is reused, while a null one means the
    // library was released and has to be opened again.
    for (int32_t i = g_ExternalFunctionCount - 1; i >= 0; --i)
    {
        const ExternalFunction* e = g_ExternalFunctions[i];
        if (e->libraryPath != nullptr && strcmp(e->libraryPath, path) == 0)
        {
            if (e->handle != nullptr) return e->handle;
            break;
        }
    }
    // Lazy binding resolves the library's own function references at their first call, so an
    // unresolved one does not fail here.
    void* handle = dlopen(path, RTLD_LAZY);
    if (handle == nullptr)
    {
        const char* why = dlerror();
        ReleaseLog("error trying to load %s - %s\n", path, why != nullptr ? why : "");
    }
    return handle;
}

// Finds or makes the table entry, then writes the signature into it in either case, so the latest
// binding of a function decides its argument and result kinds.
int32_t NativeExt_Bind(const char* library, const char* function, int32_t callingKind, int32_t argCount,
                       const int32_t* argKinds, bool resultIsString, NativeExtSearch search)
{
    // An argument count of -1, the default of CExtensionFunction, is refused here as well.
    if (library == nullptr || function == nullptr || argCount < 0 || argCount > 16) return -1;
    // Beyond four arguments only reals are accepted: four strings bind, while five arguments with
    // one string among them give -1.
    if (argCount > 4)
        for (int32_t i = 0; i < argCount; ++i)
            if (argKinds != nullptr && argKinds[i] == 1) return -1;
    char path[kNativeExtPathSize];
    void* handle = OpenWithPatterns(library, path, search);
    if (handle == nullptr) return -1;

    int32_t index = -1;
    for (int32_t i = 0; i < g_ExternalFunctionCount; ++i)
    {
        ExternalFunction* e = g_ExternalFunctions[i];
        if (strcmp(e->libraryPath, path) != 0 || strcmp(e->functionName, function) != 0) continue;
        index = i;
        // Bound again after its library was released: the entry takes the new handle.
        if (e->handle == nullptr)
        {
            // A local copy, so that a failed lookup leaves the entry's calling kind, handle and
            // symbol as they were.
            int32_t kind = callingKind;
            void* symbol = FindSymbol(handle, function, &kind);
            if (symbol == nullptr) return -1;
            e->handle = handle;
            e->symbol = symbol;
            e->callingKind = kind;
        }
        break;
    }
    if (index < 0)
    {
        ExternalFunction* e = ExternalCall_NewEntry();
        e->handle = handle;
        e->libraryPath = Copy(path);
        e->functionName = Copy(function);
        e->callingKind = callingKind;
        e->symbol = FindSymbol(handle, function, &e->callingKind);
        if (e->symbol == nullptr) return -1;
        // The count goes up only after the symbol is found, so the searches above never meet an
        // entry without one.
        index = g_ExternalFunctionCount++;
    }
    ExternalFunction* e = g_ExternalFunctions[index];
    e->argCount = argCount;
    // All 17 kinds are written, with 0 past argCount, so nothing remains from an earlier binding
    // with more arguments.
    for (int32_t i = 0; i < 17; ++i)
        e->argKinds[i] = argKinds != nullptr && i < argCount ? argKinds[i] : 0;
    e->resultKind = resultIsString ? 1 : 0;
    // Any function whose name contains this text is called at once, on every successful binding,
    // and receives the four callbacks in this order.
    if (strstr(function, "RegisterCallbacks") != nullptr)
        reinterpret_cast<RegisterCallbacksEntry>(e->symbol)(
            reinterpret_cast<void*>(Async_PostMap), reinterpret_cast<void*>(CreateDsMap),
            reinterpret_cast<void*>(DsMap_AddReal), reinterpret_cast<void*>(DsMap_AddString));
    return index;
}

// Makes no table entry, and the calling kind FindSymbol reports is dropped: the symbol is called
// with the one pointer whichever name it was found under.
int NativeExt_CallEntry(const char* library, const char* function, const char* argument)
{
    if (library == nullptr || function == nullptr) return -1;
    char path[kNativeExtPathSize];
    void* handle = OpenWithPatterns(library, path, NativeExtSearch::BundleOnly);
    if (handle == nullptr) return -1;
    int32_t kind = 0;
    void* symbol = FindSymbol(handle, function, &kind);
    if (symbol == nullptr) return -1;
    reinterpret_cast<PointerEntry>(symbol)(argument);
    return 0;
}

// Returns true even when bindings fail; a failure shows only as index -1 in
// g_ExtensionExternalIndex.
bool Extension_Prepare()
{
    // The highest id must be known before the tables are made. Script files count here although
    // the second pass leaves them out, so their ids have entries that stay -1.
    int32_t maxId = 0;
    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p)
    {
        const CExtensionPackage* package = g_ExtensionPackages[p];
        if (Skipped(package)) continue;
        for (int32_t f = 0; f < package->FileCount(); ++f)
            for (int32_t i = 0; i < package->File(f)->FunctionCount(); ++i)
                if (package->File(f)->Function(i)->m_id > maxId) maxId = package->File(f)->Function(i)->m_id;
    }
    Extension_MakeIdTables(maxId);

    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p)
    {
        CExtensionPackage* package = g_ExtensionPackages[p];
        if (Skipped(package)) continue;
        for (int32_t f = 0; f < package->FileCount(); ++f)
        {
            const CExtensionFile* file = package->File(f);
            if (file->m_fileName == nullptr || IsScriptFile(file->m_fileName)) continue;
            for (int32_t i = 0; i < file->FunctionCount(); ++i)
            {
                CExtensionFunction* function = file->Function(i);
                // A slot the chunk left empty names nothing and must not take id 0 from its owner.
                if (function->m_name == nullptr) continue;
                function->m_package = package;
                int32_t kinds[17];
                // Index 16 lies past the stored types, where ArgType gives 2, so the last kind is
                // always 0.
                for (int32_t k = 0; k < 17; ++k)
                    kinds[k] = function->ArgType(k) == 1 ? 1 : 0;
                const int32_t index =
                    NativeExt_Bind(file->m_fileName, function->m_externalName, function->m_kind == 12 ? 0 : 1,
                                   function->m_argCount, kinds, function->m_returnType == 1);
                if (function->m_id < 0 || function->m_id > g_ExtensionMaxId) continue;
                // Written for a failed binding too: index -1 with kind 0 marks a native function
                // that could not be bound, whereas kind -1 marks an id no native file claimed.
                g_ExtensionExternalIndex[function->m_id] = index;
                g_ExtensionBindKind[function->m_id] = 0;
            }
            // Comes after the file's functions are bound. A library without this entry point is
            // normal and just skips the call.
            const int32_t entry = NativeExt_Bind(file->m_fileName, kInitialiseEntry, 0, 0, nullptr, false);
            if (const ExternalFunction* e = ExternalCall_GetEntry(entry))
            {
                // The table lives only for this call, so a library has to copy what it wants to
                // keep; the size passed along tells it how much there is.
                ZVRunnerInterface table;
                Extension_FillInterface(&table);
                reinterpret_cast<InitialiseEntry>(e->symbol)(&table, sizeof table);
            }
        }
    }
    return true;
}

void Extension_PerFrameHook() {}
void Extension_PreLoadHook() {}
const char* Platform_FindGameFile()
{
    return nullptr;
}

/*
 * Turns the EXTN chunk of the game data into a registry of packages, which own files, which own
 * functions, and then runs or calls those functions. Loading drops the old registry, walks the
 * chunk once to check it and again to build it, so damaged data leaves the registry empty. Loading
 * also drops the two tables indexed by function id, so Extension_MakeIdTables has to come after
 * it, and a function can be called by id only once its bind kind is 0. Initialisation and
 * finalisation share one walk that prefers a script to a library function. All of this state is in
 * plain globals, changed without a lock.
 */
#include "Files/Extension/Extension_Main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Extension/Extension_Call.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

// An entry can be null, because a package offset of 0 in the chunk makes no package. Code that
// walks this array has to test each entry before using it.
CExtensionPackage** g_ExtensionPackages = nullptr;
int32_t g_ExtensionPackageCount = 0;
// The highest valid id, not a count: both tables hold one entry more than this. It is also 0 when
// there are no tables, so the table pointer has to be tested as well.
int32_t g_ExtensionMaxId = 0;
// Indexed by function id and gives the index handed to ExternalCall_Call. It means something only
// where the bind kind for the same id is 0.
int32_t* g_ExtensionExternalIndex = nullptr;
// Only 0 lets a function be called from here. Extension_MakeIdTables starts each entry at -1,
// which means not bound.
int32_t* g_ExtensionBindKind = nullptr;

// Declared outside the unnamed namespace because the definition below is weak, and a weak symbol
// needs external linkage.
const char* Script_LastCompileError();

namespace
{
constexpr const char* kTag = "Files/Extension/Extension_Main.cpp";
constexpr uint32_t kChunk = GameData_Tag("EXTN");

// Null stays null, so a missing text remains distinct from an empty one. The caller owns the copy
// and releases it with MemoryManager_Free.
char* Copy(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t n = strlen(text) + 1;
    char* c = static_cast<char*>(MemoryManager_Alloc(n, kTag, __LINE__, false));
    memcpy(c, text, n);
    return c;
}

void Replace(char** field, const char* text)
{
    // The copy is made before the old text is freed, so text may point into the field being
    // replaced.
    char* copy = Copy(text);
    if (*field != nullptr) MemoryManager_Free(*field);
    *field = copy;
}

// Grows or shrinks an owned pointer array: entries beyond n are deleted, new ones made.
template <typename T> void Resize(T*** array, int32_t* capacity, int32_t* count, int32_t n)
{
    // A negative count acts as 0, which deletes all entries.
    if (n < 0) n = 0;
    for (int32_t i = n; i < *count; ++i)
        delete (*array)[i];
    // Only the array of pointers can move; the objects stay put, so pointers to surviving entries
    // remain valid. Shrinking keeps the capacity: going from 5 entries to 2 deletes entries 2 to
    // 4, and a later resize to 4 reuses the same array.
    if (n > *capacity)
    {
        *array = static_cast<T**>(MemoryManager_ReAlloc(*array, uint64_t(n) * sizeof(T*), kTag, __LINE__));
        *capacity = n;
    }
    // Has to follow the growth above, which makes room for the new entries. When shrinking, *count
    // is already past n and the loop does nothing.
    for (int32_t i = *count; i < n; ++i)
        (*array)[i] = new T();
    *count = n;
    // Resizing to 0 releases the array too, which is how the destructors below give up everything
    // they own.
    if (n == 0 && *array != nullptr)
    {
        MemoryManager_Free(*array);
        *array = nullptr;
        *capacity = 0;
    }
}

bool IsEmpty(const char* text)
{
    return text == nullptr || *text == 0;
}

// Frees the temporary instance unless the collector owns it.
void DropInstance(CInstance* instance)
{
    if (!g_GCEnabled || !g_GCObjectCollection) delete instance;
}

// The walk shared by initialisation and finalisation.
bool RunFileFunctions(bool initialise)
{
    static const char kPrefix[] = "lcx_Script_";
    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p)
    {
        CExtensionPackage* package = g_ExtensionPackages[p];
        if (package == nullptr) continue;
        for (int32_t f = 0; f < package->FileCount(); ++f)
        {
            const CExtensionFile* file = package->File(f);
            const char* name = initialise ? file->m_init : file->m_final;
            if (IsEmpty(name)) continue;
            // Each file gets its own instance, on the heap because the collector may take
            // ownership of it.
            CInstance* instance =
                new CInstance(0, initialise ? g_ObjectInternalIndex : 0, false, 0.0f, 0.0f);
            // Cleans up on each way out of the loop body: continue, return false or simply
            // reaching the end. The result is freed before the instance is dropped.
            struct Guard
            {
                CInstance* instance;
                RValue result;
                ~Guard()
                {
                    FreeValue(&result);
                    DropInstance(instance);
                }
            } guard{instance, {}};
            // Gives the destructor a valid value to free even if the call never writes a result.
            SetUndefined(&guard.result);

            // sizeof kPrefix already counts the terminator: 11 characters plus 1 is 12, so the
            // name "boot" gives 16 bytes, exactly enough for "lcx_Script_boot" and its zero.
            std::vector<char> scriptName(sizeof kPrefix + strlen(name));
            snprintf(scriptName.data(), scriptName.size(), "%s%s", kPrefix, name);
            // A script is looked up first, so it wins over a library function with the same name.
            const int32_t script = Script_FindIndex(scriptName.data());
            if (script >= 0)
            {
                // The script is told it has 0 arguments, but the 16 values behind the pointer are
                // still set to undefined, so reading one does not yield uninitialised memory.
                RValue values[16];
                for (RValue& v : values)
                    SetUndefined(&v);
                ScriptArguments arguments{0, values};
                if (!Script_Perform(script, instance, instance, 0, &guard.result, &arguments))
                {
                    ReportScriptError("%s", Script_LastCompileError());
                    return false;
                }
                continue;
            }
            // Searches all files of the package, not just the one that names the function.
            const CExtensionFunction* function = package->FunctionByName(name);
            if (function == nullptr)
            {
                if (initialise)
                    ReportScriptError("Could not locate initialization function %s", name);
                else
                    ReportScriptError("Could not locate finalization function %s", name);
                return false;
            }
            const int32_t id = function->m_id;
            // A function that exists but is not bound is skipped without a message and the walk
            // goes on, unlike a name that cannot be found, which ends it. Each test before the
            // last one protects the table access.
            if (g_ExtensionBindKind != nullptr && id >= 0 && id <= g_ExtensionMaxId && g_ExtensionBindKind[id] == 0)
                ExternalCall_Call(instance, instance, g_ExtensionExternalIndex[id], 0, nullptr, &guard.result);
        }
    }
    return true;
}

// ---- The chunk ---------------------------------------------------------------------------

// Reads the chunk twice: once to check every record, once to build.
class ChunkReader
{
  public:
    // Keeps the pointer without copying, so the payload has to outlive the reader and stay
    // unchanged between the two walks.
    ChunkReader(const uint8_t* payload, uint32_t length) : m_payload(payload), m_length(length) {}

    // Leaves the registry alone: with m_build false, the record methods receive a null target and
    // only validate.
    bool Check()
    {
        m_build = false;
        return Walk();
    }
    // Call this only after Check has returned true. The result of Walk is dropped because the same
    // bytes have already passed, and the tests on ids and argument counts are not repeated here.
    void Build()
    {
        m_build = true;
        Walk();
    }

  private:
    // A text offset: 0 is no text; any other must name a text inside the image.
    bool Text(uint32_t offset, const char** out, const char* what, uint64_t index)
    {
        *out = nullptr;
        if (offset == 0) return true;
        *out = GameData_String(offset);
        if (*out == nullptr)
        {
            GameData_ReportDamage(kChunk, "the %s of record %llu does not lie inside the file", what,
                                  (unsigned long long)index);
            return false;
        }
        return true;
    }

    // Record offsets count from the start of the file image, not from the chunk, so they are
    // checked against the image and read from g_GameData.base.
    bool Record(uint32_t offset, uint64_t bytes, const char* what, uint64_t index)
    {
        if (GameData_InImage(offset, bytes)) return true;
        GameData_ReportDamage(kChunk, "%s %llu at offset %u does not lie inside the file", what,
                              (unsigned long long)index, offset);
        return false;
    }

    // A count followed by that many offsets at `at`.
    bool List(uint32_t at, uint32_t* count, const char* what, uint64_t index)
    {
        if (!Record(at, 4, what, index)) return false;
        *count = ReadU32(g_GameData.base + at);
        // The arithmetic is done in 64 bits so that a huge count cannot wrap. A count of
        // 1073741824 times 4 would be 0 in 32 bits and pass the test.
        if (!GameData_InImage(uint64_t(at) + 4, uint64_t(*count) * 4))
        {
            GameData_ReportDamage(kChunk, "the list of %u entries of %s %llu runs past the file", *count, what,
                                  (unsigned long long)index);
            return false;
        }
        return true;
    }

    // The record is 24 bytes: name offset, id, kind, return type, external name offset and
    // argument count, 4 bytes each, followed by one 4-byte type per argument.
    bool Function(uint32_t offset, uint64_t index, CExtensionFunction* out)
    {
        if (!Record(offset, 24, "function", index)) return false;
        const uint8_t* r = g_GameData.base + offset;
        const char *name, *external;
        if (!Text(ReadU32(r), &name, "name", index) || !Text(ReadU32(r + 16), &external, "external name", index))
            return false;
        const int32_t id = ReadI32(r + 4);
        const int32_t argCount = ReadI32(r + 20);
        // The checking walk returns from inside this block, before out is touched, since out is
        // null then.
        if (!m_build)
        {
            if (id < 0 || id > kExtensionMaxFunctionId)
            {
                GameData_ReportDamage(kChunk, "function %llu has the id %d, outside 0 to %d",
                                      (unsigned long long)index, id, kExtensionMaxFunctionId);
                return false;
            }
            // One more entry than the highest id, so that id is itself a valid index. A chunk
            // without functions never makes the table.
            if (m_ids.empty()) m_ids.resize(size_t(kExtensionMaxFunctionId) + 1);
            // The table belongs to the reader, so ids must be unique across all packages, not just
            // within a file. Lookups by id return the first match, and the id tables hold one
            // entry per id.
            if (m_ids[size_t(id)])
            {
                GameData_ReportDamage(kChunk, "function %llu repeats the id %d", (unsigned long long)index, id);
                return false;
            }
            m_ids[size_t(id)] = true;
            // The sign is tested first because a negative count would turn into a huge one in the
            // cast. A count of 3 needs 12 more bytes after the record.
            if (argCount < 0 || !GameData_InImage(uint64_t(offset) + 24, uint64_t(argCount) * 4))
            {
                GameData_ReportDamage(kChunk, "the %d argument types of function %llu run past the file", argCount,
                                      (unsigned long long)index);
                return false;
            }
            return true;
        }
        out->SetName(name);
        out->m_id = id;
        out->m_kind = ReadI32(r + 8);
        out->m_returnType = ReadI32(r + 12);
        out->SetExternalName(external);
        out->m_argCount = argCount;
        for (int32_t i = 0; i < argCount; ++i)
            out->SetArgType(i, ReadI32(r + 24 + 4 * uint64_t(i)));
        return true;
    }

    // The record is 20 bytes: offsets of the file name, finalisation name and initialisation name,
    // in that order, then the kind and the function count. The function offsets start at byte 20.
    bool File(uint32_t offset, uint64_t index, CExtensionFile* out)
    {
        if (!Record(offset, 20, "file", index)) return false;
        const uint8_t* r = g_GameData.base + offset;
        const char *name, *final, *init;
        if (!Text(ReadU32(r), &name, "file name", index) || !Text(ReadU32(r + 4), &final, "finalisation name", index) ||
            !Text(ReadU32(r + 8), &init, "initialisation name", index))
            return false;
        uint32_t count = 0;
        if (!List(offset + 16, &count, "file", index)) return false;
        if (m_build)
        {
            Replace(&out->m_fileName, name);
            Replace(&out->m_final, final);
            Replace(&out->m_init, init);
            out->m_kind = ReadI32(r + 12);
            // Makes all the function objects up front, so the loop below has one to fill for each
            // index.
            out->SetFunctionCount(int32_t(count));
        }
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t at = ReadU32(r + 20 + 4 * uint64_t(i));
            // An offset of 0 leaves a default-constructed function in that place, whereas a
            // package offset of 0 leaves no object at all.
            if (at != 0 && !Function(at, i, m_build ? out->Function(int32_t(i)) : nullptr)) return false;
        }
        return true;
    }

    // The record is 16 bytes: three text offsets and the file count, with the file offsets
    // starting at byte 16.
    bool Package(uint32_t offset, uint64_t index, CExtensionPackage* out)
    {
        if (!Record(offset, 16, "package", index)) return false;
        const uint8_t* r = g_GameData.base + offset;
        const char *name, *second, *third;
        if (!Text(ReadU32(r), &name, "name", index) || !Text(ReadU32(r + 4), &second, "second text", index) ||
            !Text(ReadU32(r + 8), &third, "third text", index))
            return false;
        uint32_t count = 0;
        if (!List(offset + 12, &count, "package", index)) return false;
        if (m_build)
        {
            // A package without a name keeps the temporary one from its constructor. The other two
            // texts become null when missing.
            if (name != nullptr) out->SetName(name);
            Replace(&out->m_second, second);
            Replace(&out->m_third, third);
            out->SetFileCount(int32_t(count));
        }
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t at = ReadU32(r + 16 + 4 * uint64_t(i));
            if (at != 0 && !File(at, i, m_build ? out->File(int32_t(i)) : nullptr)) return false;
        }
        return true;
    }

    bool Walk()
    {
        if (m_length < 4)
        {
            GameData_ReportDamage(kChunk, "the chunk is too short (%u bytes) to hold its count", m_length);
            return false;
        }
        const uint64_t count = ReadU32(m_payload);
        // With a 64-bit count the sum cannot wrap. A 12-byte chunk has room for at most 2
        // packages: 4 + 2 * 4 = 12.
        if (4 + count * 4 > m_length)
        {
            GameData_ReportDamage(kChunk, "its list of %llu packages runs past the chunk's %u bytes",
                                  (unsigned long long)count, m_length);
            return false;
        }
        // With no packages the globals stay as Extension_Free left them, a null array and a count
        // of 0.
        if (m_build && count != 0)
        {
            g_ExtensionPackages = static_cast<CExtensionPackage**>(
                MemoryManager_Alloc(count * sizeof(CExtensionPackage*), kTag, __LINE__, true));
            g_ExtensionPackageCount = int32_t(count);
        }
        for (uint64_t i = 0; i < count; ++i)
        {
            // The list itself lies in the payload, but the offsets in it count from the start of
            // the image.
            const uint32_t at = ReadU32(m_payload + 4 + 4 * i);
            if (at == 0) continue;
            CExtensionPackage* package = nullptr;
            // The package goes into the registry before it is filled, so Extension_Free can delete
            // it from then on.
            if (m_build) package = g_ExtensionPackages[i] = new CExtensionPackage();
            if (!Package(at, i, package)) return false;
        }
        return true;
    }

    const uint8_t* m_payload;
    uint32_t m_length;
    bool m_build = false;
    std::vector<bool> m_ids; // ids seen, made on first use
};
} // namespace

// stand-in: this runner compiles no script text, so no compilation error is ever recorded.
__attribute__((weak)) const char* Script_LastCompileError()
{
    return "";
}

// ---- Records -----------------------------------------------------------------------------

CExtensionFunction::CExtensionFunction(const CExtensionFunction& other)
    : m_name(Copy(other.m_name)), m_externalName(Copy(other.m_externalName)), m_kind(other.m_kind),
      m_id(other.m_id), m_argCount(other.m_argCount), m_returnType(other.m_returnType), m_extra(Copy(other.m_extra))
{
    // The types sit in a fixed array inside the object, so all of it is copied, whatever the
    // argument count. The texts are duplicated above, so each object frees its own.
    memcpy(m_argTypes, other.m_argTypes, sizeof m_argTypes);
}

CExtensionFunction::~CExtensionFunction()
{
    MemoryManager_Free(m_name);
    MemoryManager_Free(m_externalName);
    MemoryManager_Free(m_extra);
}

void CExtensionFunction::SetName(const char* name) { Replace(&m_name, name); }
void CExtensionFunction::SetExternalName(const char* name) { Replace(&m_externalName, name); }

CExtensionFile::~CExtensionFile()
{
    MemoryManager_Free(m_fileName);
    MemoryManager_Free(m_init);
    MemoryManager_Free(m_final);
    // Deletes the functions and then their array through Resize.
    SetFunctionCount(0);
}

void CExtensionFile::SetFunctionCount(int32_t n)
{
    Resize(&m_functions, &m_functionCapacity, &m_functionCount, n);
}

// The file keeps ownership of the returned function, which stays valid until it is removed or the
// registry is freed. Functions can lack a name, hence the null test before strcmp.
CExtensionFunction* CExtensionFile::FunctionByName(const char* name) const
{
    if (name == nullptr) return nullptr;
    for (int32_t i = 0; i < m_functionCount; ++i)
        if (m_functions[i]->m_name != nullptr && strcmp(m_functions[i]->m_name, name) == 0) return m_functions[i];
    return nullptr;
}

CExtensionFunction* CExtensionFile::FunctionById(int32_t id) const
{
    for (int32_t i = 0; i < m_functionCount; ++i)
        if (m_functions[i]->m_id == id) return m_functions[i];
    return nullptr;
}

CExtensionPackage::CExtensionPackage()
{
    char name[16];
    // Gives "temp0" to "temp998", at most 7 characters and a terminator. Two packages can get the
    // same name, so it does not identify one.
    snprintf(name, sizeof name, "temp%d", rand() % 999);
    m_name = Copy(name);
}

CExtensionPackage::~CExtensionPackage()
{
    MemoryManager_Free(m_second);
    MemoryManager_Free(m_third);
    MemoryManager_Free(m_name);
    SetFileCount(0);
}

void CExtensionPackage::SetName(const char* name) { Replace(&m_name, name); }

void CExtensionPackage::SetFileCount(int32_t n)
{
    Resize(&m_files, &m_fileCapacity, &m_fileCount, n);
}

// If several files define the name, the first file in load order wins.
CExtensionFunction* CExtensionPackage::FunctionByName(const char* name) const
{
    for (int32_t i = 0; i < m_fileCount; ++i)
        if (CExtensionFunction* f = m_files[i]->FunctionByName(name)) return f;
    return nullptr;
}

CExtensionFunction* CExtensionPackage::FunctionById(int32_t id) const
{
    for (int32_t i = 0; i < m_fileCount; ++i)
        if (CExtensionFunction* f = m_files[i]->FunctionById(id)) return f;
    return nullptr;
}

// ---- The registry ------------------------------------------------------------------------

bool Extension_Load(const uint8_t* payload, uint32_t length, const uint8_t*)
{
    // Comes before the check, so a failed load leaves no packages from the previous data either.
    // The id tables go as well and have to be made again.
    Extension_Free();
    ChunkReader reader(payload, length);
    if (!reader.Check()) return false;
    reader.Build();
    return true;
}

// Run this after the library functions are bound, because unbound ones are skipped without an
// error. Nothing records that it has run, so a second call runs the functions again.
bool Extension_Initialise() { return RunFileFunctions(true); }
bool Extension_Finalise() { return RunFileFunctions(false); }

// False means the id is unknown or not bound, and result is left untouched. True says only that
// the call was made, not that the function succeeded.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result)
{
    if (g_ExtensionBindKind == nullptr || id < 0 || id > g_ExtensionMaxId) return false;
    if (g_ExtensionBindKind[id] != 0) return false;
    ExternalCall_Call(self, other, g_ExtensionExternalIndex[id], argc, args, result);
    return true;
}

int32_t Extension_FindFunction(const char* name)
{
    if (name == nullptr) return -1;
    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p)
        if (g_ExtensionPackages[p] != nullptr)
            if (const CExtensionFunction* f = g_ExtensionPackages[p]->FunctionByName(name)) return f->m_id;
    return -1;
}

// Returns -100 for an unknown id, which cannot be confused with a loaded count because the check
// rejects negative ones.
int32_t Extension_GetArgCount(int32_t id)
{
    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p)
        if (g_ExtensionPackages[p] != nullptr)
            if (const CExtensionFunction* f = g_ExtensionPackages[p]->FunctionById(id)) return f->m_argCount;
    return -100;
}

// Discards the old tables with their bindings. A maxId of 5 gives 6 entries in each table; a
// negative one is raised to 0 and gives 1.
void Extension_MakeIdTables(int32_t maxId)
{
    MemoryManager_Free(g_ExtensionExternalIndex);
    MemoryManager_Free(g_ExtensionBindKind);
    g_ExtensionMaxId = maxId < 0 ? 0 : maxId;
    const uint64_t n = uint64_t(g_ExtensionMaxId) + 1;
    g_ExtensionExternalIndex = static_cast<int32_t*>(MemoryManager_Alloc(n * 4, kTag, __LINE__, false));
    g_ExtensionBindKind = static_cast<int32_t*>(MemoryManager_Alloc(n * 4, kTag, __LINE__, false));
    // With -1 as the bind kind, Extension_CallFunction refuses each id until its entry is set to
    // 0.
    for (uint64_t i = 0; i < n; ++i)
        g_ExtensionExternalIndex[i] = g_ExtensionBindKind[i] = -1;
}

// Does not run the finalisation functions, so Extension_Finalise has to be called first if they
// are wanted. Every registry global returns to its starting value, which lets Extension_Load begin
// with this call.
void Extension_Free()
{
    // Null entries need no test here, since deleting a null pointer does nothing.
    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p)
        delete g_ExtensionPackages[p];
    MemoryManager_Free(g_ExtensionPackages);
    g_ExtensionPackages = nullptr;
    g_ExtensionPackageCount = 0;
    MemoryManager_Free(g_ExtensionExternalIndex);
    MemoryManager_Free(g_ExtensionBindKind);
    g_ExtensionExternalIndex = g_ExtensionBindKind = nullptr;
    g_ExtensionMaxId = 0;
}

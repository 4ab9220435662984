#include "Files/Runner/Runner_Code.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Run/Run_Console.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Bytes.h"

CodeChunks g_CodeChunks;

namespace
{
constexpr uint32_t kCodeTag = GameData_Tag("CODE");
constexpr uint32_t kVariablesTag = GameData_Tag("VARI");
constexpr uint32_t kFunctionsTag = GameData_Tag("FUNC");

void WriteU32(const uint8_t* p, uint32_t v)
{
    // The image is the engine's own writable copy of the file; linking rewrites it in place.
    memcpy(const_cast<uint8_t*>(p), &v, 4);
}

// The bytes of the "CODE" chunk, as absolute offsets into the image. Found by walking the
// container (already checked), so the chunks may come in any order.
struct CodeBounds
{
    uint64_t start = 0;
    uint64_t end = 0;
};

CodeBounds FindCode(const uint8_t* base)
{
    CodeBounds bounds;
    if (base == nullptr || g_GameData.size < 8)
        return bounds;
    const uint64_t size = g_GameData.size;
    for (uint64_t at = 8; at + 8 <= size;)
    {
        const uint32_t tag = ReadU32(base + at);
        const uint64_t length = ReadU32(base + at + 4);
        if (length > size - at - 8)
            break;
        if (tag == kCodeTag)
        {
            bounds.start = at + 8;
            bounds.end = at + 8 + length;
            return bounds;
        }
        at += 8 + length;
    }
    return bounds;
}

// The name a record points at; a name outside the image refuses the file.
const char* RecordName(uint32_t tag, uint32_t offset, const char* what, uint32_t record)
{
    const char* name = GameData_String(offset);
    if (name == nullptr)
        GameData_ReportDamage(tag, "the name of %s record %u (offset %u) does not lie inside the file", what,
                              record, offset);
    return name;
}

// A name the engine has no id for: the user is told, and the load is refused, which ends the
// start-up with exit status 1.
void UnknownName(uint32_t tag, const char* kind, const char* name)
{
    char text[1100];
    snprintf(text, sizeof text, "Error on load\nUnable to find %s %s\n", kind, name);
    ShowMessage(text);
    GameData_ReportDamage(tag, "the %s \"%s\" is not known to the engine", kind, name);
}

// Walks one reference chain. Each referring instruction and its operand word must lie inside
// "CODE"; the count cannot exceed the instructions that chunk can hold. The visitor rewrites the
// operand and returns the distance to the next reference.
template <typename Visit>
bool WalkChain(uint32_t tag, const char* name, const CodeBounds& code, uint32_t first, uint32_t count,
               Visit visit)
{
    if (count == 0)
        return true;
    if (uint64_t(count) > (code.end - code.start) / 8)
    {
        GameData_ReportDamage(tag, "\"%s\" claims %u references, more than the code chunk can hold", name,
                              count);
        return false;
    }
    int64_t at = first;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (at < int64_t(code.start) || uint64_t(at) + 8 > code.end)
        {
            GameData_ReportDamage(tag, "reference %u of \"%s\" (offset %lld) does not lie inside the code chunk", i,
                                  name, (long long)at);
            return false;
        }
        at += visit(g_GameData.base + at + 4);
    }
    return true;
}

// Variable ids go into the low 27 bits. What survives above them are the reference's flag bits;
// the chain distance below (29 bits in the older layout, 28 in the newer) is cleared, so no
// distance bit is left standing in bit 27 or 28.
bool LinkVariable(const char* name, int32_t id, const CodeBounds& code, uint32_t first, uint32_t count,
                  bool newLayout)
{
    const uint32_t keep = newLayout ? 0xF0000000u : 0xE0000000u;
    const int shift = newLayout ? 4 : 3;
    return WalkChain(kVariablesTag, name, code, first, count, [&](const uint8_t* operand) {
        const uint32_t v = ReadU32(operand);
        WriteU32(operand, (v & keep) | (uint32_t(id) & VMVAR_ID_MASK));
        return int64_t(int32_t(v << shift) >> shift);
    });
}

// A global's cell is saved by its position among the script-named ids, so the count the save
// frames is one past the highest id a global was linked to.
void CountGlobal(int32_t id)
{
    if (id >= VARIABLE_FIRST_SCRIPT && id - VARIABLE_FIRST_SCRIPT >= g_GlobalVariableCount)
        g_GlobalVariableCount = id - VARIABLE_FIRST_SCRIPT + 1;
}

bool LinkVariablesOld(const uint8_t* payload, uint32_t length, const CodeBounds& code)
{
    if (length % 12 != 0)
    {
        GameData_ReportDamage(kVariablesTag, "its %u bytes are no whole number of 12-byte records", length);
        return false;
    }
    for (uint32_t at = 0, record = 0; at + 12 <= length; at += 12, ++record)
    {
        const char* name = RecordName(kVariablesTag, ReadU32(payload + at), "variable", record);
        if (name == nullptr)
            return false;
        const int32_t id = GlobalVarNames_FindOrAdd(name);
        if (id < 0)
        {
            UnknownName(kVariablesTag, "variable", name);
            return false;
        }
        // The older layout does not say which names are globals: every named one counts.
        CountGlobal(id);
        if (!LinkVariable(name, id, code, ReadU32(payload + at + 8), ReadU32(payload + at + 4), false))
            return false;
    }
    return true;
}

bool LinkVariablesNew(const uint8_t* payload, uint32_t length, const CodeBounds& code)
{
    const uint32_t records = (length - 12) / 20;
    g_CodeChunks.globalCount = ReadU32(payload);
    g_CodeChunks.instanceCount = ReadU32(payload + 4) != 0 ? ReadU32(payload + 4) : 2;
    g_CodeChunks.localSlotCount = ReadU32(payload + 8);
    // The counts only size the lists; a count beyond the records the chunk holds is no reason to
    // reserve more.
    const uint32_t globalCapacity = g_CodeChunks.globalCount < records ? g_CodeChunks.globalCount : records;
    VarNames_Reset(int32_t(globalCapacity), int32_t((uint64_t(length) + 7) / 20));
    for (uint32_t at = 12, record = 0; at + 20 <= length; at += 20, ++record)
    {
        const uint32_t nameOffset = ReadU32(payload + at);
        if (nameOffset == 0)
            break;
        const char* name = RecordName(kVariablesTag, nameOffset, "variable", record);
        if (name == nullptr)
            return false;
        const int32_t instanceType = int32_t(ReadU32(payload + at + 4));
        const int32_t kind = int32_t(ReadU32(payload + at + 8));
        const int32_t id = VarNames_IndexOf(name, kind == VS_BUILTIN ? VS_BUILTIN : instanceType);
        if (id < 0)
        {
            UnknownName(kVariablesTag, "variable", name);
            return false;
        }
        if (instanceType == VS_GLOBAL && kind != VS_BUILTIN)
            CountGlobal(id);
        if (!LinkVariable(name, id, code, ReadU32(payload + at + 16), ReadU32(payload + at + 12), true))
            return false;
    }
    return true;
}

// The referring call instruction is named in both layouts; its operand word, after it, holds the
// distance to the next one and receives the function index.
bool LinkFunction(const char* name, int32_t index, const CodeBounds& code, uint32_t first, uint32_t count)
{
    return WalkChain(kFunctionsTag, name, code, first, count, [&](const uint8_t* operand) {
        const int32_t distance = int32_t(ReadU32(operand));
        WriteU32(operand, uint32_t(index));
        return int64_t(distance);
    });
}

bool LinkFunctionRecord(const uint8_t* record, uint32_t number, const CodeBounds& code)
{
    const char* name = RecordName(kFunctionsTag, ReadU32(record), "function", number);
    if (name == nullptr)
        return false;
    int32_t index = -1;
    if (!BuiltinRegistry_Find(name, &index) || index < 0)
    {
        UnknownName(kFunctionsTag, "function", name);
        return false;
    }
    return LinkFunction(name, index, code, ReadU32(record + 8), ReadU32(record + 4));
}

// Old code k -> interpreter slot: 0 stays; 1..16 move up by 4; the six comparisons 17..22 become
// the one comparison instruction; 23..30 move down by 1; 31 stays.
constexpr uint8_t kRenumber[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                   20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
} // namespace

uint32_t GameData_RenumberOldInstruction(uint32_t word)
{
    const uint32_t k = (word >> 24) & 0x1F;
    const uint32_t n = kRenumber[k];
    uint32_t renumbered = (word & 0xE0FFFFFFu) | (n << 24);
    if (n == VMO_SET)
        renumbered = (renumbered & 0xFFFF00FFu) | ((((word >> 24) - 16) & 0xFF) << 8);
    return renumbered;
}

bool GameData_LinkVariables(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    g_CodeChunks.variables = payload;
    g_CodeChunks.variablesLength = length;
    g_CodeChunks.globalCount = g_CodeChunks.instanceCount = g_CodeChunks.localSlotCount = 0;
    g_GlobalVariableCount = 0;
    g_VarNamesNewFormat = g_GameHeader.newBytecode;
    const CodeBounds code = FindCode(base);
    if (length <= 31)
    {
        VarNames_Reset(0, 0);
        // The older layout's records are 12 bytes: a game of one or two variables has a payload
        // this short, and its references must be linked all the same.
        if (!g_GameHeader.newBytecode)
            LinkVariablesOld(payload, length, code);
        return false;
    }
    return g_GameHeader.newBytecode ? LinkVariablesNew(payload, length, code)
                                    : LinkVariablesOld(payload, length, code);
}

bool GameData_LoadFunctions(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    g_CodeChunks.functions = payload;
    g_CodeChunks.functionsLength = length;
    const CodeBounds code = FindCode(base);
    if (!g_GameHeader.newBytecode)
    {
        if (length % 12 != 0)
        {
            GameData_ReportDamage(kFunctionsTag, "its %u bytes are no whole number of 12-byte records", length);
            return false;
        }
        for (uint32_t at = 0; at + 12 <= length; at += 12)
            if (!LinkFunctionRecord(payload + at, at / 12, code))
                return false;
        return true;
    }

    if (length < 4)
    {
        GameData_ReportDamage(kFunctionsTag, "the chunk is too short (%u bytes) to hold its count", length);
        return false;
    }
    const uint64_t count = ReadU32(payload);
    if (4 + count * 12 > length)
    {
        GameData_ReportDamage(kFunctionsTag, "its %llu records run past the chunk's %u bytes",
                              (unsigned long long)count, length);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (!LinkFunctionRecord(payload + 4 + 12 * uint64_t(i), i, code))
            return false;
    const uint32_t localsAt = uint32_t(4 + count * 12);
    if (localsAt < length && !VarNames_LoadFromChunk(payload + localsAt, length - localsAt))
    {
        GameData_ReportDamage(kFunctionsTag, "its table of local variable names is cut short");
        return false;
    }
    return true;
}

bool GameData_LoadCode(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    g_CodeChunks.code = payload;
    g_CodeChunks.codeLength = length;
    if (length < 4)
    {
        GameData_ReportDamage(kCodeTag, "the chunk is too short (%u bytes) to hold its count", length);
        return false;
    }
    const uint64_t count = ReadU32(payload);
    if (4 + count * 4 > length)
    {
        GameData_ReportDamage(kCodeTag, "its list of %llu entries runs past the chunk's %u bytes",
                              (unsigned long long)count, length);
        return false;
    }
    const uint64_t chunkStart = uint64_t(payload - base);
    const uint64_t chunkEnd = chunkStart + length;
    const bool newLayout = g_GameHeader.newBytecode;
    // Every entry and its bytecode lie inside the chunk: the linking and the code objects read them.
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + 4 * uint64_t(i));
        if (offset == 0)
            continue;
        const uint64_t entrySize = newLayout ? 20 : 8;
        if (offset < chunkStart || offset + entrySize > chunkEnd)
        {
            GameData_ReportDamage(kCodeTag, "code entry %u at offset %u does not lie inside the chunk", i, offset);
            return false;
        }
        const uint8_t* entry = base + offset;
        const uint32_t codeLength = ReadU32(entry + 4);
        int64_t start = int64_t(offset) + 8;
        if (newLayout)
            start = int64_t(offset) + 12 + int32_t(ReadU32(entry + 12));
        if (start < int64_t(chunkStart) || uint64_t(start) + codeLength > chunkEnd)
        {
            GameData_ReportDamage(kCodeTag, "the bytecode of code entry %u (%u bytes) does not lie inside the chunk",
                                  i, codeLength);
            return false;
        }
        if (newLayout && ReadU32(entry + 16) > codeLength)
        {
            GameData_ReportDamage(kCodeTag, "code entry %u starts %u bytes into a block of %u", i,
                                  ReadU32(entry + 16), codeLength);
            return false;
        }
    }
    // The newer layout is already in the interpreter's numbering.
    if (newLayout)
        return true;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + 4 * uint64_t(i));
        if (offset == 0)
            continue;
        const uint8_t* entry = base + offset;
        const uint32_t codeLength = ReadU32(entry + 4);
        const uint8_t* bytes = entry + 8;
        for (uint64_t at = 0; at + 4 <= codeLength;)
        {
            const uint32_t word = ReadU32(bytes + at);
            WriteU32(bytes + at, GameData_RenumberOldInstruction(word));
            at += 4 + ((word & VMI_OPERAND_FLAG) != 0 ? VM_OperandSize((word >> 16) & 0xF) : 0);
        }
    }
    return true;
}

// Test kit: a bytecode assembler and disassembler, so that tests write code blocks as text.
//
// One instruction per line; `;` starts a comment; `name:` defines a label (an instruction may
// follow it on the same line). An instruction is its mnemonic followed by one suffix per type
// nibble its class uses, T1 first, then T2:
//   suffixes  .d double  .f float  .i int32  .l int64  .b bool  .v variable  .s string
//             .ds debugger string  .~ delete  .u undefined  .e immediate  .tN any nibble 0-15
//
//   push.T <value>         push.d 1.5 / push.f 0.25 / push.i -3 / push.l 1234567890123
//                          push.b true / push.s "text" or push.s #12 (string index)
//                          push.ds 3 / push.v <var> / push.e -7 (the immediate) / push.u
//   pushv.T <scope>        push without an operand (scope in the immediate)
//   push.l.T <var>  push.g.T <var>  push.b.T <var>         local, global and built-in reads
//   push.i.T <n>           push of the 16-bit immediate
//   pop.T1.T2 <var>        pop.v.v self.x (value below the reference) / pop.i.v (value on top)
//   pop.e.T2 <n> <d>       swap form: signed low byte n and second byte d, in 4-byte units
//   popv.T1.T2 <scope>     pop without an operand
//   dup.T <n>  or  dup.T swap <top> <next>
//   conv, mul, div, rem, mod, add, sub, and, or, xor, neg, not, shl, shr: op.T1.T2 [mode N]
//                          shr also takes `unsigned`
//   set.T1.T2 <kind>       none lt le eq ne ge gt rlt rgt rle rge in leq lne seq sne
//   b / bt / bf / pushenv / popenv <label | +N | -N>  (N in 4-byte words)
//   pushenv struct <target>   popenv exit
//   call.T <function> <argc>  a name (built-in, script or extension) or a FunctionIndex number
//   call.T <argc>             the callee is on the stack (no operand)
//   ret.T  exit.T  popz.T
//   break.T <code>  restorearef.T savearef.T setstatic.T isstaticok.T setowner.T pushac.T
//                   popaf.T pushaf.T chkindex.T
//                   (opcode 0xFF has the operand flag: with a T that has an operand, one more
//                   number follows, e.g. break.i 0x10 7)
//   .word <n>              a raw 32-bit word
//
// A variable reference <var> is  [stack:][inst:]<scope>.<name>[[]][!]
//   scope  self other all noone global builtin local localself stacktop member scopechain
//          localschain outerarg none arg static, or a number (an object index); after inst:
//          the instance id (100000 plus the immediate)
//   stack: the scope is taken from the stack; the named scope only fills the immediate
//   name   an identifier, or %N for a literal variable id
//   []     an element: the index is taken from the stack
//   !      bit 28 (read: prepare an array or write through; store: make it non-deletable)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Kit_GameData.h"

namespace kit
{
// A named variable in the code: the instruction's byte offset, the name and what the "VARI"
// record says of it (the instance type is the instruction's immediate; kind -6 for built-ins).
struct VariableUse
{
    std::string name;
    int32_t instanceType;
    int32_t kind;
    uint32_t at;
};

// A call by name: the call instruction's byte offset.
struct FunctionUse
{
    std::string name;
    uint32_t at;
};

struct Program
{
    Bytes bytes;
    std::map<std::string, uint32_t> labels; // byte offsets
    std::vector<VariableUse> variables;
    std::vector<FunctionUse> functions;
    std::string error; // empty when assembled; else "line N: what"

    bool Ok() const { return error.empty(); }
    std::vector<uint32_t> Words() const;
    // Byte offset of a label; aborts when there is none (a mistake in the test's text).
    uint32_t Label(const std::string& name) const;
};

// How names become numbers. A missing resolver leaves the field 0 for the game data's linking
// ("VARI" and "FUNC" chains) to fill; a resolver that answers negative is an assembly error.
struct AssemblerNames
{
    std::function<int32_t(std::string_view name)> function;
    std::function<int32_t(std::string_view name, int32_t scope)> variable;
    std::function<uint32_t(std::string_view text)> string; // text -> string table index
};

Program Assemble(std::string_view text, const AssemblerNames& names = {});
// The same, aborting with the error (tests whose text is fixed).
Program Asm(std::string_view text, const AssemblerNames& names = {});

// How numbers become names again. Without an answer the number is written.
struct DisassemblerNames
{
    std::function<std::string(int32_t index)> function;
    std::function<std::string(int32_t id)> variable;
    std::function<std::optional<std::string>(uint32_t index)> string;
    // Unlinked code: names the references this program recorded, by instruction offset.
    const Program* program = nullptr;
};

// One line per instruction, labels `L<offset>` at branch targets. Words the assembler would not
// give back bit for bit are written as `.word`.
std::string Disassemble(const uint8_t* code, size_t size, const DisassemblerNames& names = {});
std::string Disassemble(const Program& program, DisassemblerNames names = {});

// The texts code pushes, numbered in first-use order.
class StringPool
{
  public:
    uint32_t Index(std::string_view text);
    std::optional<std::string> Text(uint32_t index) const;
    const std::vector<std::string>& Texts() const { return m_texts; }
    // Resolvers over this pool for the assembler and the disassembler.
    std::function<uint32_t(std::string_view)> Resolver();
    std::function<std::optional<std::string>(uint32_t)> Lookup() const;

  private:
    std::vector<std::string> m_texts;
    std::map<std::string, uint32_t, std::less<>> m_index;
};

// A game whose string table starts with the pool's texts, so that the indices assembled into
// the code hold in the file.
Bytes BuildGame(GameSetup setup, const StringPool& strings);

// Collects the named references of assembled blocks and hands them to a CodeSet as its "VARI"
// and "FUNC" records (one record per name, instance type and kind).
class CodeLinks
{
  public:
    // The program's references, made in code entry `entry` (offsets from that entry's start).
    void Add(int entry, const Program& program);
    // Adds an entry holding the program's bytes and its references; returns the entry index.
    int AddEntry(CodeSet& set, CodeEntry entry, const Program& program);
    void Flush(CodeSet& set);

  private:
    std::map<std::tuple<std::string, int32_t, int32_t>, std::vector<CodeRef>> m_variables;
    std::vector<std::string> m_functionOrder;
    std::map<std::string, std::vector<CodeRef>> m_functions;
    std::vector<std::tuple<std::string, int32_t, int32_t>> m_variableOrder;
};
} // namespace kit

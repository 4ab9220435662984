/*
 * Collects a game's objects, events, rooms and assembled code in one setup and turns it into file
 * bytes. Code assembles text against the shared string pool and hands the program to m_links,
 * which Build flushes into setup.code before BuildGame reads it. The indexes returned on the way
 * are what Event and Place expect. The bytecode version must be set before the first Code call,
 * since older games have their opcodes rewritten there.
 */
#include "kit/Kit_Game.h"

#include <cstdio>
#include <cstdlib>

#include "Files/Code/VM_Opcodes.h"

namespace kit
{
std::string SayText(const std::string& text)
{
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

namespace
{
uint32_t ReadWord(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// An instruction of the interpreter's numbering in the older bytecode's: the loader renumbers
// older code, so that is what an older game holds. The comparison's kind moves back into the
// opcode; popz is older opcode 31 with its own byte. Words with no older form stay as they are.
uint32_t OlderWord(uint32_t w)
{
    // Bits 24 to 28 hold the opcode; the three bits above it pass through unchanged. Comparison
    // kind 3 under opcode 21, for example, becomes opcode 16 + 3 = 19 with its low 16 bits
    // cleared.
    const uint32_t n = (w >> 24) & 0x1F;
    uint32_t k = n;
    if (n >= 5 && n <= 20)
        k = n - 4;
    else if (n == 21 && ((w >> 8) & 0xFF) >= 1 && ((w >> 8) & 0xFF) <= 6)
        return (w & 0xE0FF0000u) | ((16 + ((w >> 8) & 0xFF)) << 24);
    else if (n >= 22 && n <= 29)
        k = n + 1;
    else if (n == 30)
        k = 31;
    return (w & 0xE0FFFFFFu) | (k << 24);
}
} // namespace

void ToOlderNumbering(Bytes& code)
{
    for (size_t at = 0; at + 4 <= code.size();)
    {
        const uint32_t w = ReadWord(code, at);
        const uint32_t older = OlderWord(w);
        for (int i = 0; i < 4; ++i) code[at + size_t(i)] = uint8_t(older >> (8 * i));
        // Steps over the operand too, which would otherwise be renumbered as if it were an
        // instruction.
        at += 4 + ((w & 0x40000000u) != 0 ? VM_OperandSize((w >> 16) & 0xF) : 0);
    }
}

int GameBuilder::Code(const std::string& name, const std::string& text, uint16_t locals)
{
    AssemblerNames names;
    names.string = m_pool.Resolver();
    Program program = Asm(text, names);
    if (setup.general.bytecodeVersion <= 14) ToOlderNumbering(program.bytes);
    CodeEntry entry;
    entry.name = name;
    entry.locals = locals;
    return m_links.AddEntry(setup.code, entry, program);
}

int GameBuilder::Say(const std::string& name, const std::vector<std::string>& texts, const std::string& more)
{
    std::string text;
    for (const std::string& t : texts)
        text += SayText(t);
    text += more;
    return Code(name, text);
}

int GameBuilder::Object(const std::string& name, bool persistent, int32_t parent)
{
    ObjectInfo o;
    o.name = name;
    o.persistent = persistent;
    o.parent = parent;
    setup.objects.push_back(o);
    return int(setup.objects.size()) - 1;
}

void GameBuilder::Event(int object, int32_t type, int32_t subtype, int code)
{
    setup.objects.at(size_t(object)).events.push_back(ObjectEventInfo{type, subtype, code});
}

int GameBuilder::Room(RoomInfo room)
{
    setup.rooms.push_back(std::move(room));
    return int(setup.rooms.size()) - 1;
}

RoomInstanceInfo& GameBuilder::Place(int room, int object, int32_t x, int32_t y)
{
    RoomInstanceInfo i;
    i.object = object;
    i.x = x;
    i.y = y;
    std::vector<RoomInstanceInfo>& list = setup.rooms.at(size_t(room)).instances;
    list.push_back(i);
    // The reference points into the room's vector, so finish using it before placing another
    // instance there.
    return list.back();
}

Bytes GameBuilder::Build()
{
    m_links.Flush(setup.code);
    return BuildGame(setup, m_pool);
}
} // namespace kit

// The tool's side of a compiled expression: a linked block's bytes, as the debugger's tests and
// fuzz seeds send them with watches and breakpoint conditions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dbgtest
{
using Bytes = std::vector<uint8_t>;

// Encodes a compiled expression as one run of little-endian bytes. Encode writes the sections in a
// fixed order, each led by its size or count, using Word for numbers and Text for strings. The
// reader finds a section only by walking those before it, so neither order nor counts may change
// on one side alone.
inline void Word(Bytes& b, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(w >> (8 * i)));
}

// The length includes the closing zero: "ab" is sent as 3, a, b, 0, and an empty text as 1, 0.
inline void Text(Bytes& b, const std::string& text)
{
    Word(b, uint32_t(text.size() + 1));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
}

struct LinkedBlock
{
    std::string text = "expression";
    Bytes code;
    // name, then (scope, offset) uses
    std::vector<std::pair<std::string, std::vector<std::pair<int32_t, uint32_t>>>> variables;
    // name, then offsets
    std::vector<std::pair<std::string, std::vector<uint32_t>>> functions;
    std::vector<std::string> strings;
    std::vector<uint32_t> pushes;

    // The block does not give its own total length, so whoever embeds it, such as a breakpoint
    // entry, has to send that first.
    Bytes Encode() const
    {
        Bytes b;
        Text(b, text);
        Word(b, uint32_t(code.size()));
        b.insert(b.end(), code.begin(), code.end());
        Word(b, uint32_t(variables.size()));
        for (const auto& [name, uses] : variables)
        {
            Text(b, name);
            Word(b, uint32_t(uses.size()));
            for (const auto& [scope, offset] : uses)
            {
                Word(b, uint32_t(scope));
                Word(b, offset);
            }
        }
        Word(b, uint32_t(functions.size()));
        for (const auto& [name, offsets] : functions)
        {
            Text(b, name);
            Word(b, uint32_t(offsets.size()));
            for (uint32_t o : offsets)
                Word(b, o);
        }
        Word(b, uint32_t(strings.size()));
        for (const std::string& s : strings)
            Text(b, s);
        Word(b, uint32_t(pushes.size()));
        for (uint32_t o : pushes)
            Word(b, o);
        return b;
    }
};
} // namespace dbgtest

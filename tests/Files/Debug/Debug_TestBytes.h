// Replies the debugger writes, built and read as plain bytes: an expected-bytes builder and a reader
// that walks a reply field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Wire.h"

namespace dbgtest
{
// Little-endian fields appended to a string.
struct Bytes
{
    std::string s;
    Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s += char(v >> (8 * i));
        return *this;
    }
    Bytes& S32(int32_t v) { return U32(uint32_t(v)); }
    Bytes& U64(uint64_t v)
    {
        U32(uint32_t(v));
        return U32(uint32_t(v >> 32));
    }
    Bytes& F32(float f)
    {
        uint32_t w;
        memcpy(&w, &f, 4);
        return U32(w);
    }
    Bytes& F64(double d)
    {
        uint64_t w;
        memcpy(&w, &d, 8);
        return U64(w);
    }
    Bytes& Str(const std::string& t)
    {
        U32(uint32_t(t.size() + 1));
        s += t;
        s += '\0';
        return *this;
    }
    Bytes& Real(double d) { return U32(0).F64(d); }
    Bytes& Raw(const std::string& t)
    {
        s += t;
        return *this;
    }
};

// Walks a reply; a read past the end fails the test and gives 0.
struct Reader
{
    const std::string& s;
    size_t at = 0;
    bool Has(size_t n)
    {
        if (at + n <= s.size()) return true;
        ADD_FAILURE() << "reply ends at " << s.size() << ", wanted " << n << " more at " << at;
        at = s.size();
        return false;
    }
    uint32_t U32()
    {
        if (!Has(4)) return 0;
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | uint8_t(s[at + size_t(i)]);
        at += 4;
        return v;
    }
    int32_t S32() { return int32_t(U32()); }
    uint64_t U64()
    {
        const uint64_t lo = U32();
        return lo | uint64_t(U32()) << 32;
    }
    float F32()
    {
        const uint32_t w = U32();
        float f;
        memcpy(&f, &w, 4);
        return f;
    }
    double F64()
    {
        const uint64_t w = U64();
        double d;
        memcpy(&d, &w, 8);
        return d;
    }
    std::string Str()
    {
        const uint32_t n = U32();
        if (n == 0 || !Has(n)) return "<bad>";
        std::string t = s.substr(at, n - 1);
        at += n;
        return t;
    }
    std::string Take(size_t n)
    {
        if (!Has(n)) return "";
        std::string t = s.substr(at, n);
        at += n;
        return t;
    }
    // One value as "kind:payload" text.
    std::string Value()
    {
        const uint32_t kind = U32();
        switch (kind & 0x0FFFFFFFu)
        {
        case 0:
        case 13:
            return std::to_string(kind) + ":" + std::to_string(F64());
        case 1:
            return "1:" + Str();
        case 2:
        case 3:
        case 10:
            return std::to_string(kind) + ":" + std::to_string(U64());
        case 6:
        {
            const uint64_t h = U64();
            return "6:" + std::to_string(h) + "/" + std::to_string(S32());
        }
        case 7:
            return "7:" + std::to_string(S32());
        default:
            return std::to_string(kind);
        }
    }
    bool AtEnd() const { return at == s.size(); }
};

inline std::string Written(Buffer_Standard& b)
{
    return std::string(reinterpret_cast<const char*>(b.m_pData), size_t(b.m_seek));
}

// A request body and its reply body through the dispatch, as one command of a batch; false when
// the request was cut short.
inline bool Query(int32_t command, const std::string& body, std::string* reply)
{
    Buffer_Standard buffer(1024, BUFFER_GROW, 1);
    DebugWriter w(&buffer);
    DebugReader r(reinterpret_cast<const uint8_t*>(body.data()), int32_t(body.size()));
    const bool whole = Debug_ReadCommand(command, w, r) && !r.Short();
    *reply = Written(buffer);
    return whole;
}
} // namespace dbgtest

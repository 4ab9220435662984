// Text built-ins against Lua 5.4's string and utf8 libraries: joining 10^6 pieces into one text,
// and string_char_at (a character at a position, counted in UTF-8 characters) over a 1 MB text.
#include <benchmark/benchmark.h>

#include <string>

#include <lua.hpp>

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_String.h"

namespace
{
// One iteration of a join benchmark is therefore a million appends, and its finished text is
// 4,000,000 bytes long.
constexpr int kPieces = 1000000;
const char* const kPiece = "ab\xC3\xA9"; // four bytes, three characters
// One unit of the 1 MB text: a, e-acute, euro sign, an emoji: 10 bytes, 4 characters.
const char* const kUnit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
// 104858 units of 10 bytes make 1,048,580 bytes, four more than 2^20, and hold 419,432 characters.
// The factors 10 and 4 used below come from kUnit and must change with it.
constexpr int kUnits = 104858; // just over 1 MB
constexpr int kProbes = 16;    // positions read per iteration, spread over the text

// The mix of one-, two-, three- and four-byte characters means a byte offset can't be worked out
// from a character position by multiplying, so a lookup has to read the text.
std::string MegabyteText()
{
    std::string text;
    text.reserve(size_t(kUnits) * 10);
    for (int i = 0; i < kUnits; ++i)
        text += kUnit;
    return text;
}

// The caller owns the state and ends it with lua_close, which also releases whatever LoadFunction
// put in the registry.
lua_State* NewLua()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    return L;
}

// Compiles chunk (which returns a function) and leaves that function in the registry.
int LoadFunction(lua_State* L, const char* chunk)
{
    // The chunk is run once, here, so compiling stays out of the timed loops. An error prints
    // Lua's message and aborts, because no row could be measured without the function.
    if (luaL_dostring(L, chunk) != LUA_OK)
    {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        abort();
    }
    // luaL_ref pops the function and returns an integer key; lua_rawgeti with that key pushes it
    // again before each call.
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// ---- Joining 10^6 pieces ----

void BM_Engine_Concat_StringBuilder(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A new builder in each iteration makes the growth from empty part of the measured time.
        StringBuilder builder;
        for (int i = 0; i < kPieces; ++i)
            builder.Append(kPiece);
        RValue result;
        SetUndefined(&result);
        SetStringValue(&result, builder.Text());
        benchmark::DoNotOptimize(result.pRefString);
        // Released inside the loop, so the time covers freeing the text and iterations don't pile
        // up 4 MB results.
        FreeValue(&result);
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

void BM_Lua_Concat_TableConcat(benchmark::State& state)
{
    lua_State* L = NewLua();
    const int f = LoadFunction(L, "return function(n, p) local t = {} for i = 1, n do t[i] = p end "
                                  "return table.concat(t) end");
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, f);
        lua_pushinteger(L, kPieces);
        // lua_call consumes the function and both arguments and leaves one result, which the
        // lua_pop below removes, so the stack is level again after each iteration.
        lua_pushstring(L, kPiece);
        lua_call(L, 2, 1);
        benchmark::DoNotOptimize(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
    lua_close(L);
}

void BM_Engine_Concat_StringRepeat(benchmark::State& state)
{
    // The arguments are built once and reused by all iterations; only the repeat itself and its
    // result are timed.
    RValue args[2];
    SetUndefined(&args[0]);
    SetStringValue(&args[0], kPiece);
    args[1].val = kPieces;
    args[1].flags = 0;
    args[1].kind = VALUE_REAL;
    for (auto _ : state)
    {
        RValue result;
        SetUndefined(&result);
        F_StringRepeat(result, nullptr, nullptr, 2, args);
        benchmark::DoNotOptimize(result.pRefString);
        FreeValue(&result);
    }
    // Only args[0] holds a string. args[1] is a plain number with nothing to release.
    FreeValue(&args[0]);
    state.SetItemsProcessed(state.iterations() * kPieces);
}

void BM_Lua_Concat_StringRep(benchmark::State& state)
{
    lua_State* L = NewLua();
    const int f = LoadFunction(L, "return function(n, p) return string.rep(p, n) end");
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, f);
        lua_pushinteger(L, kPieces);
        lua_pushstring(L, kPiece);
        lua_call(L, 2, 1);
        benchmark::DoNotOptimize(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
    lua_close(L);
}

// ---- string_char_at over 1 MB ----

void BM_Engine_StringCharAt_1MB(benchmark::State& state)
{
    const std::string text = MegabyteText();
    const int characters = kUnits * 4;
    RValue args[2];
    SetUndefined(&args[0]);
    SetStringValue(&args[0], text.c_str());
    args[1].flags = 0;
    args[1].kind = VALUE_REAL;
    for (auto _ : state)
    {
        for (int probe = 1; probe <= kProbes; ++probe)
        {
            // The positions are 1-based and end exactly on the last character: probe 1 gives
            // 419432 / 16 = 26214 (rounded down) and probe 16 gives 419432. The scale must match
            // the Lua row for the two to be comparable.
            args[1].val = double(int64_t(characters) * probe / kProbes);
            RValue result;
            SetUndefined(&result);
            F_StringCharAt(result, nullptr, nullptr, 2, args);
            benchmark::DoNotOptimize(result.pRefString);
            FreeValue(&result);
        }
    }
    FreeValue(&args[0]);
    state.SetItemsProcessed(state.iterations() * kProbes);
    // Counts the bytes passed over if each lookup walks from the start: probe k covers k/16 of the
    // text, and the sum for k = 1 to 16 is 17/2, or 8.5 texts per iteration.
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()) * (kProbes + 1) / 2);
}

void BM_Lua_Utf8CharAt_1MB(benchmark::State& state)
{
    const std::string text = MegabyteText();
    const int characters = kUnits * 4;
    lua_State* L = NewLua();
    // The character at a 1-based character position: utf8.offset walks to it from the start.
    const int f = LoadFunction(L, "return function(s, i) local a = utf8.offset(s, i) "
                                  "if not a or a > #s then return '' end "
                                  "return s:sub(a, utf8.offset(s, 2, a) - 1) end");
    // The text goes into the registry once, so each call pushes a reference and the 1 MB copy
    // stays out of the timing.
    lua_pushlstring(L, text.data(), text.size());
    const int s = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state)
    {
        for (int probe = 1; probe <= kProbes; ++probe)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, f);
            lua_rawgeti(L, LUA_REGISTRYINDEX, s);
            lua_pushinteger(L, int64_t(characters) * probe / kProbes);
            // The second utf8.offset finds where the next character starts. For position 2, a is 2
            // and the next start is 4, so s:sub(2, 3) returns the two bytes of e-acute.
            lua_call(L, 2, 1);
            benchmark::DoNotOptimize(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * kProbes);
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()) * (kProbes + 1) / 2);
    lua_close(L);
}
} // namespace

BENCHMARK(BM_Engine_Concat_StringBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Concat_TableConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Concat_StringRepeat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Concat_StringRep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_StringCharAt_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Utf8CharAt_1MB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

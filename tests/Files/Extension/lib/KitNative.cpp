// A native extension library for the tests: plain C functions of every call shape, a function
// exported only under the built-in signature, a callbacks receiver, and the initialisation entry
// that calls back into the runner through its interface.
#include <cstdio>
#include <cstring>

#include "Files/Extension/Extension_Interface.h"

#ifndef KIT_NATIVE_NAME
#define KIT_NATIVE_NAME "kitnative"
#endif

class CInstance;

namespace
{
ZVRunnerInterface g_api;
bool g_haveApi = false;
int g_initialised = 0;
unsigned long g_size = 0;
int g_checks = 0; // one bit per call-back that answered as expected
void* g_callbacks[4] = {};
char g_text[512];
} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT double kn_zero() { return 42.0; }
EXPORT double kn_one(double a) { return a * 2.0; }
EXPORT double kn_add(double a, double b) { return a + b; }
EXPORT double kn_sub(double a, double b) { return a - b; }
// Order and kind of each argument show in the result.
EXPORT double kn_mix(double a, const char* s, double b, const char* t)
{
    return a + 10.0 * double(s != nullptr ? strlen(s) : 99) + 100.0 * b + 1000.0 * double(t != nullptr ? strlen(t) : 9);
}
EXPORT double kn_texts(const char* a, const char* b, const char* c)
{
    return double((a ? strlen(a) : 0) * 100 + (b ? strlen(b) : 0) * 10 + (c ? strlen(c) : 0));
}
EXPORT const char* kn_join(const char* a, double b, const char* c, double d)
{
    snprintf(g_text, sizeof g_text, "%s|%g|%s|%g", a ? a : "(null)", b, c ? c : "(null)", d);
    return g_text;
}
EXPORT const char* kn_echo(const char* s) { return s; }
EXPORT const char* kn_null() { return nullptr; }
EXPORT const char* kn_name() { return KIT_NATIVE_NAME; }
// Sixteen reals, each weighted by its position, so order matters.
EXPORT double kn_sum16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                       double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15)
{
    const double v[16] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
    double sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += v[i] * double(i + 1);
    return sum;
}
EXPORT const char* kn_five(double a, double b, double c, double d, double e)
{
    snprintf(g_text, sizeof g_text, "%g,%g,%g,%g,%g", a, b, c, d, e);
    return g_text;
}

EXPORT void kn_RegisterCallbacks(void* a, void* b, void* c, void* d)
{
    g_callbacks[0] = a;
    g_callbacks[1] = b;
    g_callbacks[2] = c;
    g_callbacks[3] = d;
}
EXPORT void* kn_callback(int i) { return i >= 0 && i < 4 ? g_callbacks[i] : nullptr; }

EXPORT double kn_initialised() { return g_initialised; }
EXPORT double kn_interface_size() { return double(g_size); }
EXPORT double kn_checks() { return g_checks; }

// The file's initialisation and finalisation functions of the kit games.
EXPORT double kn_game_start()
{
    if (g_haveApi) g_api.DebugPrintf("%s: game start\n", KIT_NATIVE_NAME);
    return 1.0;
}
EXPORT double kn_game_end()
{
    if (g_haveApi) g_api.DebugPrintf("%s: game end\n", KIT_NATIVE_NAME);
    return 1.0;
}

// Exported only under the built-in signature (C++ linkage): called with the script values.
__attribute__((visibility("default"))) void kn_scripted(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!g_haveApi) return;
    double sum = 0;
    for (int i = 0; i < argc; ++i)
        sum += g_api.ValueKind(&args[i]) == VALUE_STRING ? 1000.0 : g_api.ArgToReal(args, i);
    char text[64];
    snprintf(text, sizeof text, "scripted %d %g", argc, sum);
    g_api.SetString(&result, text);
}

__attribute__((visibility("default"))) void ZVExtensionInitialise(const ZVRunnerInterface* api, unsigned long size)
{
    ++g_initialised;
    g_size = size;
    if (size != sizeof(ZVRunnerInterface)) return;
    memcpy(&g_api, api, sizeof g_api);
    g_haveApi = true;
    g_checks = 0;
    g_api.DebugPrintf("%s: interface of %lu bytes\n", KIT_NATIVE_NAME, size);
    char longText[3000];
    memset(longText, 'x', sizeof longText - 1);
    longText[sizeof longText - 1] = 0;
    g_api.Printf("%s: long %s\n", KIT_NATIVE_NAME, longText);

    RValue args[2];
    args[0].kind = VALUE_REAL;
    args[0].flags = 0;
    args[0].val = 2.5;
    args[1].kind = VALUE_INT32;
    args[1].flags = 0;
    args[1].v64 = 0;
    args[1].v32 = 7;
    if (g_api.ArgToReal(args, 0) == 2.5) g_checks |= 1;
    if (g_api.ArgToInt32(args, 1) == 7) g_checks |= 2;
    if (g_api.ValueKind(&args[1]) == VALUE_INT32) g_checks |= 4;

    RValue s;
    s.kind = VALUE_UNDEFINED;
    s.flags = 0;
    s.v64 = 0;
    g_api.StructCreate(&s);
    g_api.StructAddReal(&s, "speed", 3.0);
    g_api.StructAddString(&s, "name", "kit");
    if (g_api.ValueKind(&s) == VALUE_OBJECT) g_checks |= 8;
    g_api.FreeValue(&s);
    if (g_api.ValueKind(&s) == VALUE_UNDEFINED) g_checks |= 16;

    Mutex* m = g_api.MutexCreate("KitNativeMutex");
    if (m != nullptr && g_api.MutexLock(m))
    {
        g_api.MutexUnlock(m);
        g_checks |= 32;
    }
    g_api.MutexDestroy(m);

    char* copy = g_api.StringDuplicate("copied");
    if (copy != nullptr && strcmp(copy, "copied") == 0) g_checks |= 64;
    g_api.Free(copy);
    // A list made and filled through the table; a map that does not exist takes nothing.
    const int32_t list = g_api.DsListCreate();
    if (list >= 0 && g_api.DsListAddInt64(list, 5) && !g_api.DsMapAddReal(0, "k", 1.0)) g_checks |= 128;
    char b64[16];
    if (g_api.Base64Encode("abc", 3, b64, sizeof b64) && strcmp(b64, "YWJj") == 0) g_checks |= 256;
}

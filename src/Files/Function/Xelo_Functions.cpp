/*
 * Implements the script built-ins that touch the platform, from cloud saves, URLs and system
 * queries to the GUI layer, mouse devices, digests and the application surface, and lists them in
 * one table with many constant stubs. XeloFunctions_RegisterBuiltins hands the table to the
 * registry, and a script call then arrives at a body with result, argc and args. File names go
 * through ResolveGameFile, whether for a cloud save, a URL or a digest. The GUI setters store
 * shared globals and apply the transform once g_GUIReady is set. PauseEvent_Update turns a lost
 * focus into the pause flag that scripts read.
 */
#include "Files/Function/Xelo_Functions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Digest.h"
#include "Files/Support/Support_Utf8.h"
#include "Linux/LoomcraftM.h"
#include "Linux/LoomcraftM_System.h"
#include "Linux/LoomcraftM_Video.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

// Changed by PauseEvent_Update and read by scripts through F_OSIsPaused.
bool g_OSPaused = false;
// The surface's size when F_ApplicationSurfaceEnable last ran with the surface on; both stay 0
// until then.
int32_t g_AppSurfaceRememberedWidth = 0, g_AppSurfaceRememberedHeight = 0;

namespace
{
// Goes with __LINE__ into MemoryManager_Alloc, naming the place that took the block.
constexpr const char* kXeloTag = "Files/Function/Xelo_Functions.cpp";

// Compares the low 24 bits of kind alone, so bits set above them do not hide a string.
bool IsString(const RValue& value)
{
    return (value.kind & 0xFFFFFF) == VALUE_STRING;
}

// The argument checks of the cloud and URL built-ins; false when an error was reported.
bool CheckTextArgs(int32_t argc, RValue* args, int32_t wanted)
{
    // The count comes first because the loop below reads args[0] to args[wanted - 1].
    if (argc != wanted)
    {
        ReportScriptError("Illegal argument count");
        return false;
    }
    // One string among the arguments is enough: with two wanted, a number and a string pass, while
    // two numbers are refused. TextArg turns the others into text later.
    bool anyString = false;
    for (int32_t i = 0; i < wanted; ++i)
        anyString = anyString || IsString(args[i]);
    if (!anyString)
    {
        ReportScriptError("Illegal argument type");
        return false;
    }
    return true;
}

// Save area first, then the game's files; false (out empty) when the name is in neither.
bool ResolveGameFile(const char* name, char* out)
{
    // Emptied before the lookups, so a name found nowhere leaves an empty string and not whatever
    // the caller's buffer held.
    out[0] = 0;
    // A file in the save area hides a game file of the same name. Once it is found there the
    // game's files are not tried, even if building the path fails.
    if (LoadSave_SaveFileExists(name)) return LoadSave_SavePath(out, name) == 0;
    if (LoadSave_BundleFileExists(name)) return LoadSave_BundlePath(out, name) == 0;
    return false;
}

// Finishes the context and writes 32 hex digits and a terminator, so out needs 33 bytes. MD5_Final
// has to run before digest is read, and the context must not be fed again afterwards.
void HexMd5(MD5Context* c, char* out)
{
    MD5_Final(c);
    // Each snprintf writes two digits and a terminator, which the next pair overwrites, so the
    // text is properly ended after the last byte. The width keeps leading zeros: byte 10 becomes
    // 0a.
    for (int i = 0; i < 16; ++i)
        snprintf(out + i * 2, 3, "%02x", c->digest[i]);
}

// Five 32-bit words of eight digits give 40 digits and a terminator, hence the 41-byte buffers of
// the callers. The words are printed as numbers, so the text does not depend on the machine's byte
// order.
void HexSha1(SHA1Context* c, char* out)
{
    SHA1_Result(c);
    for (int i = 0; i < 5; ++i)
        snprintf(out + i * 8, 9, "%08x", c->state[i]);
}

// Takes a whole buffer through one algorithm in its required order: start, feed, finish. A length
// of 0 is valid and gives the digest of no data, which is 32 or 40 digits and not an empty text.
void DigestBytes(const void* bytes, size_t length, bool sha1, char* out)
{
    if (sha1)
    {
        SHA1Context c;
        SHA1_Reset(&c);
        SHA1_Input(&c, bytes, length);
        HexSha1(&c, out);
    }
    else
    {
        MD5Context c;
        MD5_Init(&c);
        MD5_Update(&c, bytes, length);
        HexMd5(&c, out);
    }
}

// The digest of a file in the save area (read in pieces) or among the game's files; "" when it
// is in neither or does not open.
void DigestFile(const char* name, bool sha1, char* out)
{
    out[0] = 0;
    char path[kLoadSavePathMax];
    if (!ResolveGameFile(name, path)) return;
    FILE* in = fopen(path, "rb");
    if (in == nullptr) return;
    MD5Context md5;
    // Both contexts are started although one of them is fed; that leaves a single choice on sha1
    // in the loop and another at the end.
    SHA1Context sha;
    MD5_Init(&md5);
    SHA1_Reset(&sha);
    // Reading in pieces keeps memory use the same for any file size. The count n is passed on, not
    // the buffer size, because the last piece can be shorter: 5000 bytes arrive as 2048, 2048 and
    // 904.
    char piece[2048];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, in)) > 0)
        sha1 ? SHA1_Input(&sha, piece, n) : MD5_Update(&md5, piece, n);
    fclose(in);
    sha1 ? HexSha1(&sha, out) : HexMd5(&md5, out);
}

// Until g_GUIReady is set, the GUI setters below just store their values and no transform is
// applied.
void SetGUITransformIfReady()
{
    if (g_GUIReady) Room_ApplyGUITransform();
}

// Never gives null: an argument that was not passed and one without text both become an empty
// string, so callers can use strlen and strchr without a test. The argc test keeps it from reading
// past the arguments of a short call.
const char* TextArg(RValue* args, int32_t argc, int32_t index)
{
    const char* text = argc > index ? ArgToString(args, index) : nullptr;
    return text != nullptr ? text : "";
}

// A call without arguments means device 0. The number is passed on as it is; GuiPoint and the raw
// mouse functions check its range.
int32_t DeviceArg(RValue* args, int32_t argc)
{
    return argc >= 1 ? ArgToInt32(args, 0) : 0;
}

// On false gx and gy are left unset, so a caller must test the answer before it uses them.
bool GuiPoint(RValue* args, int32_t argc, float* gx, float* gy)
{
    const int32_t device = DeviceArg(args, argc);
    if (device < 0 || device >= IO_DEVICES) return false;
    Display_WindowToGui(float(Device_GetMouseRawX(device)), float(Device_GetMouseRawY(device)), gx, gy);
    return true;
}

// This getter and those after it ignore the instance and the index they are given, and return true
// to say that out was filled, which ReadVariable passes on to its callers.
bool OSGetType(CInstance*, int32_t, RValue* out)
{
    SetRealValue(out, Platform_GetOSType());
    return true;
}
// Answers the same -1 that the table gives Xelo_GetDevice through Stub_ReturnMinusOne.
bool OSGetDevice(CInstance*, int32_t, RValue* out)
{
    SetRealValue(out, -1.0);
    return true;
}
bool OSGetVersion(CInstance*, int32_t, RValue* out)
{
    // One child process per run, not one per read.
    static const double version = Platform_GetOSVersion();
    SetRealValue(out, version);
    return true;
}
bool OSGetBrowser(CInstance*, int32_t, RValue* out)
{
    SetRealValue(out, -1.0);
    return true;
}
// The window's client width stands in for a browser's. It is read afresh on each call, so a change
// of g_ClientWidth shows at once.
bool BrowserGetWidth(CInstance*, int32_t, RValue* out)
{
    SetRealValue(out, double(g_ClientWidth));
    return true;
}
bool BrowserGetHeight(CInstance*, int32_t, RValue* out)
{
    SetRealValue(out, double(g_ClientHeight));
    return true;
}
} // namespace

// ---- Cloud and URLs ----

XELO_BUILTIN(F_CloudFileSave)
{
    // 0 is stored first, so each early return below answers 0; a request id takes its place at the
    // end.
    SetRealValue(&result, 0.0);
    if (!CheckTextArgs(argc, args, 2)) return;
    const char* name = TextArg(args, argc, 0);
    char path[kLoadSavePathMax];
    // The log prints the script's name when the lookup fails and the resolved path when fopen
    // does, which tells an unknown file from one that exists and does not open.
    if (!ResolveGameFile(name, path))
    {
        ReleaseLog("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    FILE* in = fopen(path, "rb");
    if (in == nullptr)
    {
        ReleaseLog("ERROR!!! :: Failed to open file: %s\n", path);
        return;
    }
    // The contents go to the cloud service, which is empty on this platform: reading them keeps
    // the failures the same as where a service exists.
    std::vector<char> contents;
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, in)) > 0)
        contents.insert(contents.end(), piece, piece + n);
    fclose(in);
    TextArg(args, argc, 1);
    // Taken after the file was found, opened and read, so a save that failed on the way uses up no
    // id.
    SetRealValue(&result, double(Async_NextRequestId()));
}

XELO_BUILTIN(F_CloudStringSave)
{
    SetRealValue(&result, 0.0);
    // The same checks as for a file, but the text is in the arguments already, so nothing after
    // them leads back to the answer 0.
    if (!CheckTextArgs(argc, args, 2)) return;
    TextArg(args, argc, 0);
    TextArg(args, argc, 1);
    SetRealValue(&result, double(Async_NextRequestId()));
}

// Has nothing to check and no failing path: each call takes a new id from the same source as the
// two saves.
XELO_BUILTIN(F_CloudSynchronise)
{
    SetRealValue(&result, double(Async_NextRequestId()));
}

// Opens text with a protocol through the platform, and text without one as a saved or included
// file. The result is 0 on all paths, opened or not; bad arguments, unknown files and refused
// protocols show as script errors.
static void OpenUrl(RValue& result, int32_t argc, RValue* args)
{
    SetRealValue(&result, 0.0);
    if (argc != 1)
    {
        ReportScriptError("Illegal argument count");
        return;
    }
    // Stricter than CheckTextArgs: the argument itself has to be a string, so a number is refused
    // and not turned into text.
    if (!IsString(args[0]))
    {
        ReportScriptError("Illegal argument type");
        return;
    }
    const char* text = TextArg(args, argc, 0);
    const char* colon = strchr(text, ':');
    // A colon at index 1 is taken for a drive letter and not for a protocol. C:/a.txt has it there
    // and is looked up as a file, while mailto:x has it at index 6 and goes to the opener.
    if (colon == nullptr || colon == text + 1)
    {
        char path[kLoadSavePathMax];
        if (!ResolveGameFile(text, path))
        {
            ReportScriptError("Protocol missing from URL. Should start with http, https, mailto etc or reference a "
                              "saved or included file.");
            return;
        }
        if (path[0] != 0)
        {
            // "file:/" before an absolute path would read its first directory as a host name:
            // the opener gets "file://" and the absolute path.
            std::string absolute = path;
            char cwd[kLoadSavePathMax];
            // A path that starts with a slash is used as it is. A relative one gets the working
            // directory in front: saves/a.txt under /tmp/g becomes /tmp/g/saves/a.txt. If getcwd
            // fails, the path stays relative.
            if (absolute[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + absolute;
            Platform_OpenURL(("file://" + absolute).c_str());
        }
        return;
    }
    // Upper and lower case are alike, so FILE:/ is refused too. A script reaches files by their
    // names, through the branch above, where ResolveGameFile looks them up.
    if (strncasecmp(text, "file:/", 6) == 0)
    {
        ReportScriptError("file URI protocol not support.");
        return;
    }
    Platform_OpenURL(text);
}

XELO_BUILTIN(F_UrlOpen)
{
    OpenUrl(result, argc, args);
}

// Passes a count of 1 for any call with arguments, because OpenUrl insists on exactly one; the
// second and third arguments of the longer forms are not looked at. A call without arguments
// passes 0 and still gets the count error.
XELO_BUILTIN(F_UrlOpenExt)
{
    OpenUrl(result, argc > 0 ? 1 : 0, args);
}

// A fixed answer; the one argument in its table rows is not read.
XELO_BUILTIN(F_UrlGetDomain)
{
    SetStringValue(&result, "localhost");
}

// Converts up to four arguments to text, drops the text and leaves result as it was. TextArg
// checks argc for each index, so a shorter call is valid too.
XELO_BUILTIN(F_ShopLeaveRating)
{
    for (int32_t i = 0; i < 4; ++i)
        TextArg(args, argc, i);
}

// ---- Platform queries ----

XELO_BUILTIN(F_GetTimer)
{
    // Scripts get the time as a double, which holds whole numbers exactly up to 2 to the power of
    // 53.
    SetRealValue(&result, double(Timing_Time()));
}

// Asks the same function as the os_type variable, so the two agree.
XELO_BUILTIN(F_GetPlatform)
{
    SetRealValue(&result, Platform_GetOSType());
}

XELO_BUILTIN(F_GetConfig)
{
    // A header without a configuration name answers an empty string.
    SetStringValue(&result, g_GameHeader.configName != nullptr ? g_GameHeader.configName : "");
}

XELO_BUILTIN(F_OSGetInfo)
{
    // A negative id means that no map was made; the script then receives that negative number and
    // nothing is added.
    const int32_t map = Platform_CreateInfoMap();
    if (map >= 0)
    {
        char* id = nullptr;
        Platform_GetMachineId(&id);
        // The platform layer can answer with this sentence in place of an id. Without the
        // comparison, all machines that do so would share one udid, the hash of the sentence.
        if (id != nullptr && strcmp(id, "NOT YET SUPPORTED") != 0)
        {
            // Platform_HashMachineId is not told the buffer size, so it must keep to 41 bytes,
            // terminator included. The map receives this hash and not the machine id.
            char udid[41];
            Platform_HashMachineId(id, udid);
            DsMap_AddString(map, "udid", udid);
        }
        // The id belongs to this function once Platform_GetMachineId has filled it in, and is
        // released after its last use, also when no udid was added.
        MemoryManager_Free(id);
        DsMap_AddReal(map, "is64bit", 1.0);
    }
    SetRealValue(&result, double(map));
}

XELO_BUILTIN(F_OSGetLanguage)
{
    SetStringValue(&result, Platform_GetLanguage());
}

XELO_BUILTIN(F_OSGetRegion)
{
    SetStringValue(&result, Platform_GetRegion());
}

XELO_BUILTIN(F_DisplayGetDpiX)
{
    SetRealValue(&result, double(g_DpiX));
}

XELO_BUILTIN(F_DisplayGetDpiY)
{
    SetRealValue(&result, double(g_DpiY));
}

// ---- The GUI layer ----

void Display_ResetGUI()
{
    // -1 stands for no size set: the width and height built-ins then answer with the application
    // surface's size.
    g_GUIWidth = g_GUIHeight = -1;
    g_GUIMaximise = false;
    // With the flag down, GUI calls store their settings without applying the transform until the
    // flag is set again.
    g_GUIReady = false;
    g_GUIMaximiseScaleX = g_GUIMaximiseScaleY = 1.0f;
    g_GUIMaximiseOffsetX = g_GUIMaximiseOffsetY = kGUIOffsetUnset;
}

// Ends a maximise that is in force: the flag, the scales and the offsets go back to their
// defaults, so that none of them is mixed with the new size.
XELO_BUILTIN(F_DisplaySetGuiSize)
{
    SetRealValue(&result, 0.0);
    // An argument that was not passed becomes 0, which counts as a set size. Passing -1 makes the
    // getter follow the application surface again.
    g_GUIWidth = argc >= 1 ? ArgToInt32(args, 0) : 0;
    g_GUIHeight = argc >= 2 ? ArgToInt32(args, 1) : 0;
    g_GUIMaximise = false;
    g_GUIMaximiseOffsetX = g_GUIMaximiseOffsetY = kGUIOffsetUnset;
    g_GUIMaximiseScaleX = g_GUIMaximiseScaleY = 1.0f;
    // Runs last, so that the transform is applied with all the settings above in place.
    SetGUITransformIfReady();
}

// A size of 0 or more is answered as it was set: 320 gives 320 and 0 gives 0, while -1 gives the
// surface's width, say 640.
XELO_BUILTIN(F_DisplayGetGuiWidth)
{
    SetRealValue(&result, double(g_GUIWidth >= 0 ? g_GUIWidth : g_AppSurfaceWidth));
}

// Decided apart from the width: a GUI size of 320 by -1 keeps the width fixed and lets the height
// follow the surface.
XELO_BUILTIN(F_DisplayGetGuiHeight)
{
    SetRealValue(&result, double(g_GUIHeight >= 0 ? g_GUIHeight : g_AppSurfaceHeight));
}

// Stores the defaults first and then the arguments, in the order x scale, y scale, x offset, y
// offset. A shorter call leaves the rest at its default: with the single argument 2 the x scale is
// 2 and the y scale stays 1.
XELO_BUILTIN(F_DisplaySetGuiMaximise)
{
    g_GUIMaximise = true;
    g_GUIMaximiseOffsetX = g_GUIMaximiseOffsetY = kGUIOffsetUnset;
    g_GUIMaximiseScaleX = g_GUIMaximiseScaleY = 1.0f;
    // Drops a size set earlier, so the width and height built-ins answer with the application
    // surface while the GUI is maximised.
    g_GUIWidth = g_GUIHeight = -1;
    // Exactly two arguments of -1 mean the defaults, as if none had been passed. With any other
    // count, -1 is taken as a scale like any number. argc is tested first, so neither argument is
    // read unless both are there.
    const bool bothDefault = argc == 2 && ArgToReal(args, 0) == -1.0 && ArgToReal(args, 1) == -1.0;
    if (argc > 0 && !bothDefault)
    {
        g_GUIMaximiseScaleX = ArgToFloat(args, 0);
        if (argc >= 2) g_GUIMaximiseScaleY = ArgToFloat(args, 1);
        if (argc >= 3) g_GUIMaximiseOffsetX = ArgToFloat(args, 2);
        if (argc >= 4) g_GUIMaximiseOffsetY = ArgToFloat(args, 3);
    }
    SetGUITransformIfReady();
}

// Treats the GUI matrix as a flat 2D transform of a window point: z counts as 0 and w as 1, so
// elements 8 to 11 play no part and nothing is divided by w.
void Display_WindowToGui(float x, float y, float* guiX, float* guiY)
{
    // The layout is column by column, with the translation in elements 12 and 13. With m[0] 0.5,
    // m[4] 0 and m[12] 10, a window x of 100 gives 50 + 0 + 10, which is 60.
    const float* m = g_GUIMatrix;
    *guiX = x * m[0] + y * m[4] + m[12];
    *guiY = x * m[1] + y * m[5] + m[13];
}

// ---- Mouse and device ----

int32_t Device_GetMouseRawX(int32_t device)
{
    // Valid devices run from 0 to IO_DEVICES - 1. Any other number, negative ones included, reads
    // 0 and does not reach the IO layer.
    return device >= 0 && device < IO_DEVICES ? IO_GetWindowMouseX(device) : 0;
}

// Checks the device as the x form does, so a number out of range gives the point 0, 0.
int32_t Device_GetMouseRawY(int32_t device)
{
    return device >= 0 && device < IO_DEVICES ? IO_GetWindowMouseY(device) : 0;
}

// Has nothing to set up: the mouse functions ask the IO layer on each call and keep no device
// state here.
void Device_Init() {}

// Scripts pass the device first and the button second, while Mouse_CheckButton takes the button
// first. Either one becomes 0 when it was not passed.
XELO_BUILTIN(F_DeviceMouseCheckButton)
{
    SetRealValue(&result, Mouse_CheckButton(argc >= 2 ? ArgToInt32(args, 1) : 0, DeviceArg(args, argc)));
}

// Keeps the button-before-device order of the call above. Swapped, a script that asks for device 0
// and button 1 would be answered for device 1 and button 0.
XELO_BUILTIN(F_DeviceMouseCheckButtonPressed)
{
    SetRealValue(&result, Mouse_CheckButtonPressed(argc >= 2 ? ArgToInt32(args, 1) : 0, DeviceArg(args, argc)));
}

XELO_BUILTIN(F_DeviceMouseCheckButtonReleased)
{
    SetRealValue(&result, Mouse_CheckButtonReleased(argc >= 2 ? ArgToInt32(args, 1) : 0, DeviceArg(args, argc)));
}

// Answers the position as the views see it, whereas the raw pair below answers window coordinates
// and the gui pair sends those through the GUI matrix.
XELO_BUILTIN(F_DeviceMouseX)
{
    SetRealValue(&result, double(GetViewsMouseX(DeviceArg(args, argc))));
}

XELO_BUILTIN(F_DeviceMouseY)
{
    SetRealValue(&result, double(GetViewsMouseY(DeviceArg(args, argc))));
}

// A device out of range answers 0 here, since Device_GetMouseRawX checks it; the gui forms leave
// result untouched in that case.
XELO_BUILTIN(F_DeviceMouseRawX)
{
    SetRealValue(&result, double(Device_GetMouseRawX(DeviceArg(args, argc))));
}

XELO_BUILTIN(F_DeviceMouseRawY)
{
    SetRealValue(&result, double(Device_GetMouseRawY(DeviceArg(args, argc))));
}

// Both window coordinates are needed for one GUI coordinate, because the matrix may mix x and y;
// the GUI y that comes with it is dropped.
XELO_BUILTIN(F_DeviceMouseXToGui)
{
    float gx, gy;
    // floor rounds down on both sides of zero, so a point half a unit left of the GUI gives -1; a
    // cast to an integer would give 0, as if the point were inside. With an invalid device result
    // stays as it was.
    if (GuiPoint(args, argc, &gx, &gy)) SetRealValue(&result, std::floor(double(gx)));
}

XELO_BUILTIN(F_DeviceMouseYToGui)
{
    float gx, gy;
    if (GuiPoint(args, argc, &gx, &gy)) SetRealValue(&result, std::floor(double(gy)));
}

XELO_BUILTIN(F_OSIsPaused)
{
    SetRealValue(&result, g_OSPaused ? 1.0 : 0.0);
}

// Stands behind the window_has_focus row, which thus answers 1 without asking the window.
XELO_BUILTIN(F_ReturnOne)
{
    SetRealValue(&result, 1.0);
}

// ---- Text and digests ----

XELO_BUILTIN(F_Base64Encode)
{
    const char* text = TextArg(args, argc, 0);
    // Counts bytes up to the terminator, so UTF-8 text is encoded byte by byte and not character
    // by character.
    const int32_t length = int32_t(strlen(text));
    // Base64 turns 3 bytes into 4 characters. The division rounds down, and the 8 extra bytes make
    // up for a last partial group and the terminator: 10 bytes need 16 characters and a
    // terminator, and 10 / 3 * 4 + 8 reserves 20.
    char* out = static_cast<char*>(MemoryManager_Alloc(uint64_t(length) / 3 * 4 + 8, kXeloTag, __LINE__, true));
    Base64_Encode(text, length, out);
    SetStringValue(&result, out);
    MemoryManager_Free(out);
}

XELO_BUILTIN(F_Base64Decode)
{
    const char* text = TextArg(args, argc, 0);
    // One byte more than the decoded data, for the terminator written below.
    const int32_t capacity = Base64_DecodedLength(text) + 1;
    uint8_t* out = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(capacity), kXeloTag, __LINE__, true));
    Base64_Decode(text, capacity, out, true);
    // Ends the text at the buffer's last byte, whether or not Base64_Decode wrote a terminator.
    // Decoded data with a zero byte in it ends at that byte for the script, because SetStringValue
    // is given no length.
    out[capacity - 1] = 0;
    SetStringValue(&result, reinterpret_cast<char*>(out));
    MemoryManager_Free(out);
}

// Digests the text as units of two bytes and not as its UTF-8 bytes, so one string gives different
// digests here and in the Utf8 built-ins. out needs 33 bytes for MD5 and 41 for SHA-1.
void Digest_Unicode(const char* text, bool sha1, char* out)
{
    std::vector<uint8_t> units;
    const char* cursor = text;
    // Utf8Decode moves the cursor on, so the loop has no step of its own. An empty text skips the
    // loop and gives the digest of no bytes.
    while (*cursor != 0)
    {
        const uint32_t c = Utf8Decode(&cursor);
        // The low byte goes first: the letter A, 0x41, becomes 41 00. The order is fixed by the
        // shifts, not by the machine, so digests agree between machines.
        units.push_back(uint8_t(c));
        units.push_back(uint8_t(c >> 8));
        // A character beyond 16 bits is stored as its whole 32-bit number, not as a surrogate
        // pair: 0x1F600 becomes 00 F6 01 00. The digest of such a text is therefore not that of
        // its UTF-16 form.
        if (c >= 0x10000)
        {
            units.push_back(uint8_t(c >> 16));
            units.push_back(uint8_t(c >> 24));
        }
    }
    DigestBytes(units.data(), units.size(), sha1, out);
}

XELO_BUILTIN(F_Md5StringUnicode)
{
    // Sized for SHA-1, the longer of the two digests; MD5 fills 33 of the 41 bytes.
    char out[41];
    Digest_Unicode(TextArg(args, argc, 0), false, out);
    SetStringValue(&result, out);
}

XELO_BUILTIN(F_Md5StringUtf8)
{
    const char* text = TextArg(args, argc, 0);
    char out[41];
    // The bytes go in as they are, without the terminator, so the digest equals that of a file
    // with exactly this text in it.
    DigestBytes(text, strlen(text), false, out);
    SetStringValue(&result, out);
}

XELO_BUILTIN(F_Md5File)
{
    char out[41];
    // A name that is not found or does not open answers an empty string, while a file of length 0
    // answers the digest of no data, so a script can tell the two apart.
    DigestFile(TextArg(args, argc, 0), false, out);
    SetStringValue(&result, out);
}

// Shares the two-byte encoding with F_Md5StringUnicode; the flag picks SHA-1 and with it an answer
// of 40 digits.
XELO_BUILTIN(F_Sha1StringUnicode)
{
    char out[41];
    Digest_Unicode(TextArg(args, argc, 0), true, out);
    SetStringValue(&result, out);
}

// Feeds the same bytes as F_Md5StringUtf8, so the two differ in the algorithm and not in the
// input.
XELO_BUILTIN(F_Sha1StringUtf8)
{
    const char* text = TextArg(args, argc, 0);
    char out[41];
    DigestBytes(text, strlen(text), true, out);
    SetStringValue(&result, out);
}

// The save area is searched first, so once a game has saved a file under the name of an included
// one, the digest is that of the saved file.
XELO_BUILTIN(F_Sha1File)
{
    char out[41];
    DigestFile(TextArg(args, argc, 0), true, out);
    SetStringValue(&result, out);
}

// ---- Power, network and analytics ----

XELO_BUILTIN(F_OSIsNetworkConnected)
{
    if (argc >= 1) ArgToBool(args, 0);
    // Answers 1 without asking the system about the network.
    SetRealValue(&result, 1.0);
}

XELO_BUILTIN(F_OSPowersaveEnable)
{
    if (argc >= 1) ArgToBool(args, 0);
}

XELO_BUILTIN(F_AnalyticsEvent)
{
    TextArg(args, argc, 0);
}

XELO_BUILTIN(F_AnalyticsEventExt)
{
    // The event name in args[0] is not checked; the pairs start at 1. Testing i + 1 against argc
    // keeps the second half of a pair in range: with 4 arguments, 1 and 2 form a pair and the lone
    // argument 3 is passed over.
    for (int32_t i = 1; i + 1 < argc; i += 2)
        if (!IsString(args[i]) || (args[i + 1].kind & 0xFFFFFF) != VALUE_REAL)
        {
            // Also reported for a number of another kind, such as a 64-bit integer, since the
            // value of a pair must be a real. The first bad pair ends the check.
            ReportScriptError("malformed analytics parameter must be string, number pair");
            return;
        }
    // The analytics service is empty on this platform: nothing is sent.
}

// ---- Release mode and the application surface ----

XELO_BUILTIN(F_LcxReleaseMode)
{
    StartUp_SetReleaseMode(argc >= 1 && ArgToReal(args, 0) < 0.5);
}

XELO_BUILTIN(F_ApplicationSurfaceDrawEnable)
{
    // Anything above 0.5 counts as true. A call without arguments turns the drawing off.
    SetAppSurfaceDrawEnable(argc >= 1 && ArgToReal(args, 0) > 0.5);
}

XELO_BUILTIN(F_ApplicationGetPosition)
{
    int32_t rect[4];
    GetAppSurfaceDrawRect(&rect[0], &rect[1], &rect[2], &rect[3]);
    FreeValue(&result);
    SetUndefined(&result);
    // A new array on each call, so a script can change one answer without touching the next.
    SetNewArrayValue(&result);
    for (int32_t i = 0; i < 4; ++i)
    {
        RValue cell;
        // Filled in by hand as a plain real. Such a value owns nothing, so no FreeValue is needed
        // after it is stored.
        cell.val = double(rect[i]);
        cell.flags = 0;
        cell.kind = VALUE_REAL;
        Array_SetElement(&result, &cell, nullptr, i);
    }
}

XELO_BUILTIN(F_ApplicationSurfaceEnable)
{
    // The size is noted before the flag changes, and while the surface is on. A second call that
    // turns it off finds the flag down and keeps the first size, so 640 by 480 stays remembered
    // even if the current size has changed since.
    if (g_AppSurfaceEnabled)
    {
        g_AppSurfaceRememberedWidth = g_AppSurfaceWidth;
        g_AppSurfaceRememberedHeight = g_AppSurfaceHeight;
    }
    // Changes the flag and nothing else: the surface is neither made nor released here. Without
    // arguments it is switched off.
    g_AppSurfaceEnabled = argc >= 1 && ArgToReal(args, 0) > 0.5;
}

XELO_BUILTIN(F_ApplicationSurfaceIsEnabled)
{
    SetRealValue(&result, g_AppSurfaceEnabled ? 1.0 : 0.0);
}

// Answers text where the extension_stubfunc_real row answers the number 0, so a script that
// expects a string gets one.
XELO_BUILTIN(F_ExtensionStubfuncString)
{
    SetStringValue(&result, "");
}

// ---- Bodies of other groups' rows ----

XELO_BUILTIN(F_WindowHandle)
{
    ReleaseLog("Window is %lu\n", g_XWindow);
    // Released before ptr is overwritten, since result may still hold a value that owns memory.
    FreeValue(&result);
    // An X window id is a number and not an address. It merely travels in a pointer value, and
    // reading through that pointer would be an error.
    result.ptr = reinterpret_cast<void*>(uintptr_t(g_XWindow));
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// Accepts any call and leaves result as it was, unlike Stub_ReturnZero, which stores a 0.
XELO_BUILTIN(F_PlatformNothing) {}

// ---- The table ----

const BuiltinTableRow g_XeloBuiltins[] = {
    {"Xelo_AddVirtualKey", F_VirtualKeyAdd, 5},
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"Xelo_DeleteVirtualKey", F_VirtualKeyDelete, 1},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"Xelo_ShowVirtualKey", F_VirtualKeyShow, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"Xelo_HideVirtualKey", F_VirtualKeyHide, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    {"achievement_available", Stub_ReturnZero, 0},
    {"achievement_post_score", Stub_ReturnZero, 2},
    {"achievement_post", Stub_ReturnZero, 2},
    {"achievement_increment", Stub_ReturnZero, 2},
    {"achievement_event", Stub_ReturnZero, 1},
    {"achievement_login", Stub_ReturnZero, 0},
    {"achievement_logout", Stub_ReturnZero, 0},
    {"achievement_reset", Stub_ReturnZero, 0},
    {"achievement_show_achievements", Stub_ReturnZero, 0},
    {"achievement_show", Stub_ReturnZero, 2},
    {"achievement_show_leaderboards", Stub_ReturnZero, 0},
    {"achievement_load_friends", Stub_ReturnZero, 0},
    {"achievement_load_leaderboard", Stub_ReturnZero, 4},
    {"achievement_get_pic", Stub_ReturnZero, 1},
    {"achievement_get_info", Stub_ReturnZero, 1},
    {"achievement_load_progress", Stub_ReturnZero, 0},
    {"achievement_send_challenge", Stub_ReturnZero, 5},
    {"achievement_get_challenges", Stub_ReturnZero, 0},
    {"achievement_show_challenge_notifications", Stub_ReturnZero, 3},
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"Xelo_OpenURL", F_UrlOpen, 1},
    {"url_open", F_UrlOpen, 1},
    {"Xelo_OpenURL_ext", F_UrlOpenExt, 2},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"Xelo_OpenURL_full", F_UrlOpenExt, 3},
    {"url_open_full", F_UrlOpenExt, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
    {"clickable_add", Stub_ReturnZero, 6},
    {"clickable_add_ext", Stub_ReturnZero, 8},
    {"clickable_change", Stub_ReturnZero, 4},
    {"clickable_change_ext", Stub_ReturnZero, 5},
    {"clickable_delete", Stub_ReturnZero, 1},
    {"clickable_exists", Stub_ReturnZero, 1},
    {"clickable_set_style", Stub_ReturnZero, 2},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    {"Xelo_GetTimer", F_GetTimer, 0},
    {"get_timer", F_GetTimer, 0},
    {"Xelo_GetPlatform", F_GetPlatform, 0},
    {"Xelo_GetDevice", Stub_ReturnMinusOne, 0},
    {"Xelo_GetCPUDetails", Stub_ReturnZero, 0},
    {"Xelo_GetConfig", F_GetConfig, 0},
    {"os_get_config", F_GetConfig, 0},
    {"Xelo_GetSessionKey", Stub_ReturnZero, 0},
    {"os_get_info", F_OSGetInfo, 0},
    {"os_get_language", F_OSGetLanguage, 0},
    {"os_get_region", F_OSGetRegion, 0},
    {"os_request_permission", Stub_ReturnZero, 1},
    {"os_check_permission", Stub_ReturnZero, 1},
    {"code_is_compiled", Stub_ReturnZero, 0},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    {"achievement_login_status", Stub_ReturnZero, 0},
    {"Xelo_MouseCheckButton", F_DeviceMouseCheckButton, 2},
    {"device_mouse_check_button", F_DeviceMouseCheckButton, 2},
    {"Xelo_MouseCheckButtonPressed", F_DeviceMouseCheckButtonPressed, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2},
    {"Xelo_MouseCheckButtonReleased", F_DeviceMouseCheckButtonReleased, 2},
    {"device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2},
    {"Xelo_MouseX", F_DeviceMouseX, 1},
    {"device_mouse_x", F_DeviceMouseX, 1},
    {"Xelo_MouseY", F_DeviceMouseY, 1},
    {"device_mouse_y", F_DeviceMouseY, 1},
    {"Xelo_MouseXRaw", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1},
    {"Xelo_MouseYRaw", F_DeviceMouseRawY, 1},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1},
    {"Xelo_GetTiltX", Stub_ReturnZero, 0},
    {"device_get_tilt_x", Stub_ReturnZero, 0},
    {"Xelo_GetTiltY", Stub_ReturnZero, 0},
    {"device_get_tilt_y", Stub_ReturnZero, 0},
    {"Xelo_GetTiltZ", Stub_ReturnZero, 0},
    {"device_get_tilt_z", Stub_ReturnZero, 0},
    {"Xelo_IsKeypadOpen", Stub_ReturnZero, 0},
    {"device_is_keypad_open", Stub_ReturnZero, 0},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGui, 1},
    {"os_is_paused", F_OSIsPaused, 0},
    {"window_has_focus", F_ReturnOne, 0},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"md5_string_unicode", F_Md5StringUnicode, 1},
    {"md5_string_utf8", F_Md5StringUtf8, 1},
    {"md5_file", F_Md5File, 1},
    {"sha1_string_unicode", F_Sha1StringUnicode, 1},
    {"sha1_string_utf8", F_Sha1StringUtf8, 1},
    {"sha1_file", F_Sha1File, 1},
    {"os_is_network_connected", F_OSIsNetworkConnected, 0},
    {"os_powersave_enable", F_OSPowersaveEnable, 1},
    {"os_lock_orientation", Stub_ReturnZero, 1},
    {"analytics_event", F_AnalyticsEvent, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"winphone_tile_title", Stub_ReturnZero, 1},
    {"winphone_tile_count", Stub_ReturnZero, 1},
    {"winphone_tile_back_title", Stub_ReturnZero, 1},
    {"winphone_tile_back_content", Stub_ReturnZero, 1},
    {"winphone_tile_back_content_wide", Stub_ReturnZero, 1},
    {"winphone_tile_front_image", Stub_ReturnZero, 1},
    {"winphone_tile_front_image_small", Stub_ReturnZero, 1},
    {"winphone_tile_front_image_wide", Stub_ReturnZero, 1},
    {"winphone_tile_back_image", Stub_ReturnZero, 1},
    {"winphone_tile_back_image_wide", Stub_ReturnZero, 1},
    {"winphone_tile_background_color", Stub_ReturnZero, 1},
    {"winphone_tile_background_colour", Stub_ReturnZero, 1},
    {"winphone_tile_icon_image", Stub_ReturnZero, 1},
    {"winphone_tile_small_icon_image", Stub_ReturnZero, 1},
    {"winphone_tile_wide_content", Stub_ReturnZero, 2},
    {"winphone_tile_cycle_images", Stub_ReturnZero, -1},
    {"winphone_tile_small_background_image", Stub_ReturnZero, 1},
    {"lcx_release_mode", F_LcxReleaseMode, 1},
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
    {"extension_stubfunc_real", Stub_ReturnZero, 0},
    {"extension_stubfunc_string", F_ExtensionStubfuncString, 0},
    {"ps4_share_screenshot_enable", Stub_ReturnMinusOne, 1},
    {"ps4_share_video_enable", Stub_ReturnMinusOne, 1},
    {"ps4_touchpad_mouse_enable", Stub_ReturnMinusOne, 1},
    {"xboxone_get_user_count", Stub_ReturnMinusOne, 0},
    {"xboxone_get_user", Stub_ReturnMinusOne, 1},
    {"xboxone_get_activating_user", Stub_ReturnMinusOne, 1},
    {"xboxone_user_is_active", Stub_ReturnMinusOne, 1},
    {"xboxone_user_is_guest", Stub_ReturnMinusOne, 1},
    {"xboxone_user_is_signed_in", Stub_ReturnMinusOne, 1},
    {"xboxone_user_is_remote", Stub_ReturnMinusOne, 1},
    {"xboxone_gamedisplayname_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_appdisplayname_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_user_id_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_agegroup_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_gamerscore_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_reputation_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_user_for_pad", Stub_ReturnMinusOne, 1},
    {"xboxone_pad_count_for_user", Stub_ReturnMinusOne, 1},
    {"xboxone_pad_for_user", Stub_ReturnMinusOne, 2},
    {"xboxone_sponsor_for_user", Stub_ReturnMinusOne, 2},
    {"xboxone_show_account_picker", Stub_ReturnMinusOne, 2},
    {"xboxone_sprite_add_from_gamerpicture", Stub_ReturnMinusOne, 4},
    {"xboxone_show_profile_card_for_user", Stub_ReturnMinusOne, 2},
    {"xboxone_verify_string_async", Stub_ReturnMinusOne, 2},
    {"xboxone_generate_player_session_id", Stub_ReturnMinusOne, 0},
    {"xboxone_set_savedata_user", Stub_ReturnMinusOne, 1},
    {"xboxone_get_savedata_user", Stub_ReturnMinusOne, 0},
    {"xboxone_get_file_error", Stub_ReturnMinusOne, 0},
    {"xboxone_was_terminated", Stub_ReturnMinusOne, 0},
    {"xboxone_is_suspending", Stub_ReturnMinusOne, 0},
    {"xboxone_is_constrained", Stub_ReturnMinusOne, 0},
    {"xboxone_suspend", Stub_ReturnMinusOne, 0},
    {"xboxone_show_help", Stub_ReturnMinusOne, 1},
    {"xboxone_check_privilege", Stub_ReturnMinusOne, 3},
    {"xboxone_fire_event", Stub_ReturnMinusOne, -1},
    {"xboxone_get_stats_for_user", Stub_ReturnMinusOne, -1},
    {"xboxone_stats_setup", Stub_ReturnMinusOne, 2},
    {"xboxone_stats_set_stat_real", Stub_ReturnMinusOne, 3},
    {"xboxone_stats_set_stat_int", Stub_ReturnMinusOne, 3},
    {"xboxone_stats_set_stat_string", Stub_ReturnMinusOne, 3},
    {"xboxone_stats_delete_stat", Stub_ReturnMinusOne, 2},
    {"xboxone_stats_get_stat", Stub_ReturnMinusOne, 2},
    {"xboxone_stats_get_stat_names", Stub_ReturnMinusOne, 1},
    {"xboxone_stats_add_user", Stub_ReturnMinusOne, 1},
    {"xboxone_stats_remove_user", Stub_ReturnMinusOne, 1},
    {"xboxone_stats_flush_user", Stub_ReturnMinusOne, 2},
    {"xboxone_stats_get_leaderboard", Stub_ReturnMinusOne, 6},
    {"xboxone_stats_get_social_leaderboard", Stub_ReturnMinusOne, 7},
    {"xboxone_achievements_set_progress", Stub_ReturnMinusOne, 3},
    {"xboxone_get_achievement", Stub_ReturnMinusOne, 2},
    {"xboxseriesxs_set_high_frame_rate", Stub_ReturnMinusOne, 1},
    {"xboxseriesxs_get_high_frame_rate", Stub_ReturnMinusOne, 0},
    {"xboxseriesxs_supports_high_frame_rate", Stub_ReturnMinusOne, 0},
    {"xboxone_set_rich_presence", Stub_ReturnMinusOne, 3},
    {"xboxone_matchmaking_create", Stub_ReturnMinusOne, 4},
    {"xboxone_matchmaking_find", Stub_ReturnMinusOne, 3},
    {"xboxone_matchmaking_start", Stub_ReturnMinusOne, 1},
    {"xboxone_matchmaking_stop", Stub_ReturnMinusOne, 1},
    {"xboxone_matchmaking_session_get_users", Stub_ReturnMinusOne, 1},
    {"xboxone_matchmaking_session_leave", Stub_ReturnMinusOne, 1},
    {"xboxone_matchmaking_send_invites", Stub_ReturnMinusOne, 3},
    {"xboxone_matchmaking_set_joinable_session", Stub_ReturnMinusOne, 2},
    {"xboxone_matchmaking_join_invite", Stub_ReturnMinusOne, 4},
    {"xboxone_matchmaking_join_session", Stub_ReturnMinusOne, 3},
    {"xboxone_matchmaking_set_find_timeout", Stub_ReturnMinusOne, 1},
    {"xboxone_chat_add_user_to_channel", Stub_ReturnMinusOne, 2},
    {"xboxone_chat_remove_user_from_channel", Stub_ReturnMinusOne, 2},
    {"xboxone_chat_set_muted", Stub_ReturnMinusOne, 2},
    {"xboxone_chat_get_muted", Stub_ReturnMinusOne, 1},
    {"xboxone_chat_add_user", Stub_ReturnMinusOne, 1},
    {"xboxone_chat_remove_user", Stub_ReturnMinusOne, 1},
    {"xboxone_chat_set_communication_relationship", Stub_ReturnMinusOne, 3},
    {"xboxone_set_service_configuration_id", Stub_ReturnMinusOne, 1},
    {"xboxone_read_player_leaderboard", Stub_ReturnMinusOne, 4},
    {"xboxlive_get_user_count", Stub_ReturnMinusOne, 0},
    {"xboxlive_get_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_get_activating_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_is_active", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_is_guest", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_is_signed_in", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_is_signing_in", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_is_remote", Stub_ReturnMinusOne, 1},
    {"xboxlive_gamedisplayname_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_appdisplayname_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_gamertag_for_user", Stub_ReturnMinusOne, -1},
    {"xboxlive_user_id_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_agegroup_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_gamerscore_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_reputation_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_user_for_pad", Stub_ReturnMinusOne, 1},
    {"xboxlive_pad_count_for_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_pad_for_user", Stub_ReturnMinusOne, 2},
    {"xboxlive_sponsor_for_user", Stub_ReturnMinusOne, 2},
    {"xboxlive_show_account_picker", Stub_ReturnMinusOne, 2},
    {"xboxlive_sprite_add_from_gamerpicture", Stub_ReturnMinusOne, 4},
    {"xboxlive_show_profile_card_for_user", Stub_ReturnMinusOne, 2},
    {"xboxlive_verify_string_async", Stub_ReturnMinusOne, 2},
    {"xboxlive_get_store_id", Stub_ReturnMinusOne, 2},
    {"xboxlive_get_token_and_signature", Stub_ReturnMinusOne, -1},
    {"xboxlive_generate_player_session_id", Stub_ReturnMinusOne, 0},
    {"xboxlive_read_player_leaderboard", Stub_ReturnMinusOne, 4},
    {"xboxlive_achievement_show_achievements", Stub_ReturnMinusOne, 0},
    {"xboxlive_achievement_load_friends", Stub_ReturnMinusOne, 0},
    {"xboxlive_achievement_load_leaderboard", Stub_ReturnMinusOne, 4},
    {"xboxlive_set_savedata_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_get_savedata_user", Stub_ReturnMinusOne, 0},
    {"xboxlive_get_file_error", Stub_ReturnMinusOne, 0},
    {"uwp_was_terminated", Stub_ReturnMinusOne, 0},
    {"uwp_is_suspending", Stub_ReturnMinusOne, 0},
    {"uwp_is_constrained", Stub_ReturnMinusOne, 0},
    {"uwp_suspend", Stub_ReturnMinusOne, 0},
    {"uwp_show_help", Stub_ReturnMinusOne, 1},
    {"uwp_check_privilege", Stub_ReturnMinusOne, 3},
    {"xboxlive_fire_event", Stub_ReturnMinusOne, -1},
    {"xboxlive_get_stats_for_user", Stub_ReturnMinusOne, -1},
    {"xboxlive_stats_setup", Stub_ReturnMinusOne, 2},
    {"xboxlive_stats_set_stat_real", Stub_ReturnMinusOne, 3},
    {"xboxlive_stats_set_stat_int", Stub_ReturnMinusOne, 3},
    {"xboxlive_stats_set_stat_string", Stub_ReturnMinusOne, 3},
    {"xboxlive_stats_delete_stat", Stub_ReturnMinusOne, 2},
    {"xboxlive_stats_get_stat", Stub_ReturnMinusOne, 2},
    {"xboxlive_stats_get_stat_names", Stub_ReturnMinusOne, 1},
    {"xboxlive_stats_add_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_stats_remove_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_stats_flush_user", Stub_ReturnMinusOne, 2},
    {"xboxlive_stats_get_leaderboard", Stub_ReturnMinusOne, 6},
    {"xboxlive_stats_get_social_leaderboard", Stub_ReturnMinusOne, 7},
    {"xboxlive_achievements_set_progress", Stub_ReturnMinusOne, 3},
    {"xboxlive_set_rich_presence", Stub_ReturnMinusOne, 3},
    {"xboxlive_matchmaking_create", Stub_ReturnMinusOne, -1},
    {"xboxlive_matchmaking_find", Stub_ReturnMinusOne, -1},
    {"xboxlive_matchmaking_start", Stub_ReturnMinusOne, 1},
    {"xboxlive_matchmaking_stop", Stub_ReturnMinusOne, 1},
    {"xboxlive_matchmaking_session_get_users", Stub_ReturnMinusOne, 1},
    {"xboxlive_matchmaking_session_leave", Stub_ReturnMinusOne, 1},
    {"xboxlive_matchmaking_send_invites", Stub_ReturnMinusOne, 3},
    {"xboxlive_matchmaking_set_joinable_session", Stub_ReturnMinusOne, 2},
    {"xboxlive_matchmaking_join_invite", Stub_ReturnMinusOne, 4},
    {"xboxlive_matchmaking_join_session", Stub_ReturnMinusOne, 3},
    {"xboxlive_matchmaking_set_find_timeout", Stub_ReturnMinusOne, 1},
    {"xboxlive_chat_add_user_to_channel", Stub_ReturnMinusOne, 2},
    {"xboxlive_chat_remove_user_from_channel", Stub_ReturnMinusOne, 2},
    {"xboxlive_chat_set_muted", Stub_ReturnMinusOne, 2},
    {"xboxlive_chat_get_muted", Stub_ReturnMinusOne, 1},
    {"xboxlive_chat_add_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_chat_remove_user", Stub_ReturnMinusOne, 1},
    {"xboxlive_chat_set_communication_relationship", Stub_ReturnMinusOne, 3},
    {"xboxlive_set_service_configuration_id", Stub_ReturnMinusOne, 1},
    {"ms_iap_DownloadAndInstallPackages", Stub_ReturnMinusOne, 2},
    {"ms_iap_EnumeratePackages", Stub_ReturnMinusOne, 2},
    {"ms_iap_MountPackage", Stub_ReturnMinusOne, 1},
    {"ms_iap_QueryAssociatedProducts", Stub_ReturnMinusOne, 2},
    {"ms_iap_QueryConsumableBalanceRemaining", Stub_ReturnMinusOne, 2},
    {"ms_iap_QueryProductForCurrentGame", Stub_ReturnMinusOne, 1},
    {"ms_iap_QueryProductForPackage", Stub_ReturnMinusOne, 3},
    {"ms_iap_QueryProducts", Stub_ReturnMinusOne, 4},
    {"ms_iap_ReportConsumableFulfillment", Stub_ReturnMinusOne, 4},
    {"ms_iap_ShowAssociatedProductsUI", Stub_ReturnMinusOne, 3},
    {"ms_iap_ShowProductPageUI", Stub_ReturnMinusOne, 2},
    {"ms_iap_ShowPurchaseUI", Stub_ReturnMinusOne, 4},
    {"ms_iap_ShowRateAndReviewUI", Stub_ReturnMinusOne, 1},
    {"ms_iap_ShowRedeemTokenUI", Stub_ReturnMinusOne, 4},
    {"ms_iap_UnmountPackage", Stub_ReturnMinusOne, 1},
    {"psn_save_data_backup", Stub_ReturnMinusOne, 2},
    {"psn_get_leaderboard_score_range", Stub_ReturnMinusOne, 4},
    {"psn_default_user_name", Stub_ReturnMinusOne, 0},
    {"psn_name_for_pad", Stub_ReturnMinusOne, 1},
    {"psn_account_id_for_pad", Stub_ReturnMinusOne, 1},
    {"psn_unlock_trophy", Stub_ReturnMinusOne, 2},
    {"psn_get_trophy_unlock_state", Stub_ReturnMinusOne, 1},
    {"psn_init_np_libs", Stub_ReturnMinusOne, 3},
    {"psn_exit_np_libs", Stub_ReturnMinusOne, 0},
    {"psn_get_leaderboard_score", Stub_ReturnMinusOne, 2},
    {"psn_post_leaderboard_score", Stub_ReturnMinusOne, 3},
    {"psn_post_leaderboard_score_comment", Stub_ReturnMinusOne, 4},
    {"psn_check_np_availability", Stub_ReturnMinusOne, 2},
    {"psn_tick_error_dialog", Stub_ReturnMinusOne, 0},
    {"psn_get_friends_scores", Stub_ReturnMinusOne, 4},
    {"psn_name_for_user", Stub_ReturnMinusOne, 1},
    {"psn_default_user", Stub_ReturnMinusOne, 0},
    {"psn_user_for_pad", Stub_ReturnMinusOne, 1},
    {"matchmaking_reset_create_params", Stub_ReturnMinusOne, 0},
    {"matchmaking_add_create_param", Stub_ReturnMinusOne, 2},
    {"matchmaking_session_create", Stub_ReturnMinusOne, 2},
    {"matchmaking_session_get_users", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_get_owner", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_set_closed", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_set_open", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_set_hidden", Stub_ReturnMinusOne, 1},
    {"matchmaking_reset_find_params", Stub_ReturnMinusOne, 0},
    {"matchmaking_add_find_param", Stub_ReturnMinusOne, 3},
    {"matchmaking_session_find", Stub_ReturnMinusOne, 0},
    {"matchmaking_session_join", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_leave", Stub_ReturnMinusOne, 1},
    {"matchmaking_session_update", Stub_ReturnMinusOne, 1},
    {"matchmaking_start", Stub_ReturnMinusOne, 2},
    {"matchmaking_stop", Stub_ReturnMinusOne, 0},
    {"matchmaking_session_invite_start", Stub_ReturnMinusOne, 1},
    {"matchmaking_send_invites_no_ui", Stub_ReturnMinusOne, 4},
    {"matchmaking_send_invites", Stub_ReturnMinusOne, 3},
    {"matchmaking_tick_invites", Stub_ReturnMinusOne, 0},
    {"matchmaking_join_invite", Stub_ReturnMinusOne, 1},
    {"psn_matchmaking_create_game_session", Stub_ReturnMinusOne, 0},
    {"psn_np_commerce_dialog_open", Stub_ReturnMinusOne, 3},
    {"psn_np_commerce_dialog_tick", Stub_ReturnMinusOne, 0},
    {"psn_np_notify_plus_feature", Stub_ReturnMinusOne, 3},
    {"psn_set_content_restriction", Stub_ReturnMinusOne, 1},
    {"psn_load_modules", Stub_ReturnMinusOne, 0},
    {"psn_get_avatar_url", Stub_ReturnMinusOne, 1},
    {"psn_get_tus_data", Stub_ReturnMinusOne, 2},
    {"psn_set_tus_data", Stub_ReturnMinusOne, 4},
    {"psn_get_tus_variable", Stub_ReturnMinusOne, 2},
    {"psn_set_tus_variable", Stub_ReturnMinusOne, 3},
    {"psn_delete_tus_data", Stub_ReturnMinusOne, 2},
    {"psn_content_restriction_add", Stub_ReturnMinusOne, 2},
    {"psn_mask_profanity", Stub_ReturnMinusOne, 1},
    {"psn_tick", Stub_ReturnMinusOne, 0},
    {"psn_init_trophy", Stub_ReturnMinusOne, 1},
    {"psn_init_leaderboard", Stub_ReturnMinusOne, 1},
    {"psn_np_status", Stub_ReturnMinusOne, 1},
    {"psn_show_error_dialog", Stub_ReturnMinusOne, 1},
    {"ps4_gamepad_reset_color", Stub_ReturnMinusOne, 1},
    {"ps4_gamepad_reset_colour", Stub_ReturnMinusOne, 1},
    {"zub_start_movie_recording", Stub_ReturnMinusOne, 4},
    {"zub_stop_movie_recording", Stub_ReturnMinusOne, 1},
    {"zub_pause_movie_recording", Stub_ReturnMinusOne, 0},
    {"zub_resume_movie_recording", Stub_ReturnMinusOne, 0},
    {"zub_record_input_playback", F_ZubRecordInputPlayback, 1},
    {"zub_save_input_playback", F_ZubSaveInputPlayback, 1},
    {"zub_input_playback", F_ZubInputPlayback, 1},
    {"ps5_share_features_enable", Stub_ReturnMinusOne, 1},
    {"ps5_share_features_disable", Stub_ReturnMinusOne, 1},
    {"ps5_gamepad_reset_color", Stub_ReturnMinusOne, 1},
    {"ps5_gamepad_reset_colour", Stub_ReturnMinusOne, 1},
    {"ps5_gamepad_set_vibration_mode", Stub_ReturnMinusOne, 2},
    {"ps5_gamepad_set_trigger_effect_off", Stub_ReturnMinusOne, 2},
    {"ps5_gamepad_set_trigger_effect_feedback", Stub_ReturnMinusOne, 3},
    {"ps5_gamepad_set_trigger_effect_weapon", Stub_ReturnMinusOne, 5},
    {"ps5_gamepad_set_trigger_effect_vibration", Stub_ReturnMinusOne, 5},
    {"ps5_gamepad_get_trigger_effect_state", Stub_ReturnMinusOne, 2},
    {"ps5_set_high_frame_rate", Stub_ReturnMinusOne, 1},
    {"psn_communication_restriction_status", Stub_ReturnMinusOne, 1},
    {"psn_post_uds_event", Stub_ReturnMinusOne, 3},
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_get_duration", F_VideoGetDuration, 0},
    {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0},
    {"video_get_format", F_VideoGetFormat, 0},
    {"video_is_looping", F_VideoIsLooping, 0},
    {"video_get_volume", F_VideoGetVolume, 0},
    {"switch_get_operation_mode", Stub_ReturnMinusOne, 0},
    {"switch_get_performance_mode", Stub_ReturnMinusOne, 0},
    {"switch_set_performance_config", Stub_ReturnMinusOne, 2},
    {"switch_set_cpu_boost_mode", Stub_ReturnMinusOne, 1},
    {"switch_get_performance_config", Stub_ReturnMinusOne, 1},
    {"switch_language_get_desired_language", Stub_ReturnMinusOne, 0},
    {"switch_set_local_network_mode", Stub_ReturnMinusOne, 1},
    {"switch_controller_vibration_permitted", Stub_ReturnMinusOne, 0},
    {"switch_controller_show_strap_guide", Stub_ReturnMinusOne, 0},
    {"switch_controller_support_show", Stub_ReturnMinusOne, 0},
    {"switch_controller_support_set_defaults", Stub_ReturnMinusOne, 0},
    {"switch_controller_support_set_all", Stub_ReturnMinusOne, 8},
    {"switch_controller_support_set_identification_color", Stub_ReturnMinusOne, 2},
    {"switch_controller_support_set_identification_colour", Stub_ReturnMinusOne, 2},
    {"switch_controller_support_set_show_explain_text", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_show_identification_colors", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_show_identification_colours", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_left_justify", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_permit_joycon_dual", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_singleplayer_only", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_maintain_connections", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_player_min", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_player_max", Stub_ReturnMinusOne, 1},
    {"switch_controller_support_set_explain_text", Stub_ReturnMinusOne, 2},
    {"switch_controller_support_get_player_count", Stub_ReturnMinusOne, 0},
    {"switch_controller_support_get_selected_id", Stub_ReturnMinusOne, 0},
    {"switch_controller_joycon_set_holdtype", Stub_ReturnMinusOne, 1},
    {"switch_controller_joycon_get_holdtype", Stub_ReturnMinusOne, 0},
    {"switch_controller_joycon_left_connected", Stub_ReturnMinusOne, 1},
    {"switch_controller_joycon_right_connected", Stub_ReturnMinusOne, 1},
    {"switch_controller_set_supported_styles", Stub_ReturnMinusOne, 1},
    {"switch_controller_get_supported_styles", Stub_ReturnMinusOne, 0},
    {"switch_controller_set_handheld_activation_mode", Stub_ReturnMinusOne, 1},
    {"switch_controller_get_handheld_activation_mode", Stub_ReturnMinusOne, 0},
    {"switch_controller_vibrate_hd", Stub_ReturnMinusOne, 6},
    {"switch_controller_acceleration", Stub_ReturnMinusOne, -1},
    {"switch_controller_angular_velocity", Stub_ReturnMinusOne, -1},
    {"switch_controller_direction", Stub_ReturnMinusOne, -1},
    {"switch_controller_angle", Stub_ReturnMinusOne, -1},
    {"switch_controller_is_at_rest", Stub_ReturnMinusOne, -1},
    {"switch_controller_get_sixaxis_handle_count", Stub_ReturnMinusOne, 1},
    {"switch_controller_set_gyro_zero_drift_mode", Stub_ReturnMinusOne, 2},
    {"switch_controller_get_gyro_zero_drift_mode", Stub_ReturnMinusOne, 3},
    {"switch_controller_is_sensor_fusion_enabled", Stub_ReturnMinusOne, 2},
    {"switch_controller_enable_sensor_fusion", Stub_ReturnMinusOne, 3},
    {"switch_controller_set_sensor_fusion_params", Stub_ReturnMinusOne, 4},
    {"switch_controller_get_sensor_fusion_params", Stub_ReturnMinusOne, 2},
    {"switch_controller_reset_sensor_fusion_params", Stub_ReturnMinusOne, 2},
    {"switch_screenshot_disable", Stub_ReturnMinusOne, 0},
    {"switch_screenshot_enable", Stub_ReturnMinusOne, 0},
    {"switch_screenshot_set_orientation", Stub_ReturnMinusOne, 1},
    {"switch_recording_enable", Stub_ReturnMinusOne, 0},
    {"switch_recording_disable", Stub_ReturnMinusOne, 0},
    {"switch_save_data_mount", Stub_ReturnMinusOne, 1},
    {"switch_save_data_commit", Stub_ReturnMinusOne, 0},
    {"switch_save_data_unmount", Stub_ReturnMinusOne, 0},
    {"switch_theme_set", Stub_ReturnMinusOne, 1},
    {"switch_add_ssl_certificate", Stub_ReturnMinusOne, 2},
    {"switch_accounts_get_accounts", Stub_ReturnMinusOne, 0},
    {"switch_accounts_get_nickname", Stub_ReturnMinusOne, 1},
    {"switch_accounts_get_handle", Stub_ReturnMinusOne, 1},
    {"switch_accounts_open_preselected_user", Stub_ReturnMinusOne, 0},
    {"switch_accounts_open_user", Stub_ReturnMinusOne, 1},
    {"switch_accounts_close_user", Stub_ReturnMinusOne, 1},
    {"switch_accounts_login_user", Stub_ReturnMinusOne, 1},
    {"switch_accounts_is_user_open", Stub_ReturnMinusOne, 1},
    {"switch_accounts_is_user_online", Stub_ReturnMinusOne, 1},
    {"switch_accounts_select_account", Stub_ReturnMinusOne, -1},
    {"switch_accounts_get_online_token", Stub_ReturnMinusOne, 1},
    {"switch_accounts_network_service_available", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_get_mode", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_set_mode", Stub_ReturnMinusOne, 2},
    {"switch_accounts_get_netid", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_common_config_set_all", Stub_ReturnMinusOne, 5},
    {"switch_irsensor_common_config_set_exposure_time", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_common_config_set_light_target", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_common_config_set_gain", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_common_config_is_negative_image_used", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_config_set_defaults", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_cluster_config_set_window_of_interest", Stub_ReturnMinusOne, 5},
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_config_set_object_intensity_min", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_config_set_external_light_filtering", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_cluster_create_state_buffer", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_moment_config_set_defaults", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_moment_config_set_window_of_interest", Stub_ReturnMinusOne, 5},
    {"switch_irsensor_moment_config_set_preprocess", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_moment_create_state_buffer", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_image_config_set_defaults", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_image_config_set_format", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_image_config_set_orig_format", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_image_config_set_trimming_format", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_image_config_set_trimming_start", Stub_ReturnMinusOne, 3},
    {"switch_irsensor_image_config_set_external_light_filtering", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_image_create_state_buffers", Stub_ReturnMinusOne, 1},
    {"switch_irsensor_hand_config_set_mode", Stub_ReturnMinusOne, 2},
    {"switch_irsensor_hand_create_state_buffers", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_load", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_unload", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_value", Stub_ReturnMinusOne, 2},
    {"switch_bnvib_is_looping", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_loop_end_position", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_loop_interval", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_loop_start_position", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_length", Stub_ReturnMinusOne, 1},
    {"switch_bnvib_get_sampling_rate", Stub_ReturnMinusOne, 1},
    {"switch_matchmaking_start", Stub_ReturnMinusOne, 1},
    {"switch_matchmaking_stop", Stub_ReturnMinusOne, 1},
    {"switch_matchmaking_session_create", Stub_ReturnMinusOne, 7},
    {"switch_matchmaking_session_leave", Stub_ReturnMinusOne, 2},
    {"switch_matchmaking_session_find", Stub_ReturnMinusOne, 3},
    {"switch_matchmaking_session_join", Stub_ReturnMinusOne, 2},
    {"switch_matchmaking_session_autojoin", Stub_ReturnMinusOne, 7},
    {"switch_gameserver_login_user", Stub_ReturnMinusOne, 3},
    {"switch_gameserver_logout_user", Stub_ReturnMinusOne, 1},
    {"switch_controller_get_default joycon_assignment", Stub_ReturnMinusOne, 0},
    {"switch_controller_set_default_joycon_assignment", Stub_ReturnMinusOne, 1},
    {"switch_controller_start_lr_assignment", Stub_ReturnMinusOne, 0},
    {"switch_controller_stop_lr_assignment", Stub_ReturnMinusOne, 0},
    {"switch_leaderboard_get_scores", Stub_ReturnMinusOne, -1},
    {"switch_leaderboard_post_score", Stub_ReturnMinusOne, 3},
    {"switch_leaderboard_post_common_data", Stub_ReturnMinusOne, -1},
    {"switch_error_show_os_code", Stub_ReturnMinusOne, 1},
    {"switch_show_store", Stub_ReturnMinusOne, -1},
    {"switch_show_store_product_details", Stub_ReturnMinusOne, -1},
    {"switch_show_store_aoc_list", Stub_ReturnMinusOne, -1},
    {"switch_error_get_os_code_info", Stub_ReturnMinusOne, 1},
    {"switch_error_begin", Stub_ReturnMinusOne, 0},
    {"switch_error_end", Stub_ReturnMinusOne, 0},
    {"switch_error_set_application_code", Stub_ReturnMinusOne, 1},
    {"switch_error_set_dialog_message", Stub_ReturnMinusOne, 1},
    {"switch_error_set_fullscreen_message", Stub_ReturnMinusOne, 1},
    {"switch_error_set_language_code", Stub_ReturnMinusOne, 1},
    {"switch_query_store", Stub_ReturnMinusOne, 2},
    {"switch_mount_aoc_content", Stub_ReturnMinusOne, 0},
    {"switch_free_communication_start", Stub_ReturnMinusOne, 1},
    {"switch_free_communication_end", Stub_ReturnMinusOne, 0},
    {"switch_free_communication_available", Stub_ReturnMinusOne, 0},
    {"switch_check_profanity", Stub_ReturnMinusOne, 1},
    {"switch_mask_profanity", Stub_ReturnMinusOne, 1},
};
// The array takes its size from its rows, so a row added or removed without a change to
// kXeloBuiltinCount stops the build here.
static_assert(sizeof g_XeloBuiltins / sizeof g_XeloBuiltins[0] == kXeloBuiltinCount);

// Adds the purchase names, then this table, then the specials. The win8_, uwp_ and push_ names of
// Function_Stubs.cpp are not covered: Win8_RegisterBuiltins and InitPushFunctions need calls of
// their own.
void XeloFunctions_RegisterBuiltins()
{
    Iap_RegisterBuiltins();
    BuiltinRegistry_AddTable(g_XeloBuiltins);
    VM_RegisterSpecials();
}

// Deals with the processes started to open URLs and nothing else; the registered built-ins stay in
// place.
void XeloFunctions_Shutdown()
{
    // An opener still running (a browser it started in the foreground) is left to finish.
    Platform_ReapOpeners(false);
}

// Binds six names to the getters above. No setter is passed, and WriteVariable in
// Function_Variable.cpp reports an error when a script writes a global built-in that has none.
void RegisterOSVariables()
{
    AddBuiltinVariable("os_type", OSGetType, nullptr);
    AddBuiltinVariable("os_device", OSGetDevice, nullptr);
    AddBuiltinVariable("os_version", OSGetVersion, nullptr);
    AddBuiltinVariable("os_browser", OSGetBrowser, nullptr);
    AddBuiltinVariable("browser_width", BrowserGetWidth, nullptr);
    AddBuiltinVariable("browser_height", BrowserGetHeight, nullptr);
}

// Makes one loss of focus last for one update, so it should run once per frame. The frame that
// finds g_LostFocus set raises the pause flag and the next one lowers it, unless focus was lost
// again in between, in which case the flag stays up.
void PauseEvent_Update()
{
    if (g_LostFocus)
    {
        ReleaseLog("Pause event has been registered for this frame\n");
        g_OSPaused = true;
        // Used up here, so that one loss causes one pause. Left set, it would take the first
        // branch in each frame and the pause flag would never be lowered.
        g_LostFocus = false;
    }
    else if (g_OSPaused)
    {
        ReleaseLog("Pause event has been unregistered\n");
        g_OSPaused = false;
    }
}

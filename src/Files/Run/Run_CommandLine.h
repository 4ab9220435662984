// The runner's command line: joining the process arguments, the tokenizer, the options it sets and
// the command line of the next pass of the restart loop.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kCommandLineSize = 8192; // 8,191 characters and the terminator
constexpr size_t kRestartLineSize = 4096;
constexpr size_t kTokenSize = 4096;
constexpr int kMaxTokens = 100;

// Option globals, one per option; the Parts that read them are named beside each.
extern bool g_DebugMode;             // "-debug" and the "Debug" key of options.ini
extern bool g_VMTrace;               // "-trace": the interpreter's trace flag
extern bool g_NoNativeCalls;         // "-ext": native calls of calling kinds 0 and 1 give 0
extern bool g_OldExecution;          // on unless "-oldexec"
extern bool g_InAWindow;             // "-inawindow"
extern bool g_StorePlatform;         // "-steam"
extern bool g_IntelClear;            // "-intel": the clear draws a quad instead
extern bool g_NetworkDebug;          // "-networkdebug"
extern bool g_Headless;              // "-headless"
extern bool g_NoAudio;               // "-noaudio"
extern uint32_t g_DebugOverlayFlags; // the debug overlay's flags word ("-debug" 2, "-audiodebug" bit 0x10)
extern char* g_GameFileName;         // "-game"
extern char* g_ExitFileName;         // "-exit": the file to start when this game ends
extern char* g_MinidumpDir;          // "-minidumpdir", kept only
extern char* g_StartDir;             // "-dir", kept only
extern char* g_DebugPath;            // "-zvdebugpath", kept only
extern char* g_RecordFile;           // "-record": raw input recorded into this file
extern char* g_PlaybackFile;         // "-playback": raw input played back from this file
extern char* g_ProfileDumpFile;      // "-profiledump" file and frame count
extern int32_t g_ProfileDumpFrames;

// Joins the arguments after the program name into one line, quoting any that holds a blank or a
// tab, and appends "-game game.unx". Arguments that would not leave room for it are dropped.
void CommandLine_Join(int argc, const char* const* argv, char* out, size_t outSize);

// Reads the token that starts at or after `position` into the token buffer, appends a copy to
// the token list and returns the position after it. The buffer is empty when no token is left.
const char* CommandLine_NextToken(const char* position, const char* text);
const char* CommandLine_Token(); // the token buffer

// The token list ("parameter_count", "parameter_string").
int CommandLine_TokenCount();
const char* CommandLine_TokenAt(int index);

// Resets the options it owns and applies every option of the text in order.
void CommandLine_Parse(const char* text);

// After a run: the "-exit" file, when given, becomes the next game to start.
void CommandLine_TakeExitFile();

// Builds the command line of the next pass into `out` (kRestartLineSize bytes) and returns true
// when the loop must run again.
bool CommandLine_BuildRestart(char* out, size_t outSize);

// Frees every text the command line keeps (program end).
void CommandLine_Free();

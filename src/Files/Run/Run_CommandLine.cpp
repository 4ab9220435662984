/*
 * Turns the process arguments into one line of text, reads start options from such a line into
 * globals, and builds the line for a game that is to follow this one. CommandLine_Join makes the
 * text; CommandLine_Parse walks it with CommandLine_NextToken, which leaves the current token in a
 * shared buffer and records a copy in a list. Option texts are heap copies replaced through
 * SetText and released by CommandLine_Free. A file named by -exit can be moved aside by
 * CommandLine_TakeExitFile, and CommandLine_BuildRestart later uses it up.
 */
#include "Files/Run/Run_CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_ErrorConsole.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Physics/Physics_Kit.h"
#include "Files/Run/Run_Console.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager.h"

bool g_DebugMode = false;
bool g_VMTrace = false;
bool g_NoNativeCalls = false;
bool g_OldExecution = true;
bool g_InAWindow = false;
bool g_StorePlatform = false;
bool g_IntelClear = false;
bool g_NetworkDebug = false;
bool g_Headless = false;
bool g_NoAudio = false;
uint32_t g_DebugOverlayFlags = 0;
// Null until its option is read; an option that ends the line without a value stores an empty
// string instead.
char* g_GameFileName = nullptr;
char* g_ExitFileName = nullptr;
char* g_MinidumpDir = nullptr;
char* g_StartDir = nullptr;
char* g_DebugPath = nullptr;
char* g_RecordFile = nullptr;
char* g_PlaybackFile = nullptr;
char* g_ProfileDumpFile = nullptr;
int32_t g_ProfileDumpFrames = 0;

namespace
{
// Overwritten by each CommandLine_NextToken call, so a pointer to it must be copied before the
// next token is read.
char s_token[kTokenSize];
// Only the first s_tokenCount entries own memory; later ones may hold stale pointers.
char* s_tokens[kMaxTokens];
int s_tokenCount = 0;

// The game to start when this one ends, and its own exit file.
char* s_pendingGame = nullptr;
char* s_pendingExit = nullptr;

// Replaces the owned string in the slot, or clears it when text is null. The old string is freed
// before the copy, so text must not point into the same slot.
void SetText(char** slot, const char* text)
{
    if (*slot != nullptr) MEM_FREE(*slot);
    *slot = nullptr;
    if (text == nullptr) return;
    const size_t length = strlen(text);
    *slot = static_cast<char*>(MEM_ALLOC(length + 1));
    memcpy(*slot, text, length + 1);
}

void ClearTokens()
{
    for (int i = 0; i < s_tokenCount; ++i)
        MEM_FREE(s_tokens[i]);
    s_tokenCount = 0;
}

// Adds the whole piece or nothing: one byte is kept back for the terminator, and on false the line
// is unchanged.
bool Append(char* out, size_t outSize, size_t* used, const char* text, size_t length)
{
    if (*used + length + 1 > outSize) return false;
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = 0;
    return true;
}
} // namespace

void CommandLine_Join(int argc, const char* const* argv, char* out, size_t outSize)
{
    static constexpr char kDefaultGame[] = "-game game.unx";
    if (outSize == 0) return;
    out[0] = 0;
    size_t used = 0;
    // The default game always fits: arguments that would crowd it out are dropped.
    const size_t room = outSize > sizeof kDefaultGame ? outSize - (sizeof kDefaultGame - 1) : 0;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        const size_t length = strlen(arg);
        const bool quote = strchr(arg, ' ') != nullptr || strchr(arg, '\t') != nullptr;
        // Counts the two quotes and the separating space, so an argument goes in complete or not
        // at all. With outSize 100, room is 86: the arguments end at 85 at most, and the 14
        // characters of the default plus the terminator fill the rest.
        const size_t needed = length + (quote ? 2 : 0) + 1;
        if (used + needed + 1 > room)
        {
            ReleaseLog("CommandLine: argument %d dropped, the line is full\n", i);
            continue;
        }
        if (quote) Append(out, outSize, &used, "\"", 1);
        Append(out, outSize, &used, arg, length);
        if (quote) Append(out, outSize, &used, "\"", 1);
        Append(out, outSize, &used, " ", 1);
    }
    Append(out, outSize, &used, kDefaultGame, sizeof kDefaultGame - 1);
}

// Skips blanks, copies one token into s_token and returns the position just after it. Quotes are
// removed and keep blanks inside the token: -game "my game.unx" gives -game, then my game.unx. An
// unclosed quote runs to the end of the text.
const char* CommandLine_NextToken(const char* position, const char* text)
{
    (void)text;
    s_token[0] = 0;
    if (position == nullptr) return nullptr;
    // Read as unsigned so that bytes from 128 up, as in UTF-8 names, count as characters and not
    // as blanks.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(position);
    while (*p != 0 && *p <= 32)
        ++p;
    size_t n = 0;
    bool inQuotes = false;
    while (*p != 0 && (inQuotes || *p > 32))
    {
        if (*p == '"')
            inQuotes = !inQuotes;
        else if (n + 1 < kTokenSize) // a longer token is cut; the rest of it is still passed over
            s_token[n++] = char(*p);
        ++p;
    }
    s_token[n] = 0;
    // Empty tokens are not recorded. Once the list is full, tokens are still returned to the
    // caller but no longer kept.
    if (n != 0 && s_tokenCount < kMaxTokens)
    {
        // ClearTokens leaves freed pointers behind, and SetText would free such a pointer a second
        // time.
        s_tokens[s_tokenCount] = nullptr;
        SetText(&s_tokens[s_tokenCount], s_token);
        ++s_tokenCount;
    }
    return reinterpret_cast<const char*>(p);
}

const char* CommandLine_Token()
{
    return s_token;
}

int CommandLine_TokenCount()
{
    return s_tokenCount;
}

// The list keeps ownership; the pointer lasts until the next parse of a text or CommandLine_Free.
const char* CommandLine_TokenAt(int index)
{
    return index >= 0 && index < s_tokenCount ? s_tokens[index] : nullptr;
}

// Resets only the options listed first; the others keep their values from an earlier parse. A null
// text does just this reset.
void CommandLine_Parse(const char* text)
{
    g_DebugMode = false;
    g_NoNativeCalls = false;
    SetText(&g_RecordFile, nullptr);
    SetText(&g_PlaybackFile, nullptr);
    IO_SetRawInput(nullptr, false);
    g_OldExecution = true;
    g_NoAudio = false;
    g_InAWindow = false;
    GameHeader_SetInAWindow(false);
    g_DebugOverlayFlags = 0;
    if (text == nullptr) return;
    ClearTokens();

    bool gameNamed = false;
    const char* at = text;
    // A value option takes the next token, an empty one when the line ends.
    auto value = [&at, text]() -> const char*
    {
        // The next token is taken whatever it looks like: "-record -debug" records to a file named
        // -debug.
        at = CommandLine_NextToken(at, text);
        return s_token;
    };
    for (;;)
    {
        at = CommandLine_NextToken(at, text);
        // An empty token means either the end of the text or a pair of quotes with nothing inside;
        // the character at the returned position tells which.
        if (s_token[0] == 0)
        {
            if (*at == 0) break;
            continue; // an empty quoted token
        }
        // Kept apart because value() reuses s_token. Both buffers have kTokenSize bytes, so the
        // copy fits.
        char option[kTokenSize];
        memcpy(option, s_token, strlen(s_token) + 1);

        if (strcmp(option, "-debug") == 0)
        {
            // -debug counts only before the first -game. CommandLine_Join puts the default game
            // last, so that one does not block it.
            if (gameNamed) continue;
            g_DebugMode = true;
            // Assigned, not added: "-debug -audiodebug" gives 0x12, the reverse order gives 2.
            g_DebugOverlayFlags = 2;
            Physics_InstallAssertHandler();
        }
        else if (strcmp(option, "-trace") == 0)
            g_VMTrace = true;
        else if (strcmp(option, "-ext") == 0)
            g_NoNativeCalls = true;
        else if (strcmp(option, "-noerrors") == 0)
            g_GameOptions.showErrors = false;
        else if (strcmp(option, "-oldexec") == 0)
            g_OldExecution = false;
        else if (strcmp(option, "-noaudio") == 0)
            g_NoAudio = true;
        else if (strcmp(option, "-inawindow") == 0)
        {
            g_InAWindow = true;
            GameHeader_SetInAWindow(true);
        }
        else if (strcmp(option, "-minidumpdir") == 0)
            SetText(&g_MinidumpDir, value());
        else if (strcmp(option, "-game") == 0)
        {
            // A later -game replaces an earlier one.
            SetText(&g_GameFileName, value());
            gameNamed = true;
        }
        else if (strcmp(option, "-exit") == 0)
            SetText(&g_ExitFileName, value());
        else if (strcmp(option, "-dir") == 0)
            SetText(&g_StartDir, value());
        else if (strcmp(option, "-zvdebugpath") == 0)
            SetText(&g_DebugPath, value());
        else if (strcmp(option, "-record") == 0)
        {
            // Both options name the one raw input file: the one given last names it.
            SetText(&g_RecordFile, value());
            IO_SetRawInput(g_RecordFile, false);
        }
        else if (strcmp(option, "-steam") == 0)
            g_StorePlatform = true;
        else if (strcmp(option, "-intel") == 0)
            g_IntelClear = true;
        else if (strcmp(option, "-audiodebug") == 0)
            g_DebugOverlayFlags |= 0x10;
        else if (strcmp(option, "-networkdebug") == 0)
            g_NetworkDebug = true;
        else if (strcmp(option, "-playback") == 0)
        {
            SetText(&g_PlaybackFile, value());
            IO_SetRawInput(g_PlaybackFile, true);
        }
        else if (strcmp(option, "-output") == 0)
            Console_SetOutputFile(value());
        else if (strcmp(option, "-debugoutput") == 0)
            Console_SetDebugOutputFile(value());
        else if (strcmp(option, "-headless") == 0)
        {
            g_Headless = true;
            g_GCEnabled = false;
        }
        else if (strcmp(option, "-profiledump") == 0)
        {
            // Takes two values in order, and the name must be copied before the second overwrites
            // s_token: "-profiledump out.txt 600" gives out.txt and 600. A missing or non-numeric
            // count becomes 0.
            SetText(&g_ProfileDumpFile, value());
            g_ProfileDumpFrames = atoi(value());
        }
        else if (strcmp(option, "-sleepmargin") == 0)
            g_SleepMargin = atoi(value());
        // "-vmtrace", "-software", "-runTest" and the other accepted switches have no effect.
    }
}

// Moves the name out of g_ExitFileName, so a later parse or a new -exit cannot alter the game
// already chosen. Without an exit file, an earlier choice stays.
void CommandLine_TakeExitFile()
{
    if (g_ExitFileName == nullptr) return;
    SetText(&s_pendingGame, g_ExitFileName);
    SetText(&s_pendingExit, nullptr);
    SetText(&g_ExitFileName, nullptr);
}

// Returns true with the next run's line, or false with an empty one. A name is used once; the
// pending game goes first and leaves g_ExitFileName for a later call. The quotes keep a path with
// blanks in one token.
bool CommandLine_BuildRestart(char* out, size_t outSize)
{
    if (outSize != 0) out[0] = 0;
    if (s_pendingGame != nullptr)
    {
        if (s_pendingExit != nullptr)
        {
            snprintf(out, outSize, "-game \"%s\" -exit \"%s\"", s_pendingGame, s_pendingExit);
            printf("%s\n", out);
        }
        else
            snprintf(out, outSize, "-game \"%s\"", s_pendingGame);
        // Cleared only after the line is written, since this frees the string just formatted.
        SetText(&s_pendingGame, nullptr);
        SetText(&s_pendingExit, nullptr);
        return true;
    }
    if (g_ExitFileName != nullptr)
    {
        // The high-score table needs nothing: the shutdown wrote it back and the next run's
        // start-up clears it.
        MEM_FREE(g_ErrorDialog.text);
        g_ErrorDialog.text = nullptr;
        g_ErrorDialog.allowIgnore = false;
        snprintf(out, outSize, "-game \"%s\"", g_ExitFileName);
        SetText(&g_ExitFileName, nullptr);
        return true;
    }
    return false;
}

void CommandLine_Free()
{
    ClearTokens();
    // Every text filled through SetText belongs in this list; a new text option must be added or
    // its string leaks.
    char** texts[] = {&g_GameFileName, &g_ExitFileName, &g_MinidumpDir,     &g_StartDir,    &g_DebugPath,
                      &g_RecordFile,   &g_PlaybackFile, &g_ProfileDumpFile, &s_pendingGame, &s_pendingExit};
    for (char** text : texts)
        SetText(text, nullptr);
    Console_SetOutputFile(nullptr);
    Console_SetDebugOutputFile(nullptr);
}

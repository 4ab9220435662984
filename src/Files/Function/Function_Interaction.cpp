/*
 * Gives scripts their dialogs, text input, high scores, file pickers and the keyboard and mouse
 * queries. A typical handler stores a default answer, checks the argument count, converts the
 * arguments and then calls the dialog, score or input layer, so a short call still leaves a usable
 * result. Blocking message and input dialogs go through RunModal, which looks after the debugger
 * link and clears input afterwards. Interaction_RegisterBuiltins registers the table and also
 * stores the dialog caption, so it should run before dialogs are to show the game's name.
 */
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_Interaction.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Debug/InputQuery.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/IO_X11.h"
#include "Files/Run/Run_Console.h"
#include "Files/Run/Run_Score.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Various.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

// The attribute lets the compiler check the arguments from the third on against the format string
// in the second.
void Debug_AddMessage(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace
{
// Used when the game header has no display name, and for a caption asked for before registration.
constexpr const char* kDefaultCaption = "Made with Loomcraft: Vantry";

// An owned copy, null until registration, which frees and replaces it.
char* s_caption = nullptr;
bool s_doubleClick = false;

// Calls may hand fewer arguments than the row registers.
bool HasArgs(int32_t argc, int32_t wanted, const char* name)
{
    // Extra arguments pass. A short call raises a script error here, and the caller must return at
    // once, because the argument readers would otherwise go past what was given.
    if (argc >= wanted) return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    return false;
}

// A text of the memory manager, freed however the built-in leaves.
struct OwnedText
{
    char* text = nullptr;
    OwnedText() = default;
    explicit OwnedText(char* t) : text(t) {}
    // Runs on every way out of a handler, also when no text was ever stored and the pointer is
    // null.
    ~OwnedText() { MEM_FREE(text); }
    // A copy would free the same text twice, so copying is ruled out.
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    // Turns a missing text into an empty one, so dialogs get a real string. The pointer lives only
    // as long as its owner.
    const char* Get() const { return text != nullptr ? text : ""; }
};

// Any value as text, with the legacy "#" line breaks.
char* DialogText(const RValue* value)
{
    // A fresh text that the caller must free, hence the OwnedText around each use. The line breaks
    // are written into this copy, so the script's own string keeps its "#" signs.
    char* text = ValueToNewString(value);
    Text_HashToNewline(text);
    return text;
}

bool TellsDebugger()
{
    // Only games with version 2 data and debugging left on send these messages. It does not ask
    // whether a debugger is connected.
    return g_IsDataVersion2 && g_GameHeader.debugOff == 0;
}

// The debugger link stays served while the dialog waits; keys and buttons used in the dialog never
// reach the game.
template <typename Show> void RunModal(bool announce, Show&& show)
{
    // The thread runs exactly as long as the dialog: started before it and stopped after it.
    // Without a connection the dialog is simply shown. Either way show runs once and has finished
    // on return, which is why callers can pass lambdas that capture their locals by reference.
    if (Debug_IsConnected())
    {
        if (announce && TellsDebugger()) Debug_AddMessage(1, "Show modal dialog");
        Debug_StartThread();
        show();
        Debug_StopThread();
    }
    else
        show();
    IO_Clear();
}

// Folds any nonzero value to 1, so a script sees 1 whether the input layer answers 1, 128 or -3.
void SetFlag(RValue& result, int32_t value)
{
    SetRealValue(&result, value != 0 ? 1.0 : 0.0);
}

// ---- Dialogs ----

void F_ShowMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Leaves result untouched, since the message has no answer.
    if (!HasArgs(argc, 1, "show_message")) return;
    OwnedText text(DialogText(&args[0]));
    RunModal(true, [&] { ShowMessage(text.Get()); });
}

void F_ShowQuestion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Set before the check, so a call without arguments answers 0, the same as a no.
    SetRealValue(&result, 0.0);
    if (!HasArgs(argc, 1, "show_question")) return;
    OwnedText text(DialogText(&args[0]));
    int32_t answer = 0;
    RunModal(true, [&] { answer = Dialog_Question(Interaction_DialogCaption(), text.Get()); });
    SetFlag(result, answer);
}

void F_ShowMessageAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // -1 marks a call that started nothing. Otherwise the script gets the number that the dialog
    // layer returns for the request.
    SetRealValue(&result, -1.0);
    if (!HasArgs(argc, 1, "show_message_async")) return;
    OwnedText text(DialogText(&args[0]));
    SetRealValue(&result, double(Dialog_MessageAsync(Interaction_DialogCaption(), text.Get())));
    // Input is cleared right after the request. RunModal is not used, as the answer is not awaited
    // here.
    IO_Clear();
}

void F_ShowQuestionAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
    if (!HasArgs(argc, 1, "show_question_async")) return;
    OwnedText text(DialogText(&args[0]));
    SetRealValue(&result, double(Dialog_QuestionAsync(Interaction_DialogCaption(), text.Get())));
    IO_Clear();
}

void F_ShowError(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 2, "show_error")) return;
    const char* text = ArgToString(args, 0);
    ArgToBool(args, 1); // the abort flag changes nothing
    // The script's text as it stands, never as a format.
    ReportScriptError("%s", text != nullptr ? text : "");
    if (TellsDebugger()) Debug_AddMessage(1, "Show error");
}

void F_ShowInfo(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Does what is left of a dialog call: a log line and cleared input. The result stays as it
    // came.
    ReleaseLog("show_info(str) not supported\n");
    IO_Clear();
}

void F_LoadInfo(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    ReleaseLog("load_info(str) not supported\n");
    SetRealValue(&result, 0.0);
}

// The modal input of get_string and get_integer: the answer, empty when cancelled or closed.
void AskModal(const char* name, int32_t argc, RValue* args, std::string* answer)
{
    // Cleared first, so each early way out leaves an empty answer.
    answer->clear();
    if (!HasArgs(argc, 2, name)) return;
    // The prompt is passed as the script wrote it. Only the default text goes through the "#"
    // conversion.
    const char* prompt = ArgToString(args, 0);
    OwnedText defaultText(DialogText(&args[1]));
    // The dialog stores its text straight into this owner, which frees it on return whether or not
    // the answer was confirmed.
    OwnedText typed;
    int32_t ok = 0;
    // No "Show modal dialog" message is sent for input dialogs, hence the false.
    RunModal(false, [&] {
        ok = Dialog_GetString(Interaction_DialogCaption(), prompt != nullptr ? prompt : "", defaultText.Get(),
                              &typed.text);
    });
    // Cancelling gives an empty answer, not the default text, even if something had been typed.
    if (ok != 0) *answer = typed.Get();
}

void F_GetInteger(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, 0.0);
    std::string answer;
    AskModal("get_integer", argc, args, &answer);
    // Takes the leading number of the text: "12abc" gives 12, while "abc" and a cancelled dialog
    // give 0. Nothing is rounded, so "3.7" comes back as 3.7.
    SetRealValue(&result, atof(answer.c_str()));
}

void F_GetString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetStringValue(&result, "");
    std::string answer;
    AskModal("get_string", argc, args, &answer);
    SetStringValue(&result, answer.c_str());
}

// Common body of the two async input built-ins. They differ only in the name used for errors, and
// the text is not turned into a number here for either of them.
void QueueInput(RValue& result, const char* name, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
    if (!HasArgs(argc, 2, name)) return;
    const char* prompt = ArgToString(args, 0);
    OwnedText defaultText(DialogText(&args[1]));
    SetRealValue(&result,
                 double(Dialog_QueueInput(Interaction_DialogCaption(), prompt != nullptr ? prompt : "",
                                          defaultText.Get())));
}

void F_GetIntegerAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    QueueInput(result, "get_integer_async", argc, args);
}

void F_GetStringAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    QueueInput(result, "get_string_async", argc, args);
}

void F_GetLoginAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
    if (!HasArgs(argc, 2, "get_login_async")) return;
    // User and password are passed as they stand, without "#" conversion, and a null text becomes
    // an empty one.
    const char* user = ArgToString(args, 0);
    const char* password = ArgToString(args, 1);
    SetRealValue(&result, double(Dialog_LoginAsync(user != nullptr ? user : "", password != nullptr ? password : "")));
}

// ---- High scores ----

void F_HighscoreClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    HighScore_Clear();
}

void F_HighscoreAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 2, "highscore_add")) return;
    const char* name = ArgToString(args, 0);
    HighScore_Add(name != nullptr ? name : "", ArgToInt32(args, 1));
}

void F_HighscoreValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, 0.0);
    if (!HasArgs(argc, 1, "highscore_value")) return;
    SetRealValue(&result, double(HighScore_GetValue(ArgToInt32(args, 0))));
}

void F_HighscoreName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetStringValue(&result, "");
    if (!HasArgs(argc, 1, "highscore_name")) return;
    // A place without a name may give null, which the script sees as an empty string.
    const char* name = HighScore_GetName(ArgToInt32(args, 0));
    SetStringValue(&result, name != nullptr ? name : "");
}

void F_DrawHighscore(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 4, "draw_highscore")) return;
    const int32_t x1 = ArgToInt32(args, 0);
    const int32_t y1 = ArgToInt32(args, 1);
    const int32_t x2 = ArgToInt32(args, 2);
    const int32_t y2 = ArgToInt32(args, 3);
    // In 64 bits: the span of two 32-bit coordinates does not fit 32.
    const int64_t step = (int64_t(y2) - int64_t(y1)) / 10;
    int64_t y = y1;
    for (int32_t place = 1; place <= 10; ++place, y += step)
    {
        // Text drawing breaks its text in place: it gets copies.
        const char* stored = HighScore_GetName(place);
        std::string name = stored != nullptr ? stored : "";
        DrawText(name.data(), -1, -1, float(x1), float(y));
        // The longest number, -2147483648, needs 11 characters and the closing zero, so 16 bytes
        // are enough.
        char score[16];
        snprintf(score, sizeof score, "%d", HighScore_GetValue(place));
        // Measured before drawing, as drawing may change the text. Subtracting the width makes the
        // score end at x2: with x2 300 and a width of 48 it starts at 252.
        const int32_t width = GetTextWidth(score, -1, -1);
        DrawText(score, -1, -1, float(int64_t(x2) - width), float(y));
    }
}

// ---- File dialogs ----

void FileDialog(RValue& result, const char* name, int32_t wanted, bool save, int32_t argc, RValue* args)
{
    // Stays empty when the call is short or the user cancels, so scripts test for an empty string.
    SetStringValue(&result, "");
    if (!HasArgs(argc, wanted, name)) return;
    const char* filter = ArgToString(args, 0);
    // The values are dropped, but reading them still reports arguments of the wrong type.
    for (int32_t i = 1; i < wanted; ++i)
        ArgToString(args, i); // the default name and the ignored extras
    const char* picked = save ? Platform_GetSaveFileName(filter) : Platform_GetOpenFileName(filter);
    if (picked != nullptr)
    {
        // The picked path is listed before the script gets it. The save flag chooses the list as
        // well as the dialog, so a file picked for opening is added to the read list only.
        FileWhitelist_Add(save ? &g_WriteWhitelist : &g_ReadWhitelist, picked, false);
        SetStringValue(&result, picked);
    }
    IO_Clear();
}

void F_GetOpenFilename(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    FileDialog(result, "get_open_filename", 2, false, argc, args);
}
void F_GetSaveFilename(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    FileDialog(result, "get_save_filename", 2, true, argc, args);
}
void F_GetOpenFilenameExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    FileDialog(result, "get_open_filename_ext", 4, false, argc, args);
}
void F_GetSaveFilenameExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    FileDialog(result, "get_save_filename_ext", 4, true, argc, args);
}

// ---- Keyboard ----

// Built-ins that do nothing on Linux (the numlock, the on-screen keyboard, the browser's input).
void F_Nothing(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {}

void F_KeyboardKeyPress(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 1, "keyboard_key_press")) return;
    // A press and a release are separate calls that differ only in this flag, so a script that
    // presses a key has to release it too.
    X11_SimulateKey(ArgToInt32(args, 0), true);
}

void F_KeyboardKeyRelease(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 1, "keyboard_key_release")) return;
    X11_SimulateKey(ArgToInt32(args, 0), false);
}

void F_KeyboardSetMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 2, "keyboard_set_map")) return;
    // Read into a local first, because the order of evaluation inside the call below is not fixed.
    const int32_t key = ArgToInt32(args, 0);
    IO_SetKeyMap(key, ArgToInt32(args, 1));
}

void F_KeyboardGetMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, 0.0);
    if (!HasArgs(argc, 1, "keyboard_get_map")) return;
    SetRealValue(&result, double(IO_GetKeyMap(ArgToInt32(args, 0))));
}

void F_KeyboardUnsetMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Resets the whole map, as there is no argument to name a single key.
    IO_ResetKeyMap();
}

// A check of one code: real 1 or 0.
void Check(RValue& result, const char* name, int32_t (*check)(int32_t), int32_t argc, RValue* args)
{
    // The default covers short calls: a check with no key answers 0 after the script error.
    SetRealValue(&result, 0.0);
    if (!HasArgs(argc, 1, name)) return;
    SetFlag(result, check(ArgToInt32(args, 0)));
}

void F_KeyboardCheck(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Check(result, "keyboard_check", Keyboard_Check, argc, args);
}
void F_KeyboardCheckPressed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Check(result, "keyboard_check_pressed", Keyboard_CheckPressed, argc, args);
}
void F_KeyboardCheckReleased(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Check(result, "keyboard_check_released", Keyboard_CheckReleased, argc, args);
}
void F_KeyboardCheckDirect(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Check(result, "keyboard_check_direct", Keyboard_CheckDirect, argc, args);
}

// ---- Mouse ----

void CheckMouse(RValue& result, const char* name, int32_t (*check)(int32_t, int32_t), int32_t argc, RValue* args)
{
    SetRealValue(&result, 0.0);
    if (!HasArgs(argc, 1, name)) return;
    // The mouse calls in this unit pass 0 as their last argument, checks, wheel and clears alike,
    // and have to stay in step.
    SetFlag(result, check(ArgToInt32(args, 0), 0));
}

void F_MouseCheckButton(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    CheckMouse(result, "mouse_check_button", Mouse_CheckButton, argc, args);
}
void F_MouseCheckButtonPressed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    CheckMouse(result, "mouse_check_button_pressed", Mouse_CheckButtonPressed, argc, args);
}
void F_MouseCheckButtonReleased(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    CheckMouse(result, "mouse_check_button_released", Mouse_CheckButtonReleased, argc, args);
}

void F_MouseWheelUp(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetFlag(result, IO_WheelUp(0));
}
void F_MouseWheelDown(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetFlag(result, IO_WheelDown(0));
}

// ---- Clears ----

void F_KeyboardClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 1, "keyboard_clear")) return;
    const int32_t key = ArgToInt32(args, 0);
    // Waiting window messages are taken in first. Cleared the other way round, a press still in
    // the queue would arrive afterwards and show up as new input.
    Platform_ProcessMessages();
    IO_ClearKey(key);
}

void F_MouseClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (!HasArgs(argc, 1, "mouse_clear")) return;
    const int32_t button = ArgToInt32(args, 0);
    Platform_ProcessMessages();
    // -1 stands for all buttons, from 1 up to and including IO_BUTTONS. Other numbers are passed
    // on unchecked.
    if (button != -1)
    {
        IO_ClearButton(button, 0);
        return;
    }
    for (int32_t b = 1; b <= IO_BUTTONS; ++b)
        IO_ClearButton(b, 0);
}

void F_IoClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // The same order as in the two clears above, this time for all input at once.
    Platform_ProcessMessages();
    IO_Clear();
}

void F_DeviceMouseDbclickEnable(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Registered without arguments, yet it reads a first one when a call gives it.
    s_doubleClick = argc >= 1 && ArgToBool(args, 0);
}
} // namespace

// Row order matters: registration finds the virtual keyboard rows by position, starting with
// keyboard_virtual_show. A row added or removed above them means adjusting the first-row constant,
// and any change in length means adjusting the count. Too many rows do not compile, while too few
// leave empty ones at the end that would still be registered.
const BuiltinTableRow g_InteractionBuiltins[kInteractionBuiltinCount] = {
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"show_message_async", F_ShowMessageAsync, 1},
    {"show_question_async", F_ShowQuestionAsync, 1},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
    {"highscore_clear", F_HighscoreClear, 0},
    {"highscore_add", F_HighscoreAdd, 2},
    {"highscore_value", F_HighscoreValue, 1},
    {"highscore_name", F_HighscoreName, 1},
    {"draw_highscore", F_DrawHighscore, 4},
    {"get_integer", F_GetInteger, 2},
    {"get_integer_async", F_GetIntegerAsync, 2},
    {"get_string", F_GetString, 2},
    {"get_string_async", F_GetStringAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
    {"get_open_filename", F_GetOpenFilename, 2},
    {"get_save_filename", F_GetSaveFilename, 2},
    {"get_open_filename_ext", F_GetOpenFilenameExt, 4},
    {"get_save_filename_ext", F_GetSaveFilenameExt, 4},
    {"keyboard_get_numlock", F_Nothing, 0},
    {"keyboard_set_numlock", F_Nothing, 1},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_check", F_KeyboardCheck, 1},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"mouse_check_button", F_MouseCheckButton, 1},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
    {"keyboard_virtual_show", F_Nothing, 4},
    {"keyboard_virtual_hide", F_Nothing, 0},
    {"keyboard_virtual_status", F_Nothing, 0},
    {"keyboard_virtual_height", F_Nothing, 0},
    {"keyboard_clear", F_KeyboardClear, 1},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IoClear, 0},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0},
    {"browser_input_capture", F_Nothing, 1},
};

void Interaction_RegisterBuiltins()
{
    // Frees the caption of an earlier registration, so running this again does not leak.
    MEM_FREE(s_caption);
    const char* name = g_GameHeader.displayName;
    // Copied, so the caption does not depend on how long the header's text lives.
    s_caption = StringDuplicate(name != nullptr ? name : kDefaultCaption);
    for (int32_t i = 0; i < kInteractionBuiltinCount; ++i)
    {
        // The range includes its first row and excludes first plus count.
        const bool virtualKeyboard = i >= kInteractionVirtualKeyboardFirstRow &&
                                     i < kInteractionVirtualKeyboardFirstRow + kInteractionVirtualKeyboardRowCount;
        // With older data these names are not registered at all, so the on-screen keyboard calls
        // do not exist there. The gesture built-ins below follow the same condition.
        if (virtualKeyboard && !g_IsDataVersion2) continue;
        const BuiltinTableRow& row = g_InteractionBuiltins[i];
        BuiltinRegistry_Add(row.name, row.function, row.argCount, 1);
    }
    if (g_IsDataVersion2) Gesture_RegisterBuiltins();
}

const char* Interaction_DialogCaption()
{
    // Never null. The text still belongs to this unit: callers must not free it or keep it across
    // another registration.
    return s_caption != nullptr ? s_caption : kDefaultCaption;
}

bool Interaction_DoubleClickEnabled()
{
    // False until a script enables it through device_mouse_dbclick_enable.
    return s_doubleClick;
}

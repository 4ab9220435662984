// The one small Xlib window that shows every message, question, input, login and error dialog:
// at most ten widgets drawn with one font, keys and the mouse handled here, a blinking caret.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;
struct _XGC;

typedef void (*DialogOnClose)(int result);

enum DialogWidgetKind : int32_t
{
    kDialogButton = 0,
    kDialogTextField = 1,
    kDialogLabel = 2,
};

struct DialogWidget
{
    // For a label y is the baseline and w, h the text's width and the font ascent.
    int32_t x, y, w, h;
    int32_t kind;
    int32_t value; // a button's result
    char* text;    // not owned: text fields edit the caller's buffer in place
    int32_t scroll;
    uint8_t highlight, pressed, dirty, centred, masked;

    void Reset(int32_t kind);
    bool Contains(int32_t px, int32_t py) const;
};

constexpr int32_t kDialogMaxWidgets = 10;
constexpr int32_t kDialogCharWidth = 9;
constexpr int32_t kDialogMaxTyped = 1022;
constexpr int32_t kDialogTextBufferSize = 8194;
constexpr int32_t kDialogPasswordBufferSize = 1025;

class CDialogWindow
{
  public:
    CDialogWindow() = default;
    ~CDialogWindow();
    CDialogWindow(const CDialogWindow&) = delete;
    CDialogWindow& operator=(const CDialogWindow&) = delete;

    void Create(_XDisplay* display, unsigned long window, int32_t width, int32_t height);
    // Frees the font and the graphics context; the display must still be open.
    void Release();
    void ShowError(const char* text, DialogOnClose onClose, bool allowIgnore);
    void ShowMessage(const char* title, const char* text, DialogOnClose onClose, bool modal);
    void ShowQuestion(const char* title, const char* text, DialogOnClose onClose, bool modal);
    void ShowInput(const char* title, const char* prompt, char* text, DialogOnClose onClose, bool modal);
    void ShowLogin(char* user, char* password, DialogOnClose onClose);
    void HandleEvent(_XEvent* event);
    void Update();
    void Close(int32_t result);

    bool Enabled() const { return display != nullptr; }
    bool IsVisible() const { return visible != 0; }
    bool HasClosed() const { return visible == 0; }
    int32_t WidgetCount() const { return widgetCount; }
    const DialogWidget& Widget(int32_t i) const { return widgets[i]; }
    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    bool CaretShown() const { return caretShown != 0; }
    bool HasFocus() const { return hasFocus != 0; }

  private:
    bool Begin(int32_t w, int32_t h);
    void SetSize(int32_t w, int32_t h);
    DialogWidget* Add(int32_t kind);
    void AddButton(int32_t centreX, int32_t centreY, const char* text, int32_t value);
    void AddTextField(int32_t x, int32_t y, char* text);
    void AddLabel(int32_t x, int32_t y, const char* text, bool centred);
    void Show(const char* title, DialogOnClose onClose, bool modal);
    void Draw(bool all);
    void DrawWidget(DialogWidget& widget);
    void DrawLabel(const DialogWidget& widget);
    void OnMotion(int32_t x, int32_t y);
    void SetFocus(bool flag);
    void DrawCaret(bool shown);
    void OnKey(_XEvent* event);
    void OnPress(int32_t x, int32_t y);
    void OnRelease(int32_t x, int32_t y);
    void FocusField(DialogWidget* field);
    int32_t TextWidth(const char* text, int32_t length) const;

    _XDisplay* display = nullptr;
    unsigned long window = 0;
    _XGC* gc = nullptr;
    void* font = nullptr; // XFontStruct
    int32_t ascent = 0, descent = 0;
    DialogWidget widgets[kDialogMaxWidgets] = {};
    int32_t widgetCount = 0;
    DialogOnClose onClose = nullptr;
    DialogWidget* focusField = nullptr;
    int32_t caretPos = 0;
    uint8_t caretShown = 0;
    int32_t blinkCounter = 15;
    uint8_t hasFocus = 0;
    uint8_t visible = 0;
    int32_t width = 0, height = 0;
    unsigned long deleteAtom = 0;
};

extern CDialogWindow* g_DialogWindow;

// Kept beside the window: the edited text of the input dialogs (the user name of a login), the
// password of a login, the asynchronous request on screen and the last modal answer.
extern char g_DialogText[kDialogTextBufferSize];
extern char g_DialogPassword[kDialogPasswordBufferSize];
extern int32_t g_DialogRequestId;

// A label's lines: (start, length) pairs of a text broken to at most n characters a line.
struct DialogLine
{
    int32_t start, length;
};
std::vector<DialogLine> Dialog_BreakLines(const char* text, int32_t n);

// True when a dialog can be shown: a window with a font, and no "-headless".
bool Dialog_Usable();
void Dialog_SetResult(int result);
// Copies at most limit characters of text (null gives an empty text) into a buffer.
void Dialog_CopyText(char* buffer, const char* text, int32_t limit);
// The error box of the interpreter: true when the game is to abort.
bool Platform_MessageBox(const char* text, bool allowIgnore);
void Dialog_Shutdown();

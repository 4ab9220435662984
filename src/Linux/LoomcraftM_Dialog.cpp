/*
 * Runs message, question, input and login dialogs with plain Xlib calls in one window that
 * successive dialogs reuse. A dialog starts with Begin, which empties the widget list, adds its
 * labels, fields and buttons, and ends in Show, which maps the window and runs the modal pump if
 * asked to. Input events mostly change widget state and set dirty flags, and Update then repaints
 * what is dirty and blinks the caret. Close hides the window and hands the result to a callback,
 * which for the blocking entry points stores it in a static they read afterwards. Create has to
 * find a font first, otherwise display stays null and Begin refuses every dialog.
 */
#include "Linux/LoomcraftM_Dialog.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/VM_ErrorConsole.h"
#include "Files/Debug/InputQuery.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/Run/Run_CommandLine.h"
#include "Linux/LoomcraftM.h"

// Input dialogs edit this buffer in place: the text field keeps a pointer to it, so it has to
// outlive the dialog.
char g_DialogText[kDialogTextBufferSize];
char g_DialogPassword[kDialogPasswordBufferSize];
int32_t g_DialogRequestId = -1;

namespace
{
// Pixel values handed straight to X without allocating colours, so they read as 0xRRGGBB only on a
// TrueColor visual with that channel layout.
constexpr unsigned long kBackground = 0xE0E0E0, kBlack = 0x000000, kWhite = 0xFFFFFF;
constexpr unsigned long kButtonFill = 0xC0C0C0, kButtonPressed = 0xDD4814, kHover = 0x000040;
constexpr unsigned long kFieldFocused = 0x000080;
// Counted in calls to Update, not in time, so the blink rate follows how often Update runs.
constexpr int32_t kBlinkUpdates = 15;

// Two results, so that an error box raised while a question is waiting does not overwrite the
// question's answer.
int s_modalResult = 0;
int s_errorResult = 0;

Display* X(_XDisplay* d)
{
    return reinterpret_cast<Display*>(d);
}

void StoreErrorResult(int result)
{
    s_errorResult = result;
}

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

bool IsWrapPoint(char c)
{
    return c == ' ' || c == ',' || c == '.';
}
} // namespace

// ---- Widgets ----

void DialogWidget::Reset(int32_t k)
{
    *this = DialogWidget{};
    kind = k;
}

// Both edges count as inside: x = 10 with w = 100 covers 10 to 110. That matches XDrawRectangle,
// whose outline also reaches x + w.
bool DialogWidget::Contains(int32_t px, int32_t py) const
{
    return px >= x && px <= x + w && py >= y && py <= y + h;
}

// Splits text into start and length pairs of at most n characters, without copying; the offsets
// are valid only for the same text. A line break wins over wrapping, and a run of breaks counts as
// one, so "a\n\nb" gives two lines. Null or empty text gives no lines.
std::vector<DialogLine> Dialog_BreakLines(const char* text, int32_t n)
{
    std::vector<DialogLine> lines;
    if (text == nullptr) return lines;
    // Each wrapped line must take at least one character, or the loop would never advance.
    if (n < 1) n = 1;
    const int32_t length = int32_t(strlen(text));
    int32_t at = 0;
    while (at < length)
    {
        const int32_t left = length - at;
        const int32_t window = left < n ? left : n;
        int32_t cut = -1;
        for (int32_t i = 0; i < window; ++i)
            if (IsLineBreak(text[at + i]))
            {
                cut = i;
                break;
            }
        if (cut >= 0)
        {
            lines.push_back({at, cut});
            at += cut;
            // Also what moves the loop forward when the break is the first character and cut is 0.
            while (at < length && IsLineBreak(text[at]))
                ++at;
            continue;
        }
        if (left <= n)
        {
            lines.push_back({at, left});
            break;
        }
        // Searches backwards for the last wrap point and keeps it on this line. "aaa bbb" with n =
        // 5 finds the space at index 3, takes 4 characters, and leaves "bbb" for the next line. A
        // word with no wrap point is cut hard at n.
        int32_t take = n;
        for (int32_t i = n - 1; i >= 0; --i)
            if (IsWrapPoint(text[at + i]))
            {
                take = i + 1;
                break;
            }
        lines.push_back({at, take});
        at += take;
    }
    return lines;
}

// ---- The window ----

CDialogWindow::~CDialogWindow()
{
    // Cleared only while it still points here, so a hook installed by someone else survives.
    if (g_ErrorBoxHook == Platform_MessageBox) g_ErrorBoxHook = nullptr;
}

// Frees the font and the graphics context but not the window. Both calls need an open connection,
// so this has to run before the display is closed. A second call returns at once because display
// is null by then.
void CDialogWindow::Release()
{
    if (display == nullptr) return;
    if (font != nullptr) XFreeFont(X(display), static_cast<XFontStruct*>(font));
    if (gc != nullptr) XFreeGC(X(display), gc);
    font = nullptr;
    gc = nullptr;
    display = nullptr;
    visible = 0;
}

void CDialogWindow::Create(_XDisplay* d, unsigned long w, int32_t wide, int32_t high)
{
    display = d;
    window = w;
    width = wide;
    height = high;
    Display* x = X(d);
    XSizeHints* hints = XAllocSizeHints();
    // Equal minimum and maximum sizes ask the window manager not to let the user resize the
    // window; the widget positions are fixed when a dialog is built.
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = wide;
    hints->min_height = hints->max_height = high;
    XSetWMNormalHints(x, w, hints);
    XFree(hints);
    deleteAtom = XInternAtom(x, "WM_DELETE_WINDOW", False);

    XFontStruct* loaded = XLoadQueryFont(x, "9x15");
    if (loaded == nullptr) loaded = XLoadQueryFont(x, "fixed");
    if (loaded == nullptr)
    {
        ReleaseLog("Failed to load debug font: dialogs disabled\n");
        // A null display is the disabled state that Begin, HandleEvent, Update and Release test.
        // The error box hook is left alone on this path.
        display = nullptr;
        return;
    }
    font = loaded;
    ascent = loaded->ascent;
    descent = loaded->descent;
    XSetWindowBackground(x, w, kBackground);
    XGCValues values = {};
    values.font = loaded->fid;
    values.foreground = BlackPixel(x, DefaultScreen(x));
    values.fill_style = FillSolid;
    gc = XCreateGC(x, w, GCFont | GCForeground | GCFillStyle, &values);
    // Changing the background attribute does not repaint the window; clearing it does.
    XClearWindow(x, w);
    visible = 0;
    focusField = nullptr;
    g_ErrorBoxHook = Platform_MessageBox;
}

int32_t CDialogWindow::TextWidth(const char* text, int32_t length) const
{
    return XTextWidth(static_cast<XFontStruct*>(font), text, length);
}

// The hints change before the resize, since a window manager that still held the old equal limits
// could refuse the new size. On a 1920 by 1080 screen an 800 by 640 dialog lands at 560, 220.
void CDialogWindow::SetSize(int32_t w, int32_t h)
{
    width = w;
    height = h;
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = w;
    hints->min_height = hints->max_height = h;
    XSetWMNormalHints(X(display), window, hints);
    XFree(hints);
    // Kept centred on the screen: grown in place, the error dialog would reach past its edges.
    Display* x = X(display);
    const int screen = DefaultScreen(x);
    XMoveResizeWindow(x, window, (DisplayWidth(x, screen) - w) / 2, (DisplayHeight(x, screen) - h) / 2, unsigned(w),
                      unsigned(h));
}

// Starts a new dialog in the shared window; false means dialogs are disabled and the caller must
// add nothing. The size is settled here because the callers place their widgets by width and
// height afterwards.
bool CDialogWindow::Begin(int32_t w, int32_t h)
{
    if (display == nullptr) return false;
    widgetCount = 0;
    caretPos = 0;
    caretShown = 0;
    blinkCounter = kBlinkUpdates;
    focusField = nullptr;
    if (w != width || h != height) SetSize(w, h);
    return true;
}

// Returns the next slot of the fixed array, or null when it is full, in which case the callers
// drop the widget.
DialogWidget* CDialogWindow::Add(int32_t kind)
{
    if (widgetCount >= kDialogMaxWidgets) return nullptr;
    DialogWidget* widget = &widgets[widgetCount++];
    // Slots are reused from dialog to dialog, so the masked, pressed and scroll values of the
    // previous one have to go.
    widget->Reset(kind);
    widget->dirty = 1;
    return widget;
}

void CDialogWindow::AddButton(int32_t centreX, int32_t centreY, const char* text, int32_t value)
{
    DialogWidget* b = Add(kDialogButton);
    if (b == nullptr) return;
    b->w = 100;
    b->h = 40;
    b->x = centreX - 50;
    b->y = centreY - 20;
    // The const is cast away only to fit the shared member: OnKey writes only through focusField,
    // which is set to text fields alone.
    b->text = const_cast<char*>(text);
    b->value = value;
}

// The caller's buffer is edited directly, so it must be terminated, have room for the typing limit
// and stay alive while the dialog is up. The first field added takes the focus.
void CDialogWindow::AddTextField(int32_t x, int32_t y, char* text)
{
    DialogWidget* f = Add(kDialogTextField);
    if (f == nullptr) return;
    f->x = x;
    f->y = y;
    f->w = width - x - 20;
    f->h = 30;
    f->text = text;
    const int32_t shown = (f->w - 8) / kDialogCharWidth;
    const int32_t length = int32_t(strlen(text));
    // Scrolls so that the end of a long text shows: with room for 48 characters, a text of 60
    // starts at character 12.
    f->scroll = length > shown ? length - shown : 0;
    if (focusField == nullptr)
    {
        focusField = f;
        f->highlight = 1;
        caretPos = length;
    }
}

// The y given is the text's baseline, as XDrawString expects, not its top. The text pointer is
// kept and read again at each repaint.
void CDialogWindow::AddLabel(int32_t x, int32_t y, const char* text, bool centred)
{
    DialogWidget* l = Add(kDialogLabel);
    if (l == nullptr) return;
    if (text == nullptr) text = "";
    l->x = x;
    l->y = y;
    l->text = const_cast<char*>(text);
    l->w = TextWidth(text, int32_t(strlen(text)));
    l->h = ascent;
    l->centred = centred ? 1 : 0;
}

void CDialogWindow::Show(const char* title, DialogOnClose close, bool modal)
{
    onClose = close;
    Display* x = X(display);
    // Read before visible is set, as it tells whether this dialog replaces one still on screen.
    const bool wasShown = visible != 0;
    visible = 1;
    XStoreName(x, window, title != nullptr ? title : "");
    // A dialog that replaces one on screen gets no exposure: it is cleared and drawn by Update.
    if (wasShown) XClearWindow(x, window);
    XMapRaised(x, window);
    XFlush(x);
    if (!modal) return;
    Platform_ModalEventPump();
    // Only asynchronous dialogs stay on screen while the game runs: the one this modal dialog
    // took the window from comes back, or its request and every later one would wait for good.
    if (wasShown && !visible) Dialog_ShowNext();
}

// The buttons' captions live as long as the window: they are literals.
void CDialogWindow::ShowError(const char* text, DialogOnClose close, bool allowIgnore)
{
    if (!Begin(800, 640)) return;
    AddLabel(20, 20, text, false);
    // AddButton takes the centre, hence left edge 30 plus half of the width of 100. With height
    // 640 the centre is at y = 610 and the button spans 590 to 630.
    AddButton(30 + 50, height - 50 + 20, "Abort", 1);
    if (allowIgnore) AddButton(150 + 50, height - 50 + 20, "Ignore", 0);
    Show("Code Error...", close, true);
}

void CDialogWindow::ShowMessage(const char* title, const char* text, DialogOnClose close, bool modal)
{
    if (!Begin(480, 240)) return;
    AddLabel(20, 40, text, false);
    AddButton(width / 2, height - 50 + 20, "OK", 1);
    Show(title, close, modal);
}

void CDialogWindow::ShowQuestion(const char* title, const char* text, DialogOnClose close, bool modal)
{
    if (!Begin(480, 240)) return;
    AddLabel(width / 2, 40, text, true);
    // At a width of 480 the centres are 120 and 360, so the two buttons sit symmetrically.
    AddButton(int32_t(width * 0.25), height - 60 + 20, "YES", 1);
    AddButton(int32_t(width * 0.75), height - 60 + 20, "NO", 0);
    Show(title, close, modal);
}

void CDialogWindow::ShowInput(const char* title, const char* prompt, char* text, DialogOnClose close, bool modal)
{
    if (!Begin(480, 240)) return;
    AddLabel(20, int32_t(height * 0.25), prompt, false);
    AddTextField(20, int32_t(height * 0.35), text);
    AddButton(int32_t(width * 0.25), height - 60 + 20, "OK", 1);
    AddButton(int32_t(width * 0.75), height - 60 + 20, "Cancel", 0);
    Show(title, close, modal);
}

void CDialogWindow::ShowLogin(char* user, char* password, DialogOnClose close)
{
    if (!Begin(480, 240)) return;
    AddLabel(20, 60, "Username", false);
    AddLabel(20, 100, "Password", false);
    AddTextField(110, 40, user);
    AddTextField(110, 80, password);
    // Marks the widget added last, so it must follow the password field directly, before any
    // button is added.
    widgets[widgetCount - 1].masked = 1;
    AddButton(int32_t(width * 0.25), height - 60 + 20, "OK", 1);
    AddButton(int32_t(width * 0.75), height - 60 + 20, "Cancel", 0);
    Show("Login", close, false);
}

// The window is hidden and visible cleared before the callback runs, so a callback that shows
// another dialog finds the window free and its mapping is not undone here.
void CDialogWindow::Close(int32_t result)
{
    visible = 0;
    if (display != nullptr)
    {
        XUnmapWindow(X(display), window);
        XFlush(X(display));
    }
    if (onClose != nullptr) onClose(result);
}

// ---- Events ----

void CDialogWindow::FocusField(DialogWidget* field)
{
    if (focusField == field) return;
    if (focusField != nullptr)
    {
        focusField->highlight = 0;
        focusField->dirty = 1;
    }
    // The old caret is erased while focusField and caretPos still describe it; after the switch it
    // would be painted at the wrong place.
    DrawCaret(false);
    caretShown = 0;
    focusField = field;
    field->highlight = 1;
    field->dirty = 1;
    caretPos = int32_t(strlen(field->text));
}

// Typing and deleting work at the end of the text only, so the caret position always equals the
// length.
void CDialogWindow::OnKey(_XEvent* event)
{
    if (focusField == nullptr) return;
    char typed[11] = {};
    KeySym symbol = 0;
    const int count = XLookupString(&event->xkey, typed, 10, &symbol, nullptr);
    char* text = focusField->text;
    int32_t length = int32_t(strlen(text));
    const bool printable = symbol >= 0x20 && symbol <= 0x7E;
    const bool keypad = symbol >= 0xFF80 && symbol <= 0xFFB9;
    if ((printable || keypad) && count > 0)
    {
        // Input that would pass the limit is dropped whole, never in part; reaching the limit
        // exactly is accepted.
        if (length + count <= kDialogMaxTyped)
        {
            memcpy(text + length, typed, size_t(count));
            length += count;
            text[length] = 0;
        }
    }
    else if ((symbol == 0xFF08 || symbol == 0xFFFF) && length > 0)
        text[--length] = 0;
    // Erases the caret at its old place, before caretPos and scroll move it.
    DrawCaret(false);
    caretPos = length;
    const int32_t shown = (focusField->w - 8) / kDialogCharWidth;
    focusField->scroll = length > shown ? length - shown : 0;
    focusField->dirty = 1;
    if (caretShown) DrawCaret(true);
}

// The first widget under the pointer takes the press. Nothing is painted here; the dirty flag
// leaves that to Update.
void CDialogWindow::OnPress(int32_t x, int32_t y)
{
    for (int32_t i = 0; i < widgetCount; ++i)
    {
        DialogWidget& w = widgets[i];
        if (!w.Contains(x, y)) continue;
        if (w.kind == kDialogButton)
        {
            w.pressed = 1;
            w.dirty = 1;
        }
        else if (w.kind == kDialogTextField)
            FocusField(&w);
        return;
    }
}

// A button fires only if the press began on it and the pointer has not left it since, because
// OnMotion clears pressed on the way out.
void CDialogWindow::OnRelease(int32_t x, int32_t y)
{
    for (int32_t i = 0; i < widgetCount; ++i)
    {
        DialogWidget& w = widgets[i];
        if (!w.Contains(x, y)) continue;
        if (w.kind == kDialogButton && w.pressed)
        {
            w.pressed = 0;
            w.dirty = 1;
            Close(w.value);
        }
        // The loop must not go on after Close: its callback may have started another dialog and
        // refilled the widget array.
        return;
    }
}

// Visits every button without stopping early, since one motion can leave one button and enter
// another.
void CDialogWindow::OnMotion(int32_t x, int32_t y)
{
    for (int32_t i = 0; i < widgetCount; ++i)
    {
        DialogWidget& w = widgets[i];
        if (w.kind != kDialogButton) continue;
        const uint8_t inside = w.Contains(x, y) ? 1 : 0;
        if (inside != w.highlight)
        {
            w.highlight = inside;
            w.dirty = 1;
        }
        if (!inside && w.pressed)
        {
            w.pressed = 0;
            w.dirty = 1;
        }
    }
}

void CDialogWindow::SetFocus(bool flag)
{
    hasFocus = flag ? 1 : 0;
    if (focusField != nullptr)
    {
        // The field stays the focus field when the window loses focus; only its highlight goes,
        // and comes back with the focus.
        focusField->highlight = hasFocus;
        focusField->dirty = 1;
    }
    Update();
}

void CDialogWindow::HandleEvent(_XEvent* event)
{
    if (display == nullptr) return;
    XEvent& e = *event;
    switch (e.type)
    {
    case ClientMessage:
        if (static_cast<unsigned long>(e.xclient.data.l[0]) == deleteAtom)
        {
            ReleaseLog("Dialog Window closed\n");
            Close(0);
        }
        break;
    case KeyPress: OnKey(event); break;
    case ButtonPress: OnPress(e.xbutton.x, e.xbutton.y); break;
    case ButtonRelease: OnRelease(e.xbutton.x, e.xbutton.y); break;
    case MotionNotify: OnMotion(e.xmotion.x, e.xmotion.y); break;
    case FocusIn: SetFocus(true); break;
    case FocusOut: SetFocus(false); break;
    case Expose:
        // X sends one event per exposed rectangle, and count tells how many follow, so the full
        // repaint waits for the last one.
        if (e.xexpose.count == 0)
        {
            XClearWindow(X(display), window);
            Draw(true);
            if (caretShown) DrawCaret(true);
        }
        break;
    case MapNotify:
    {
        // Only a window still on screen can take the focus (a closed dialog's late notice is stale).
        XWindowAttributes attributes;
        // XSetInputFocus fails with BadMatch on a window that is not viewable, so the map state is
        // asked for first.
        if (visible && XGetWindowAttributes(X(display), window, &attributes) && attributes.map_state == IsViewable)
            XSetInputFocus(X(display), window, RevertToParent, CurrentTime);
        break;
    }
    default: break;
    }
}

// ---- Drawing ----

void CDialogWindow::DrawCaret(bool shown)
{
    if (focusField == nullptr || display == nullptr) return;
    const DialogWidget& f = *focusField;
    // Counts characters from the first visible one, which is right only for a fixed-pitch font of
    // kDialogCharWidth. The 4 matches the text's left inset in DrawWidget.
    const int32_t x = f.x + kDialogCharWidth * (caretPos - f.scroll) + 4;
    // Erasing means drawing the same line in the field's white.
    XSetForeground(X(display), gc, shown ? kBlack : kWhite);
    XDrawLine(X(display), window, gc, x, f.y + 2, x, f.y + 27);
}

// One tick: steps the blink, repaints dirty widgets and flushes. Without window focus the caret is
// hidden and the counter stands still.
void CDialogWindow::Update()
{
    if (display == nullptr) return;
    uint8_t shown = caretShown;
    if (!hasFocus)
        shown = 0;
    else if (focusField != nullptr)
    {
        // Starting from 15, the fifteenth focused call sees 1, toggles the caret and reloads the
        // counter.
        const int32_t was = blinkCounter--;
        if (was <= 1)
        {
            blinkCounter = kBlinkUpdates;
            shown = shown ? 0 : 1;
        }
    }
    if (shown != caretShown && focusField != nullptr) DrawCaret(shown != 0);
    caretShown = shown;
    Draw(false);
    // Drawn again after the widgets because repainting a dirty field fills over the caret.
    if (caretShown) DrawCaret(true);
    XFlush(X(display));
}

void CDialogWindow::Draw(bool all)
{
    for (int32_t i = 0; i < widgetCount; ++i)
    {
        DialogWidget& w = widgets[i];
        if (all || w.dirty) DrawWidget(w);
        w.dirty = 0;
    }
}

void CDialogWindow::DrawWidget(DialogWidget& w)
{
    Display* x = X(display);
    switch (w.kind)
    {
    case kDialogButton:
    {
        XSetForeground(x, gc, w.pressed ? kButtonPressed : kButtonFill);
        XFillRectangle(x, window, gc, w.x, w.y, unsigned(w.w), unsigned(w.h));
        XSetForeground(x, gc, w.highlight ? kHover : kBlack);
        XDrawRectangle(x, window, gc, w.x, w.y, unsigned(w.w), unsigned(w.h));
        const int32_t length = int32_t(strlen(w.text));
        // Centres the caption on both axes, taking the ascent as text height: with h = 40 and an
        // ascent of 12 the baseline is 26 below the top, leaving 14 above the text and 14 below.
        XDrawString(x, window, gc, w.x + (w.w - TextWidth(w.text, length)) / 2, w.y + (w.h + ascent) / 2, w.text,
                    length);
        break;
    }
    case kDialogTextField:
    {
        XSetForeground(x, gc, kWhite);
        XFillRectangle(x, window, gc, w.x, w.y, unsigned(w.w), unsigned(w.h));
        XSetForeground(x, gc, w.highlight ? kFieldFocused : kBlack);
        XDrawRectangle(x, window, gc, w.x, w.y, unsigned(w.w), unsigned(w.h));
        const int32_t length = int32_t(strlen(w.text));
        const int32_t room = (w.w - 8) / kDialogCharWidth;
        // Only the part from scroll onwards that fits the field is drawn; a masked field shows one
        // star for each of those characters.
        int32_t count = length - w.scroll;
        if (count > room) count = room;
        if (count <= 0) break;
        XSetForeground(x, gc, kBlack);
        const int32_t baseline = w.y + (w.h + ascent) / 2;
        if (w.masked)
        {
            char stars[kDialogTextBufferSize];
            memset(stars, '*', size_t(count));
            XDrawString(x, window, gc, w.x + 4, baseline, stars, count);
        }
        else
            XDrawString(x, window, gc, w.x + 4, baseline, w.text + w.scroll, count);
        break;
    }
    default: DrawLabel(w); break;
    }
}

void CDialogWindow::DrawLabel(const DialogWidget& w)
{
    Display* x = X(display);
    XSetForeground(x, gc, kBlack);
    // Keeps a margin of 20 at the right, and for centred text at both sides: at width 480 and x =
    // 20 either way leaves 440 pixels.
    const int32_t available = w.centred ? width - 40 : width - w.x - 20;
    const int32_t n = available / kDialogCharWidth;
    const int32_t length = int32_t(strlen(w.text));
    bool breaks = false;
    for (int32_t i = 0; i < length && !breaks; ++i)
        breaks = IsLineBreak(w.text[i]);
    if (length <= n && !breaks)
    {
        int32_t left = w.x;
        if (w.centred)
        {
            left = width / 2 - TextWidth(w.text, length) / 2;
            if (left < 20) left = 20;
        }
        XDrawString(x, window, gc, left, w.y, w.text, length);
        return;
    }
    // Wrapped lines step down from the first baseline by the font's full height. An empty line
    // draws nothing but still takes its step.
    int32_t y = w.y;
    for (const DialogLine& line : Dialog_BreakLines(w.text, n))
    {
        const int32_t left = w.centred ? (width - kDialogCharWidth * line.length) / 2 : w.x;
        if (line.length > 0) XDrawString(x, window, gc, left, y, w.text + line.start, line.length);
        y += ascent + descent;
    }
}

// ---- Entry points ----

bool Dialog_Usable()
{
    return g_DialogWindow != nullptr && g_DialogWindow->Enabled() && !g_Headless;
}

void Dialog_SetResult(int result)
{
    s_modalResult = result;
}

// The limit leaves out the terminator, so the buffer needs limit + 1 bytes; longer text is cut.
// Null gives an empty string.
void Dialog_CopyText(char* buffer, const char* text, int32_t limit)
{
    buffer[0] = 0;
    if (text == nullptr) return;
    const size_t length = strnlen(text, size_t(limit));
    memcpy(buffer, text, length);
    buffer[length] = 0;
}

int32_t Dialog_Question(const char* caption, const char* text)
{
    if (!Dialog_Usable()) return s_modalResult;
    g_DialogWindow->ShowQuestion(caption, text, Dialog_SetResult, true);
    // Relies on the modal show lasting until Close has run Dialog_SetResult.
    return s_modalResult;
}

// Returns 1 for OK and 0 for Cancel or a closed window. Cancel does not undo the typing: outText
// then still receives the edited text, so callers have to check the result.
int32_t Dialog_GetString(const char* caption, const char* prompt, const char* defaultText, char** outText)
{
    Dialog_CopyText(g_DialogText, defaultText, kDialogTextBufferSize - 1);
    if (!Dialog_Usable())
    {
        // No dialog: the default stands as the answer.
        *outText = StringDuplicate(g_DialogText);
        return 1;
    }
    g_DialogWindow->ShowInput(caption, prompt, g_DialogText, Dialog_SetResult, true);
    *outText = StringDuplicate(g_DialogText);
    return s_modalResult;
}

// True means abort. Ignore and closing the window both give 0, which counts as false only if
// ignoring was allowed; otherwise the answer is true whatever happened, even when no dialog could
// be shown.
bool Platform_MessageBox(const char* text, bool allowIgnore)
{
    s_errorResult = 0;
    if (g_DialogWindow != nullptr) g_DialogWindow->ShowError(text, StoreErrorResult, allowIgnore);
    return s_errorResult != 0 || !allowIgnore;
}

void Dialog_Shutdown() {}

// The built-in message and input dialogs, drawn with Xlib in their own window.
#pragma once

struct _XDisplay;
union _XEvent;

// stand-in: the dialog object that the X11 window creates and feeds; it never shows anything
// until the dialogs are built.
class CDialogWindow
{
  public:
    static CDialogWindow* Create(_XDisplay* display, unsigned long window, unsigned long parent);
    void HandleEvent(_XEvent* event);
    void Update();
    bool IsVisible() const { return m_visible; }
    bool HasClosed() const { return m_closed; }

  private:
    bool m_visible = false;
    bool m_closed = true;
};

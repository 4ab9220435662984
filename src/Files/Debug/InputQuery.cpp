#include "Files/Debug/InputQuery.h"

// stand-in: no font, no widgets; events are dropped.
CDialogWindow* CDialogWindow::Create(_XDisplay* display, unsigned long window, unsigned long parent)
{
    return new CDialogWindow();
}

void CDialogWindow::HandleEvent(_XEvent* event) {}

void CDialogWindow::Update() {}

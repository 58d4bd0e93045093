// Between the shared X connection and the window layer.
#pragma once
#include <X11/Xlib.h>

namespace velmo {

// Hands an event to the VUIWindow that owns its window; false when no
// VUIWindow does.
bool X11WindowHandleEvent(XEvent* event);

struct VUIWindowImpl;
// One preedit-draw step of the input method: chgLength UTF-16 units from
// chgFirst of the composition are replaced by the UTF-8 text (null:
// deleted); the new composition is pushed as Event_ImePreedit.
void X11ApplyPreeditDraw(VUIWindowImpl* impl, int chgFirst, int chgLength, const char* utf8, int utf8Length);

}  // namespace velmo

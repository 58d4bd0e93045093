// Linux side of the shell services: the clipboard's X11 event entry and the
// pieces the tests check directly. Included only by X11 code.
#pragma once
#include <X11/Xlib.h>

#include "VString.h"

namespace velmo {

// The clipboard's share of the X event stream: selection requests and
// clears for its hidden owner window, and property changes on windows it is
// sending to piecewise. True when the event was the clipboard's (and has
// been handled).
bool ClipboardX11HandleEvent(XEvent* event);
// True when the event belongs to the clipboard (without handling it).
bool ClipboardX11OwnsEvent(const XEvent* event);
// Handles every clipboard event already waiting on the connection and
// returns how many there were; other events stay queued. For loops that do
// not run the window's event pump (tests, modal waits).
int ClipboardX11ServicePending();
// The hidden owner window (None before the clipboard first needed it).
Window ClipboardX11Window();
// Largest number of bytes put into one property before the transfer goes
// incremental (0 restores the default taken from the server's request
// limit).
void ClipboardX11SetChunkLimit(int bytes);

// The scale from an X resource database text: the last "Xft.dpi" entry
// divided by 96; 1.0 when there is none or its value is not a positive
// number.
float ScaleFromXResources(const char* text, int length);

// The file chooser's argument vector (argv[0] is the program name "zenity");
// at most max entries; returns the count.
int BuildFileChooserArgv(bool save, const VString& title, const VString& filter,
                         const VString& defaultName, VString* argv, int max);
// The chooser program resolved through the absolute folders of PATH:
// zenity, else kdialog (isKdialog, may be null, tells which); false when
// there is neither.
[[nodiscard]] bool FindFileChooser(VString& path, bool* isKdialog = nullptr);
// kdialog's argument vector (argv[0] is the program name "kdialog"): the
// title, --getopenfilename or --getsavefilename, the start (the suggested
// name joined to the home folder when saving, else the home folder) and the
// filters as "name (patterns)" lines. max must be at least 6; returns the count.
int BuildKdialogChooserArgv(bool save, const VString& title, const VString& filter,
                            const VString& defaultName, VString* argv, int max);

// The message box's argument vector (argv[0] is the program name): "zenity"
// with an error box showing the text without markup, or "xmessage" with one
// OK button, centred. max must be at least 9; returns the count.
int BuildErrorMessageArgv(bool zenity, const VString& title, const VString& text, VString* argv, int max);

}  // namespace velmo

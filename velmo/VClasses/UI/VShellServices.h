// Shell services: the system's open and save dialogs, its message box, the
// clipboard as text and the screen scale factor. All of them run on the UI
// thread.
//
// The clipboard keeps an in-process copy of the last text put on it through
// ClipboardSetText; it stands in when the system clipboard cannot be reached
// (held open by another program, or an owner that does not answer). An owner
// that did not answer in time is not asked again until the clipboard changes
// (on X, until another program takes the selection or the owner answers
// late), so a stopped owner costs the UI thread one short wait, not one per
// read.
//
// VString arguments are taken over and released by the call.
#pragma once
#include <stdint.h>
#include "VString.h"

namespace velmo {

class VUIWindow;

// What a file dialog came to.
enum FileDialogResult : int {
  FileDialog_Chosen = 0,
  FileDialog_Cancelled = 1,
  FileDialog_NoProgram = 2,  // Linux: neither zenity nor kdialog is installed
  FileDialog_Failed = 3,     // the dialog could not be shown
};

// The system open dialog; the chosen path as UTF-8, empty when cancelled or
// on failure. owner may be null. filter: display name and pattern
// alternating, each part ended by a NUL byte inside the string (the end of
// the text also ends a part), e.g. "Images\0*.png;*.jpg"; an empty filter
// stands for "All Files" with the pattern "*.*". result (may be null) gets a
// FileDialogResult. Linux: the desktop's zenity, else kdialog.
VString ShowOpenFileDialog(VUIWindow* owner, VString title, VString filter, int* result = nullptr);
// The system save dialog; the chosen path, empty when cancelled. It asks
// before replacing a file, and only ever returns a name it asked about.
// defaultName pre-fills the file name (a full path opens its folder).
// defaultExtension (without the dot; null for none) is added to a name typed
// without an extension: on Windows by the dialog itself, on Linux after the
// chooser, which is shown again with the extended name when that exists.
VString ShowSaveFileDialog(VUIWindow* owner, VString title, VString filter, VString defaultName,
                           const char* defaultExtension = nullptr, int* result = nullptr);

// The system's message box for an error: the text with one OK button,
// waiting until the user dismisses it. It needs no window of the program's
// own (owner may be null), so it can tell of a failure before any window
// exists. False when no box could be shown.
bool ShowErrorMessage(VUIWindow* owner, VString title, VString text);

// The clipboard's text as UTF-8: empty when the clipboard holds no text; the
// in-process copy when the clipboard cannot be read.
VString ClipboardGetText();
// Puts the text on the system clipboard and always into the in-process copy;
// false when the system clipboard could not be opened or filled.
bool ClipboardSetText(VString text);

// The screen's horizontal dots per inch divided by 96; 1.0 when unknown.
float OsScreenScale();
// The same as OsScreenScale.
float GetScreenScale();

// ---- shared by the platform layers (and their tests) ----

// Capacities of the dialog buffers in UTF-16 units.
inline constexpr int kDialogFilterUnits = 512;
inline constexpr int kDialogFileUnits = 1024;
inline constexpr int kDialogTitleUnits = 256;

// Builds the dialog's filter list into out (capacity units, zeroed first):
// each NUL-separated part of the UTF-8 filter as UTF-16 followed by a NUL, as
// long as room remains (capacity less 2), and one more NUL closing the list.
// An empty filter gives "All Files", NUL, "*.*", NUL, NUL. Returns the units
// used including the closing NUL (0 for a capacity below 8 or a null out).
int BuildDialogFilterUnits(const VString& filter, VWChar* out, int capacity);

// The in-process clipboard copy (a new reference; the null string at start).
VString ClipboardInProcessCopy();
void ClipboardSetInProcessCopy(const VString& text);

}  // namespace velmo

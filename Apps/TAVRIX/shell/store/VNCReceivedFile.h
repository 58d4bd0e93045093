// Files the remote host sends back through its clipboard as an upload
// script: the marker line, the names such a file may be saved under, and
// the save itself. UI thread only.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VString.h"

namespace tavrix {

using velmo::VBytes;
using velmo::VString;

inline constexpr const char kFileMarker[] = "# TAVRIX_FILE:";
inline constexpr int kMaxReceivedNameBytes = 255;
inline constexpr int kMaxReceivedNameSuffix = 99;

// The name on the marker line as sent (between the marker and the next ":"
// or the end of the line); false without a marker line.
[[nodiscard]] bool ReceivedMarkerName(const VString& text, VString* name);
// A name a received file may be saved under: 1..255 bytes, no "/", "\" or
// control byte, not starting with "." or ending with "." or " ", and not a
// Windows device name.
bool IsAcceptableReceivedName(const VString& name);
// name for n = 0; otherwise the stem, " (n)" and the extension (from the
// last "."): "report (2).pdf".
VString ReceivedFileCandidate(const VString& name, int n);
// Writes bytes to a temporary file in the first folder where that works
// and moves it to the first free candidate name (up to "(99)"), never over
// an existing file. path gets the final path. False when nothing was saved:
// path then names the file in the first folder tried and systemError (may
// be null) the system's reason there.
[[nodiscard]] bool SaveReceivedFileIn(const VString* folders, int folderCount, const VString& name, const VBytes& bytes,
                        VString* path, uint32_t* systemError = nullptr);

enum ReceivedTextResult : int {
  ReceivedText_Clipboard = 0,  // ordinary text, for the local clipboard
  ReceivedText_Saved = 1,      // a file, saved
  ReceivedText_Refused = 2,    // a file under a name that is refused: dropped
  ReceivedText_Failed = 3,     // a file that could not be written: dropped
};
// What step 12 of the sync does with one received text. path (optional) gets
// the saved file's path, or for ReceivedText_Failed the file that could not
// be written, with the system's reason in systemError (optional).
[[nodiscard]] int HandleReceivedText(const VString& text, VString* path, uint32_t* systemError = nullptr);

}  // namespace tavrix

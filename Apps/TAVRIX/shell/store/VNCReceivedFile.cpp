// Files that the remote host sends back through its clipboard as an upload
// script: the name is checked, the bytes land in the user's Desktop folder,
// else the home folder, else the temporary folder, under a name that never
// replaces an existing file.
#include "VNCReceivedFile.h"

#include "VFile.h"
#include "VLog.h"
#include "VOsLayer.h"
#include "VRfbFileTransfer.h"
#include "VRuntime.h"

namespace tavrix {

namespace {

constexpr int kMarkerLength = int(sizeof kFileMarker) - 1;

// Where a received file goes, most preferred first: "Desktop" in the home
// folder when it is a folder, the home folder, then the temporary folder
// (also when the home folder cannot take the file, so it is never lost).
int ReceivedFileTargets(VString* out, int max) {
  int count = 0;
  const VString home = velmo::GetHomeDir();
  if (!home.IsEmpty()) {
    const VString desktop = velmo::PathJoin(home, VString("Desktop"));
    if (count < max && velmo::IsDirectory(desktop)) out[count++] = desktop;
    if (count < max) out[count++] = home;
  }
  const VString temporary = velmo::GetTempDir();
  if (count < max && !temporary.IsEmpty()) out[count++] = temporary;
  return count;
}

}  // namespace

bool ReceivedMarkerName(const VString& text, VString* name) {
  int n = text.Length();
  const char* s = text.Data();
  if (n < kMarkerLength || velmo::memcmp(s, kFileMarker, size_t(kMarkerLength)) != 0) return false;
  int end = kMarkerLength;
  while (end < n && s[end] != ':' && s[end] != '\n') ++end;
  if (name) *name = VString(s + kMarkerLength, end - kMarkerLength);
  return true;
}

bool IsAcceptableReceivedName(const VString& name) {
  int n = name.Length();
  if (n < 1 || n > kMaxReceivedNameBytes) return false;
  const char* s = name.Data();
  for (int i = 0; i < n; ++i) {
    uint8_t c = uint8_t(s[i]);
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  if (s[0] == '.' || s[n - 1] == '.' || s[n - 1] == ' ') return false;
  // Device names (and anything the sanitiser cannot keep) come back empty.
  return !velmo::RfbSanitizeFileName(name).IsEmpty();
}

VString ReceivedFileCandidate(const VString& name, int n) {
  if (n <= 0) return name;
  int dot = name.LastIndexOf('.');
  if (dot <= 0) dot = name.Length();
  VString out(name.Data(), dot);
  char suffix[16];
  velmo::snprintf(suffix, int(sizeof suffix), " (%d)", n);
  out.Append(suffix);
  out.Append(name.Data() + dot, name.Length() - dot);
  return out;
}

bool SaveReceivedFileIn(const VString* folders, int folderCount, const VString& name, const VBytes& bytes,
                        VString* path, uint32_t* systemError) {
  if (systemError) *systemError = 0;
  if (!folders || !IsAcceptableReceivedName(name)) return false;
  bool noted = false;
  // The first folder's failure is the one the user is told of: it is where
  // the file was meant to go.
  auto note = [&](int f, uint32_t error) {
    if (noted) return;
    noted = true;
    if (path) *path = velmo::PathJoin(folders[f], name);
    if (systemError) *systemError = error;
  };
  for (int f = 0; f < folderCount; ++f) {
    if (folders[f].IsEmpty()) continue;
    VString suffix = velmo::MakeRandomSuffix(".tavrix-receive-");
    if (suffix.IsEmpty()) return false;
    VString temporary = velmo::PathJoin(folders[f], suffix);
    {
      velmo::VFile file;
      if (!file.OpenWrite(temporary, velmo::File_CreateNew)) {
        note(f, velmo::OsLastError());
        continue;
      }
      int written = 0;
      bool ok = file.Write(bytes, &written) && file.Flush();
      const uint32_t error = ok ? 0 : velmo::OsLastError();
      file.Close();
      if (!ok) {
        (void)velmo::DeleteFilePath(temporary);  // best-effort cleanup
        note(f, error);
        continue;
      }
    }
    for (int n = 0; n <= kMaxReceivedNameSuffix; ++n) {
      VString target = velmo::PathJoin(folders[f], ReceivedFileCandidate(name, n));
      int moved = velmo::MoveFileNoReplace(temporary, target);
      if (moved == 0) {
        if (path) *path = target;
        if (systemError) *systemError = 0;
        return true;
      }
      if (moved < 0) {
        note(f, velmo::OsLastError());
        break;
      }
      if (n == kMaxReceivedNameSuffix) note(f, 0);  // every name taken
    }
    (void)velmo::DeleteFilePath(temporary);  // best-effort cleanup
    // All names taken or the folder refuses the rename: no other folder is
    // tried, so one file never lands in two places over time.
    return false;
  }
  return false;
}

int HandleReceivedText(const VString& text, VString* path, uint32_t* systemError) {
  if (systemError) *systemError = 0;
  VString markerName;
  if (ReceivedMarkerName(text, &markerName)) {
    if (!IsAcceptableReceivedName(markerName)) {
      VLOG(velmo::Log_Warn, "Clipboard", "received file dropped: refused name (%d bytes)", markerName.Length());
      return ReceivedText_Refused;
    }
    VString name;
    VBytes content;
    if (velmo::RfbParseUploadScript(text, &name, &content)) {
      VString folders[3];
      const int count = ReceivedFileTargets(folders, 3);
      if (count == 0) {
        VLOG(velmo::Log_Warn, "Clipboard", "received file dropped: no home or temporary folder");
        if (path) *path = name;
        return ReceivedText_Failed;
      }
      if (!SaveReceivedFileIn(folders, count, name, content, path, systemError)) {
        VLOG(velmo::Log_Warn, "Clipboard", "received file dropped: it could not be written");
        return ReceivedText_Failed;
      }
      return ReceivedText_Saved;
    }
  }
  return ReceivedText_Clipboard;
}

}  // namespace tavrix

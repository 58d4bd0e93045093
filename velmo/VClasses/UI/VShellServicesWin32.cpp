// Shell services on Windows: the common file dialogs, the message box, the
// clipboard's CF_UNICODETEXT format and the screen's LOGPIXELSX.
#include <windows.h>
#include <commdlg.h>

#include "VRuntime.h"
#include "VShellServices.h"
#include "VUIWindow.h"
#include "VUnicode.h"

namespace velmo {

namespace {

HWND OwnerWindow(VUIWindow* owner) { return owner ? static_cast<HWND>(owner->GetHwnd()) : nullptr; }

// How long a clipboard owner may take to answer before it counts as silent.
constexpr UINT kAnswerTimeoutMs = 1000;
// The clipboard's sequence number when its owner last failed to answer in
// time (0: none). While it holds, the owner is not asked again: a text it
// renders on request would hold the UI thread up to the system's own 30 s
// each time.
constinit DWORD gSilentSequence = 0;

// Copies the UTF-8 text into a zeroed buffer of capacity units, leaving at
// least one NUL at the end; a longer text is cut at a whole unit.
void PutText(const VString& text, wchar_t* out, int capacity) {
  velmo::memset(out, 0, size_t(capacity) * sizeof(wchar_t));
  if (text.IsEmpty()) return;
  VWString units = Utf8ToUtf16(text.Data(), text.Length());
  int n = units.Length();
  if (n > capacity - 1) n = capacity - 1;
  if (n > 0) velmo::memcpy(out, units.Data(), size_t(n) * sizeof(wchar_t));
}

VString RunFileDialog(VUIWindow* owner, const VString& title, const VString& filter, const VString* defaultName,
                      const char* defaultExtension, int* result) {
  wchar_t filterUnits[kDialogFilterUnits];
  wchar_t fileUnits[kDialogFileUnits];
  wchar_t titleUnits[kDialogTitleUnits];
  wchar_t extensionUnits[16];
  BuildDialogFilterUnits(filter, filterUnits, kDialogFilterUnits);
  PutText(title, titleUnits, kDialogTitleUnits);
  PutText(defaultName ? *defaultName : VString(), fileUnits, kDialogFileUnits);
  PutText(VString(defaultExtension ? defaultExtension : ""), extensionUnits, 16);

  OPENFILENAMEW ofn;
  velmo::memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = OwnerWindow(owner);
  ofn.lpstrFilter = filterUnits;
  ofn.lpstrFile = fileUnits;
  ofn.nMaxFile = kDialogFileUnits;
  ofn.lpstrTitle = title.IsEmpty() ? nullptr : titleUnits;
  BOOL ok;
  if (defaultName) {
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_OVERWRITEPROMPT;
    // The dialog adds the extension to a name typed without one before it
    // asks about replacing a file, so the question is about the real name.
    ofn.lpstrDefExt = extensionUnits[0] ? extensionUnits : nullptr;
    ok = GetSaveFileNameW(&ofn);
  } else {
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    ok = GetOpenFileNameW(&ofn);
  }
  if (!ok) {
    // Cancelled, or (with an error code) the dialog could not be shown.
    if (result) *result = CommDlgExtendedError() == 0 ? FileDialog_Cancelled : FileDialog_Failed;
    return VString();
  }
  if (result) *result = FileDialog_Chosen;
  fileUnits[kDialogFileUnits - 1] = 0;
  return Utf16ToUtf8(reinterpret_cast<const VWChar*>(fileUnits), int64_t(wcslen(fileUnits)) * 2);
}

}  // namespace

static_assert(sizeof(OPENFILENAMEW) == 152, "the dialog structure of the 64-bit system");

VString ShowOpenFileDialog(VUIWindow* owner, VString title, VString filter, int* result) {
  return RunFileDialog(owner, title, filter, nullptr, nullptr, result);
}

VString ShowSaveFileDialog(VUIWindow* owner, VString title, VString filter, VString defaultName,
                           const char* defaultExtension, int* result) {
  return RunFileDialog(owner, title, filter, &defaultName, defaultExtension, result);
}

bool ShowErrorMessage(VUIWindow* owner, VString title, VString text) {
  const VWString titleUnits = Utf8ToUtf16(title.Data(), title.Length());
  const VWString textUnits = Utf8ToUtf16(text.Data(), text.Length());
  // Without an owner the box comes to the front itself.
  const int answer = MessageBoxW(OwnerWindow(owner), reinterpret_cast<const wchar_t*>(textUnits.Data()),
                                 reinterpret_cast<const wchar_t*>(titleUnits.Data()),
                                 MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return answer != 0;
}

VString ClipboardGetText() {
  const DWORD sequence = GetClipboardSequenceNumber();
  if (sequence != 0 && sequence == gSilentSequence) return ClipboardInProcessCopy();
  // An owner that renders on request does so in its window procedure: one
  // that does not take a harmless message in time would not render either.
  HWND owner = GetClipboardOwner();
  if (owner && IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(owner, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerTimeoutMs, &ignored) &&
        IsWindow(owner)) {
      gSilentSequence = sequence;
      return ClipboardInProcessCopy();
    }
  }
  if (!OpenClipboard(nullptr)) return ClipboardInProcessCopy();
  VString text;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data) {
    const wchar_t* units = static_cast<const wchar_t*>(GlobalLock(data));
    if (units) {
      // The block need not hold a NUL: read at most its size.
      size_t maxUnits = GlobalSize(data) / sizeof(wchar_t);
      size_t n = 0;
      while (n < maxUnits && units[n]) ++n;
      if (n > 0) text = Utf16ToUtf8(reinterpret_cast<const VWChar*>(units), int64_t(n) * 2);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

bool ClipboardSetText(VString text) {
  ClipboardSetInProcessCopy(text);
  if (!OpenClipboard(nullptr)) return false;
  bool ok = false;
  EmptyClipboard();
  VWString units = Utf8ToUtf16(text.Data(), text.Length());
  size_t count = size_t(units.Length());
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (count + 1) * sizeof(wchar_t));
  if (block) {
    wchar_t* dst = static_cast<wchar_t*>(GlobalLock(block));
    if (dst) {
      if (count) velmo::memcpy(dst, units.Data(), count * sizeof(wchar_t));
      dst[count] = 0;
      GlobalUnlock(block);
      ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    }
    if (!ok) GlobalFree(block);
  }
  CloseClipboard();
  return ok;
}

float OsScreenScale() {
  HDC dc = GetDC(nullptr);
  if (!dc) return 1.0f;
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? float(dpi) / 96.0f : 1.0f;
}

}  // namespace velmo

// Shell services shared by both platform layers: the in-process clipboard
// copy, the dialog filter list and the second scale entry point.
#include "VShellServices.h"

#include "VRuntime.h"
#include "VUnicode.h"

namespace velmo {

namespace {

// The characters of the in-process copy's string block (one reference held
// here), or null before the first ClipboardSetText. A plain pointer keeps the
// storage constant-initialised; the block stays reachable until exit.
constinit char* g_clipboardCopy = nullptr;

// Appends units and a NUL at *used when they fit below limit.
bool PutPart(VWChar* out, int limit, int* used, const VWChar* units, int count) {
  if (count < 0 || int64_t(*used) + count + 1 > limit) return false;
  if (count > 0) memcpy(out + *used, units, size_t(count) * sizeof(VWChar));
  *used += count;
  out[(*used)++] = 0;
  return true;
}

}  // namespace

VString ClipboardInProcessCopy() {
  VString s;
  if (g_clipboardCopy) {
    s.Adopt(g_clipboardCopy);
    s.Retain();  // one reference for s, the other stays with the copy
  }
  return s;
}

void ClipboardSetInProcessCopy(const VString& text) {
  // A private block: the caller's may be unshareable or change later.
  VString fresh(text.Data(), text.Length());
  char* old = g_clipboardCopy;
  if (fresh.IsNull()) {
    g_clipboardCopy = nullptr;
  } else {
    fresh.Retain();
    g_clipboardCopy = fresh.Data();
  }
  VString released;
  released.Adopt(old);
}

int BuildDialogFilterUnits(const VString& filter, VWChar* out, int capacity) {
  if (!out || capacity < 8) return 0;
  memset(out, 0, size_t(capacity) * sizeof(VWChar));
  const int limit = capacity - 2;
  int used = 0;
  if (filter.IsEmpty()) {
    static constexpr VWChar kAllName[] = VW("All Files");
    static constexpr VWChar kAllPattern[] = VW("*.*");
    if (PutPart(out, limit, &used, kAllName, int(sizeof kAllName / sizeof kAllName[0]) - 1))
      PutPart(out, limit, &used, kAllPattern, int(sizeof kAllPattern / sizeof kAllPattern[0]) - 1);
  } else {
    const char* text = filter.Data();
    const int length = filter.Length();
    int parts = 0;
    int lastPartStart = 0;
    int start = 0;
    while (start < length) {
      const void* nul = memchr(text + start, 0, size_t(length - start));
      int end = nul ? int(static_cast<const char*>(nul) - text) : length;
      VWString units = Utf8ToUtf16(text + start, end - start);
      int before = used;
      if (!PutPart(out, limit, &used, units.Data(), units.Length())) break;
      lastPartStart = before;
      ++parts;
      start = end + 1;
    }
    // A display name whose pattern did not fit would stand alone and shift
    // the pairs the dialog reads; it goes too.
    if (parts % 2 == 1) {
      memset(out + lastPartStart, 0, size_t(used - lastPartStart) * sizeof(VWChar));
      used = lastPartStart;
    }
  }
  out[used++] = 0;  // closes the list
  return used;
}

float GetScreenScale() { return OsScreenScale(); }

}  // namespace velmo

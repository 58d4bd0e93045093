// Win32ErrorText on Windows: the system's English message for the code.
#include <windows.h>
#include "VFormat.h"
#include "VRuntime.h"
#include "VString.h"

namespace velmo {

VString& Win32ErrorText(VString& out, uint32_t code) {
  DWORD saved = GetLastError();
  out = VString();
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, code, 1033, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (n && message) {
    out = VWString(reinterpret_cast<const VWChar*>(message), int(n)).ToUtf8();
    LocalFree(message);
  }
  out.TrimRightChars("\r\n");
  if (out.IsEmpty()) {
    char buf[64];
    int len = velmo::snprintf(buf, sizeof buf, "Unknown error: %u", code);
    out = VString(buf, len);
  }
  SetLastError(saved);
  return out;
}

}  // namespace velmo

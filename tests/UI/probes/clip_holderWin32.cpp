// Keeps the clipboard open until its standard input ends: "held" on standard
// output once it has the clipboard, "busy" when it could not open it.
#include <windows.h>

namespace tavrix {

int main(int, char**) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD n = 0;
  // Opened for a window: a clipboard opened without one may be opened again
  // by others under the compatibility layer.
  HWND window = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!OpenClipboard(window)) {
    WriteFile(out, "busy\n", 5, &n, nullptr);
    return 1;
  }
  WriteFile(out, "held\n", 5, &n, nullptr);
  char buffer[64];
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  CloseClipboard();
  if (window) DestroyWindow(window);
  return 0;
}

}  // namespace tavrix

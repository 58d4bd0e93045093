// Started by the start-up fonts test beside the viewer, in the viewer's wine
// prefix: waits up to argv[1] seconds for a system message box (a top-level
// window of the dialog class "#32770"), prints its title and the texts of its
// static controls as UTF-8 lines ("title ...", "text ..."), then presses its
// OK button. Exit code 0 when a box was answered, 1 when none came.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

namespace tavrix {

namespace {

void PrintUtf8(const char* label, const wchar_t* text) {
  char bytes[4096];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, int(sizeof bytes), nullptr, nullptr);
  // Line breaks inside the text become "|" so that each text stays one line.
  for (int i = 0; i < n; i++)
    if (bytes[i] == '\n' || bytes[i] == '\r') bytes[i] = '|';
  printf("%s %s\n", label, n > 0 ? bytes : "");
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  if (lstrcmpiW(cls, L"Static") != 0) return TRUE;
  wchar_t text[2048] = {};
  if (GetWindowTextW(child, text, 2048) > 0) PrintUtf8("text", text);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 60;
  for (int waited = 0; waited <= seconds * 10; waited++) {
    HWND box = FindWindowW(L"#32770", nullptr);
    if (box && IsWindowVisible(box)) {
      wchar_t title[512] = {};
      GetWindowTextW(box, title, 512);
      PrintUtf8("title", title);
      EnumChildWindows(box, PrintStatic, 0);
      fflush(stdout);
      // The OK button, as a click on it sends it.
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    Sleep(100);
  }
  printf("no message box in %d s\n", seconds);
  return 1;
}

}  // namespace tavrix

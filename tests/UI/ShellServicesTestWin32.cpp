// Windows clipboard and scale: another process holding the clipboard open, a
// clipboard with only a bitmap, a text block without its NUL, the X
// clipboard that the compatibility layer shares (through xclip, when this
// runs there), and LOGPIXELSX from the desktop's registry setting in a fresh
// process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "TestProcess.h"
#include "VShellServices.h"
#include "UnixHost.h"

using namespace velmo;

namespace {

std::string Utf8(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

// A child that keeps the clipboard open while its standard input stays open.
struct Holder {
  HANDLE process = nullptr;
  HANDLE stdinWrite = nullptr;
  std::string first;
  Holder() {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE inRead, outRead, outWrite;
    if (!CreatePipe(&inRead, &stdinWrite, &sa, 0)) return;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return;
    SetHandleInformation(stdinWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::wstring app = testsupport::Widen(std::string(VELMO_BINARY_DIR) + "/probe_clip_holderWin32.exe");
    std::wstring line = L"probe";
    BOOL ok = CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (ok) {
      process = pi.hProcess;
      CloseHandle(pi.hThread);
      char c;
      DWORD n;
      while (ReadFile(outRead, &c, 1, &n, nullptr) && n == 1 && c != '\n') first.push_back(c);
    }
    CloseHandle(outRead);
  }
  void Release() {
    if (stdinWrite) CloseHandle(stdinWrite);
    stdinWrite = nullptr;
    if (process) {
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
      process = nullptr;
    }
  }
  ~Holder() { Release(); }
};

// The compatibility layer's clipboard bridge opens the clipboard now and then
// to pass data to the X side; these helpers wait out such a moment.
bool OpenSoon() {
  for (int i = 0; i < 250; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(20);
  }
  return false;
}

bool SetSoon(const std::string& text) {
  for (int i = 0; i < 250; ++i) {
    if (ClipboardSetText(VString(text.c_str()))) return true;
    Sleep(20);
  }
  return false;
}

// A read of the system clipboard, not of the in-process copy.
std::string GetFromSystem() {
  const char* kMarker = "\x01 in-process copy";
  for (int i = 0; i < 250; ++i) {
    ClipboardSetInProcessCopy(VString(kMarker));
    std::string got = Utf8(ClipboardGetText());
    if (got != kMarker) return got;
    Sleep(20);
  }
  return kMarker;
}

bool PutRaw(UINT format, HANDLE data) {
  if (!OpenSoon()) return false;
  EmptyClipboard();
  bool ok = SetClipboardData(format, data) != nullptr;
  CloseClipboard();
  return ok;
}

bool UnderCompatibilityLayer() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The Unix path of a file (the X tools are Linux programs).
std::string UnixPath(const std::string& file) {
  typedef char*(CDECL * ToUnix)(const WCHAR*);
  ToUnix toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return std::string();
  std::wstring w = testsupport::Widen(file);
  char* u = toUnix(w.c_str());
  if (!u) return std::string();
  std::string out(u);
  HeapFree(GetProcessHeap(), 0, u);
  return out;
}

// Runs a command through the Linux shell and waits for it (the layer hands
// a Linux child none of this process's pipes, so results go through files).
bool RunUnixShell(const std::string& command) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::wstring line = testsupport::Widen("sh -c \"" + command + "\"");
  if (!CreateProcessW(L"Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hProcess) WaitForSingleObject(pi.hProcess, 30000);
  unixhost::CloseUnixChildHandles(pi);
  return true;
}

std::string ReadAll(const std::string& file) {
  std::string out;
  HANDLE f = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(f);
  return out;
}

// A clipboard owner on a thread of its own that offers its text rendered on
// request (SetClipboardData with no data) and then takes no messages until
// released, as a program that hangs does. Afterwards it counts what it is
// sent; WM_APP makes it put new text on the clipboard.
struct StalledOwner {
  static inline std::atomic<int> nulls{0};
  static inline std::atomic<int> renders{0};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  HWND window = nullptr;

  static bool PutText(HWND w, const wchar_t* text) {
    if (!OpenClipboard(w)) return false;
    EmptyClipboard();
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    memcpy(GlobalLock(block), text, bytes);
    GlobalUnlock(block);
    const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    return ok;
  }
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_NULL) nulls++;
    if (m == WM_RENDERFORMAT) renders++;
    if (m == WM_APP) return PutText(w, L"fresh") ? 1 : 0;
    return DefWindowProcW(w, m, wp, lp);
  }
  static DWORD WINAPI Run(LPVOID p) {
    StalledOwner* self = static_cast<StalledOwner*>(p);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoStalledOwner";
    RegisterClassW(&wc);
    self->window = CreateWindowExW(0, wc.lpszClassName, L"owner", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
    if (self->window && OpenClipboard(self->window)) {
      EmptyClipboard();
      SetClipboardData(CF_UNICODETEXT, nullptr);  // rendered on request
      CloseClipboard();
    }
    SetEvent(self->ready);
    WaitForSingleObject(self->release, INFINITE);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (self->window) DestroyWindow(self->window);
    return 0;
  }
  StalledOwner() {
    thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    WaitForSingleObject(ready, 10000);
  }
  ~StalledOwner() {
    SetEvent(release);
    PostThreadMessageW(GetThreadId(thread), WM_QUIT, 0, 0);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    CloseHandle(ready);
    CloseHandle(release);
  }
};

}  // namespace

// An owner that does not answer costs one wait: the reads after it give the
// in-process copy without asking it again, until the clipboard changes.
TEST(ClipboardWin32, SilentOwnerIsAskedOncePerChange) {
  ClipboardSetInProcessCopy(VString("kept here"));
  StalledOwner owner;
  ASSERT_NE(owner.window, nullptr);
  ASSERT_EQ(GetClipboardOwner(), owner.window);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Utf8(ClipboardGetText()), "kept here") << i;
  // Awake again: what it was sent meanwhile arrives now, ahead of this
  // message. One probe at most, no request to render.
  SetEvent(owner.release);
  SendMessageW(owner.window, WM_NULL, 0, 0);
  EXPECT_GE(StalledOwner::nulls.load(), 1);
  EXPECT_LE(StalledOwner::nulls.load(), 2);
  EXPECT_EQ(StalledOwner::renders.load(), 0);
  EXPECT_EQ(Utf8(ClipboardGetText()), "kept here");  // the same clipboard: not asked
  // A new text on the clipboard is read.
  ASSERT_EQ(SendMessageW(owner.window, WM_APP, 0, 0), 1);
  EXPECT_EQ(Utf8(ClipboardGetText()), "fresh");
}

TEST(ClipboardWin32, RoundTripThroughTheSystemClipboard) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\r\nzwei";
  ASSERT_TRUE(SetSoon(text));
  EXPECT_EQ(GetFromSystem(), text);
  // The units on the clipboard are the text's UTF-16 with one NUL.
  ASSERT_TRUE(OpenSoon());
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(h, nullptr);
  const wchar_t* units = static_cast<const wchar_t*>(GlobalLock(h));
  EXPECT_EQ(std::wstring(units), std::wstring(L"Gr\u00fc\u00dfe \u20ac \U0001F600\r\nzwei"));
  GlobalUnlock(h);
  CloseClipboard();
}

TEST(ClipboardWin32, HeldByAnotherProcess) {
  ASSERT_TRUE(SetSoon("before"));
  Holder holder;
  ASSERT_EQ(holder.first, "held");
  EXPECT_FALSE(ClipboardSetText(VString("while held")));
  EXPECT_EQ(Utf8(ClipboardGetText()), "while held");
  holder.Release();
  // Released: the system clipboard still has the older text.
  EXPECT_EQ(GetFromSystem(), "before");
}

TEST(ClipboardWin32, BitmapOnlyGivesEmpty) {
  const uint32_t pixels[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, pixels);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(PutRaw(CF_BITMAP, bitmap));
  EXPECT_EQ(GetFromSystem(), "");  // not the in-process copy
}

TEST(ClipboardWin32, TextWithoutNulReadUpToTheBlockSize) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 6);
  ASSERT_NE(block, nullptr);
  wchar_t* p = static_cast<wchar_t*>(GlobalLock(block));
  p[0] = L'a';
  p[1] = L'b';
  p[2] = 0x00e9;
  GlobalUnlock(block);
  ASSERT_TRUE(PutRaw(CF_UNICODETEXT, block));
  // The compatibility layer stores text blocks with a NUL in place of their
  // last unit; Windows keeps the block as it is.
  EXPECT_EQ(GetFromSystem(), UnderCompatibilityLayer() ? "ab" : "ab\xC3\xA9");
}

TEST(ClipboardWin32, SharedWithTheXClipboard) {
  if (!UnderCompatibilityLayer()) GTEST_SKIP() << "only where the X clipboard is shared";
  if (!getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
  if (GetFileAttributesW(L"Z:\\usr\\bin\\xclip") == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "xclip is missing";
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string base = std::string(dir) + "velmo-clip-" + std::to_string(GetCurrentProcessId());
  const std::string outFile = base + ".out", inFile = base + ".in";
  const std::string unixBase = UnixPath(base);
  ASSERT_FALSE(unixBase.empty());

  const std::string ours = "from Windows \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  ASSERT_TRUE(SetSoon(ours));
  std::string seen;
  for (int i = 0; i < 50 && seen != ours; ++i) {
    DeleteFileA(outFile.c_str());
    // A Linux child's end is not always seen here: the output file appears
    // by a rename once xclip is done.
    ASSERT_TRUE(RunUnixShell("xclip -selection clipboard -o > " + unixBase + ".tmp; mv " + unixBase + ".tmp " +
                             unixBase + ".out"));
    for (int k = 0; k < 100 && GetFileAttributesA(outFile.c_str()) == INVALID_FILE_ATTRIBUTES; ++k) Sleep(20);
    seen = ReadAll(outFile);
    if (seen != ours) Sleep(50);
  }
  EXPECT_EQ(seen, ours);

  // xclip takes the X selection (it serves in the background until another
  // owner takes over: the last set below).
  const std::string theirs = "from X \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBD\xA0\xE5\xA5\xBD";
  HANDLE f = CreateFileA(inFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(f, theirs.data(), DWORD(theirs.size()), &n, nullptr);
  CloseHandle(f);
  ASSERT_TRUE(RunUnixShell("xclip -selection clipboard -i " + unixBase + ".in > /dev/null 2>&1"));
  std::string got;
  for (int i = 0; i < 100 && got != theirs; ++i) {
    got = GetFromSystem();
    if (got != theirs) Sleep(50);
  }
  EXPECT_EQ(got, theirs);
  SetSoon("done");  // ends the background xclip
  DeleteFileA(outFile.c_str());
  DeleteFileA(inFile.c_str());
}

TEST(ScaleWin32, LogPixelsOfTheDesktop) {
  if (!UnderCompatibilityLayer()) GTEST_SKIP() << "changes the desktop's setting only in the test prefix";
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD old = 0, type = 0, size = sizeof old;
  bool had = RegQueryValueExW(key, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) ==
                 ERROR_SUCCESS &&
             type == REG_DWORD;
  DWORD dpi = 144;
  ASSERT_EQ(RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi),
            ERROR_SUCCESS);
  testsupport::ProcessResult r = testsupport::RunProcess(std::string(VELMO_BINARY_DIR) + "/probe_shell_scale", {});
  if (had)
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old), sizeof old);
  else
    RegDeleteValueW(key, L"LogPixels");
  RegCloseKey(key);
  EXPECT_EQ(r.out, "1.500\n");
  r = testsupport::RunProcess(std::string(VELMO_BINARY_DIR) + "/probe_shell_scale", {});
  if (!had || old == 96) {
    EXPECT_EQ(r.out, "1.000\n");
  }
}

namespace {

// Drives the modal dialog from a second thread: waits for the dialog with
// the title, records the entries of its type list and the text of its name
// box, then either types a path and confirms or cancels.
struct DialogDriver {
  std::wstring title;
  std::wstring typePath;  // empty: cancel
  std::vector<std::wstring> types;
  std::wstring initialName;
  bool found = false;
  volatile LONG returned = 0;  // the dialog call has come back

  static DWORD WINAPI Run(void* p) {
    DialogDriver* d = static_cast<DialogDriver*>(p);
    HWND dlg = nullptr;
    // The dialog may take long to appear on a busy machine; the wait ends
    // when it shows or when the call returned without it.
    while (!dlg && !InterlockedCompareExchange(&d->returned, 0, 0)) {
      dlg = FindWindowW(L"#32770", d->title.c_str());
      if (!dlg) Sleep(20);
    }
    if (!dlg) return 0;
    d->found = true;
    HWND types = GetDlgItem(dlg, 0x470);  // the "files of type" list
    int count = types ? int(SendMessageW(types, CB_GETCOUNT, 0, 0)) : 0;
    for (int i = 0; i < count; ++i) {
      wchar_t item[256] = {};
      if (SendMessageW(types, CB_GETLBTEXTLEN, i, 0) < 255) SendMessageW(types, CB_GETLBTEXT, i, LPARAM(item));
      d->types.push_back(item);
    }
    HWND name = GetDlgItem(dlg, 0x47c);  // the name box: a combo box, or an edit field
    if (!name) name = GetDlgItem(dlg, 0x480);
    wchar_t text[1024] = {};
    if (name) GetWindowTextW(name, text, 1024);
    d->initialName = text;
    if (d->typePath.empty()) {
      PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    } else {
      SetWindowTextW(name, d->typePath.c_str());
      PostMessageW(dlg, WM_COMMAND, IDOK, 0);
    }
    return 0;
  }
};

}  // namespace

TEST(FileDialogWin32, OpenAndSaveDriven) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring existing = std::wstring(dir) + L"velmo dialog \u00e4.txt";
  HANDLE f = CreateFileW(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  const std::wstring fresh = std::wstring(dir) + L"velmo new \u20ac.png";
  DeleteFileW(fresh.c_str());
  // Typed without an extension: the dialog adds the default one (before it
  // would ask about replacing a file of that name).
  const std::wstring bare = std::wstring(dir) + L"velmo bare";
  DeleteFileW((bare + L".png").c_str());
  auto utf8 = [](const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
  };
  struct Case {
    bool save;
    std::string title, filter, defaultName;
    std::wstring typePath;
    std::vector<std::wstring> types;
    std::wstring initialName;
    std::string result;
    const char* extension = nullptr;
    int dialogResult = FileDialog_Chosen;
  } cases[] = {
      {false, "Pick one", std::string("Text files\0*.txt\0All\0*.*", 24), "", existing, {L"Text files", L"All"}, L"",
       utf8(existing)},
      {false, "Pick none", "", "", L"", {L"All Files"}, L"", "", nullptr, FileDialog_Cancelled},
      {true, "Save shot", std::string("PNG\0*.png", 9), "shot.png", fresh, {L"PNG"}, L"shot.png", utf8(fresh)},
      {true, "Save bare", std::string("PNG\0*.png", 9), "shot.png", bare, {L"PNG"}, L"shot.png", utf8(bare + L".png"),
       "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    DialogDriver d;
    d.title = testsupport::Widen(c.title);
    d.typePath = c.typePath;
    HANDLE thread = CreateThread(nullptr, 0, &DialogDriver::Run, &d, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    VString title(c.title.c_str()), filter(c.filter.data(), int(c.filter.size()));
    int result = -1;
    VString path = c.save ? ShowSaveFileDialog(nullptr, title, filter, VString(c.defaultName.c_str()), c.extension,
                                               &result)
                          : ShowOpenFileDialog(nullptr, title, filter, &result);
    InterlockedExchange(&d.returned, 1);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.types, c.types);
    EXPECT_EQ(d.initialName, c.initialName);
    EXPECT_EQ(Utf8(path), c.result);
    EXPECT_EQ(result, c.dialogResult);
  }
  DeleteFileW(existing.c_str());
}

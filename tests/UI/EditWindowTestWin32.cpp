// The edit field in a real Win32 window: the system's input context shows a
// composition inline at the caret and then commits it; keyboard input sent
// through SendInput types text, Shift+Home and Ctrl+C put the selection on
// the system clipboard (read back with GetClipboardData), and text placed
// there with SetClipboardData arrives with Ctrl+V.
#include <gtest/gtest.h>
#include <windows.h>
#include <imm.h>

#include <functional>
#include <string>
#include <vector>

#include "RecordingPainter.h"
#include "VEdit.h"
#include "VTrueType.h"
#include "VUIRoot.h"
#include "VUIWindow.h"

using namespace velmo;
using velmo_test::PaintCall;
using velmo_test::RecordingPainter;

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

struct EditWindow {
  VUIWindow window;
  VTrueType font;
  bool haveFont = false;
  VUIRoot root;
  VWidget top;
  Edit edit;

  bool Create(const char* title) {
    if (!window.Create(VString(title), 400, 120, 0)) return false;
    top.SetBounds(0, 0, 400, 120);
    edit.SetBounds(20, 40, 360, 32);
    haveFont = font.LoadFile("Z:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 16.0f) ||
               font.LoadSystemDefault(16);
    if (haveFont) edit.font = root.font = &font;
    top.AddChild(&edit);
    root.SetRoot(&top);
    root.window = &window;
    window.Show();
    SetForegroundWindow(Hwnd());
    SetFocus(Hwnd());
    Pump();
    root.SetFocus(&edit);
    return true;
  }
  ~EditWindow() {
    root.SetRoot(nullptr);
    root.window = nullptr;
    window.Destroy();
  }
  HWND Hwnd() { return static_cast<HWND>(window.GetHwnd()); }
  void Pump() {
    VUIEvent e;
    while (window.PollEvent(&e)) root.DispatchEvent(e);
  }
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      window.WaitEvents(10);
      Pump();
      if (done()) return true;
    }
    return false;
  }
  // Sends input and pumps until done holds. Windows of other programs may
  // take the foreground meanwhile (input then goes to them); while the text
  // is unchanged the input is sent again, up to three times.
  bool Stage(const std::function<void()>& send, const std::function<bool()>& done) {
    const std::string before = Text();
    for (int attempt = 0; attempt < 3; ++attempt) {
      SetForegroundWindow(Hwnd());
      SetFocus(Hwnd());
      send();
      if (PumpUntil(done)) return true;
      if (Text() != before) return false;
    }
    return false;
  }
  std::string Text() const { return std::string(edit.text.Data(), size_t(edit.text.Length())); }
  std::string Preedit() const {
    return std::string(edit.preedit.Data(), size_t(edit.preedit.Length()));
  }
};

// Key presses and releases; a chord holds its modifiers around the key.
void SendKeys(const std::vector<std::vector<WORD>>& chords) {
  std::vector<INPUT> in;
  for (const std::vector<WORD>& chord : chords) {
    for (WORD vk : chord) {
      INPUT i = {};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = vk;
      if (vk == VK_HOME || vk == VK_END || vk == VK_LEFT) i.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
      in.push_back(i);
    }
    for (size_t k = chord.size(); k-- > 0;) {
      INPUT i = {};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = chord[k];
      i.ki.dwFlags = KEYEVENTF_KEYUP;
      if (chord[k] == VK_HOME || chord[k] == VK_END || chord[k] == VK_LEFT)
        i.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
      in.push_back(i);
    }
  }
  SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
}

void SendText(const std::wstring& text) {
  std::vector<INPUT> in;
  for (wchar_t c : text)
    for (DWORD up : {DWORD(0), DWORD(KEYEVENTF_KEYUP)}) {
      INPUT i = {};
      i.type = INPUT_KEYBOARD;
      i.ki.wScan = WORD(c);
      i.ki.dwFlags = KEYEVENTF_UNICODE | up;
      in.push_back(i);
    }
  SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
}

std::string ClipboardText(HWND owner) {
  std::string out;
  for (int i = 0; i < 50 && !OpenClipboard(owner); ++i) Sleep(10);
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      out = Utf8(p);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

bool SetClipboard(HWND owner, const std::wstring& text) {
  bool opened = false;
  for (int i = 0; i < 50 && !(opened = OpenClipboard(owner)); ++i) Sleep(10);
  if (!opened) return false;
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  wchar_t* p = static_cast<wchar_t*>(GlobalLock(g));
  memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(g);
  const bool ok = SetClipboardData(CF_UNICODETEXT, g) != nullptr;
  CloseClipboard();
  return ok;
}

}  // namespace

TEST(EditWindow, CompositionShownAtTheCaretThenCommitted) {
  EditWindow w;
  ASSERT_TRUE(w.Create("edit ime"));
  w.edit.SetText(VString("ab"));
  w.edit.caret = 2;
  HIMC imc = ImmGetContext(w.Hwnd());
  if (!imc) GTEST_SKIP() << "no input context";
  ImmSetOpenStatus(imc, TRUE);
  const wchar_t text[] = L"\u4f60\u597d";
  ASSERT_TRUE(ImmSetCompositionStringW(imc, SCS_SETSTR, const_cast<wchar_t*>(text),
                                       sizeof(wchar_t) * 2, nullptr, 0));
  const bool shown = w.PumpUntil([&] { return w.Preedit() == "\xE4\xBD\xA0\xE5\xA5\xBD"; });
  if (shown && w.haveFont) {
    // Drawn between the text before and after the caret, underlined.
    RecordingPainter p;
    w.edit.Paint(&p);
    std::vector<PaintCall> texts = p.Named("DrawText");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "ab");
    EXPECT_EQ(texts[1].text, "\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_GT(texts[1].args[0], texts[0].args[0]);
    bool underline = false;
    for (const PaintCall& c : p.Named("FillRect"))
      if (c.args[1] == texts[1].args[1] + 1 && c.args[3] == 1 && c.args[0] == texts[1].args[0])
        underline = true;
    EXPECT_TRUE(underline);
    EXPECT_EQ(w.Text(), "ab");
  }
  ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
  ImmReleaseContext(w.Hwnd(), imc);
  EXPECT_TRUE(w.PumpUntil([&] { return w.Text() == "ab\xE4\xBD\xA0\xE5\xA5\xBD"; })) << w.Text();
  EXPECT_EQ(w.Preedit(), "");
  EXPECT_EQ(w.edit.caret, 8);
  if (!shown) GTEST_SKIP() << "the input context sent the composition only with its result";
}

TEST(EditWindow, TypeCopyAndPasteThroughTheSystemClipboard) {
  EditWindow w;
  ASSERT_TRUE(w.Create("edit clipboard"));
  const std::string typed = "Alpha beta, 42 + (x_y)!";
  if (!w.Stage([] { SendText(L"Alpha beta, 42 + (x_y)!"); }, [&] { return w.Text() == typed; }))
    GTEST_SKIP() << "the window did not receive sent input: " << w.Text();

  struct Case {
    std::vector<std::vector<WORD>> keys;
    std::string clipboard;
  } cases[] = {
      {{{VK_END}, {VK_LEFT}, {VK_LEFT}, {VK_LEFT}, {VK_LEFT}, {VK_LEFT}, {VK_LEFT},
        {VK_SHIFT, VK_HOME}, {VK_CONTROL, 'C'}},
       "Alpha beta, 42 + "},
      {{{VK_END}, {VK_SHIFT, VK_LEFT}, {VK_SHIFT, VK_LEFT}, {VK_CONTROL, 'C'}}, ")!"},
      {{{VK_HOME}, {VK_SHIFT, VK_END}, {VK_CONTROL, 'C'}}, typed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clipboard);
    EXPECT_TRUE(w.Stage([&] { SendKeys(c.keys); },
                        [&] { return ClipboardText(w.Hwnd()) == c.clipboard; }))
        << ClipboardText(w.Hwnd());
    EXPECT_EQ(w.Text(), typed);
  }

  // Text another program placed on the clipboard replaces the selection.
  const std::wstring pasted = L"pasted \u2713 text";
  ASSERT_TRUE(SetClipboard(nullptr, pasted));
  EXPECT_TRUE(w.Stage([] { SendKeys({{VK_END}, {VK_SHIFT, VK_HOME}, {VK_CONTROL, 'V'}}); },
                      [&] { return w.Text() == Utf8(pasted); }))
      << w.Text();
  EXPECT_TRUE(w.Stage([] { SendKeys({{VK_HOME}, {VK_CONTROL, 'V'}}); },
                      [&] { return w.Text() == Utf8(pasted) + Utf8(pasted); }))
      << w.Text();
}

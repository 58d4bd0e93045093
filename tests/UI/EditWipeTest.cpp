// A password field leaves nothing of its text in freed memory: a marker is
// typed, edited, pasted around, replaced and the field destroyed while the
// allocators' free hook scans every block just before it is released. The
// same script on a plain field must leave the marker behind, which shows that
// the scan can see a leak at all.
#include <gtest/gtest.h>

#include <string.h>

#include "RecordingPainter.h"
#include "VAllocator.h"
#include "VEdit.h"
#include "VShellServices.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUIRoot.h"
#include "VWidget.h"
#include "EditEvents.h"
#include "TestFonts.h"

using namespace velmo;
using velmo_test::RecordingPainter;

namespace {

// Typed in pieces: apart from this constant, only the field's own buffers
// ever hold the whole marker.
constexpr char kMarker[] = "Qz8#vL2!pK";
constexpr size_t kMarkerLength = sizeof kMarker - 1;

// The same marker as UTF-16 code units in memory order, in case any layer
// converts the text.
struct Marker16 {
  char16_t units[kMarkerLength];
};
constexpr Marker16 MakeMarker16() {
  Marker16 m{};
  for (size_t i = 0; i < kMarkerLength; i++) m.units[i] = char16_t(kMarker[i]);
  return m;
}
constexpr Marker16 kMarker16 = MakeMarker16();

// Written by the hook, which must not allocate.
int g_hits = 0;
size_t g_firstHitSize = 0;

bool Holds(const unsigned char* p, size_t n, const void* needle, size_t m) {
  if (n < m) return false;
  const unsigned char first = *static_cast<const unsigned char*>(needle);
  for (size_t i = 0; i + m <= n; i++)
    if (p[i] == first && memcmp(p + i, needle, m) == 0) return true;
  return false;
}

void ScanFreedBlock(const void* block, size_t size) {
  const auto* p = static_cast<const unsigned char*>(block);
  if (Holds(p, size, kMarker, kMarkerLength) || Holds(p, size, kMarker16.units, sizeof kMarker16.units)) {
    if (__atomic_fetch_add(&g_hits, 1, __ATOMIC_RELAXED) == 0) g_firstHitSize = size;
  }
}

VTrueType* TestFont() {
  static VTrueType* font = velmo_test::LoadDejaVu("DejaVuSansMono.ttf", 16.0f);
  return font;
}

using velmo_test::Char;
using velmo_test::Key;
using velmo_test::Mouse;

const int kBack = 8, kDel = 46, kEnd = 35, kHome = 36, kLeft = 37, kRight = 39;

bool TextIs(const Edit* e, const char* s) {
  return size_t(e->text.Length()) == strlen(s) && memcmp(e->text.Data(), s, strlen(s)) == 0;
}

struct Outcome {
  int hits;
  size_t firstHitSize;
  bool assembled;  // the marker was the field's whole text at each peak
};

// Types, edits and pastes the marker into a fresh field through a UI root,
// types it again and replaces it with SetText, composes it through the IME,
// types it once more and destroys the field, with the scan running throughout.
Outcome RunScript(bool password) {
  VWidget top;
  top.SetBounds(0, 0, 400, 100);
  auto* edit = new Edit();
  edit->password = password;
  edit->font = TestFont();
  edit->SetBounds(10, 10, 120, 28);
  top.AddChild(edit);
  VUIRoot root;
  root.SetRoot(&top);
  root.SetFocus(edit);
  // The clipboard holds a fragment only; the whole marker never exists
  // outside the field.
  ClipboardSetText(VString("!p"));

  g_hits = 0;
  g_firstHitSize = 0;
  AllocatorTestSetFreeHook(&ScanFreedBlock);

  RecordingPainter painter;
  auto type = [&](const char* s) {
    for (; *s; s++) root.DispatchEvent(Char(*s));
  };
  auto paint = [&] {
    painter.Reset();
    edit->Paint(&painter);
  };
  // "Qz8vX", Backspace, "L2", paste "!p", "K", then "#" inserted after "Qz8".
  type("Qz8vX");
  root.DispatchEvent(Key(kBack));
  type("L2");
  root.DispatchEvent(Key('V', Mod_Ctrl));
  type("K");
  paint();
  root.DispatchEvent(Key(kHome));
  for (int i = 0; i < 3; i++) root.DispatchEvent(Key(kRight));
  type("#");
  const bool assembled = TextIs(edit, kMarker);
  paint();
  int cx = 0, cy = 0, ch = 0;
  edit->GetCaretRect(&cx, &cy, &ch);
  // Refused (password) or allowed copies, then more edits of the whole marker:
  // a shift selection typed over, a mouse selection, Delete, Backspace, a cut.
  root.DispatchEvent(Key('A', Mod_Ctrl));
  root.DispatchEvent(Key('C', Mod_Ctrl));
  root.DispatchEvent(Key(kEnd));
  root.DispatchEvent(Key(kLeft, Mod_Shift));
  type("K");
  root.DispatchEvent(Key(kHome));
  root.DispatchEvent(Key(kDel));
  type("Q");
  root.DispatchEvent(Mouse(Event_MouseDown, 12, 20, Button_Left));
  root.DispatchEvent(Mouse(Event_MouseMove, 60, 20, Button_Left));
  root.DispatchEvent(Mouse(Event_MouseUp, 60, 20, Button_Left));
  root.DispatchEvent(Key(kEnd));
  root.DispatchEvent(Key(kBack));
  type("K");
  root.DispatchEvent(Key(kHome));
  root.DispatchEvent(Key(kRight, Mod_Shift));
  root.DispatchEvent(Key('X', Mod_Ctrl));
  root.DispatchEvent(Key('V', Mod_Ctrl));
  paint();
  // The whole marker again, typed over everything, then replaced.
  root.DispatchEvent(Key('A', Mod_Ctrl));
  type(kMarker);
  bool again = TextIs(edit, kMarker);
  edit->SetText(VString("replacement"));
  paint();
  // An IME composition of the marker, committed; another, dropped by a focus
  // change. The window layer's copy of the text goes away after dispatch.
  auto compose = [&](int type, const char* text) {
    VUIEvent e;
    e.type = type;
    e.text = VString(text);
    root.DispatchEvent(e);
  };
  compose(Event_ImePreedit, kMarker);
  paint();
  compose(Event_ImeCommit, "");
  compose(Event_ImePreedit, kMarker);
  root.SetFocus(nullptr);
  root.SetFocus(edit);
  // And once more, held by the field when it is destroyed.
  root.DispatchEvent(Key('A', Mod_Ctrl));
  type(kMarker);
  again = again && TextIs(edit, kMarker);
  paint();
  delete edit;
  root.SetRoot(nullptr);

  AllocatorTestSetFreeHook(nullptr);
  return Outcome{g_hits, g_firstHitSize, assembled && again};
}

}  // namespace

TEST(EditWipe, PasswordFieldLeavesNoTextInFreedBlocks) {
  Outcome o = RunScript(true);
  EXPECT_TRUE(o.assembled);
  EXPECT_EQ(o.hits, 0) << "the first freed block holding the text had " << o.firstHitSize << " bytes";
}

TEST(EditWipe, PlainFieldLeavesTextThatTheScanFinds) {
  Outcome o = RunScript(false);
  EXPECT_TRUE(o.assembled);
  EXPECT_GT(o.hits, 0);
}

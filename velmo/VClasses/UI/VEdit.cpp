#include "VEdit.h"

#include "VBytes.h"
#include "VOsLayer.h"
#include "VPainter.h"
#include "VRedraw.h"
#include "VRuntime.h"
#include "VShellServices.h"
#include "VTheme.h"
#include "VTrueType.h"
#include "VUIEvent.h"
#include "VUnicode.h"

namespace velmo {

namespace {

enum : int {
  kKeyBackspace = 8,
  kKeyEnd = 35,
  kKeyHome = 36,
  kKeyLeft = 37,
  kKeyRight = 39,
  kKeyDelete = 46,
  kKeyA = 0x41,
  kKeyC = 0x43,
  kKeyV = 0x56,
  kKeyX = 0x58,
};

// Zeroes memory in a way the optimiser may not drop.
void WipeMemory(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; i++) b[i] = 0;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// pos (within 0..length) moved onto a grapheme boundary: forward to the end of
// the cluster it splits, or back to its start. An edit can merge clusters
// around the caret (a combining mark inserted before another, a deletion that
// joins a base letter and a mark), so the caret is re-seated after each edit.
int SnapToBoundary(const char* text, int length, int pos, bool forward) {
  if (pos <= 0 || pos >= length) return Clamp(pos, 0, length);
  const int prev = Utf8PrevGraphemeBoundary(text, pos, length);
  const int next = Utf8NextGraphemeBoundary(text, prev, length);
  if (next == pos) return pos;
  return forward ? next : prev;
}

}  // namespace

int DecodeOneCodepoint(const char* bytes, int length, uint32_t* codePoint) {
  *codePoint = 0;
  if (!bytes || length <= 0) return 0;
  int n = Utf8Decode(bytes, length, codePoint);
  if (n <= 0) {
    *codePoint = kReplacementChar;
    return 1;
  }
  return n;
}

int MeasureTextRun(VTrueType* font, const char* bytes, int length) {
  if (!font || !bytes || length <= 0) return 0;
  float sum = 0.0f;
  uint32_t prev = 0;
  bool first = true;
  int i = 0;
  while (i < length) {
    uint32_t cp;
    int n = DecodeOneCodepoint(bytes + i, length - i, &cp);
    if (!first) sum += font->Kerning(prev, cp);
    VGlyph g;
    uint32_t key = ApplyVariationSelector(cp, bytes + i + n, length - i - n);
    if (font->FindGlyph(key, &g)) sum += g.advance;
    prev = cp;
    first = false;
    i += n;
  }
  return int(sum);
}

VString MaskGraphemes(const char* bytes, int length) {
  int clusters = 0;
  int pos = 0;
  while (bytes && pos < length) {
    int next = Utf8NextGraphemeBoundary(bytes, pos, length);
    if (next <= pos) next = pos + 1;
    pos = next;
    clusters++;
  }
  return clusters > 0 ? VString('*', clusters) : VString();
}

Edit::Edit() = default;

Edit::~Edit() {
  text.Wipe();
  preedit.Wipe();
  preedit.Release();
  placeholder.Release();
  text.Release();
}

bool Edit::IsFocusable() { return IsEnabled(); }
bool Edit::CapturesMouse() { return true; }
const char* Edit::TypeName() { return "Edit"; }
int Edit::CursorKind() { return 2; }
int Edit::AccessibleRole() { return AccessibleRole_Edit; }

VString Edit::AccessibleName() {
  if (!accessibleName.IsEmpty()) return accessibleName;
  if (password) return VString();
  return text;
}

void Edit::GetSelection(int* start, int* end) const {
  if (!HasSelection()) {
    *start = caret;
    *end = caret;
    return;
  }
  *start = anchor < caret ? anchor : caret;
  *end = anchor < caret ? caret : anchor;
}

int Edit::TextXAt(int pos) {
  if (!font || pos < 1) return 0;
  pos = Clamp(pos, 0, text.Length());
  if (!password) return MeasureTextRun(font, text.Data(), pos);
  VString mask = MaskGraphemes(text.Data(), pos);
  return MeasureTextRun(font, mask.Data(), mask.Length());
}

int Edit::PreeditWidth() {
  if (!font || preedit.IsEmpty()) return 0;
  if (!password) return MeasureTextRun(font, preedit.Data(), preedit.Length());
  VString mask = MaskGraphemes(preedit.Data(), preedit.Length());
  return MeasureTextRun(font, mask.Data(), mask.Length());
}

void Edit::ScrollToCaret() {
  if (!font || width <= 2 * innerMargin) {
    scrollOffset = 0;
    return;
  }
  const int inner = width - 2 * innerMargin;
  const int pw = PreeditWidth();
  const int c = TextXAt(caret) + pw;
  if (c < scrollOffset)
    scrollOffset = c;
  else if (c >= scrollOffset + inner)
    scrollOffset = c - inner + 1;
  const int total = TextXAt(text.Length()) + pw;
  const int limit = total > inner ? total - inner + 1 : 0;
  if (scrollOffset > limit) scrollOffset = limit;
  if (scrollOffset < 0) scrollOffset = 0;
}

int Edit::OffsetFromX(int mouseX) {
  if (!font) return 0;
  int ax = 0;
  GetAbsoluteRect(&ax, nullptr, nullptr, nullptr);
  const int lx = mouseX - ax - innerMargin + scrollOffset;
  if (lx <= 0) return 0;
  const char* s = text.Data();
  const int len = text.Length();
  const float star = float(MeasureTextRun(font, "*", 1));
  float acc = 0.0f;
  uint32_t prev = 0;
  bool first = true;
  int pos = 0;
  while (pos < len) {
    int next = Utf8NextGraphemeBoundary(s, pos, len);
    if (next <= pos) next = pos + 1;
    float w = 0.0f;
    if (password) {
      w = star;
    } else {
      int i = pos;
      while (i < next) {
        uint32_t cp;
        int n = DecodeOneCodepoint(s + i, next - i, &cp);
        if (!first) w += font->Kerning(prev, cp);
        VGlyph g;
        if (font->FindGlyph(ApplyVariationSelector(cp, s + i + n, len - i - n), &g)) w += g.advance;
        prev = cp;
        first = false;
        i += n;
      }
    }
    if (acc + w / 2.0f > float(lx)) return pos;
    acc += w;
    pos = next;
  }
  return len;
}

void Edit::RestartBlink() {
  blinkStartMs = int64_t(OsMonotonicMs());
  Invalidate();
}

void Edit::DeleteRange(int start, int end) {
  const int len = text.Length();
  if (start < 0) start = 0;
  if (end > len) end = len;
  if (start >= end) return;
  const int n = len - (end - start);
  VBytes scratch(uint32_t(n > 0 ? n : 1), false);
  if (scratch.Size() < uint32_t(n > 0 ? n : 1)) return;
  memcpy(scratch.Data(), text.Data(), size_t(start));
  memcpy(scratch.Data() + start, text.Data() + end, size_t(len - end));
  VString fresh;
  if (!fresh.Alloc(n)) {
    scratch.Wipe();
    return;
  }
  memcpy(fresh.Data(), scratch.Data(), size_t(n));
  if (password) text.Wipe();
  text = static_cast<VString&&>(fresh);
  if (password) scratch.Wipe();
  caret = SnapToBoundary(text.Data(), text.Length(), start, false);
  anchor = -1;
}

void Edit::InsertText(VString s) {
  const int len = text.Length();
  caret = Clamp(caret, 0, len);
  const int add = s.Length();
  if (add < 1) {
    if (password) s.Wipe();
    s.Release();
    return;
  }
  const int64_t total = int64_t(len) + add;
  bool ok = total < 0x7ffffff0;
  VBytes scratch;
  VString fresh;
  if (ok) {
    scratch = VBytes(uint32_t(total), false);
    ok = scratch.Size() >= uint32_t(total);
  }
  if (ok) {
    memcpy(scratch.Data(), text.Data(), size_t(caret));
    memcpy(scratch.Data() + caret, s.Data(), size_t(add));
    memcpy(scratch.Data() + caret + add, text.Data() + caret, size_t(len - caret));
    ok = fresh.Alloc(int(total));
  }
  if (ok) {
    memcpy(fresh.Data(), scratch.Data(), size_t(total));
    if (password) text.Wipe();
    text = static_cast<VString&&>(fresh);
    caret = SnapToBoundary(text.Data(), text.Length(), caret + add, true);
    anchor = -1;
  }
  if (password) {
    s.Wipe();
    scratch.Wipe();
  }
  s.Release();
}

void Edit::SetText(VString newText) {
  if (password) {
    text.Wipe();
    preedit.Wipe();
    preedit.Release();
    VString own;
    const int n = newText.Length();
    if (own.Alloc(n)) {
      memcpy(own.Data(), newText.Data(), size_t(n));
      text = static_cast<VString&&>(own);
    } else {
      text.Release();
    }
    newText.Wipe();
    newText.Release();
  } else {
    text = static_cast<VString&&>(newText);
  }
  caret = SnapToBoundary(text.Data(), text.Length(), caret, false);
  anchor = -1;
  ScrollToCaret();
  RestartBlink();
}

int Edit::PushUtf16Unit(uint32_t unit, uint32_t out[2]) {
  int n = 0;
  if (pendingHighSurrogate) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out[0] = 0x10000 + ((pendingHighSurrogate - 0xD800) << 10) + (unit - 0xDC00);
      pendingHighSurrogate = 0;
      return 1;
    }
    out[n++] = kReplacementChar;
    pendingHighSurrogate = 0;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pendingHighSurrogate = unit;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    out[n++] = kReplacementChar;
  } else {
    out[n++] = unit;
  }
  return n;
}

bool Edit::HandleEvent(const VUIEvent& e) {
  if (e.type == Event_MouseDown || e.type == Event_KeyDown || e.type == Event_Char) RestartBlink();

  if (e.type == Event_ImePreedit || e.type == Event_ImeCommit) {
    if (password) preedit.Wipe();
    if (e.type == Event_ImePreedit)
      preedit = e.text;
    else
      preedit.Release();
    ScrollToCaret();
    RestartBlink();
    return true;
  }

  if (e.type == Event_KeyDown) {
    const int len = text.Length();
    if (e.modifiers & (Mod_Ctrl | Mod_Win)) {
      int s, t;
      GetSelection(&s, &t);
      switch (e.button) {
        case kKeyA:
          anchor = 0;
          caret = len;
          ScrollToCaret();
          return true;
        case kKeyC:
          if (!password && s < t) ClipboardSetText(VString(text.Data() + s, t - s));
          return true;
        case kKeyX:
          if (!password && s < t) {
            ClipboardSetText(VString(text.Data() + s, t - s));
            DeleteRange(s, t);
          }
          ScrollToCaret();
          return true;
        case kKeyV: {
          VString clip = ClipboardGetText();
          if (s < t) DeleteRange(s, t);
          if (!clip.IsEmpty()) {
            InsertText(clip);  // a copy of the reference: both are wiped below
          }
          if (password) clip.Wipe();
          clip.Release();
          ScrollToCaret();
          return true;
        }
        default:
          break;
      }
    }
    const bool shift = (e.modifiers & Mod_Shift) != 0;
    const int key = e.button;
    if (key == kKeyBackspace || key == kKeyDelete) {
      int s, t;
      GetSelection(&s, &t);
      if (s < t) {
        DeleteRange(s, t);
      } else if (key == kKeyBackspace && caret > 0) {
        DeleteRange(Utf8PrevGraphemeBoundary(text.Data(), caret, len), caret);
      } else if (key == kKeyDelete && caret < len) {
        DeleteRange(caret, Utf8NextGraphemeBoundary(text.Data(), caret, len));
      }
      ScrollToCaret();
      return true;
    }
    if (key == kKeyEnd || key == kKeyHome || key == kKeyLeft || key == kKeyRight) {
      if (shift) {
        if (anchor < 0) anchor = caret;
      } else {
        anchor = -1;
      }
      caret = Clamp(caret, 0, len);
      if (key == kKeyEnd) {
        caret = len;
      } else if (key == kKeyHome) {
        caret = 0;
      } else if (key == kKeyLeft) {
        if (caret > 0) caret = Utf8PrevGraphemeBoundary(text.Data(), caret, len);
      } else if (caret < len) {
        caret = Utf8NextGraphemeBoundary(text.Data(), caret, len);
      }
      ScrollToCaret();
      return true;
    }
    return false;
  }

  if (e.type == Event_Char) {
    uint32_t cps[2];
    const int n = PushUtf16Unit(uint32_t(e.charCode) & 0xFFFFu, cps);
    if (n == 0) return true;
    bool inserted = false;
    for (int i = 0; i < n; i++) {
      const uint32_t cp = cps[i];
      if (cp < 32 || cp == 127) continue;
      if (!inserted) {
        int s, t;
        GetSelection(&s, &t);
        if (s < t) DeleteRange(s, t);
      }
      char enc[4];
      const int m = Utf8Encode(cp, enc);
      if (m > 0) {
        InsertText(VString(enc, m));
        inserted = true;
      }
      if (password) WipeMemory(enc, sizeof enc);
    }
    if (!inserted) return false;
    ScrollToCaret();
    return true;
  }

  if (e.type == Event_MouseDown) {
    if (e.button != Button_Left) return false;
    caret = OffsetFromX(e.x);
    anchor = -1;
    selecting = true;
    ScrollToCaret();
    return true;
  }
  if (e.type == Event_MouseMove) {
    if (!selecting || !(e.button & Button_Left)) return false;
    const int p = OffsetFromX(e.x);
    if (anchor < 0) anchor = caret;
    caret = p;
    ScrollToCaret();
    return true;
  }
  if (e.type == Event_MouseUp) {
    if (e.button != Button_Left) return false;
    selecting = false;
    if (anchor == caret) anchor = -1;
    return true;
  }
  return false;
}

bool Edit::GetCaretRect(int* outX, int* outY, int* outHeight) {
  if (!font) return false;
  ScrollToCaret();
  int ax = 0, ay = 0;
  GetAbsoluteRect(&ax, &ay, nullptr, nullptr);
  const int h = int(font->Ascent() - font->Descent());
  if (outX) *outX = ax + innerMargin - scrollOffset + TextXAt(caret) + PreeditWidth();
  if (outY) *outY = ay + (height - h) / 2;
  if (outHeight) *outHeight = h;
  return true;
}

void Edit::DrawRun(VPainter* painter, const char* bytes, int length, int x, int baseline,
                   const VColor& color) {
  if (length <= 0) return;
  if (password)
    painter->DrawText(font, MaskGraphemes(bytes, length), x, baseline, color);
  else
    painter->DrawText(font, VString(bytes, length), x, baseline, color);
}

void Edit::DrawPreeditText(VPainter* painter, int x, int baseline, const VColor& color) {
  DrawRun(painter, preedit.Data(), preedit.Length(), x, baseline, color);
  int w = PreeditWidth();
  if (w < 1) w = 1;
  painter->FillRect(x, baseline + 1, w, 1, color);
}

void Edit::Paint(VPainter* painter) {
  if (!painter) return;
  ScrollToCaret();
  const VTheme* theme = VTheme::Current();
  int x = 0, y = 0, w = 0, h = 0;
  GetAbsoluteRect(&x, &y, &w, &h);
  const bool focused = (flags & WidgetFlag_Focused) != 0;
  const bool composing = focused && font && !preedit.IsEmpty();
  const int r = painter->ScalePx(theme->radiusSmall);

  if (!frameless) {
    painter->FillRoundRect(x, y, w, h, r, theme->editFill);
    painter->FillGradientRect(x + r, y + 1, w - 2 * r, 3, VColor{0, 0, 0, 0.15f},
                              VColor{0, 0, 0, 0}, true);
  }
  const int inset = frameless ? 0 : (focused ? 2 : 1);
  bool clipped = false;
  if (font && w > 2 * inset && h > 2 * inset) {
    painter->PushClip(x + inset, y + inset, w - 2 * inset, h - 2 * inset);
    clipped = true;
  }

  int lineH = 0;
  if (font) {
    const int tx = x + innerMargin - scrollOffset;
    const int ascent = int(font->Ascent());
    lineH = int(font->Ascent() - font->Descent());
    const int baseline = y + ascent + (h - lineH) / 2;
    const int lineY = y + (h - lineH) / 2;
    const VColor& ink = theme->editText;
    const int len = text.Length();
    const int c = Clamp(caret, 0, len);
    if (composing) {
      DrawRun(painter, text.Data(), c, tx, baseline, ink);
      const int px = tx + TextXAt(c);
      DrawPreeditText(painter, px, baseline, ink);
      DrawRun(painter, text.Data() + c, len - c, px + PreeditWidth(), baseline, ink);
    } else {
      int s, t;
      GetSelection(&s, &t);
      if (focused && s < t) {
        const int x0 = tx + TextXAt(s);
        const int x1 = tx + TextXAt(t);
        painter->FillRect(x0, lineY, x1 - x0, lineH, theme->editSelection);
      }
      if (len > 0) {
        DrawRun(painter, text.Data(), len, tx, baseline, ink);
      } else if (!placeholder.IsEmpty()) {
        // A placeholder is a hint, not content: cut with "..." rather than
        // by the clip when the field is too narrow for it.
        painter->DrawText(font, ElideText(painter, font, placeholder, w - 2 * innerMargin),
                          x + innerMargin, baseline, VColor{ink.r, ink.g, ink.b, 0.42f});
      }
    }
    if (focused && (composing || !HasSelection())) {
      const int64_t now = int64_t(OsMonotonicMs());
      int64_t phase = now - blinkStartMs;
      if (phase < 0) phase = 0;
      phase %= 2 * kBlinkHalfMs;
      if (phase < kBlinkHalfMs) {
        painter->FillRect(tx + TextXAt(c) + PreeditWidth(), lineY, 1, lineH, theme->editCaret);
        VRedraw::WakeAt(now + (kBlinkHalfMs - phase));
      } else {
        VRedraw::WakeAt(now + (2 * kBlinkHalfMs - phase));
      }
    }
  }
  if (clipped) painter->PopClip();

  if (!frameless) {
    const int b = focused ? 2 : 1;
    const VColor& col = focused ? theme->accent : theme->border;
    painter->FillRect(x, y, w, b, col);
    painter->FillRect(x, y + h - b, w, b, col);
    painter->FillRect(x, y, b, h, col);
    painter->FillRect(x + w - b, y, b, h, col);
  }
}

}  // namespace velmo

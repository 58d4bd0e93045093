// Edit: the toolkit's single-line text field.
//
// The text is UTF-8; the caret and the selection anchor are byte offsets that
// always sit on extended grapheme cluster boundaries. Typed characters arrive
// as UTF-16 units (surrogate pairs are joined here); IME composition text is
// shown inline at the caret without being part of the text. In password mode
// the field shows one "*" per grapheme, refuses to copy or cut, and zeroes
// every buffer that held the text before it is released.
#pragma once
#include <stdint.h>

#include "VString.h"
#include "VWidget.h"

namespace velmo {

class VPainter;
class VTrueType;

// One code point of a UTF-8 run: an undecodable position gives U+FFFD and
// advances one byte. Returns the bytes consumed (0 only for length <= 0).
int DecodeOneCodepoint(const char* bytes, int length, uint32_t* codePoint);
// Width of a run in the font's advances plus pair kerning, truncated to int;
// 0 without a font.
int MeasureTextRun(VTrueType* font, const char* bytes, int length);
// One "*" per grapheme cluster of the run.
VString MaskGraphemes(const char* bytes, int length);

class Edit : public VWidget {
 public:
  Edit();
  // Wipes the text and the composition before releasing them.
  ~Edit() override;

  bool IsFocusable() override;
  bool CapturesMouse() override;
  const char* TypeName() override;
  int CursorKind() override;
  bool GetCaretRect(int* outX, int* outY, int* outHeight) override;
  int AccessibleRole() override;
  VString AccessibleName() override;
  void Paint(VPainter* painter) override;
  bool HandleEvent(const VUIEvent& event) override;

  // Replaces the text (taken over; in password mode the caller's copy is
  // wiped and the field keeps a private one).
  void SetText(VString newText);

  // Ordered selection; both equal caret when nothing is selected.
  void GetSelection(int* start, int* end) const;
  bool HasSelection() const { return anchor >= 0 && anchor != caret; }

  VString text;
  VString placeholder;
  VTrueType* font = nullptr;
  int caret = 0;
  int anchor = -1;
  int innerMargin = 4;
  int scrollOffset = 0;
  bool frameless = false;
  bool password = false;
  bool selecting = false;
  uint32_t pendingHighSurrogate = 0;
  VString preedit;
  int64_t blinkStartMs = 0;

  // Caret blink half period in milliseconds.
  static constexpr int kBlinkHalfMs = 530;

 private:
  void DeleteRange(int start, int end);
  void InsertText(VString s);
  int OffsetFromX(int mouseX);
  int TextXAt(int pos);
  int PreeditWidth();
  void ScrollToCaret();
  void RestartBlink();
  // Yields 0, 1 or 2 code points for one UTF-16 unit.
  int PushUtf16Unit(uint32_t unit, uint32_t out[2]);
  void DrawRun(VPainter* painter, const char* bytes, int length, int x, int baseline,
               const VColor& color);
  void DrawPreeditText(VPainter* painter, int x, int baseline, const VColor& color);
};

}  // namespace velmo

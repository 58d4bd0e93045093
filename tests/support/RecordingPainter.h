// A VPainter for tests that records every call with its arguments.
//
// The pure operations only record. The operations that have defaults record
// themselves and then run VPainter's default, so the primitives a default
// draws with are recorded too, one level deeper (depth 1, 2, ...). Tests can
// look at the top-level calls only (what a widget asked for) or at the
// primitives (what the defaults turned them into).
#pragma once
#include <string>
#include <vector>

#include "VPainter.h"
#include "VString.h"

namespace velmo_test {

struct PaintCall {
  std::string op;
  std::vector<double> args;  // numbers in argument order (colours as four values)
  std::string text;          // DrawText / TextWidth text
  const void* ptr = nullptr; // first pointer argument (texture, font, path)
  const void* ptr2 = nullptr;
  int depth = 0;
};

class RecordingPainter : public velmo::VPainter {
 public:
  std::vector<PaintCall> calls;
  float scale = 1.0f;
  bool ready = true;
  int textWidthPerByte = 8;  // TextWidth answers this many pixels per byte

  // Top-level calls only.
  std::vector<PaintCall> TopLevel() const {
    std::vector<PaintCall> out;
    for (const PaintCall& c : calls)
      if (c.depth == 0) out.push_back(c);
    return out;
  }
  std::vector<PaintCall> Named(const std::string& op) const {
    std::vector<PaintCall> out;
    for (const PaintCall& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
  size_t Count(const std::string& op) const { return Named(op).size(); }
  void Reset() { calls.clear(); }

  int BackendId() override { Rec("BackendId", {}); return 99; }
  bool IsReady() override { Rec("IsReady", {}); return ready; }
  float Scale() override { return scale; }
  int ScalePx(int px) override { return VPainter::ScalePx(px); }
  void BeginFrame() override { Rec("BeginFrame", {}); }
  void EndFrame() override { Rec("EndFrame", {}); }
  void Clear(float r, float g, float b, float a) override { Rec("Clear", {r, g, b, a}); }
  void FillRect(int x, int y, int w, int h, const velmo::VColor& c) override {
    Rec("FillRect", {double(x), double(y), double(w), double(h), c.r, c.g, c.b, c.a});
  }
  void DrawTexture(velmo::VTexture* t, int x, int y, int w, int h) override {
    Rec("DrawTexture", {double(x), double(y), double(w), double(h)}, t);
  }
  void DrawTextureF(velmo::VTexture* t, float x, float y, float w, float h) override {
    Scope s(this, "DrawTextureF", {x, y, w, h}, t);
    VPainter::DrawTextureF(t, x, y, w, h);
  }
  bool HasImageFilter() override { return VPainter::HasImageFilter(); }
  void DrawTextureFiltered(velmo::VTexture* t, int x, int y, int w, int h,
                           const velmo::VImageFilterParams* p) override {
    Scope s(this, "DrawTextureFiltered", {double(x), double(y), double(w), double(h)}, t, p);
    VPainter::DrawTextureFiltered(t, x, y, w, h, p);
  }
  void DrawTexturePart(velmo::VTexture* t, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                       int dh) override {
    Rec("DrawTexturePart",
        {double(sx), double(sy), double(sw), double(sh), double(dx), double(dy), double(dw),
         double(dh)},
        t);
  }
  void DrawText(velmo::VTrueType* font, velmo::VString text, int x, int y,
                const velmo::VColor& c) override {
    Rec("DrawText", {double(x), double(y), c.r, c.g, c.b, c.a}, font);
    calls.back().text.assign(text.Data(), size_t(text.Length()));
    text.Release();
  }
  int TextWidth(velmo::VTrueType* font, velmo::VString text) override {
    Rec("TextWidth", {}, font);
    calls.back().text.assign(text.Data(), size_t(text.Length()));
    const int w = text.Length() * textWidthPerByte;
    text.Release();
    return w;
  }
  void FillTriangles(const float* points, int count, const velmo::VColor& col) override {
    PaintCall& c = Rec("FillTriangles", {double(count), col.r, col.g, col.b, col.a});
    for (int i = 0; i < count * 2; i++) c.args.push_back(points[i]);
  }
  void PushClip(int x, int y, int w, int h) override {
    Rec("PushClip", {double(x), double(y), double(w), double(h)});
  }
  void PopClip() override { Rec("PopClip", {}); }
  void FillPath(velmo::VPath* path, const velmo::VColor& f, float sw,
                const velmo::VColor& st) override {
    Scope s(this, "FillPath", {f.r, f.g, f.b, f.a, sw, st.r, st.g, st.b, st.a}, path);
    VPainter::FillPath(path, f, sw, st);
  }
  void FillGradientRect(int x, int y, int w, int h, const velmo::VColor& c1,
                        const velmo::VColor& c2, bool vertical) override {
    Scope s(this, "FillGradientRect",
            {double(x), double(y), double(w), double(h), c1.r, c1.g, c1.b, c1.a, c2.r, c2.g, c2.b,
             c2.a, vertical ? 1.0 : 0.0});
    VPainter::FillGradientRect(x, y, w, h, c1, c2, vertical);
  }
  void DrawShadow(int x, int y, int w, int h, int blur, int dx, int dy,
                  const velmo::VColor& c) override {
    Scope s(this, "DrawShadow",
            {double(x), double(y), double(w), double(h), double(blur), double(dx), double(dy), c.r,
             c.g, c.b, c.a});
    VPainter::DrawShadow(x, y, w, h, blur, dx, dy, c);
  }
  void FillRoundRect(int x, int y, int w, int h, int radius, const velmo::VColor& c) override {
    Scope s(this, "FillRoundRect",
            {double(x), double(y), double(w), double(h), double(radius), c.r, c.g, c.b, c.a});
    VPainter::FillRoundRect(x, y, w, h, radius, c);
  }
  void DrawLine(float x1, float y1, float x2, float y2, float hw, const velmo::VColor& c) override {
    Scope s(this, "DrawLine", {x1, y1, x2, y2, hw, c.r, c.g, c.b, c.a});
    VPainter::DrawLine(x1, y1, x2, y2, hw, c);
  }
  void DrawNinePatch(velmo::VTexture* t, int x, int y, int w, int h, int l, int tp, int rt,
                     int bt) override {
    Scope s(this, "DrawNinePatch",
            {double(x), double(y), double(w), double(h), double(l), double(tp), double(rt),
             double(bt)},
            t);
    VPainter::DrawNinePatch(t, x, y, w, h, l, tp, rt, bt);
  }
  bool HasNV12() override { return VPainter::HasNV12(); }
  void DrawNV12(velmo::VTexture* luma, velmo::VTexture* chroma, int x, int y, int w, int h,
                const velmo::VImageFilterParams* p) override {
    Scope s(this, "DrawNV12", {double(x), double(y), double(w), double(h)}, luma, chroma);
    VPainter::DrawNV12(luma, chroma, x, y, w, h, p);
  }

 private:
  int m_depth = 0;
  PaintCall& Rec(const char* op, std::vector<double> args, const void* p = nullptr,
                 const void* p2 = nullptr) {
    PaintCall c;
    c.op = op;
    c.args = std::move(args);
    c.ptr = p;
    c.ptr2 = p2;
    c.depth = m_depth;
    calls.push_back(std::move(c));
    return calls.back();
  }
  struct Scope {
    RecordingPainter* self;
    Scope(RecordingPainter* s, const char* op, std::vector<double> args, const void* p = nullptr,
          const void* p2 = nullptr)
        : self(s) {
      s->Rec(op, std::move(args), p, p2);
      s->m_depth++;
    }
    ~Scope() { self->m_depth--; }
  };
};

}  // namespace velmo_test

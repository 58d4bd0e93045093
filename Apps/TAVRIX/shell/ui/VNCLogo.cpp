// The procedural logo.
#include "VNCLogo.h"

#include "VMath.h"

namespace tavrix {

using namespace velmo;

namespace {

float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
float Smooth(float t) { return t * t * (3.0f - 2.0f * t); }
float Mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
float Abs(float x) { return x < 0.0f ? -x : x; }
float Max(float a, float b) { return a > b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }
float Length(float x, float y) { return (float)velmo::sqrt((double)(x * x + y * y)); }

// 1 well inside a shape (d <= -w), 0 well outside (d >= w).
struct Cov {
  float w;
  float operator()(float d) const { return 1.0f - Smooth(Clamp01((d + w) / (2.0f * w))); }
};

struct Rgb {
  float r, g, b;
  void MixTo(float tr, float tg, float tb, float t) {
    r = Mix(r, tr, t);
    g = Mix(g, tg, t);
    b = Mix(b, tb, t);
  }
};

}  // namespace

float SdRoundBox(VLogoPoint p, VLogoPoint c, VLogoPoint h, float r) {
  const float qx = Abs(p.x - c.x) - (h.x - r);
  const float qy = Abs(p.y - c.y) - (h.y - r);
  return Length(Max(qx, 0.0f), Max(qy, 0.0f)) + Min(Max(qx, qy), 0.0f) - r;
}

float SdSegment(VLogoPoint p, VLogoPoint a, VLogoPoint b) {
  const float bx = b.x - a.x, by = b.y - a.y;
  const float len2 = bx * bx + by * by;
  float t = 0.0f;
  if (len2 > 1e-7f) t = Clamp01(((p.x - a.x) * bx + (p.y - a.y) * by) / len2);
  return Length(p.x - (a.x + t * bx), p.y - (a.y + t * by));
}

float SdTriangle(VLogoPoint p, VLogoPoint a, VLogoPoint b, VLogoPoint c) {
  const float d = Min(Min(SdSegment(p, a, b), SdSegment(p, b, c)), SdSegment(p, c, a));
  const float c1 = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  const float c2 = (c.x - b.x) * (p.y - b.y) - (c.y - b.y) * (p.x - b.x);
  const float c3 = (a.x - c.x) * (p.y - c.y) - (a.y - c.y) * (p.x - c.x);
  const bool inside = (c1 >= 0 && c2 >= 0 && c3 >= 0) || (c1 <= 0 && c2 <= 0 && c3 <= 0);
  return inside ? -d : d;
}

void LogoSample(float u, float v, float w, float* outR, float* outG, float* outB, float* outA) {
  const Cov cov{w};
  const VLogoPoint p{u, v};
  // Badge.
  const float d0 = SdRoundBox(p, {0.5f, 0.5f}, {0.475f, 0.475f}, 0.22f);
  const float alpha = cov(d0);
  if (alpha <= 0.0f) {
    *outR = *outG = *outB = *outA = 0.0f;
    return;
  }
  // Background: diagonal gradient, a soft highlight and a rim.
  const float g = Clamp01((0.35f * u + 0.65f * v - 0.05f) / 0.9f);
  const float hx = (v - 0.18f) * 1.4f, hy = (u - 0.3f) * 1.1f;
  const float l = Clamp01(Clamp01(1.0f - (float)velmo::sqrt((double)(hx * hx + hy * hy)) / 0.55f) * 0.28f);
  const float o = Clamp01(cov(Abs(d0 + 0.022f) - 0.022f) * (0.85f - 0.4f * v));
  Rgb c{Mix(Mix(0.02f, 0.45f, l), 0.55f, o), Mix(Mix(Mix(0.62f, 0.2f, g), 0.92f, l), 0.94f, o),
        Mix(Mix(Mix(0.98f, 0.62f, g), 1.0f, l), 1.0f, o)};
  // Monitor shadow.
  const float s = SdRoundBox(p, {0.44f, 0.43f}, {0.33f, 0.235f}, 0.065f);
  c.MixTo(0.0f, 0.04f, 0.16f, Clamp01((1.0f - Smooth(Clamp01((s + 2.5f * w) / (6.5f * w)))) * 0.38f));
  // Stand: neck and foot.
  const float neck = SdRoundBox(p, {0.43f, 0.66f}, {0.056f, 0.065f}, 0.015f);
  const float foot = SdRoundBox(p, {0.43f, 0.742f}, {0.175f, 0.033f}, 0.03f);
  c.MixTo(0.92f, 0.96f, 1.0f, cov(Min(neck, foot)));
  // Bezel.
  c.MixTo(1.0f, 1.0f, 1.0f, cov(SdRoundBox(p, {0.43f, 0.405f}, {0.33f, 0.235f}, 0.065f)));
  // Screen with its title strip and the prompt chevron.
  const float screen = cov(SdRoundBox(p, {0.43f, 0.405f}, {0.274f, 0.178f}, 0.032f));
  if (screen > 0.0f) {
    const float m = Clamp01((v - 0.22f) / 0.36f);
    Rgb sc{0.02f + 0.03f * m, 0.10f + 0.12f * m, 0.26f + 0.22f * m};
    if (v < 0.3f) sc.MixTo(0.1f, 0.68f, 0.98f, Clamp01(cov(v - 0.288f) * 0.92f));
    const float q = cov(Min(SdSegment(p, {0.235f, 0.34f}, {0.34f, 0.425f}) - 0.027f,
                            SdSegment(p, {0.34f, 0.425f}, {0.235f, 0.51f}) - 0.027f));
    sc.MixTo(0.18f, 0.98f, 0.64f, q);
    c.MixTo(sc.r, sc.g, sc.b, Min(screen, 1.0f));
  }
  // Signal arcs.
  if (u - 0.65f > -0.02f && v - 0.31f < 0.02f) {
    const float angle = (float)velmo::atan2((double)(0.31f - v), (double)(u - 0.65f));
    if (angle >= 0.18f && angle <= 1.39f) {
      const float rho = Length(u - 0.65f, v - 0.31f);
      c.MixTo(0.22f, 1.0f, 0.7f, cov(Min(Abs(rho - 0.125f) - 0.021f, Abs(rho - 0.2f) - 0.021f)));
    }
  }
  // Mouse pointer: dark outline, white edge, then the orange body.
  const float outer = Min(Min(SdSegment(p, {0.6f, 0.6f}, {0.76f, 0.84f}) - 0.048f,
                              SdTriangle(p, {0.47f, 0.35f}, {0.47f, 0.79f}, {0.7f, 0.63f})),
                          SdTriangle(p, {0.47f, 0.35f}, {0.56f, 0.71f}, {0.85f, 0.58f}));
  c.MixTo(0.02f, 0.1f, 0.28f, Clamp01(cov(outer - 0.036f) * 0.92f));
  c.MixTo(1.0f, 1.0f, 1.0f, cov(outer - 0.008f));
  const float inner = Min(Min(SdSegment(p, {0.605f, 0.608f}, {0.752f, 0.832f}) - 0.024f,
                              SdTriangle(p, {0.506f, 0.415f}, {0.506f, 0.725f}, {0.68f, 0.61f})),
                          SdTriangle(p, {0.506f, 0.415f}, {0.56f, 0.675f}, {0.782f, 0.568f}));
  const float k = Clamp01((v - 0.38f) / 0.46f);
  c.MixTo(1.0f, Mix(0.84f, 0.44f, k), Mix(0.14f, 0.02f, k), cov(inner));
  *outR = c.r;
  *outG = c.g;
  *outB = c.b;
  *outA = alpha;
}

VBytes RasterizeLogoPixels(int n) {
  if (n <= 0 || (int64_t)n * n > 536870911) return VBytes();
  VBytes pixels((uint32_t)n * (uint32_t)n * 4u);
  if (pixels.Size() != (uint32_t)n * (uint32_t)n * 4u) return VBytes();
  uint8_t* out = pixels.Data();
  const float w = 0.75f / (float)n;
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      float sum = 0.0f, sr = 0.0f, sg = 0.0f, sb = 0.0f;
      for (int a = 0; a < 4; a++) {
        for (int b = 0; b < 4; b++) {
          const float u = ((float)j + ((float)a + 0.5f) / 4.0f) / (float)n;
          const float v = ((float)i + ((float)b + 0.5f) / 4.0f) / (float)n;
          float r, g, bl, al;
          LogoSample(u, v, w, &r, &g, &bl, &al);
          sum += al;
          sr += r * al;
          sg += g * al;
          sb += bl * al;
        }
      }
      const float e = sum / 16.0f;
      uint8_t* px = out + ((size_t)i * (size_t)n + (size_t)j) * 4;
      if (e > 0.0001f) {
        px[0] = (uint8_t)(int)(Clamp01(sr / sum) * 255.0f + 0.5f);
        px[1] = (uint8_t)(int)(Clamp01(sg / sum) * 255.0f + 0.5f);
        px[2] = (uint8_t)(int)(Clamp01(sb / sum) * 255.0f + 0.5f);
        px[3] = (uint8_t)(int)(Clamp01(e) * 255.0f + 0.5f);
      } else {
        px[0] = px[1] = px[2] = px[3] = 0;
      }
    }
  }
  return pixels;
}

}  // namespace tavrix

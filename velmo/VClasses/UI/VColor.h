// A colour as the painter takes it: red, green, blue, alpha as floats in
// 0..1, not premultiplied.
#pragma once

namespace velmo {

struct VColor {
  float r;
  float g;
  float b;
  float a;
};

constexpr VColor MakeColor(float r, float g, float b, float a = 1.0f) { return VColor{r, g, b, a}; }
// 8-bit components divided by 255.
constexpr VColor MakeColor8(int r, int g, int b, int a = 255) {
  return VColor{float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
}

}  // namespace velmo

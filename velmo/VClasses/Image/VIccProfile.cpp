// ICC colour conversion to sRGB (ICC.1:2010). Two routes: the matrix/TRC
// model of clause 8.4 (colorant XYZ values and one tone curve per channel)
// and, when a profile has no colorants, its A2B0 lut8Type or lut16Type
// (clauses 10.8 and 10.9) into an XYZ or Lab connection space.
#include "VIccProfile.h"
#include "VByteReader.h"
#include "VMath.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint32_t kMaxProfile = uint32_t(1) << 30;
constexpr uint32_t kMaxTags = 100000;

// XYZ (D50, the connection space's white) to linear sRGB, adapted to D65 by
// Bradford.
constexpr double kD50ToSrgb[9] = {3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415,
                                  0.0334540, 0.0719453, -0.2289914, 1.4052427};
constexpr double kXyzD65ToSrgb[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                     0.0415560, 0.0556434, -0.2040259, 1.0572252};
constexpr double kBradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr double kBradfordInverse[9] = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                        0.0492912, -0.0085287, 0.0400428, 0.9684867};
constexpr double kD65[3] = {0.95047, 1.0, 1.08883};
constexpr double kSrgbDecoded128 = 0.2158605;  // the sRGB decoding of 128/255

inline uint32_t Sig(const char* s) {
  return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 | (uint32_t)(uint8_t)s[2] << 8 |
         (uint8_t)s[3];
}

inline double S15Fixed16(uint32_t v) { return (double)(int32_t)v / 65536.0; }

inline bool Finite(double v) { return v == v && v < 1e300 && v > -1e300; }

inline double Clamp01(double v) { return !(v > 0) ? 0 : v > 1 ? 1 : v; }

void Mul3(const double a[9], const double b[9], double out[9]) {
  double t[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
  for (int i = 0; i < 9; ++i) out[i] = t[i];
}

double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }

void SrgbCurve(float* curve) {
  for (int i = 0; i < 256; ++i) curve[i] = (float)SrgbDecode(i / 255.0);
}

void CopyCurve(const float* from, float* to) {
  for (int i = 0; i < 256; ++i) to[i] = from[i];
}

// A tag's bytes: offset and size checked against the real profile length.
VByteReader TagReader(const uint8_t* profile, size_t len, uint32_t offset, uint32_t size) {
  VByteReader r(profile, len);
  r.Skip(offset);
  return r.Sub(size);
}

// curv or para (ICC.1:2010 10.5, 10.16) into 256 entries of linear light.
// False, the table untouched, for anything not accepted.
bool ReadCurve(VByteReader tag, float* out) {
  if (tag.Size() < 12 || tag.Failed()) return false;
  uint32_t type = tag.U32Be();
  tag.Skip(4);
  float curve[256];
  if (type == Sig("curv")) {
    uint32_t n = tag.U32Be();
    if (n > 65536 || !tag.Has(2ull * n)) return false;
    if (n == 0) {
      for (int i = 0; i < 256; ++i) curve[i] = (float)(i / 255.0);
    } else if (n == 1) {
      double e = tag.U16Be() / 256.0;  // u8Fixed8Number
      if (!(e > 0.01 && e <= 32)) return false;
      for (int i = 0; i < 256; ++i) curve[i] = (float)pow(i / 255.0, e);
      curve[0] = 0;
      curve[255] = 1;
    } else {
      VByteView v = tag.Bytes(2ull * n);
      for (int i = 0; i < 256; ++i) {
        double pos = i / 255.0 * (n - 1);
        uint32_t k = (uint32_t)pos;
        if (k >= n - 1) {
          curve[i] = (float)((v.data[2 * (n - 1)] << 8 | v.data[2 * (n - 1) + 1]) / 65535.0);
          continue;
        }
        double f = pos - k;
        double a = v.data[2 * k] << 8 | v.data[2 * k + 1];
        double b = v.data[2 * k + 2] << 8 | v.data[2 * k + 3];
        curve[i] = (float)((a + (b - a) * f) / 65535.0);
      }
    }
  } else if (type == Sig("para")) {
    uint16_t fn = tag.U16Be();
    static constexpr uint32_t kSizes[5] = {16, 24, 28, 32, 40};
    static constexpr int kParams[5] = {1, 3, 4, 5, 7};
    if (fn > 4 || tag.Size() < kSizes[fn]) return false;
    tag.Skip(2);
    double p[7] = {};
    for (int i = 0; i < kParams[fn]; ++i) p[i] = S15Fixed16(tag.U32Be());
    if (tag.Failed()) return false;
    double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    if (!Finite(g) || !(g > 0.01 && g <= 32)) return false;
    for (int i = 0; i < 256; ++i) {
      double x = i / 255.0, y;
      auto power = [g](double base) { return base > 0 ? pow(base, g) : 0.0; };
      switch (fn) {
        case 0: y = power(x); break;
        case 1: y = (a != 0 && x >= -b / a) ? power(a * x + b) : 0; break;
        case 2: y = (a != 0 && x >= -b / a) ? power(a * x + b) + c : c; break;
        case 3: y = x >= d ? power(a * x + b) : c * x; break;
        default: y = x >= d ? power(a * x + b) + e : c * x + f; break;
      }
      if (!Finite(y)) y = 0;
      curve[i] = (float)Clamp01(y);
    }
  } else {
    return false;
  }
  if (tag.Failed()) return false;
  for (int i = 0; i < 256; ++i) out[i] = curve[i];
  return true;
}

bool ReadXyz(VByteReader tag, double xyz[3]) {
  if (tag.Failed() || tag.Size() < 20) return false;
  if (tag.U32Be() != Sig("XYZ ")) return false;
  tag.Skip(4);
  for (int i = 0; i < 3; ++i) xyz[i] = S15Fixed16(tag.U32Be());
  return !tag.Failed();
}

bool NearSrgb(const double m[9], const float* const curves[3]) {
  for (int i = 0; i < 9; ++i) {
    double id = (i % 4 == 0) ? 1.0 : 0.0;
    if (!(fabs(m[i] - id) <= 0.02)) return false;
  }
  for (int c = 0; c < 3; ++c)
    if (!(fabs(curves[c][128] - kSrgbDecoded128) <= 0.015)) return false;
  return true;
}

// The encoding table: entry i = SrgbEncode((i / 4096)^2), so a linear value
// x is found at 4096 sqrt(x), which spaces the entries evenly in perceived
// lightness. The toe (x <= 0.0031308, the linear segment 12.92 x) is computed.
struct EncodeTable {
  uint8_t* entries = nullptr;
  bool Build() {
    entries = static_cast<uint8_t*>(malloc(4097));
    if (!entries) return false;
    for (int i = 0; i <= 4096; ++i) entries[i] = SrgbEncode((float)((i / 4096.0) * (i / 4096.0)));
    return true;
  }
  ~EncodeTable() { free(entries); }
  uint8_t operator()(float x) const {
    if (!(x > 0)) return 0;
    if (x >= 1) return 255;
    if (x <= 0.0031308f) return (uint8_t)(int)(3294.6f * x + 0.5f);
    int i = (int)(4096.0 * sqrt((double)x) + 0.5);
    return entries[i < 0 ? 0 : i > 4096 ? 4096 : i];
  }
};

// ---- A2B0 lut8 / lut16 --------------------------------------------------------

bool ApplyLut(const uint8_t* profile, size_t len, uint32_t pcs, uint32_t offset, uint32_t size, uint8_t* rgba,
              int64_t pixelCount) {
  if (size < 48) return false;
  VByteReader tag = TagReader(profile, len, offset, size);
  if (tag.Failed()) return false;
  uint32_t type = tag.U32Be();
  bool wide;
  if (type == Sig("mft2") && size > 51)
    wide = true;
  else if (type == Sig("mft1"))
    wide = false;
  else
    return false;
  tag.Skip(4);
  int inCh = tag.U8(), outCh = tag.U8(), grid = tag.U8();
  tag.Skip(1 + 36);  // padding and the matrix (used only with an XYZ input space)
  if (inCh != 3 || outCh != 3 || grid < 2 || grid > 65) return false;
  uint32_t inEntries = 256, outEntries = 256;
  if (wide) {
    inEntries = tag.U16Be();
    outEntries = tag.U16Be();
    if (inEntries < 2 || inEntries > 4096 || outEntries < 2 || outEntries > 4096) return false;
  }
  uint64_t points = uint64_t(grid) * grid * grid;
  if (points > 2000000) return false;
  const uint64_t unit = wide ? 2 : 1;
  VByteView inTables = tag.Bytes(3 * inEntries * unit);
  VByteView clut = tag.Bytes(points * 3 * unit);
  VByteView outTables = tag.Bytes(3 * outEntries * unit);
  if (tag.Failed()) return false;
  const double maxValue = wide ? 65535.0 : 255.0;
  auto value = [wide](const uint8_t* base, uint64_t i) -> double {
    return wide ? (double)(base[2 * i] << 8 | base[2 * i + 1]) : (double)base[i];
  };
  auto sample = [&](const uint8_t* table, uint32_t entries, int k) -> double {
    double pos = k / 255.0 * (entries - 1);
    uint32_t i = (uint32_t)pos;
    if (i >= entries - 1) return value(table, entries - 1) / maxValue;
    double f = pos - i;
    double a = value(table, i), b = value(table, i + 1);
    return (a + (b - a) * f) / maxValue;
  };
  float inCurve[3][256], outCurve[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) {
      inCurve[c][k] = (float)(sample(inTables.data + c * inEntries * unit, inEntries, k) * (grid - 1));
      outCurve[c][k] = (float)sample(outTables.data + c * outEntries * unit, outEntries, k);
    }
  const bool lab = pcs == Sig("Lab ");
  for (int64_t p = 0; p < pixelCount; ++p) {
    uint8_t* px = rgba + 4 * p;
    int idx[3];
    double frac[3];
    for (int c = 0; c < 3; ++c) {
      double v = inCurve[c][px[c]];
      int i = (int)v;
      if (i >= grid - 1) {
        i = grid - 1;
        frac[c] = 0;
      } else {
        if (i < 0) i = 0;
        frac[c] = v - i;
      }
      idx[c] = i;
    }
    double acc[3] = {0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
      double w = 1;
      uint64_t at = 0;
      for (int c = 0; c < 3; ++c) {
        int bit = (corner >> (2 - c)) & 1;
        w *= bit ? frac[c] : 1 - frac[c];
        at = at * grid + idx[c] + bit;
      }
      if (w == 0) continue;
      for (int o = 0; o < 3; ++o) acc[o] += w * value(clut.data, at * 3 + o) / maxValue;
    }
    double out[3];
    for (int o = 0; o < 3; ++o) {
      double pos = Clamp01(acc[o]) * 255.0;
      int i = (int)pos;
      out[o] = i >= 255 ? outCurve[o][255] : outCurve[o][i] + (outCurve[o][i + 1] - outCurve[o][i]) * (pos - i);
    }
    double xyz[3];
    if (lab) {
      // ICC.1:2010 Table 12 (lut8) and the legacy 16-bit Lab encoding of
      // lut16Type (10.9: L 0xFF00 = 100, a and b 0xFF00 = 127).
      double L = out[0] * (wide ? 100.390625 : 100.0);
      if (L > 100) L = 100;
      double a = out[1] * (wide ? 255.9961 : 255.0) - 128;
      double b = out[2] * (wide ? 255.9961 : 255.0) - 128;
      double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
      auto inv = [](double f) { return f > 0.20689656 ? f * f * f : (f - 4.0 / 29.0) * 0.12841855; };
      xyz[0] = inv(fx) * 0.96422;
      xyz[1] = inv(fy);
      xyz[2] = inv(fz) * 0.82521;
    } else {
      // PCSXYZ encodings: 1 + 32767/32768 at full scale (u1Fixed15).
      double scale = wide ? 1.9999695 : 1.9921875;
      for (int o = 0; o < 3; ++o) xyz[o] = out[o] * scale;
    }
    for (int o = 0; o < 3; ++o)
      px[o] = SrgbEncode((float)(kD50ToSrgb[3 * o] * xyz[0] + kD50ToSrgb[3 * o + 1] * xyz[1] +
                                 kD50ToSrgb[3 * o + 2] * xyz[2]));
  }
  return true;
}

}  // namespace

uint8_t SrgbEncode(float x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 255;
  double y = x <= 0.0031308f ? 12.92 * x : 1.055 * pow((double)x, 1 / 2.4) - 0.055;
  int v = (int)floor(255 * y + 0.5);
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

void ApplyMatrixAndCurves(const float m[9], const float* curveR, const float* curveG, const float* curveB,
                          uint8_t* rgba, int64_t pixelCount) {
  if (!rgba || pixelCount <= 0) return;
  EncodeTable table;
  bool useTable = pixelCount >= 256 && table.Build();
  for (int64_t p = 0; p < pixelCount; ++p) {
    uint8_t* px = rgba + 4 * p;
    float r = curveR[px[0]], g = curveG[px[1]], b = curveB[px[2]];
    for (int o = 0; o < 3; ++o) {
      float v = m[3 * o] * r + m[3 * o + 1] * g + m[3 * o + 2] * b;
      px[o] = useTable ? table(v) : SrgbEncode(v);
    }
  }
}

bool ApplyIccProfile(const uint8_t* profile, size_t profileLen, uint8_t* rgba, int64_t pixelCount) {
  if (!profile || !rgba || profileLen < 132 || pixelCount <= 0 || profileLen > kMaxProfile) return false;
  VByteReader head(profile, profileLen);
  uint32_t declared = head.U32Be();
  head.Skip(12);
  uint32_t dataSpace = head.U32Be();
  uint32_t pcs = head.U32Be();
  head.Skip(12);
  uint32_t magic = head.U32Be();
  head.Skip(128 - 40);
  uint32_t tagCount = head.U32Be();
  if (head.Failed() || magic != Sig("acsp")) return false;
  if (declared < 132 || declared > kMaxProfile) return false;
  if (tagCount > kMaxTags || declared < 132 + 12ull * tagCount) return false;
  if (dataSpace != Sig("RGB ")) return false;
  if (profileLen < 132 + 12ull * tagCount) return false;

  double xyz[3][3];
  bool haveXyz[3] = {false, false, false};
  float curves[3][256];
  bool haveCurve[3] = {false, false, false};
  uint32_t a2bOffset = 0, a2bSize = 0;
  bool haveA2b = false;
  static const char* const kXyzTags[3] = {"rXYZ", "gXYZ", "bXYZ"};
  static const char* const kTrcTags[3] = {"rTRC", "gTRC", "bTRC"};
  for (uint32_t i = 0; i < tagCount; ++i) {
    uint32_t sig = head.U32Be(), offset = head.U32Be(), size = head.U32Be();
    for (int c = 0; c < 3; ++c) {
      if (sig == Sig(kXyzTags[c])) {
        // A later tag of the same signature replaces an earlier one.
        haveXyz[c] = size >= 20 && uint64_t(offset) + 20 <= profileLen &&
                     ReadXyz(TagReader(profile, profileLen, offset, 20), xyz[c]);
      } else if (sig == Sig(kTrcTags[c])) {
        haveCurve[c] = size >= 12 && ReadCurve(TagReader(profile, profileLen, offset, size), curves[c]);
      }
    }
    if (sig == Sig("A2B0")) {
      haveA2b = true;
      a2bOffset = offset;
      a2bSize = size;
    }
  }
  if (head.Failed()) return false;

  if (!haveXyz[0] || !haveXyz[1] || !haveXyz[2]) {
    if (pcs != Sig("XYZ ") && pcs != Sig("Lab ")) return false;
    if (!haveA2b) return false;
    return ApplyLut(profile, profileLen, pcs, a2bOffset, a2bSize, rgba, pixelCount);
  }
  if (!haveCurve[0]) SrgbCurve(curves[0]);
  for (int c = 1; c < 3; ++c)
    if (!haveCurve[c]) {
      if (haveCurve[0])
        CopyCurve(curves[0], curves[c]);
      else
        SrgbCurve(curves[c]);
    }
  double colorants[9] = {xyz[0][0], xyz[1][0], xyz[2][0], xyz[0][1], xyz[1][1],
                         xyz[2][1], xyz[0][2], xyz[1][2], xyz[2][2]};
  double m[9];
  Mul3(kD50ToSrgb, colorants, m);
  const float* const curvePtrs[3] = {curves[0], curves[1], curves[2]};
  if (NearSrgb(m, curvePtrs)) return false;
  float mf[9];
  for (int i = 0; i < 9; ++i) mf[i] = (float)m[i];
  ApplyMatrixAndCurves(mf, curves[0], curves[1], curves[2], rgba, pixelCount);
  return true;
}

bool ConvertPrimariesToSrgb(float whiteX, float whiteY, float redX, float redY, float greenX, float greenY,
                            float blueX, float blueY, float gamma, uint8_t* rgba, int64_t pixelCount) {
  if (!rgba || pixelCount <= 0) return false;
  const double v[8] = {whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY};
  for (double x : v)
    if (!(x == x) || x > 1e30 || x < -1e30) return false;
  for (int i = 1; i < 8; i += 2)
    if (!(v[i] > 0.0001)) return false;
  // Primaries as XYZ columns with Y = 1, then scaled so that RGB (1, 1, 1)
  // lands on the white point.
  double p[9];
  for (int c = 0; c < 3; ++c) {
    double x = v[2 + 2 * c], y = v[3 + 2 * c];
    p[c] = x / y;
    p[3 + c] = 1;
    p[6 + c] = (1 - x - y) / y;
  }
  double det = p[0] * (p[4] * p[8] - p[5] * p[7]) - p[1] * (p[3] * p[8] - p[5] * p[6]) +
               p[2] * (p[3] * p[7] - p[4] * p[6]);
  if (!(fabs(det) >= 0.000001)) return false;
  double inv[9] = {(p[4] * p[8] - p[5] * p[7]) / det, (p[2] * p[7] - p[1] * p[8]) / det,
                   (p[1] * p[5] - p[2] * p[4]) / det, (p[5] * p[6] - p[3] * p[8]) / det,
                   (p[0] * p[8] - p[2] * p[6]) / det, (p[2] * p[3] - p[0] * p[5]) / det,
                   (p[3] * p[7] - p[4] * p[6]) / det, (p[1] * p[6] - p[0] * p[7]) / det,
                   (p[0] * p[4] - p[1] * p[3]) / det};
  double white[3] = {whiteX / (double)whiteY, 1, (1 - whiteX - (double)whiteY) / whiteY};
  double s[3];
  for (int r = 0; r < 3; ++r) s[r] = inv[3 * r] * white[0] + inv[3 * r + 1] * white[1] + inv[3 * r + 2] * white[2];
  double toXyz[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) toXyz[3 * r + c] = p[3 * r + c] * s[c];
  // Bradford adaptation from the source white to D65.
  double src[3], dst[3];
  for (int r = 0; r < 3; ++r) {
    src[r] = kBradford[3 * r] * white[0] + kBradford[3 * r + 1] * white[1] + kBradford[3 * r + 2] * white[2];
    dst[r] = kBradford[3 * r] * kD65[0] + kBradford[3 * r + 1] * kD65[1] + kBradford[3 * r + 2] * kD65[2];
    if (!(fabs(src[r]) >= 0.000001)) return false;
  }
  double scale[9] = {dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]};
  double adapt[9], m[9];
  Mul3(kBradfordInverse, scale, adapt);
  Mul3(adapt, kBradford, adapt);
  Mul3(kXyzD65ToSrgb, adapt, m);
  Mul3(m, toXyz, m);
  float curve[256];
  if (gamma > 0.01f && gamma <= 32) {
    for (int i = 0; i < 256; ++i) curve[i] = (float)pow(i / 255.0, gamma);
    curve[0] = 0;
    curve[255] = 1;
  } else {
    SrgbCurve(curve);
  }
  const float* const curvePtrs[3] = {curve, curve, curve};
  if (NearSrgb(m, curvePtrs)) return false;
  float mf[9];
  for (int i = 0; i < 9; ++i) mf[i] = (float)m[i];
  ApplyMatrixAndCurves(mf, curve, curve, curve, rgba, pixelCount);
  return true;
}

bool ConvertDisplayP3ToSrgb(uint8_t* rgba, int64_t pixelCount) {
  return ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.0f, rgba, pixelCount);
}

}  // namespace velmo

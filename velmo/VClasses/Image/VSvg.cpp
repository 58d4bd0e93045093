#include "VSvg.h"

#include <math.h>
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr int kMaxSide = 2048;
constexpr int kMinSide = 256;
constexpr int kPathPoints = 512;
constexpr int kListPoints = 256;
constexpr int kEllipsePoints = 48;
constexpr int kRowCrossings = 256;
constexpr float kHuge = 1e30f;

struct SvgColorName {
  const char* name;
  int length;
  uint8_t r, g, b;
};

// A fixed palette rather than CSS's named colours: icon documents name only
// these, and a short table keeps the matching trivial.
const SvgColorName kColorNames[] = {
    {"black", 5, 0, 0, 0},          {"white", 5, 255, 255, 255},   {"red", 3, 239, 68, 68},
    {"green", 5, 34, 197, 94},      {"blue", 4, 59, 130, 246},     {"yellow", 6, 250, 204, 21},
    {"orange", 6, 249, 115, 22},    {"purple", 6, 168, 85, 247},   {"cyan", 4, 6, 182, 212},
    {"gray", 4, 128, 128, 128},     {"grey", 4, 128, 128, 128},    {"currentcolor", 12, 51, 65, 85},
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsSeparator(char c) { return IsSpace(c) || c == ','; }
inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
inline bool Finite(float v) { return v > -kHuge && v < kHuge; }

// The number syntax shared by attributes, lists and path data: separators,
// an optional sign, digits, an optional fraction, no exponent. *read tells
// whether any digit was seen.
float ScanNumber(const char** cursor, const char* end, bool skipUnits, bool* read) {
  const char* p = *cursor;
  while (p < end && IsSeparator(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  bool digits = false;
  float value = 0;
  while (p < end && IsDigit(*p)) {
    value = value * 10.0f + float(*p - '0');
    digits = true;
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    float weight = 1.0f;
    while (p < end && IsDigit(*p)) {
      weight *= 0.1f;
      value += float(*p - '0') * weight;
      digits = true;
      ++p;
    }
  }
  if (skipUnits)
    while (p < end && (IsLetter(*p) || *p == '%')) ++p;
  *cursor = p;
  if (read) *read = digits;
  return negative ? -value : value;
}

struct View {
  float minX, minY, sx, sy;
  int outW, outH;
  float MapX(float x) const { return (x - minX) * sx; }
  float MapY(float y) const { return (y - minY) * sy; }
};

struct Paint {
  SvgColor fill, stroke;
  float halfWidth;
};

struct Canvas {
  uint8_t* pixels;
  int outW, outH;
};

void StrokeClosed(const Canvas& c, const float* pts, int n, const Paint& paint, bool close) {
  for (int i = 0; i + 1 < n; ++i)
    SvgStrokeSegment(c.pixels, c.outW, c.outH, pts[2 * i], pts[2 * i + 1], pts[2 * i + 2], pts[2 * i + 3],
                     paint.halfWidth, paint.stroke);
  if (close && n > 1)
    SvgStrokeSegment(c.pixels, c.outW, c.outH, pts[2 * (n - 1)], pts[2 * (n - 1) + 1], pts[0], pts[1],
                     paint.halfWidth, paint.stroke);
}

struct PathState {
  const Canvas* canvas;
  const Paint* paint;
  float points[2 * kPathPoints];
  int count;
};

// Paints the current subpath and empties it: filled on its own (a second
// subpath does not cut a hole), then stroked.
void SvgFlushPath(PathState* path, bool close) {
  const int n = path->count;
  if (n > 2)
    SvgFillPolygon(path->canvas->pixels, path->canvas->outW, path->canvas->outH, path->points, n,
                   path->paint->fill);
  StrokeClosed(*path->canvas, path->points, n, *path->paint, close);
  path->count = 0;
}

void PathAppend(PathState* path, const View& v, float x, float y) {
  if (path->count >= kPathPoints) return;
  path->points[2 * path->count] = v.MapX(x);
  path->points[2 * path->count + 1] = v.MapY(y);
  ++path->count;
}

void PaintPath(const char* d, const char* end, const View& v, const Canvas& canvas, const Paint& paint) {
  PathState state;
  PathState* path = &state;
  path->canvas = &canvas;
  path->paint = &paint;
  path->count = 0;
  float cx = 0, cy = 0, startX = 0, startY = 0;
  char command = 0;
  const char* p = d;
  for (;;) {
    while (p < end && IsSeparator(*p)) ++p;
    if (p >= end) break;
    const char* stepStart = p;
    if (IsLetter(*p)) command = *p++;
    const bool relative = command >= 'a' && command <= 'z';
    const float ox = relative ? cx : 0, oy = relative ? cy : 0;
    switch (Lower(command)) {
      case 'm': {
        if (path->count) SvgFlushPath(path, false);
        const float x = SvgPathNumber(&p, end) + ox;
        const float y = SvgPathNumber(&p, end) + oy;
        cx = startX = x;
        cy = startY = y;
        PathAppend(path, v, x, y);
        command = relative ? 'l' : 'L';
        break;
      }
      case 'l': {
        const float x = SvgPathNumber(&p, end) + ox;
        const float y = SvgPathNumber(&p, end) + oy;
        cx = x;
        cy = y;
        PathAppend(path, v, x, y);
        break;
      }
      case 'h':
        cx = SvgPathNumber(&p, end) + ox;
        PathAppend(path, v, cx, cy);
        break;
      case 'v':
        cy = SvgPathNumber(&p, end) + oy;
        PathAppend(path, v, cx, cy);
        break;
      case 'c': {
        float a[6];
        for (int i = 0; i < 6; ++i) a[i] = SvgPathNumber(&p, end) + ((i & 1) ? oy : ox);
        for (int i = 1; i <= 10; ++i) {
          const float t = float(i) / 10.0f, u = 1 - t;
          const float b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
          PathAppend(path, v, b0 * cx + b1 * a[0] + b2 * a[2] + b3 * a[4], b0 * cy + b1 * a[1] + b2 * a[3] + b3 * a[5]);
        }
        cx = a[4];
        cy = a[5];
        break;
      }
      case 'q': {
        float a[4];
        for (int i = 0; i < 4; ++i) a[i] = SvgPathNumber(&p, end) + ((i & 1) ? oy : ox);
        for (int i = 1; i <= 8; ++i) {
          const float t = float(i) / 8.0f, u = 1 - t;
          const float b0 = u * u, b1 = 2 * u * t, b2 = t * t;
          PathAppend(path, v, b0 * cx + b1 * a[0] + b2 * a[2], b0 * cy + b1 * a[1] + b2 * a[3]);
        }
        cx = a[2];
        cy = a[3];
        break;
      }
      case 'z':
        SvgFlushPath(path, true);
        command = 0;
        cx = startX;
        cy = startY;
        break;
      default:
        // Arcs, smooth curves and unknown commands: the numbers are passed
        // over one at a time and the current point stays.
        SvgPathNumber(&p, end);
        break;
    }
    if (p == stepStart) break;
  }
  if (path->count) SvgFlushPath(path, false);
}

// Up to kListPoints x, y pairs of a points attribute, mapped to pixels.
int ReadPointList(const char* text, int length, const View& v, float* out) {
  const char* p = text;
  const char* end = text + length;
  int n = 0;
  while (n < kListPoints) {
    bool read = false;
    const float x = ScanNumber(&p, end, true, &read);
    if (!read) break;
    const float y = ScanNumber(&p, end, true, &read);
    if (!read) break;
    out[2 * n] = v.MapX(x);
    out[2 * n + 1] = v.MapY(y);
    ++n;
  }
  return n;
}

void PaintElement(const char* name, int nameLength, const char* tag, const char* tagEnd, const View& v,
                  const Canvas& canvas, const SvgColor& rootFill, const SvgColor& rootStroke, float rootStrokeWidth) {
  auto is = [&](const char* n) {
    const int len = int(velmo::strlen(n));
    return len == nameLength && SvgNameEquals(name, n, len);
  };
  const bool rect = is("rect"), circle = is("circle"), ellipse = is("ellipse"), line = is("line");
  const bool polygon = is("polygon"), polyline = is("polyline"), pathTag = is("path");
  if (!(rect || circle || ellipse || line || polygon || polyline || pathTag)) return;

  Paint paint;
  const char* value = nullptr;
  int valueLength = 0;
  paint.fill = SvgFindAttribute(tag, tagEnd, "fill", &value, &valueLength) ? SvgParseColor(value, valueLength, rootFill)
                                                                            : rootFill;
  paint.stroke = SvgFindAttribute(tag, tagEnd, "stroke", &value, &valueLength)
                     ? SvgParseColor(value, valueLength, rootStroke)
                     : rootStroke;
  const float strokeScale = (v.sx + v.sy) / 2;
  paint.halfWidth = SvgAttributeNumber(tag, tagEnd, "stroke-width", rootStrokeWidth) * strokeScale / 2;
  auto number = [&](const char* attr) { return SvgAttributeNumber(tag, tagEnd, attr, 0); };

  if (rect) {
    const float X = v.MapX(number("x")), Y = v.MapY(number("y"));
    const float W = number("width") * v.sx, H = number("height") * v.sy;
    if (!(W > 0 && H > 0)) return;
    const float pts[8] = {X, Y, X + W, Y, X + W, Y + H, X, Y + H};
    SvgFillPolygon(canvas.pixels, canvas.outW, canvas.outH, pts, 4, paint.fill);
    StrokeClosed(canvas, pts, 4, paint, true);
  } else if (circle || ellipse) {
    const float cx = number("cx"), cy = number("cy");
    float rx, ry;
    if (circle) {
      rx = ry = number("r");
    } else {
      rx = number("rx");
      ry = number("ry");
    }
    const float Rx = rx * v.sx, Ry = ry * v.sy;
    if (!(Rx > 0 && Ry > 0)) return;
    float pts[2 * kEllipsePoints];
    const float ox = v.MapX(cx), oy = v.MapY(cy);
    for (int j = 0; j < kEllipsePoints; ++j) {
      const float theta = float(j) * 2.0f * 3.14159265358979f / float(kEllipsePoints);
      pts[2 * j] = cosf(theta) * Rx + ox;
      pts[2 * j + 1] = sinf(theta) * Ry + oy;
    }
    SvgFillPolygon(canvas.pixels, canvas.outW, canvas.outH, pts, kEllipsePoints, paint.fill);
    StrokeClosed(canvas, pts, kEllipsePoints, paint, true);
  } else if (line) {
    SvgStrokeSegment(canvas.pixels, canvas.outW, canvas.outH, v.MapX(number("x1")), v.MapY(number("y1")),
                     v.MapX(number("x2")), v.MapY(number("y2")), paint.halfWidth, paint.stroke);
  } else if (polygon || polyline) {
    if (!SvgFindAttribute(tag, tagEnd, "points", &value, &valueLength) || valueLength == 0) return;
    float pts[2 * kListPoints];
    const int n = ReadPointList(value, valueLength, v, pts);
    if (polygon && n > 2) SvgFillPolygon(canvas.pixels, canvas.outW, canvas.outH, pts, n, paint.fill);
    StrokeClosed(canvas, pts, n, paint, polygon && n > 2);
  } else {
    if (!SvgFindAttribute(tag, tagEnd, "d", &value, &valueLength) || valueLength == 0) return;
    PaintPath(value, value + valueLength, v, canvas, paint);
  }
}

}  // namespace

bool SvgNameEquals(const char* text, const char* name, int n) {
  for (int i = 0; i < n; ++i)
    if (Lower(text[i]) != Lower(name[i])) return false;
  return true;
}

bool SvgFindAttribute(const char* tagStart, const char* tagEnd, const char* name, const char** value,
                      int* valueLength) {
  const int nameLength = int(velmo::strlen(name));
  for (const char* q = tagStart; q + nameLength + 2 <= tagEnd; ++q) {
    if (q != tagStart && !IsSpace(q[-1])) continue;
    if (!SvgNameEquals(q, name, nameLength)) continue;
    const char* p = q + nameLength;
    while (p < tagEnd && IsBlank(*p)) ++p;
    if (p >= tagEnd || *p != '=') continue;
    ++p;
    while (p < tagEnd && IsBlank(*p)) ++p;
    if (p >= tagEnd || (*p != '"' && *p != '\'')) continue;
    const char quote = *p++;
    const char* start = p;
    while (p < tagEnd && *p != quote) ++p;
    *value = start;
    *valueLength = int(p - start);
    return true;
  }
  return false;
}

float SvgAttributeNumber(const char* tagStart, const char* tagEnd, const char* name, float fallback) {
  const char* value = nullptr;
  int length = 0;
  if (!SvgFindAttribute(tagStart, tagEnd, name, &value, &length) || length == 0) return fallback;
  return ScanNumber(&value, value + length, true, nullptr);
}

int HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

SvgColor SvgParseColor(const char* text, int length, SvgColor fallback) {
  while (length > 0 && IsBlank(*text)) {
    ++text;
    --length;
  }
  while (length > 0 && IsBlank(text[length - 1])) --length;
  if (length == 4 && SvgNameEquals(text, "none", 4)) return SvgColor{0, 0, 0, 255, true};
  if (length > 0 && text[0] == '#') {
    if (length == 4) {
      int d[3];
      for (int i = 0; i < 3; ++i)
        if ((d[i] = HexDigitValue(text[1 + i])) < 0) return fallback;
      return SvgColor{uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17), 255, false};
    }
    if (length >= 7) {
      int d[6];
      for (int i = 0; i < 6; ++i)
        if ((d[i] = HexDigitValue(text[1 + i])) < 0) return fallback;
      return SvgColor{uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5]), 255, false};
    }
    return fallback;
  }
  for (const SvgColorName& c : kColorNames)
    if (c.length == length && SvgNameEquals(text, c.name, length)) return SvgColor{c.r, c.g, c.b, 255, false};
  return fallback;
}

float SvgPathNumber(const char** cursor, const char* end) {
  if (*cursor >= end) return 0;
  return ScanNumber(cursor, end, false, nullptr);
}

int ClampToInt(float x, int lo, int hi) {
  if (!(x > -kHuge && x < kHuge) || x <= float(lo)) return lo;
  if (x >= float(hi)) return hi;
  return int(x);
}

void SvgBlendPixel(uint8_t* canvas, int outW, int outH, int x, int y, SvgColor color, float coverage) {
  if (color.none || !(coverage > 0) || x < 0 || y < 0 || x >= outW || y >= outH) return;
  uint8_t* px = canvas + (size_t(y) * size_t(outW) + size_t(x)) * 4;
  const float a = (float(color.a) / 255.0f) * (coverage < 1 ? coverage : 1);
  const float da = float(px[3]) / 255.0f;
  const float A = a + da * (1 - a);
  if (A <= 1e-5f) return;
  const uint8_t src[3] = {color.r, color.g, color.b};
  for (int i = 0; i < 3; ++i) px[i] = uint8_t(int((float(px[i]) * da * (1 - a) + float(src[i]) * a) / A + 0.5f));
  px[3] = uint8_t(int(A * 255.0f + 0.5f));
}

void SvgFillPolygon(uint8_t* canvas, int outW, int outH, const float* points, int count, SvgColor color) {
  if (color.none || count < 3) return;
  float minY = points[1], maxY = points[1];
  for (int i = 0; i < count; ++i) {
    const float x = points[2 * i], y = points[2 * i + 1];
    if (!Finite(x) || !Finite(y)) return;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  if (maxY < 0 || minY >= float(outH)) return;
  const int first = ClampToInt(minY, 0, outH - 1), last = ClampToInt(maxY, 0, outH - 1);
  float crossings[kRowCrossings];
  for (int k = first; k <= last; ++k) {
    const float yc = float(k) + 0.5f;
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const int j = i == 0 ? count - 1 : i - 1;
      const float xi = points[2 * i], yi = points[2 * i + 1], xj = points[2 * j], yj = points[2 * j + 1];
      if ((yc > yi && yc <= yj) || (yc > yj && yc <= yi)) {
        if (n < kRowCrossings) crossings[n++] = xi + (xj - xi) * (yc - yi) / (yj - yi);
      }
    }
    for (int i = 1; i < n; ++i) {
      const float v = crossings[i];
      int j = i - 1;
      while (j >= 0 && crossings[j] > v) {
        crossings[j + 1] = crossings[j];
        --j;
      }
      crossings[j + 1] = v;
    }
    for (int i = 0; i + 1 < n; i += 2) {
      const float a = crossings[i], b = crossings[i + 1];
      if (b - 0.5f < 0 || a + 0.5f >= float(outW)) continue;
      const int x0 = ClampToInt(a + 0.5f, 0, outW - 1), x1 = ClampToInt(b - 0.5f, 0, outW - 1);
      for (int x = x0; x <= x1; ++x) SvgBlendPixel(canvas, outW, outH, x, k, color, 1.0f);
    }
  }
}

void SvgStrokeSegment(uint8_t* canvas, int outW, int outH, float x0, float y0, float x1, float y1,
                      float halfWidth, SvgColor color) {
  if (color.none || !(halfWidth > 0) || !isfinite(halfWidth)) return;
  if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) return;
  const float limit = float(outW + outH);
  const float hw = halfWidth < limit ? halfWidth : limit;
  const float grow = hw + 1.5f;
  const float bx0 = (x0 < x1 ? x0 : x1) - grow, bx1 = (x0 < x1 ? x1 : x0) + grow;
  const float by0 = (y0 < y1 ? y0 : y1) - grow, by1 = (y0 < y1 ? y1 : y0) + grow;
  if (bx1 < 0 || bx0 >= float(outW) || by1 < 0 || by0 >= float(outH)) return;
  const int xa = ClampToInt(bx0, 0, outW - 1), xb = ClampToInt(bx1, 0, outW - 1);
  const int ya = ClampToInt(by0, 0, outH - 1), yb = ClampToInt(by1, 0, outH - 1);
  const float dx = x1 - x0, dy = y1 - y0;
  const float lengthSquared = dx * dx + dy * dy;
  for (int y = ya; y <= yb; ++y) {
    const float py = float(y) + 0.5f;
    for (int x = xa; x <= xb; ++x) {
      const float px = float(x) + 0.5f;
      float t = 0;
      if (lengthSquared > 1e-6f) {
        t = ((px - x0) * dx + (py - y0) * dy) / lengthSquared;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
      }
      const float ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
      const float coverage = hw + 0.5f - sqrtf(ex * ex + ey * ey);
      if (coverage > 0) SvgBlendPixel(canvas, outW, outH, x, y, color, coverage);
    }
  }
}

bool DecodeSvg(const uint8_t* data, int len, int* width, int* height, VBytes* rgba) {
  if (!data || len < 15 || !width || !height || !rgba) return false;
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + len;
  const char* root = nullptr;
  for (const char* p = text; p + 4 <= end; ++p) {
    if (p[0] == '<' && SvgNameEquals(p + 1, "svg", 3)) {
      root = p;
      break;
    }
  }
  if (!root) return false;
  const char* rootEnd = root;
  while (rootEnd < end && *rootEnd != '>') ++rootEnd;
  if (rootEnd >= end) return false;

  // Size: the viewBox maps user space; width and height give the pixels,
  // scaled so that the longer side is 256 to 2048.
  float box[4] = {0, 0, 0, 0};
  const char* value = nullptr;
  int valueLength = 0;
  if (SvgFindAttribute(root, rootEnd, "viewBox", &value, &valueLength)) {
    const char* p = value;
    for (int i = 0; i < 4; ++i) {
      bool read = false;
      const float v = ScanNumber(&p, value + valueLength, true, &read);
      if (!read) break;
      box[i] = v;
    }
  }
  float vbW = box[2], vbH = box[3];
  float w = SvgAttributeNumber(root, rootEnd, "width", vbW > 0 ? vbW : 256);
  float h = SvgAttributeNumber(root, rootEnd, "height", vbH > 0 ? vbH : 256);
  if (vbW <= 0) vbW = w > 0 ? w : 256;
  if (vbH <= 0) vbH = h > 0 ? h : 256;
  if (w <= 0) w = vbW;
  if (h <= 0) h = vbH;
  const float m = w > h ? w : h;
  float scale = 1;
  if (m > 0 && m < kMinSide)
    scale = float(kMinSide) / m;
  else if (m > kMaxSide)
    scale = float(kMaxSide) / m;
  View v;
  v.outW = ClampToInt(scale * w + 0.5f, 1, kMaxSide);
  v.outH = ClampToInt(scale * h + 0.5f, 1, kMaxSide);
  v.minX = box[0];
  v.minY = box[1];
  v.sx = float(v.outW) / vbW;
  v.sy = float(v.outH) / vbH;

  VBytes out;
  if (!out.Resize(uint32_t(v.outW) * uint32_t(v.outH) * 4)) return false;
  velmo::memset(out.Data(), 0, out.Size());
  Canvas canvas{out.Data(), v.outW, v.outH};

  const SvgColor slate{51, 65, 85, 255, false};
  const SvgColor noColor{0, 0, 0, 255, true};
  const SvgColor rootFill = SvgFindAttribute(root, rootEnd, "fill", &value, &valueLength)
                                ? SvgParseColor(value, valueLength, slate)
                                : slate;
  const SvgColor rootStroke = SvgFindAttribute(root, rootEnd, "stroke", &value, &valueLength)
                                  ? SvgParseColor(value, valueLength, noColor)
                                  : noColor;
  const float rootStrokeWidth = SvgAttributeNumber(root, rootEnd, "stroke-width", 1.5f);

  // Elements in document order, wherever they stand in the tree.
  const char* p = rootEnd + 1;
  for (;;) {
    while (p < end && *p != '<') ++p;
    if (p >= end) break;
    const char* tag = p + 1;
    if (tag < end && (*tag == '/' || *tag == '!' || *tag == '?')) {
      while (p < end && *p != '>') ++p;
      if (p >= end) break;
      ++p;
      continue;
    }
    const char* tagEnd = tag;
    while (tagEnd < end && *tagEnd != '>') ++tagEnd;
    if (tagEnd >= end) break;
    const char* nameEnd = tag;
    while (nameEnd < tagEnd && !IsSpace(*nameEnd) && *nameEnd != '/') ++nameEnd;
    PaintElement(tag, int(nameEnd - tag), tag, tagEnd, v, canvas, rootFill, rootStroke, rootStrokeWidth);
    p = tagEnd + 1;
  }
  *rgba = static_cast<VBytes&&>(out);
  *width = v.outW;
  *height = v.outH;
  return true;
}

}  // namespace velmo

// Glyph rasteriser: outlines to 8-bit coverage with the non-zero winding rule
// and 4 x 4 samples per pixel; colour glyphs from COLR/CPAL layers and from
// the PNG bitmaps of sbix and CBDT, resampled with an area-weighted box
// filter. Every result comes from velmo::malloc; nothing keeps state.
#include "VDecodeImage.h"
#include "VFontFace.h"
#include "VRuntime.h"

namespace velmo {
namespace {

const uint8_t kCoverage[17] = {0,   35,  58,  77,  95,  111, 127, 141, 155,
                               169, 182, 195, 208, 220, 232, 243, 255};

inline bool IsFinite(float v) { return v == v && v - v == 0.0f; }
inline bool IsFiniteD(double v) { return v == v && v - v == 0.0; }

inline int FloorInt(float v) {
  int i = (int)v;
  return (float)i > v ? i - 1 : i;
}
inline int CeilInt(float v) {
  int i = (int)v;
  return (float)i < v ? i + 1 : i;
}
inline int RoundAwayD(double v) { return v >= 0 ? (int)(v + 0.5) : -(int)(-v + 0.5); }

struct Crossing {
  float x;
  int dir;
  int edge;
};

}  // namespace

void FreeGlyphBitmap(void* bitmap) {
  if (bitmap) velmo::free(bitmap);
}

void AddGlyphEdge(VGlyphEdge** edges, int* count, int* capacity, float x0, float y0, float x1,
                  float y1) {
  if (!edges || !count || !capacity) return;
  if (!IsFinite(x0) || !IsFinite(y0) || !IsFinite(x1) || !IsFinite(y1)) return;
  if (*count >= *capacity) {
    if (*capacity >= GlyphEdgeLimit) return;
    int cap = *capacity ? *capacity * 2 : 256;
    if (cap > GlyphEdgeLimit) cap = GlyphEdgeLimit;
    VGlyphEdge* ne = (VGlyphEdge*)velmo::malloc((size_t)cap * sizeof(VGlyphEdge));
    if (!ne) return;
    if (*count) velmo::memcpy(ne, *edges, (size_t)*count * sizeof(VGlyphEdge));
    velmo::free(*edges);
    *edges = ne;
    *capacity = cap;
  }
  (*edges)[(*count)++] = {x0, y0, x1, y1};
}

void FlattenQuadratic(VGlyphEdge** edges, int* count, int* capacity, float x0, float y0, float cx,
                      float cy, float x1, float y1, int depth) {
  while (*count < GlyphEdgeLimit && IsFinite(x0) && IsFinite(y0) && IsFinite(cx) &&
         IsFinite(cy) && IsFinite(x1) && IsFinite(y1)) {
    float dx = 2 * cx - x0 - x1, dy = 2 * cy - y0 - y1;
    if (dx * dx + dy * dy < 0.25f || depth >= 10) {
      AddGlyphEdge(edges, count, capacity, x0, y0, x1, y1);
      return;
    }
    float ax = (x0 + cx) * 0.5f, ay = (y0 + cy) * 0.5f;
    float bx = (cx + x1) * 0.5f, by = (cy + y1) * 0.5f;
    float mx = (ax + bx) * 0.5f, my = (ay + by) * 0.5f;
    FlattenQuadratic(edges, count, capacity, x0, y0, ax, ay, mx, my, depth + 1);
    x0 = mx;
    y0 = my;
    cx = bx;
    cy = by;
    ++depth;
  }
}

VGlyphEdge* BuildGlyphEdges(const VGlyphVertex* v, int n, float sx, float sy, float shiftX,
                            float shiftY, int* outCount) {
  if (outCount) *outCount = 0;
  if (!v || n <= 0 || !outCount) return nullptr;
  VGlyphEdge* edges = nullptr;
  int count = 0, capacity = 0;
  bool open = false;
  float fx = 0, fy = 0, px = 0, py = 0;
  for (int i = 0; i < n; ++i) {
    float x = v[i].x * sx + shiftX, y = shiftY - v[i].y * sy;
    if (v[i].type == Vertex_Move) {
      if (open) AddGlyphEdge(&edges, &count, &capacity, px, py, fx, fy);
      fx = px = x;
      fy = py = y;
      open = true;
    } else if (v[i].type == Vertex_Line) {
      AddGlyphEdge(&edges, &count, &capacity, px, py, x, y);
      px = x;
      py = y;
    } else if (v[i].type == Vertex_Curve) {
      if (i + 1 >= n) break;
      float ex = v[i + 1].x * sx + shiftX, ey = shiftY - v[i + 1].y * sy;
      FlattenQuadratic(&edges, &count, &capacity, px, py, x, y, ex, ey, 0);
      px = ex;
      py = ey;
      ++i;
    }
  }
  if (open) AddGlyphEdge(&edges, &count, &capacity, px, py, fx, fy);
  if (count == 0) {
    velmo::free(edges);
    return nullptr;
  }
  *outCount = count;
  return edges;
}

void RasterizeEdges(uint8_t* bitmap, int w, int h, const VGlyphEdge* edges, int n) {
  if (!bitmap || w <= 0 || h <= 0 || !edges || n <= 0) return;
  int rows = 4 * h;
  int limit = 4 * w;
  // One block: crossings (2n + 8), per-edge first and last sample row, the
  // edges ordered by first row, the row buckets, the active list and one
  // pixel row of quarter-column deltas.
  size_t bytes = ((size_t)2 * n + 8) * sizeof(Crossing) + (size_t)n * 5 * sizeof(int) +
                 ((size_t)rows + 1) * sizeof(int) + ((size_t)limit + 1) * sizeof(int);
  uint8_t* block = (uint8_t*)velmo::malloc(bytes);
  if (!block) return;
  Crossing* cross = (Crossing*)block;
  int* firstRow = (int*)(cross + 2 * (size_t)n + 8);
  int* lastRow = firstRow + n;
  int* order = lastRow + n;
  int* active = order + n;
  int* bucket = active + n;
  int* delta = bucket + rows + 1;
  float* slope = (float*)(delta + limit + 1);  // dx / dy of each edge
  velmo::memset(bucket, 0, ((size_t)rows + 1) * sizeof(int));
  for (int e = 0; e < n; ++e) {
    const VGlyphEdge& E = edges[e];
    float lo = E.y0 < E.y1 ? E.y0 : E.y1, hi = E.y0 < E.y1 ? E.y1 : E.y0;
    if (E.y0 == E.y1 || !(hi > 0.0f) || !(lo < (float)h)) {
      firstRow[e] = rows;  // never crosses a sample row
      lastRow[e] = -1;
      continue;
    }
    // The sample rows r with lo <= r / 4 + 1/8 < hi, settled with the same
    // comparison the scan makes.
    float a = lo * 4 - 0.5f, b = hi * 4 - 0.5f;
    int r0 = a <= 0 ? 0 : CeilInt(a), r1 = b >= (float)rows ? rows : CeilInt(b);
    while (r0 > 0 && (float)(r0 - 1) / 4 + 0.125f >= lo) --r0;
    while (r0 < rows && (float)r0 / 4 + 0.125f < lo) ++r0;
    while (r1 > 0 && (float)(r1 - 1) / 4 + 0.125f >= hi) --r1;
    while (r1 < rows && (float)r1 / 4 + 0.125f < hi) ++r1;
    if (r0 >= r1) {
      firstRow[e] = rows;
      lastRow[e] = -1;
      continue;
    }
    firstRow[e] = r0;
    lastRow[e] = r1 - 1;
    slope[e] = (E.x1 - E.x0) / (E.y1 - E.y0);
    bucket[r0 + 1]++;
  }
  for (int r = 0; r < rows; ++r) bucket[r + 1] += bucket[r];
  // Edges grouped by first row, in their order: bucket[r] serves as the
  // write position of row r while filling, then the starts are restored.
  {
    for (int e = 0; e < n; ++e) {
      int r = firstRow[e];
      if (r >= rows) continue;
      order[bucket[r]++] = e;
    }
    for (int r = rows; r > 0; --r) bucket[r] = bucket[r - 1];
    bucket[0] = 0;
  }

  // The active list is kept in the order of the previous row's crossings,
  // so the insertion sort below mostly finds it sorted already.
  int nActive = 0;
  velmo::memset(delta, 0, ((size_t)limit + 1) * sizeof(int));
  for (int py = 0; py < h; ++py) {
    int spanLo = limit, spanHi = 0;
    for (int sub = 0; sub < 4; ++sub) {
      int r = py * 4 + sub;
      int keep = 0;
      for (int k = 0; k < nActive; ++k)
        if (lastRow[active[k]] >= r) active[keep++] = active[k];
      nActive = keep;
      for (int k = bucket[r]; k < bucket[r + 1]; ++k) active[nActive++] = order[k];
      if (nActive == 0) continue;
      float y = (float)r / 4 + 0.125f;
      int nc = 0;
      for (int k = 0; k < nActive; ++k) {
        int e = active[k];
        const VGlyphEdge& E = edges[e];
        float lo = E.y0 < E.y1 ? E.y0 : E.y1, hi = E.y0 < E.y1 ? E.y1 : E.y0;
        if (!(lo <= y && hi > y)) continue;
        float x = E.x0 + (y - E.y0) * slope[e];
        int dir = E.y0 < E.y1 ? 1 : -1;
        int j = nc++;
        while (j > 0 && cross[j - 1].x > x) {
          cross[j] = cross[j - 1];
          --j;
        }
        cross[j] = {x, dir, e};
      }
      for (int k = 0; k < nc; ++k) active[k] = cross[k].edge;
      nActive = nc;
      int sum = 0;
      for (int k = 0; k + 1 < nc; ++k) {
        sum += cross[k].dir;
        if (sum == 0) continue;
        // Sample columns sit at quarter-pixel centres, as the sample rows
        // do: column q counts when q / 4 + 1/8 lies in [xleft, xright).
        float xl = 4 * cross[k].x - 0.5f, xr = 4 * cross[k + 1].x - 0.5f;
        int qa = !(xl > 0) ? 0 : (xl >= (float)limit ? limit : CeilInt(xl));
        int qb = !(xr > 0) ? 0 : (xr >= (float)limit ? limit : CeilInt(xr));
        if (qa < qb) {
          delta[qa]++;
          delta[qb]--;
          if (qa < spanLo) spanLo = qa;
          if (qb > spanHi) spanHi = qb;
        }
      }
    }
    if (spanLo >= spanHi) continue;
    uint8_t* out = bitmap + (size_t)py * w;
    int run = 0;
    int p0 = spanLo >> 2, p1 = (spanHi + 3) >> 2;
    for (int px = p0; px < p1; ++px) {
      int c = 0;
      for (int q = 4 * px; q < 4 * px + 4; ++q) {
        run += delta[q];
        delta[q] = 0;
        c += run;
      }
      out[px] = kCoverage[c < 0 ? 0 : (c > 16 ? 16 : c)];
    }
    for (int q = 4 * p1; q <= spanHi; ++q) delta[q] = 0;
  }
  velmo::free(block);
}

uint8_t* VFontFace::GlyphBitmap(float sx, float sy, int glyph, int* width, int* height, int* xoff,
                                int* yoff) const {
  if (width) *width = 0;
  if (height) *height = 0;
  if (xoff) *xoff = 0;
  if (yoff) *yoff = 0;
  if (!IsFinite(sx) || !IsFinite(sy) || !(sx > 0) || !(sy > 0)) return nullptr;
  int32_t glen = 0;
  int32_t goff = GlyphOffset(glyph, &glen);
  if (goff < 0 || glen < 10) return nullptr;
  const uint8_t* g = data + goff;
  int xMin = (int16_t)((g[2] << 8) | g[3]), yMin = (int16_t)((g[4] << 8) | g[5]);
  int xMax = (int16_t)((g[6] << 8) | g[7]), yMax = (int16_t)((g[8] << 8) | g[9]);
  if (xMin >= xMax || yMin >= yMax) return nullptr;
  float fx0 = xMin * sx, fy0 = -yMax * sy, fx1 = xMax * sx, fy1 = -yMin * sy;
  if (!IsFinite(fx0) || !IsFinite(fy0) || !IsFinite(fx1) || !IsFinite(fy1)) return nullptr;
  if (fx0 < -32768 || fy0 < -32768 || fx1 > 32768 || fy1 > 32768) return nullptr;
  if (fx1 - fx0 > 4096 || fy1 - fy0 > 4096) return nullptr;
  int x0 = FloorInt(fx0), y0 = FloorInt(fy0), x1 = CeilInt(fx1), y1 = CeilInt(fy1);
  int w = x1 - x0, h = y1 - y0;
  if (w < 1 || w > 4096 || h < 1 || h > 4096) return nullptr;
  VGlyphVertex* v = nullptr;
  int nv = GlyphShape(glyph, &v, 0);
  if (nv <= 0) return nullptr;
  int ne = 0;
  VGlyphEdge* edges = BuildGlyphEdges(v, nv, sx, sy, (float)-x0, (float)-y0, &ne);
  velmo::free(v);
  if (!edges) return nullptr;
  uint8_t* bitmap = (uint8_t*)velmo::calloc((int64_t)w * h, 1);
  if (!bitmap) {
    velmo::free(edges);
    return nullptr;
  }
  RasterizeEdges(bitmap, w, h, edges, ne);
  velmo::free(edges);
  if (width) *width = w;
  if (height) *height = h;
  if (xoff) *xoff = x0;
  if (yoff) *yoff = y0;
  return bitmap;
}

uint8_t* VFontFace::CodepointBitmap(float sx, float sy, int32_t cp, int* width, int* height,
                                    int* xoff, int* yoff) const {
  return GlyphBitmap(sx, sy, FindGlyphIndex(cp), width, height, xoff, yoff);
}

uint8_t* RenderColrGlyph(const VFontFace* face, int glyph, float scale, int* width, int* height,
                         int* xoff, int* yoff, bool* foregroundOnly) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (xoff) *xoff = 0;
  if (yoff) *yoff = 0;
  if (foregroundOnly) *foregroundOnly = false;
  if (!face) return nullptr;
  int n = face->ColrLayers(glyph, nullptr, nullptr, 0);
  if (n <= 0) return nullptr;
  uint16_t* lg = (uint16_t*)velmo::malloc((size_t)n * 2);
  uint16_t* lp = (uint16_t*)velmo::malloc((size_t)n * 2);
  uint8_t** bm = (uint8_t**)velmo::calloc(n, sizeof(uint8_t*));
  int* box = (int*)velmo::calloc(n, 4 * sizeof(int));
  uint8_t* out = nullptr;
  float* acc = nullptr;
  bool fgOnly = true;
  int ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
  bool any = false;
  if (!lg || !lp || !bm || !box) goto done;
  face->ColrLayers(glyph, lg, lp, n);
  for (int i = 0; i < n; ++i) {
    if (lp[i] != 0xFFFF) fgOnly = false;
    int w, h, x, y;
    bm[i] = face->GlyphBitmap(scale, scale, lg[i], &w, &h, &x, &y);
    if (!bm[i]) continue;
    box[4 * i] = x;
    box[4 * i + 1] = y;
    box[4 * i + 2] = w;
    box[4 * i + 3] = h;
    if (!any) {
      ux0 = x, uy0 = y, ux1 = x + w, uy1 = y + h;
      any = true;
    } else {
      if (x < ux0) ux0 = x;
      if (y < uy0) uy0 = y;
      if (x + w > ux1) ux1 = x + w;
      if (y + h > uy1) uy1 = y + h;
    }
  }
  if (!any) goto done;
  {
    int W = ux1 - ux0, H = uy1 - uy0;
    if (W < 1 || W > 4096 || H < 1 || H > 4096) goto done;
    acc = (float*)velmo::calloc((int64_t)W * H * 4, sizeof(float));
    if (!acc) goto done;
    for (int i = 0; i < n; ++i) {
      if (!bm[i]) continue;
      uint8_t col[4];
      if (lp[i] == 0xFFFF) {
        col[0] = col[1] = col[2] = 0;
        col[3] = 255;
      } else if (!face->CpalColor(lp[i], col)) {
        continue;
      }
      float ca = col[3] / 255.0f;
      int bx = box[4 * i] - ux0, by = box[4 * i + 1] - uy0, bw = box[4 * i + 2],
          bh = box[4 * i + 3];
      for (int yy = 0; yy < bh; ++yy) {
        for (int xx = 0; xx < bw; ++xx) {
          uint8_t a = bm[i][(size_t)yy * bw + xx];
          if (!a) continue;
          float u = a / 255.0f * ca;
          float* p = acc + ((size_t)(by + yy) * W + (bx + xx)) * 4;
          p[0] = p[0] * (1 - u) + col[0] * u;
          p[1] = p[1] * (1 - u) + col[1] * u;
          p[2] = p[2] * (1 - u) + col[2] * u;
          p[3] = p[3] * (1 - u) + u;
        }
      }
    }
    out = (uint8_t*)velmo::malloc((size_t)W * H * 4);
    if (!out) goto done;
    for (size_t k = 0; k < (size_t)W * H; ++k) {
      float* p = acc + k * 4;
      uint8_t* o = out + k * 4;
      if (!(p[3] > 0)) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      float vals[4] = {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3] * 255};
      for (int c = 0; c < 4; ++c) {
        float v = vals[c];
        o[c] = !(v > 0) ? 0 : (v >= 255 ? 255 : (uint8_t)(v + 0.5f));
      }
    }
    if (width) *width = W;
    if (height) *height = H;
    if (xoff) *xoff = ux0;
    if (yoff) *yoff = uy0;
    if (foregroundOnly) *foregroundOnly = fgOnly;
  }
done:
  if (bm)
    for (int i = 0; i < n; ++i) velmo::free(bm[i]);
  velmo::free(bm);
  velmo::free(box);
  velmo::free(lg);
  velmo::free(lp);
  velmo::free(acc);
  return out;
}

void ResampleBoxBgra(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  double fx = (double)sw / dw, fy = (double)sh / dh;
  for (int i = 0; i < dh; ++i) {
    double ya = i * fy, yb = (i + 1) * fy;
    int sy0 = (int)ya, sy1 = (int)yb;
    if ((double)sy1 < yb) ++sy1;
    if (sy1 > sh) sy1 = sh;
    for (int k = 0; k < dw; ++k) {
      double xa = k * fx, xb = (k + 1) * fx;
      int sx0 = (int)xa, sx1 = (int)xb;
      if ((double)sx1 < xb) ++sx1;
      if (sx1 > sw) sx1 = sw;
      double sr = 0, sg = 0, sb = 0, sa = 0, area = 0;
      for (int y = sy0; y < sy1; ++y) {
        double oy = (yb < y + 1 ? yb : y + 1) - (ya > y ? ya : y);
        if (oy <= 0) continue;
        const uint8_t* row = src + (size_t)y * sw * 4;
        for (int x = sx0; x < sx1; ++x) {
          double ox = (xb < x + 1 ? xb : x + 1) - (xa > x ? xa : x);
          if (ox <= 0) continue;
          double A = ox * oy;
          const uint8_t* p = row + (size_t)x * 4;
          double aA = A * p[3];
          sr += aA * p[0];
          sg += aA * p[1];
          sb += aA * p[2];
          sa += aA;
          area += A;
        }
      }
      uint8_t* o = dst + ((size_t)i * dw + k) * 4;
      if (!(sa > 0) || !(area > 0)) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      double c[3] = {sb / sa + 0.5, sg / sa + 0.5, sr / sa + 0.5};
      for (int j = 0; j < 3; ++j) o[j] = c[j] >= 255 ? 255 : (uint8_t)c[j];
      double alpha = sa / area;
      o[3] = alpha > 254.5 ? 255 : (uint8_t)(alpha + 0.5);
    }
  }
}

uint8_t* DecodeBitmapGlyph(const uint8_t* png, int32_t length, float factor, int* width,
                           int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!png || length <= 0 || !IsFinite(factor) || !(factor > 0)) return nullptr;
  int w = 0, h = 0;
  VBytes pixels;
  if (!DecodeImage(png, (size_t)length, VString("png"), &w, &h, &pixels)) return nullptr;
  if (w < 1 || w > 4096 || h < 1 || h > 4096 || (uint64_t)pixels.Size() != (uint64_t)w * h * 4)
    return nullptr;
  double tw = (double)w * factor, th = (double)h * factor;
  if (!IsFiniteD(tw) || !IsFiniteD(th) || tw > 2048 || th > 2048) return nullptr;
  int dw = RoundAwayD(tw), dh = RoundAwayD(th);
  if (dw < 1) dw = 1;
  if (dh < 1) dh = 1;
  uint8_t* out = (uint8_t*)velmo::malloc((size_t)dw * dh * 4);
  if (!out) return nullptr;
  ResampleBoxBgra(pixels.Data(), w, h, out, dw, dh);
  if (width) *width = dw;
  if (height) *height = dh;
  return out;
}

uint8_t* RenderSbixGlyph(const VFontFace* face, int glyph, float scale, float shift, int* width,
                         int* height, int* xoff, int* yoff) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (xoff) *xoff = 0;
  if (yoff) *yoff = 0;
  if (!face || glyph <= 0 || !IsFinite(scale) || !(scale > 0)) return nullptr;
  int upem = face->UnitsPerEm();
  if (upem <= 0) return nullptr;
  double em = (double)upem * scale;
  if (!(em < 65536)) return nullptr;
  int32_t len = 0;
  int strike = 0, ox = 0, oy = 0;
  const uint8_t* png = face->SbixPng(glyph, (int)(em + 0.5), &len, &strike, &ox, &oy);
  if (!png || strike <= 0) return nullptr;
  double factor = em / strike;
  int w = 0, h = 0;
  uint8_t* img = DecodeBitmapGlyph(png, len, (float)factor, &w, &h);
  if (!img) return nullptr;
  if (width) *width = w;
  if (height) *height = h;
  if (xoff) *xoff = RoundAwayD(ox * factor);
  if (yoff) *yoff = -RoundAwayD(oy * factor - shift + h);
  return img;
}

uint8_t* RenderCbdtGlyph(const VFontFace* face, int glyph, float scale, int* width, int* height,
                         int* xoff, int* yoff) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (xoff) *xoff = 0;
  if (yoff) *yoff = 0;
  if (!face || glyph <= 0 || !IsFinite(scale) || !(scale > 0)) return nullptr;
  int upem = face->UnitsPerEm();
  if (upem <= 0) return nullptr;
  double em = (double)upem * scale;
  if (!(em < 65536)) return nullptr;
  int32_t len = 0;
  int strike = 0, bw = 0, bh = 0, bx = 0, by = 0;
  const uint8_t* png = face->CbdtPng(glyph, (int)(em + 0.5), &len, &strike, &bw, &bh, &bx, &by);
  if (!png || strike <= 0) return nullptr;
  double factor = em / strike;
  int w = 0, h = 0;
  uint8_t* img = DecodeBitmapGlyph(png, len, (float)factor, &w, &h);
  if (!img) return nullptr;
  if (width) *width = w;
  if (height) *height = h;
  if (xoff) *xoff = RoundAwayD(bx * factor);
  if (yoff) *yoff = -RoundAwayD(by * factor);
  return img;
}

}  // namespace velmo

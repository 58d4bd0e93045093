// AV1 super-resolution upscaling and loop restoration (Wiener and
// self-guided filters).
//
// Super-resolution widens each row of a plane in place, from the coded width
// to UpscaledWidth, through an 8-tap polyphase filter. Loop restoration
// writes its output into a copy of each restored plane's filtered buffer and
// swaps the copy in at the end, so every filter reads the unrestored
// samples. It works in the 4x4 luma steps of the standard's loop; stripes of
// 64 luma rows, offset 8 rows upwards, see at most two rows beyond their
// edges, and those come from the deblocked frame buffer instead of the CDEF
// output.
#include "VAv1LoopRestoration.h"
#include "VAv1PostFilter.h"
#include "VAv1State.h"
#include "VRuntime.h"

namespace velmo {

namespace {

#include "VAv1LrTables.inc"

constexpr int32_t kSuperresScaleBits = 14;
constexpr int32_t kSuperresScaleMask = (1 << kSuperresScaleBits) - 1;
constexpr int32_t kSuperresExtraBits = 8;
constexpr int32_t kSuperresFilterOffset = 3;

// Window of source samples around one block: rows y - 3 .. y + 6 and columns
// x - 3 .. x + 6, enough for the 7-tap Wiener filter and for the box sums
// (radius up to 2) one sample around the block.
constexpr int32_t kWin = 10;
constexpr int32_t kWinOrigin = 3;

int32_t Round2(int64_t v, int32_t n) {
  if (n == 0) return int32_t(v);
  return int32_t((v + (int64_t(1) << (n - 1))) >> n);
}

int64_t Round2L(int64_t v, int32_t n) {
  if (n == 0) return v;
  return (v + (int64_t(1) << (n - 1))) >> n;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Fills win[r][c] with the source sample at (x - 3 + c, y - 3 + r).
void LoadWindow(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t planeEndX, int32_t planeEndY,
                int32_t stripeStartY, int32_t stripeEndY, int32_t win[kWin][kWin]) {
  const size_t stride = size_t(s->planeStrides[plane]);
  const uint16_t* filtered = s->filteredBuffers[plane];
  const uint16_t* frame = s->frameBuffers[plane];
  int32_t cols[kWin];
  for (int32_t c = 0; c < kWin; ++c) cols[c] = Clamp(x - kWinOrigin + c, 0, planeEndX);
  for (int32_t r = 0; r < kWin; ++r) {
    int32_t yy = Clamp(y - kWinOrigin + r, 0, planeEndY);
    const uint16_t* row;
    if (yy < stripeStartY) {
      if (yy < stripeStartY - 2) yy = stripeStartY - 2;
      row = frame + size_t(yy) * stride;
    } else if (yy > stripeEndY) {
      if (yy > stripeEndY + 2) yy = stripeEndY + 2;
      row = frame + size_t(yy) * stride;
    } else {
      row = filtered + size_t(yy) * stride;
    }
    for (int32_t c = 0; c < kWin; ++c) win[r][c] = row[cols[c]];
  }
}

size_t UnitIndex(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol) {
  return size_t(unitRow) * size_t(s->unitCols[plane]) + size_t(unitCol);
}

}  // namespace

int32_t Av1SgrParam(int32_t set, int32_t k) { return Sgr_Params[set & 15][k & 3]; }

bool Av1SuperresUpscale(Av1CodecState* s, int32_t plane, uint16_t* buffer) {
  if (!buffer) return true;
  const int32_t subX = plane ? s->seq.subsampling_x : 0;
  const int32_t subY = plane ? s->seq.subsampling_y : 0;
  const int32_t downW = Round2(s->FrameWidth, subX);
  const int32_t upW = Round2(s->UpscaledWidth, subX);
  const int32_t planeH = Round2(s->FrameHeight, subY);
  if (downW >= upW || downW <= 0) return true;
  // The frame header sized the plane for UpscaledWidth; never write past it.
  const size_t stride = size_t(s->planeStrides[plane]);
  if (size_t(upW) > stride || planeH > s->planeRows[plane]) return true;
  uint16_t* row = static_cast<uint16_t*>(Av1AllocWork(uint64_t(upW) * sizeof(uint16_t)));
  if (!row) return false;

  const int32_t stepX = int32_t(((int64_t(downW) << kSuperresScaleBits) + upW / 2) / upW);
  const int32_t err = int32_t(int64_t(upW) * stepX - (int64_t(downW) << kSuperresScaleBits));
  const int32_t initialSubpelX =
      int32_t((-(int64_t(upW - downW) << (kSuperresScaleBits - 1)) + upW / 2) / upW +
              (1 << (kSuperresExtraBits - 1)) - err / 2) &
      kSuperresScaleMask;
  int32_t maxX = ((s->MiCols >> subX) * 4) - 1;
  // The source row is read up to the end of the 4x4 grid; the plane is
  // always that wide, but a hostile header must not lead past the stride.
  if (maxX > int32_t(stride) - 1) maxX = int32_t(stride) - 1;
  const int32_t maxSample = (1 << s->seq.BitDepth) - 1;

  for (int32_t y = 0; y < planeH; ++y) {
    uint16_t* src = buffer + size_t(y) * stride;
    for (int32_t x = 0; x < upW; ++x) {
      const int64_t srcX = -(int64_t(1) << kSuperresScaleBits) + initialSubpelX + int64_t(x) * stepX;
      const int32_t base = int32_t(srcX >> kSuperresScaleBits);
      const int16_t* taps = Upscale_Filter[(srcX & kSuperresScaleMask) >> kSuperresExtraBits];
      int32_t sum = 0;
      for (int32_t k = 0; k < 8; ++k) sum += taps[k] * int32_t(src[Clamp(base + k - kSuperresFilterOffset, 0, maxX)]);
      row[x] = uint16_t(Clamp(Round2(sum, 7), 0, maxSample));
    }
    velmo::memcpy(src, row, size_t(upW) * sizeof(uint16_t));
  }
  velmo::free(row);
  return true;
}

void Av1WienerFilter(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x, int32_t y,
                     int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY,
                     int32_t stripeEndY, uint16_t* out) {
  const uint8_t* coeffs = s->LrWiener[plane] + 6 * UnitIndex(s, plane, unitRow, unitCol);
  // Symmetric 7-tap filters whose taps sum to 128: vertical from the first
  // three coefficients, horizontal from the last three.
  int32_t vTap[7], hTap[7];
  vTap[3] = hTap[3] = 128;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t cv = int8_t(coeffs[i]), ch = int8_t(coeffs[3 + i]);
    vTap[i] = vTap[6 - i] = cv;
    hTap[i] = hTap[6 - i] = ch;
    vTap[3] -= 2 * cv;
    hTap[3] -= 2 * ch;
  }
  const int32_t bitDepth = s->seq.BitDepth;
  const int32_t round0 = bitDepth == 12 ? 5 : 3;
  const int32_t round1 = bitDepth == 12 ? 9 : 11;
  const int32_t offset = 1 << (bitDepth + 6 - round0);
  const int32_t limit = (1 << (bitDepth + 8 - round0)) - 1;
  const int32_t maxSample = (1 << bitDepth) - 1;

  int32_t win[kWin][kWin];
  LoadWindow(s, plane, x, y, planeEndX, planeEndY, stripeStartY, stripeEndY, win);
  int32_t inter[kWin][4];
  for (int32_t r = 0; r < h + 6; ++r)
    for (int32_t c = 0; c < w; ++c) {
      int32_t sum = 0;
      for (int32_t t = 0; t < 7; ++t) sum += hTap[t] * win[r][c + t];
      inter[r][c] = Clamp(Round2(sum, round0), -offset, limit - offset);
    }
  const size_t stride = size_t(s->planeStrides[plane]);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      int32_t sum = 0;
      for (int32_t t = 0; t < 7; ++t) sum += vTap[t] * inter[r + t][c];
      out[size_t(y + r) * stride + size_t(x + c)] = uint16_t(Clamp(Round2(sum, round1), 0, maxSample));
    }
}

void Av1BoxFilter(const Av1CodecState* s, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t set,
                  int32_t pass, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY, int32_t stripeEndY,
                  int32_t out[16]) {
  const int32_t r = Sgr_Params[set][2 * pass];
  if (r == 0) return;
  const int32_t eps = Sgr_Params[set][2 * pass + 1];
  const int32_t n = (2 * r + 1) * (2 * r + 1);
  const int32_t n2e = n * n * eps;
  const int64_t scale = ((1 << 20) + n2e / 2) / n2e;
  const int32_t oneOverN = (4096 + n / 2) / n;
  const int32_t bitDepth = s->seq.BitDepth;

  int32_t win[kWin][kWin];
  LoadWindow(s, plane, x, y, planeEndX, planeEndY, stripeStartY, stripeEndY, win);
  // A and B for i = -1 .. h and j = -1 .. w, stored at [i + 1][j + 1].
  int32_t A[6][6], B[6][6];
  for (int32_t i = -1; i <= h; ++i)
    for (int32_t j = -1; j <= w; ++j) {
      int64_t a = 0, b = 0;
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          const int64_t c = win[kWinOrigin + i + dy][kWinOrigin + j + dx];
          a += c * c;
          b += c;
        }
      a = Round2L(a, 2 * (bitDepth - 8));
      const int64_t d = Round2L(b, bitDepth - 8);
      int64_t p = a * n - d * d;
      if (p < 0) p = 0;
      const int64_t z = Round2L(p * scale, 20);
      int32_t a2;
      if (z >= 255)
        a2 = 256;
      else if (z == 0)
        a2 = 1;
      else
        a2 = int32_t(((z << 8) + z / 2) / (z + 1));
      A[i + 1][j + 1] = a2;
      B[i + 1][j + 1] = int32_t(Round2L(int64_t(256 - a2) * b * oneOverN, 12));
    }

  const uint16_t* filtered = s->filteredBuffers[plane];
  const size_t stride = size_t(s->planeStrides[plane]);
  for (int32_t i = 0; i < h; ++i) {
    // Pass 0 keeps A and B of odd rows only: an odd row takes its own (shift
    // one less), an even row the rows above and below.
    const int32_t shift = pass == 0 && (i & 1) ? 8 : 9;
    for (int32_t j = 0; j < w; ++j) {
      int64_t a = 0, b = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          int32_t weight;
          if (pass == 0)
            weight = ((i + dy) & 1) ? (dx == 0 ? 6 : 5) : 0;
          else
            weight = (dx == 0 || dy == 0) ? 4 : 3;
          a += weight * A[i + 1 + dy][j + 1 + dx];
          b += weight * B[i + 1 + dy][j + 1 + dx];
        }
      const int64_t v = a * filtered[size_t(y + i) * stride + size_t(x + j)] + b;
      out[i * 4 + j] = int32_t(Round2L(v, shift));
    }
  }
}

void Av1SelfGuidedFilter(const Av1CodecState* s, int32_t plane, int32_t unitRow, int32_t unitCol, int32_t x,
                         int32_t y, int32_t w, int32_t h, int32_t planeEndX, int32_t planeEndY, int32_t stripeStartY,
                         int32_t stripeEndY, uint16_t* out) {
  const size_t unit = UnitIndex(s, plane, unitRow, unitCol);
  const int32_t set = s->LrSgrSet[plane][unit] & 15;
  const int32_t w0 = int8_t(s->LrSgrXqd[plane][2 * unit]);
  const int32_t w1 = int8_t(s->LrSgrXqd[plane][2 * unit + 1]);
  const int32_t w2 = 128 - w0 - w1;
  const int32_t r0 = Sgr_Params[set][0], r1 = Sgr_Params[set][2];
  int32_t flt0[16] = {}, flt1[16] = {};
  if (r0) Av1BoxFilter(s, plane, x, y, w, h, set, 0, planeEndX, planeEndY, stripeStartY, stripeEndY, flt0);
  if (r1) Av1BoxFilter(s, plane, x, y, w, h, set, 1, planeEndX, planeEndY, stripeStartY, stripeEndY, flt1);
  const uint16_t* filtered = s->filteredBuffers[plane];
  const size_t stride = size_t(s->planeStrides[plane]);
  const int32_t maxSample = (1 << s->seq.BitDepth) - 1;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) {
      const size_t at = size_t(y + i) * stride + size_t(x + j);
      const int32_t u = int32_t(filtered[at]) << 4;
      int64_t v = int64_t(w1) * u;
      v += int64_t(w0) * (r0 ? flt0[i * 4 + j] : u);
      v += int64_t(w2) * (r1 ? flt1[i * 4 + j] : u);
      out[at] = uint16_t(Clamp(int32_t(Round2L(v, 11)), 0, maxSample));
    }
}

bool Av1LoopRestorationFrame(Av1CodecState* s) {
  if (!s->UsesLr || !s->filteredBuffers[0]) return true;
  const int32_t planes = s->seq.NumPlanes > 1 ? 3 : 1;
  uint16_t* copies[3] = {nullptr, nullptr, nullptr};
  for (int32_t p = 0; p < planes; ++p) {
    if (s->FrameRestorationType[p] == 0 || s->LoopRestorationSize[p] <= 0) continue;
    if (!s->filteredBuffers[p] || !s->frameBuffers[p] || !s->LrType[p] || !s->LrWiener[p] || !s->LrSgrSet[p] ||
        !s->LrSgrXqd[p] || s->unitRows[p] <= 0 || s->unitCols[p] <= 0)
      continue;
    const uint64_t samples = uint64_t(s->planeStrides[p]) * uint64_t(s->planeRows[p]);
    copies[p] = static_cast<uint16_t*>(Av1AllocWork(samples * sizeof(uint16_t)));
    if (!copies[p]) {
      for (int32_t q = 0; q < p; ++q) velmo::free(copies[q]);
      return false;
    }
    velmo::memcpy(copies[p], s->filteredBuffers[p], size_t(samples) * sizeof(uint16_t));
  }

  for (int32_t y = 0; y < s->FrameHeight; y += 4) {
    for (int32_t x = 0; x < s->UpscaledWidth; x += 4) {
      for (int32_t p = 0; p < planes; ++p) {
        if (!copies[p]) continue;
        const int32_t subX = p ? s->seq.subsampling_x : 0;
        const int32_t subY = p ? s->seq.subsampling_y : 0;
        const int32_t unitSize = s->LoopRestorationSize[p];
        const int32_t px = x >> subX, py = y >> subY;
        int32_t unitRow = ((y + 8) >> subY) / unitSize;
        if (unitRow > s->unitRows[p] - 1) unitRow = s->unitRows[p] - 1;
        int32_t unitCol = px / unitSize;
        if (unitCol > s->unitCols[p] - 1) unitCol = s->unitCols[p] - 1;
        int32_t planeEndX = Round2(s->UpscaledWidth, subX) - 1;
        int32_t planeEndY = Round2(s->FrameHeight, subY) - 1;
        if (planeEndX < 0) planeEndX = 0;
        if (planeEndY < 0) planeEndY = 0;
        if (px > planeEndX || py > planeEndY) continue;
        int32_t w = 4 >> subX, h = 4 >> subY;
        if (w > planeEndX - px + 1) w = planeEndX - px + 1;
        if (h > planeEndY - py + 1) h = planeEndY - py + 1;
        const int32_t stripeStartY = (((y + 8) / 64) * 64 - 8) >> subY;
        const int32_t stripeEndY = stripeStartY + (64 >> subY) - 1;
        const uint8_t type = s->LrType[p][UnitIndex(s, p, unitRow, unitCol)];
        if (type == 1)
          Av1WienerFilter(s, p, unitRow, unitCol, px, py, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY,
                          copies[p]);
        else if (type == 2)
          Av1SelfGuidedFilter(s, p, unitRow, unitCol, px, py, w, h, planeEndX, planeEndY, stripeStartY, stripeEndY,
                              copies[p]);
      }
    }
  }

  for (int32_t p = 0; p < planes; ++p) {
    if (!copies[p]) continue;
    velmo::free(s->filteredBuffers[p]);
    s->filteredBuffers[p] = copies[p];
  }
  return true;
}

}  // namespace velmo

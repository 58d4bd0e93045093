#include "VAvifDecode.h"
#include "VAv1Decoder.h"
#include "VAv1ToRgba.h"
#include "VAvifFile.h"
#include "VByteReader.h"
#include "VIccProfile.h"
#include "VImageLimits.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// Canvases, crops and joined item data stay below 2^31 bytes: VBytes sizes
// are 32-bit and every product is checked against this before allocating.
constexpr uint64_t kAvifMaxBytes = 0x7FFFFFFF;

// Frees the parse state on every return path.
struct ParseStateHolder {
  AvifParseState* state = static_cast<AvifParseState*>(velmo::malloc(sizeof(AvifParseState)));
  ~ParseStateHolder() { velmo::free(state); }
};

// A new buffer of exactly size bytes, or false.
bool NewBuffer(VBytes& out, uint64_t size, bool zeroed) {
  if (size == 0 || size > kAvifMaxBytes) return false;
  VBytes b(uint32_t(size), zeroed);
  if (b.Size() != size) return false;
  out.Swap(b);
  return true;
}

// Copies the w x h rectangle at (x, y) of a srcWidth-wide RGBA image into a
// new tightly packed image. The caller keeps the rectangle inside the source.
bool CropRgba(VBytes& rgba, uint32_t srcWidth, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  VBytes out;
  if (!NewBuffer(out, uint64_t(w) * h * 4, false)) return false;
  const uint8_t* src = rgba.Data();
  uint8_t* dst = out.Data();
  for (uint32_t r = 0; r < h; ++r)
    velmo::memcpy(dst + size_t(r) * w * 4, src + ((size_t(y) + r) * srcWidth + x) * 4, size_t(w) * 4);
  rgba.Swap(out);
  return true;
}

// The item's source for construction method 0 (the file) or 1 ("idat").
bool ItemSource(const uint8_t* data, size_t len, const AvifParseState* s, const AvifItem* item,
                const uint8_t** src, uint64_t* srcSize) {
  if (item->constructionMethod == 0) {
    *src = data;
    *srcSize = len;
    return true;
  }
  if (item->constructionMethod == 1 && s->idat && s->idatSize > 0) {
    *src = s->idat;
    *srcSize = uint64_t(s->idatSize);
    return true;
  }
  return false;
}

// The start and length of one extent inside a source of srcSize bytes. A
// zero length of a lone extent runs to the end of the source.
bool ExtentRange(const AvifItem* item, const AvifExtent& e, uint64_t srcSize, bool zeroRunsToEnd,
                 uint64_t* start, uint64_t* length) {
  if (e.offset > UINT64_MAX - item->baseOffset) return false;
  const uint64_t at = item->baseOffset + e.offset;
  if (at > srcSize) return false;
  uint64_t n = e.length;
  if (n == 0 && zeroRunsToEnd) {
    if (at >= srcSize) return false;
    n = srcSize - at;
  } else if (n > srcSize - at) {
    return false;
  }
  *start = at;
  *length = n;
  return true;
}

// The colour picture of an item and the tiles of a grid go through one path;
// the picture's planes are released when the converter is done with them.
bool DecodeAndConvert(const uint8_t* bytes, size_t size, const AvifProperty* av1c, const AvifProperty* nclx,
                      VBytes& rgba, uint32_t& width, uint32_t& height) {
  if (size > kAvifMaxBytes) return false;
  const uint8_t* config = nullptr;
  int32_t configSize = 0;
  if (av1c && av1c->data && av1c->dataSize > 0 && uint64_t(av1c->dataSize) <= kAvifMaxBytes) {
    config = av1c->data;
    configSize = int32_t(av1c->dataSize);
  }
  Av1Picture picture;
  if (!Av1Decode(bytes, int32_t(size), picture, config, configSize)) return false;
  // An "nclx" overrides the stream's matrix and range, except for a stream
  // coded with the identity matrix (its planes are G, B, R and no other
  // matrix makes sense of them). Matrix 2 (unspecified) keeps the stream's.
  int32_t matrix = -1, range = -1;
  if (nclx && picture.matrixCoefficients != 0) {
    matrix = nclx->matrixCoefficients == 2 ? -1 : int32_t(nclx->matrixCoefficients);
    range = nclx->fullRange ? 1 : 0;
  }
  VBytes out;
  if (!Av1ToRgba(picture, out, matrix, range)) return false;
  if (uint64_t(out.Size()) != uint64_t(picture.width) * picture.height * 4) return false;
  rgba.Swap(out);
  width = picture.width;
  height = picture.height;
  return true;
}

// Image grid (HEIF §6.6.2.3.2): version, flags, rows - 1, columns - 1 and the
// output size, 16-bit or (flags bit 0) 32-bit.
bool DecodeGrid(const uint8_t* data, size_t len, const AvifParseState* s, const AvifItem* item,
                bool usePrimaryTiles, const AvifProperty* fallbackNclx, VBytes& rgba, uint32_t& width,
                uint32_t& height) {
  VBytes scratch;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!AvifItemData(data, len, s, item, scratch, &bytes, &size) || size < 8) return false;
  VByteReader r(bytes, size);
  const uint8_t version = r.U8();
  const uint8_t flags = r.U8();
  const uint32_t rows = uint32_t(r.U8()) + 1;
  const uint32_t columns = uint32_t(r.U8()) + 1;
  if (version != 0) return false;
  uint32_t outW, outH;
  if (flags & 1) {
    outW = r.U32Be();
    outH = r.U32Be();
  } else {
    outW = r.U16Be();
    outH = r.U16Be();
  }
  if (r.Failed() || outW == 0 || outH == 0) return false;
  const uint64_t pixels = uint64_t(outW) * outH;
  if (pixels > ImagePixelCap(kAvifMaxPixels)) return false;
  const int32_t tileCount = usePrimaryTiles ? s->primaryTileCount : s->otherTileCount;
  const uint32_t* tiles = usePrimaryTiles ? s->primaryTiles : s->otherTiles;
  if (uint64_t(tileCount) < uint64_t(rows) * columns) return false;
  if (pixels * 4 >= kAvifMaxBytes) return false;
  VBytes canvas;
  if (!NewBuffer(canvas, pixels * 4, true)) return false;

  uint32_t pitchW = 0, pitchH = 0;
  for (uint32_t row = 0; row < rows; ++row) {
    for (uint32_t col = 0; col < columns; ++col) {
      const AvifItem* tile = AvifFindItem(const_cast<AvifParseState*>(s), tiles[row * columns + col]);
      if (!tile) return false;
      VBytes tileRgba;
      uint32_t tw = 0, th = 0;
      if (!AvifDecodeAv1Item(data, len, s, tile, fallbackNclx, tileRgba, tw, th)) return false;
      if (row == 0 && col == 0) {
        pitchW = tw;
        pitchH = th;
      }
      // The first tile fixes the pitch; a tile outside the canvas is dropped.
      const uint64_t x = uint64_t(col) * pitchW, y = uint64_t(row) * pitchH;
      if (x >= outW || y >= outH) continue;
      const uint32_t cw = tw < outW - x ? tw : uint32_t(outW - x);
      const uint32_t ch = th < outH - y ? th : uint32_t(outH - y);
      for (uint32_t k = 0; k < ch; ++k)
        velmo::memcpy(canvas.Data() + ((y + k) * outW + x) * 4, tileRgba.Data() + size_t(k) * tw * 4,
                      size_t(cw) * 4);
    }
  }
  rgba.Swap(canvas);
  width = outW;
  height = outH;
  return true;
}

}  // namespace

bool AvifItemData(const uint8_t* data, size_t len, const AvifParseState* s, const AvifItem* item,
                  VBytes& scratch, const uint8_t** out, size_t* outSize) {
  *out = nullptr;
  *outSize = 0;
  if (!data || !s) return false;
  if (!item || !item->hasLocation || item->extentCount <= 0) {
    if (!s->mdat || s->mdatSize <= 0 || uint64_t(s->mdatSize) > kAvifMaxBytes) return false;
    *out = s->mdat;
    *outSize = size_t(s->mdatSize);
    return true;
  }
  const uint8_t* src = nullptr;
  uint64_t srcSize = 0;
  if (!ItemSource(data, len, s, item, &src, &srcSize)) return false;
  const int32_t count = item->extentCount < kAvifMaxExtents ? item->extentCount : kAvifMaxExtents;
  if (count == 1) {
    uint64_t start, length;
    if (!ExtentRange(item, item->extents[0], srcSize, true, &start, &length) || length > kAvifMaxBytes)
      return false;
    *out = src + start;
    *outSize = size_t(length);
    return true;
  }
  uint64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint64_t start, length;
    if (!ExtentRange(item, item->extents[i], srcSize, false, &start, &length)) return false;
    total += length;  // each length is below 2^63: no wrap over 16 extents
    if (total > kAvifMaxBytes) return false;
  }
  if (total == 0) return false;
  VBytes joined;
  if (!NewBuffer(joined, total, false)) return false;
  uint64_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint64_t start, length;
    ExtentRange(item, item->extents[i], srcSize, false, &start, &length);
    if (length) velmo::memcpy(joined.Data() + at, src + start, size_t(length));
    at += length;
  }
  scratch.Swap(joined);
  *out = scratch.Data();
  *outSize = size_t(total);
  return true;
}

bool AvifDecodeAv1Item(const uint8_t* data, size_t len, const AvifParseState* s, const AvifItem* item,
                       const AvifProperty* fallbackNclx, VBytes& rgba, uint32_t& width, uint32_t& height) {
  VBytes scratch;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!AvifItemData(data, len, s, item, scratch, &bytes, &size)) return false;
  const AvifProperty* av1c = AvifFirstAssociation(s, item, AvifProp_Av1C);
  if (!av1c) av1c = AvifFirstProperty(s, AvifProp_Av1C);
  const AvifProperty* nclx = AvifFirstAssociation(s, item, AvifProp_Nclx);
  if (!nclx) nclx = fallbackNclx;
  VBytes out;
  uint32_t w = 0, h = 0;
  if (!DecodeAndConvert(bytes, size, av1c, nclx, out, w, h)) return false;
  // "ispe" smaller than the coded picture (which AV1 may pad): keep its
  // top-left part.
  const AvifProperty* ispe = AvifFirstAssociation(s, item, AvifProp_Ispe);
  if (ispe && ispe->width && ispe->height && ispe->width <= w && ispe->height <= h &&
      (ispe->width < w || ispe->height < h)) {
    if (!CropRgba(out, w, 0, 0, ispe->width, ispe->height)) return false;
    w = ispe->width;
    h = ispe->height;
  }
  rgba.Swap(out);
  width = w;
  height = h;
  return true;
}

bool AvifDecodeItem(const uint8_t* data, size_t len, const AvifParseState* s, const AvifItem* item,
                    bool usePrimaryTiles, VBytes& rgba, uint32_t& width, uint32_t& height) {
  const AvifProperty* nclx = AvifFirstAssociation(s, item, AvifProp_Nclx);
  if (item && velmo::memcmp(item->type, "grid", 4) == 0)
    return DecodeGrid(data, len, s, item, usePrimaryTiles, nclx, rgba, width, height);
  return AvifDecodeAv1Item(data, len, s, item, nclx, rgba, width, height);
}

bool AvifRotate(VBytes& rgba, uint32_t& width, uint32_t& height, int angle) {
  angle &= 3;
  if (angle == 0) return true;
  const uint32_t W = width, H = height;
  VBytes out;
  if (!NewBuffer(out, uint64_t(W) * H * 4, false)) return false;
  const uint32_t* src = reinterpret_cast<const uint32_t*>(rgba.Data());
  uint32_t* dst = reinterpret_cast<uint32_t*>(out.Data());
  const uint32_t outW = (angle & 1) ? H : W, outH = (angle & 1) ? W : H;
  for (uint32_t y = 0; y < outH; ++y) {
    uint32_t* d = dst + size_t(y) * outW;
    for (uint32_t x = 0; x < outW; ++x) {
      size_t from;
      if (angle == 1)
        from = size_t(x) * W + (W - 1 - y);
      else if (angle == 2)
        from = size_t(H - 1 - y) * W + (W - 1 - x);
      else
        from = size_t(H - 1 - x) * W + y;
      d[x] = src[from];
    }
  }
  rgba.Swap(out);
  width = outW;
  height = outH;
  return true;
}

void AvifMirror(VBytes& rgba, uint32_t width, uint32_t height, int axis) {
  uint32_t* px = reinterpret_cast<uint32_t*>(rgba.Data());
  if (uint64_t(rgba.Size()) < uint64_t(width) * height * 4) return;
  if (axis & 1) {
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t* row = px + size_t(y) * width;
      for (uint32_t a = 0, b = width ? width - 1 : 0; a < b; ++a, --b) {
        const uint32_t t = row[a];
        row[a] = row[b];
        row[b] = t;
      }
    }
  } else {
    for (uint32_t a = 0, b = height ? height - 1 : 0; a < b; ++a, --b) {
      uint32_t* ra = px + size_t(a) * width;
      uint32_t* rb = px + size_t(b) * width;
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t t = ra[x];
        ra[x] = rb[x];
        rb[x] = t;
      }
    }
  }
}

bool AvifDecode(const uint8_t* data, size_t len, VBytes& rgba, int& width, int& height) {
  width = 0;
  height = 0;
  if (!data || len < 16) return false;
  ParseStateHolder holder;
  AvifParseState* s = holder.state;
  if (!s || !AvifParseBoxes(data, len, s, false)) return false;

  const AvifItem* main = nullptr;
  if (s->hasPrimary)
    main = AvifFindItem(s, s->primaryItemId);
  else if (s->itemCount > 0)
    main = &s->items[0];

  VBytes image;
  uint32_t w = 0, h = 0;
  if (!AvifDecodeItem(data, len, s, main, true, image, w, h)) return false;

  if (s->hasAlphaItem) {
    const AvifItem* alphaItem = AvifFindItem(s, s->alphaItemId);
    if (alphaItem) {
      VBytes alpha;
      uint32_t aw = 0, ah = 0;
      if (!AvifDecodeItem(data, len, s, alphaItem, false, alpha, aw, ah)) return false;
      // "prem": the colour was multiplied by alpha before coding.
      if (!AvifMergeAlpha(image, w, h, alpha, aw, ah, s->premultiplied != 0)) return false;
    }
  }

  if (main) {
    const AvifProperty* icc = AvifFirstAssociation(s, main, AvifProp_Icc);
    if (icc && icc->data && icc->dataSize > 0)
      (void)ApplyIccProfile(icc->data, size_t(icc->dataSize), image.Data(), int64_t(w) * h);  // refused: left as is

    uint32_t x, y, cw, ch;
    if (AvifCleanAperture(w, h, AvifFirstAssociation(s, main, AvifProp_Clap), &x, &y, &cw, &ch) &&
        !(x == 0 && y == 0 && cw == w && ch == h)) {
      if (!CropRgba(image, w, x, y, cw, ch)) return false;
      w = cw;
      h = ch;
    }
    const AvifProperty* irot = AvifFirstAssociation(s, main, AvifProp_Irot);
    if (irot && irot->rotation != 0 && !AvifRotate(image, w, h, irot->rotation)) return false;
    const AvifProperty* imir = AvifFirstAssociation(s, main, AvifProp_Imir);
    if (imir) AvifMirror(image, w, h, imir->mirrorAxis);
  }

  rgba.Swap(image);
  width = int(w);
  height = int(h);
  return true;
}

bool AvifDecodeBytes(const VBytes& file, VBytes& rgba, int& width, int& height) {
  width = 0;
  height = 0;
  if (file.Size() == 0) return false;
  return AvifDecode(file.Data(), file.Size(), rgba, width, height);
}

}  // namespace velmo

#include "VDecodeImage.h"

#include "VAvifFile.h"
#include "VBmpFile.h"
#include "VByteReader.h"
#include "VExif.h"
#include "VGifFile.h"
#include "VIccProfile.h"
#include "VIcoFile.h"
#include "VImageLimits.h"
#include "VJpegFile.h"
#include "VPngFile.h"
#include "VPsd.h"
#include "VQoiFile.h"
#include "VRawPhoto.h"
#include "VRuntime.h"
#include "VSvg.h"
#include "VTgaFile.h"
#include "VTiffFile.h"
#include "VWebpFile.h"
#include "VZlib.h"

namespace velmo {

namespace {

constexpr size_t kMaxInput = size_t(1) << 30;
constexpr uint32_t kMinProfile = 128;
constexpr uint32_t kMaxProfile = uint32_t(1) << 24;

inline bool SameBytes(const uint8_t* p, const char* s, size_t n) { return velmo::memcmp(p, s, n) == 0; }

inline uint8_t AsciiLower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

// Pixels the colour steps may touch: a buffer, a positive size and a pixel
// count that the converters take as a signed 32-bit quantity.
bool ColourTarget(const uint8_t* rgba, int width, int height, int64_t* count) {
  if (!rgba || width <= 0 || height <= 0) return false;
  int64_t n = int64_t(width) * int64_t(height);
  if (n > 0x7fffffff) return false;
  *count = n;
  return true;
}

// A colour step cannot fail the decode: a profile the converter refuses
// leaves the pixels as they are.
void ApplyProfile(const uint8_t* profile, size_t size, uint8_t* rgba, int64_t count) {
  (void)ApplyIccProfile(profile, size, rgba, count);
}

// --- JPEG APP2 ICC chunks ----------------------------------------------

struct IccChunk {
  const uint8_t* data;
  uint32_t size;
  uint8_t sequence;
  uint8_t count;
};

// Walks the marker segments from offset 2 until SOS or EOI and returns the
// first ICC chunk accepted by `want` (sequence 0 means "any valid chunk").
bool FindJpegIccChunk(const uint8_t* data, size_t length, uint8_t wantSequence, uint8_t wantCount,
                      IccChunk* out) {
  VByteReader r(data, length);
  r.Skip(2);
  while (r.Remaining() >= 4) {
    if (r.U8() != 0xFF) return false;
    uint8_t marker = 0xFF;
    while (marker == 0xFF) {
      if (!r.Has(1)) return false;
      marker = r.U8();
    }
    if (marker == 0xD9 || marker == 0xDA) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (!r.Has(2)) return false;
    const uint16_t segLength = r.U16Be();
    if (segLength < 2 || !r.Has(segLength - 2u)) return false;
    const uint8_t* body = r.Ptr(segLength - 2u);  // segment bytes 3.. (marker byte is 0)
    if (marker != 0xE2 || segLength <= 16 || !SameBytes(body, "ICC_PROFILE", 12)) continue;
    const uint8_t sequence = body[12], count = body[13];
    if (sequence == 0 || count == 0 || sequence > count) continue;
    if (wantSequence != 0 && (sequence != wantSequence || count != wantCount)) continue;
    out->data = body + 14;
    out->size = segLength - 16u;
    out->sequence = sequence;
    out->count = count;
    return true;
  }
  return false;
}

// Joins the chunks 1..count of a multi-chunk profile; false when one is
// missing, the total is outside 128 B..16 MiB or memory runs out.
bool JoinJpegIccChunks(const uint8_t* data, size_t length, uint8_t count, VBytes* profile) {
  uint64_t total = 0;
  for (int i = 1; i <= count; ++i) {
    IccChunk c;
    if (!FindJpegIccChunk(data, length, uint8_t(i), count, &c)) return false;
    total += c.size;
  }
  if (total < kMinProfile || total > kMaxProfile) return false;
  if (!profile->Resize(uint32_t(total))) return false;
  uint32_t at = 0;
  for (int i = 1; i <= count; ++i) {
    IccChunk c;
    FindJpegIccChunk(data, length, uint8_t(i), count, &c);
    velmo::memcpy(profile->Data() + at, c.data, c.size);
    at += c.size;
  }
  return true;
}

// --- GIF first frame -----------------------------------------------------

bool DecodeGifFirstFrame(const uint8_t* data, size_t length, int* width, int* height, VBytes* rgba) {
  VGifFile gif;
  if (!gif.LoadFromMemory(data, length)) return false;
  const uint32_t W = gif.screenWidth, H = gif.screenHeight;
  if (W == 0 || H == 0 || !ImageSizeFits(W, H)) return false;
  int left = 0, top = 0, w = 0, h = 0;
  if (!gif.GetFrameGeometry(0, &left, &top, &w, &h)) return false;
  if (w <= 0 || h <= 0 || uint32_t(w) > W || uint32_t(h) > H) return false;
  VBytes frame;
  gif.DecodeFrame(frame, 0);
  if (uint64_t(frame.Size()) < uint64_t(w) * uint64_t(h) * 4) return false;
  if (left == 0 && top == 0 && uint32_t(w) == W && uint32_t(h) == H) {
    *rgba = static_cast<VBytes&&>(frame);
  } else {
    // The frame over a transparent canvas of the logical screen; the
    // screen's background colour is not used (as browsers do). The screen
    // must be one the file's image data could fill: at most 4096 pixels
    // per LZW code of at least 3 bits, over the whole file.
    if (!ImageDataCovers(uint64_t(W) * H, uint64_t(length) * 8 / 3 * 4096, uint64_t(W) * H)) return false;
    VBytes canvas;
    if (!canvas.Resize(W * H * 4)) return false;
    velmo::memset(canvas.Data(), 0, canvas.Size());
    const uint8_t* src = frame.Data();
    uint8_t* dst = canvas.Data();
    for (int y = 0; y < h; ++y) {
      const int64_t cy = int64_t(top) + y;
      if (cy < 0 || cy >= int64_t(H)) continue;
      for (int x = 0; x < w; ++x) {
        const int64_t cx = int64_t(left) + x;
        if (cx < 0 || cx >= int64_t(W)) continue;
        const uint8_t* s = src + (int64_t(y) * w + x) * 4;
        if (s[3] == 0) continue;
        velmo::memcpy(dst + (cy * int64_t(W) + cx) * 4, s, 4);
      }
    }
    *rgba = static_cast<VBytes&&>(canvas);
  }
  *width = int(W);
  *height = int(H);
  return CheckRgbaSize(*rgba, *width, *height);
}

bool DecodeQoiPixels(const uint8_t* data, size_t length, int* width, int* height, VBytes* rgba) {
  VQoiFile qoi;
  if (!qoi.LoadFromMemory(data, length)) return false;
  const uint32_t w = qoi.width, h = qoi.height;
  if (w == 0 || h == 0 || !ImageSizeFits(w, h)) return false;
  VBytes out;
  if (!out.Resize(w * h * 4)) return false;
  velmo::memset(out.Data(), 0, out.Size());
  uint8_t* p = out.Data();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x, p += 4) {
      const uint32_t v = qoi.PixelAt(x, y);
      p[0] = uint8_t(v >> 16);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v);
      p[3] = uint8_t(v >> 24);
    }
  }
  *rgba = static_cast<VBytes&&>(out);
  *width = int(w);
  *height = int(h);
  return true;
}

// TIFF, then the largest embedded JPEG, then the camera-RAW path.
bool DecodeTiffChain(const uint8_t* data, size_t length, int* width, int* height, VBytes* rgba,
                     bool* progressive) {
  {
    VTiffFile tiff;
    if (tiff.LoadFromMemory(data, length)) {
      VBytes pixels;
      tiff.DecodePixels(pixels);
      if (pixels.Size() != 0) {
        const uint32_t w = tiff.Width(), h = tiff.Height();
        if (w > 0x7fffffff || h > 0x7fffffff) return false;
        *rgba = static_cast<VBytes&&>(pixels);
        *width = int(w);
        *height = int(h);
        if (!CheckRgbaSize(*rgba, *width, *height)) return false;
        ApplyTiffColorSpace(data, length, rgba->Data(), *width, *height);
        return true;
      }
    }
  }
  {
    VBytes jpeg;
    if (ExtractExifJpeg(data, length, jpeg) && jpeg.Size() >= 2)
      return DecodeImageAs(ImageFormat_Jpeg, jpeg.Data(), jpeg.Size(), width, height, rgba, progressive);
  }
  int w = 0, h = 0;
  if (!DecodeRawPhoto(data, length, &w, &h, rgba)) return false;
  *width = w;
  *height = h;
  if (!CheckRgbaSize(*rgba, w, h)) return false;
  ApplyTiffColorSpace(data, length, rgba->Data(), w, h);
  return true;
}

}  // namespace

bool CheckRgbaSize(const VBytes& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.Size() == 0) return false;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > kImageMaxPixels || pixels * 4 > kImageMaxRgbaBytes) return false;
  return uint64_t(rgba.Size()) >= pixels * 4;
}

bool IsRawPhotoExtension(const VString& ext) {
  static const char* const kExtensions[] = {".nef", ".cr2", ".cr3", ".dng", ".arw", ".orf", ".rw2"};
  if (ext.Length() != 4) return false;
  for (const char* e : kExtensions) {
    bool same = true;
    for (int i = 0; i < 4 && same; ++i) same = AsciiLower(uint8_t(ext.Data()[i])) == uint8_t(e[i]);
    if (same) return true;
  }
  return false;
}

bool IsIco(const uint8_t* data, size_t length) {
  if (!data || length < 22) return false;
  VByteReader r(data, length);
  const uint16_t reserved = r.U16Le(), type = r.U16Le(), count = r.U16Le();
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return false;
  const uint64_t directoryEnd = 16ull * count + 6;
  if (length < directoryEnd) return false;
  const uint32_t size = LoadU32Le(data + 14), offset = LoadU32Le(data + 18);
  if (offset < directoryEnd || uint64_t(offset) + size > length) return false;
  const uint8_t* image = data + offset;
  if (size >= 8 && image[0] == 0x89 && SameBytes(image + 1, "PNG", 3)) return true;
  if (size >= 40) {
    const uint32_t headerSize = LoadU32Le(image);
    return headerSize >= 40 && headerSize <= size;
  }
  return false;
}

ImageFormat SniffImageFormat(const uint8_t* data, size_t length) {
  if (!data || length < 4 || length > kMaxInput) return ImageFormat_Unknown;
  if (data[0] == 'B' && data[1] == 'M') return ImageFormat_Bmp;
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat_Jpeg;
  bool skipGif = false, skipQoi = false;
  if (length >= 8 && data[0] == 0x89) {
    if (SameBytes(data + 1, "PNG", 3)) return ImageFormat_Png;
    skipGif = skipQoi = true;
  }
  if (!skipGif && length >= 6 && data[0] == 'G') {
    if (SameBytes(data, "GIF8", 4)) return ImageFormat_Gif;
    skipQoi = true;
  }
  if (!skipQoi && SameBytes(data, "qoif", 4)) return ImageFormat_Qoi;
  bool skipTiff = false;
  if (length >= 12 && data[0] == 'R') {
    if (SameBytes(data, "RIFF", 4) && SameBytes(data + 8, "WEBP", 4)) return ImageFormat_Webp;
    skipTiff = true;
  }
  if (!skipTiff && (SameBytes(data, "II\x2A\x00", 4) || SameBytes(data, "MM\x00\x2A", 4))) return ImageFormat_Tiff;
  if (length >= 16 && SameBytes(data + 4, "ftypcrx ", 8)) return ImageFormat_Cr3Preview;
  if (IsPsd(data, length)) return ImageFormat_Psd;
  if (IsAvif(data, length)) return ImageFormat_Avif;
  if (IsIco(data, length)) return ImageFormat_Ico;
  if (length >= 15) {
    const size_t window = length < 1024 ? length : 1024;
    for (size_t i = 0; i + 4 <= window; ++i) {
      if (data[i] == '<' && AsciiLower(data[i + 1]) == 's' && AsciiLower(data[i + 2]) == 'v' &&
          AsciiLower(data[i + 3]) == 'g')
        return ImageFormat_Svg;
    }
  }
  return ImageFormat_Unknown;
}

bool DecodeImage(const uint8_t* data, size_t length, VString nameHint, int* width, int* height,
                 VBytes* pixels) {
  return DecodeImageEx(data, length, static_cast<VString&&>(nameHint), width, height, pixels, nullptr);
}

bool DecodeImageEx(const uint8_t* data, size_t length, VString nameHint, int* width, int* height,
                   VBytes* pixels, bool* progressive) {
  if (progressive) *progressive = false;
  if (!data || length < 4 || length > kMaxInput || !width || !height || !pixels) return false;
  ImageFormat format = SniffImageFormat(data, length);
  if (format == ImageFormat_Unknown) {
    if (nameHint.Length() == 0) return false;
    // The whole hint must be the extension: "photo.tga" is not ".tga".
    VString hint = nameHint;
    hint.MakeLower();
    if (hint == VString(".tga"))
      format = ImageFormat_Tga;
    else if (hint == VString(".ico") || hint == VString(".cur"))
      format = ImageFormat_Ico;
    else if (hint == VString(".psd") || hint == VString(".psb"))
      format = ImageFormat_Psd;
    else if (hint == VString(".svg"))
      format = ImageFormat_Svg;
    else if (hint == VString(".avif"))
      format = ImageFormat_Avif;
    else if (IsRawPhotoExtension(hint))
      format = ImageFormat_Tiff;
    else
      return false;
  }
  return DecodeImageAs(format, data, length, width, height, pixels, progressive);
}

bool DecodeImageAs(ImageFormat format, const uint8_t* data, size_t length, int* width, int* height,
                   VBytes* rgba, bool* progressive) {
  if (progressive) *progressive = false;
  if (!data || length > kMaxInput || !width || !height || !rgba) return false;
  switch (format) {
    case ImageFormat_Bmp: {
      VBmpFile bmp;
      if (!bmp.LoadFromMemory(data, length)) return false;
      const int64_t h = bmp.height < 0 ? -int64_t(bmp.height) : int64_t(bmp.height);
      if (bmp.width <= 0 || h <= 0 || h > 0x7fffffff) return false;
      *width = int(bmp.width);
      *height = int(h);
      *rgba = bmp.DecodePixels();
      return CheckRgbaSize(*rgba, *width, *height);
    }
    case ImageFormat_Jpeg: {
      VJpegFile jpeg;
      if (!jpeg.LoadFromMemory(data, length)) return false;
      if (!jpeg.DecodePixels(*rgba)) return false;
      if (progressive) *progressive = jpeg.FrameMarker() == 0xC2;
      *width = jpeg.Width();
      *height = jpeg.Height();
      if (!CheckRgbaSize(*rgba, *width, *height)) return false;
      ApplyJpegColorSpace(data, length, rgba->Data(), *width, *height);
      return true;
    }
    case ImageFormat_Png: {
      VPngFile png;
      if (!png.LoadFromMemoryInPlace(data, length)) return false;
      if (!png.ToRgba(*rgba)) return false;
      if (png.Width() > 0x7fffffff || png.Height() > 0x7fffffff) return false;
      *width = int(png.Width());
      *height = int(png.Height());
      if (!CheckRgbaSize(*rgba, *width, *height)) return false;
      ApplyPngColorSpace(png, rgba->Data(), *width, *height);
      return true;
    }
    case ImageFormat_Gif:
      return DecodeGifFirstFrame(data, length, width, height, rgba);
    case ImageFormat_Qoi:
      return DecodeQoiPixels(data, length, width, height, rgba);
    case ImageFormat_Tga: {
      VTgaFile tga;
      if (!tga.LoadFromMemory(data, length)) return false;
      *width = tga.header.width;
      *height = tga.header.height;
      *rgba = tga.DecodePixels();
      return CheckRgbaSize(*rgba, *width, *height);
    }
    case ImageFormat_Tiff:
      return DecodeTiffChain(data, length, width, height, rgba, progressive);
    case ImageFormat_Webp: {
      VWebpFile webp;
      if (!webp.LoadFromMemory(data, length)) return false;
      int w = 0, h = 0;
      if (!webp.DecodePixels(*rgba, w, h)) return false;
      *width = w;
      *height = h;
      if (!CheckRgbaSize(*rgba, w, h)) return false;
      ApplyWebpColorSpace(data, length, rgba->Data(), w, h);
      return true;
    }
    case ImageFormat_Ico: {
      VIcoFile ico;
      if (!ico.LoadFromMemory(data, length) || ico.Count() == 0) return false;
      return DecodeBestIcoEntry(ico, width, height, rgba);
    }
    case ImageFormat_Psd: {
      if (!DecodePsd(data, length, width, height, rgba)) return false;
      if (!CheckRgbaSize(*rgba, *width, *height)) return false;
      ApplyPsdColorSpace(data, length, rgba->Data(), *width, *height);
      return true;
    }
    case ImageFormat_Svg: {
      if (length > 0x7fffffff) return false;
      if (!DecodeSvg(data, int(length), width, height, rgba)) return false;
      return CheckRgbaSize(*rgba, *width, *height);
    }
    case ImageFormat_Avif: {
      VAvifFile avif;
      if (!avif.LoadFromMemory(data, length)) return false;
      int w = 0, h = 0;
      if (!avif.DecodePixels(*rgba, w, h)) return false;
      *width = w;
      *height = h;
      return CheckRgbaSize(*rgba, w, h);
    }
    case ImageFormat_Cr3Preview: {
      VBytes preview;
      if (!ExtractCr3Preview(data, length, &preview) || preview.Size() <= 15) return false;
      return DecodeImageAs(ImageFormat_Jpeg, preview.Data(), preview.Size(), width, height, rgba, progressive);
    }
    default:
      return false;
  }
}

void ApplyJpegColorSpace(const uint8_t* data, size_t length, uint8_t* rgba, int width, int height) {
  int64_t count = 0;
  if (!ColourTarget(rgba, width, height, &count) || !data || length < 20) return;
  IccChunk first;
  if (FindJpegIccChunk(data, length, 0, 0, &first)) {
    if (first.count == 1) {
      ApplyProfile(first.data, first.size, rgba, count);
      return;
    }
    VBytes profile;
    if (JoinJpegIccChunks(data, length, first.count, &profile)) {
      ApplyProfile(profile.Data(), profile.Size(), rgba, count);
      return;
    }
  }
  // No usable profile: cameras mark Adobe RGB pictures with EXIF
  // ColorSpace 2 instead of embedding the profile.
  ExifData exif;
  exif.Init();
  if (exif.ReadFromJpeg(data, length) && exif.ColorSpace() == 2)
    ConvertPrimariesToSrgb(0.3127f, 0.3290f, 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 563.0f / 256.0f, rgba,
                           count);
  exif.Free();
}

void ApplyPngColorSpace(const VPngFile& png, uint8_t* rgba, int width, int height) {
  int64_t count = 0;
  if (!ColourTarget(rgba, width, height, &count)) return;
  if (const PngChunk* iccp = png.FindChunk("iCCP")) {
    const uint32_t n = iccp->data.Size();
    const uint8_t* p = iccp->data.Data();
    if (n >= 4) {
      uint32_t nul = 0;
      while (nul < n && nul <= 80 && p[nul] != 0) ++nul;
      // Name, NUL, method byte 0, then at least one byte of zlib data.
      if (nul <= 80 && nul < n && uint64_t(nul) + 2 < n && p[nul + 1] == 0) {
        const uint32_t start = nul + 2;
        VBytes profile = ZlibDecompress(p + start, int(n - start), int64_t(kMaxProfile));
        if (profile.Size() >= kMinProfile) {
          ApplyProfile(profile.Data(), profile.Size(), rgba, count);
          return;
        }
      }
    }
  }
  if (const PngChunk* cicp = png.FindChunk("cICP")) {
    if (cicp->data.Size() >= 4) {
      const uint8_t primaries = cicp->data.Data()[0], transfer = cicp->data.Data()[1];
      if (primaries == 12 && (transfer == 1 || transfer == 6 || transfer == 13)) {
        ConvertDisplayP3ToSrgb(rgba, count);
        return;
      }
    }
  }
  if (png.FindChunk("sRGB")) return;
  const PngChunk* chrm = png.FindChunk("cHRM");
  if (!chrm || chrm->data.Size() < 32) return;
  float v[8];
  for (int i = 0; i < 8; ++i) v[i] = float(LoadU32Be(chrm->data.Data() + 4 * i)) / 100000.0f;
  float gamma = 0;  // 0 selects the sRGB curve
  if (const PngChunk* gama = png.FindChunk("gAMA")) {
    if (gama->data.Size() >= 4) {
      const uint32_t s = LoadU32Be(gama->data.Data());
      if (s < 10000 || s > 1000000 || (s >= 44500 && s <= 46500))
        gamma = 0;
      else
        gamma = 100000.0f / float(s);
    }
  }
  ConvertPrimariesToSrgb(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], gamma, rgba, count);
}

void ApplyPsdColorSpace(const uint8_t* data, size_t length, uint8_t* rgba, int width, int height) {
  int64_t count = 0;
  if (!ColourTarget(rgba, width, height, &count) || !data || length < 34 || !SameBytes(data, "8BPS", 4)) return;
  const uint64_t modeLength = LoadU32Be(data + 26);
  if (46 + modeLength > length) return;
  const uint64_t resourcesLength = LoadU32Be(data + 30 + modeLength);
  uint64_t end = 34 + modeLength + resourcesLength;
  if (end > length) end = length;
  const uint64_t start = 34 + modeLength;
  VByteReader r(data + start, size_t(end - start));
  while (r.Remaining() >= 12) {
    if (!SameBytes(r.Ptr(4), "8BIM", 4)) return;
    const uint16_t id = r.U16Be();
    if (!r.Has(1)) return;
    const uint32_t nameLength = r.U8();
    // Length byte and name together padded to an even size.
    uint32_t namePart = 1 + nameLength;
    namePart += namePart & 1;
    if (!r.Skip(namePart - 1) || !r.Has(4)) return;
    const uint32_t size = r.U32Be();
    if (!r.Has(size)) return;
    const uint8_t* block = r.Ptr(size);
    if (id == 0x040F && size >= kMinProfile && size <= kMaxProfile) {
      ApplyProfile(block, size, rgba, count);
      return;
    }
    if ((size & 1) && !r.Skip(1)) return;
  }
}

void ApplyTiffColorSpace(const uint8_t* data, size_t length, uint8_t* rgba, int width, int height) {
  int64_t count = 0;
  if (!ColourTarget(rgba, width, height, &count) || !data || length < 16) return;
  TiffHeader header;
  if (!ParseTiffHeader(data, length, &header)) return;
  TiffEntry entries[256];
  const int n = ReadTiffIfd(data, length, header.firstIfdOffset, header.bigEndian, entries, 256, nullptr);
  for (int i = 0; i < n; ++i) {
    const TiffEntry& e = entries[i];
    if (e.tag != 0x8773 || e.count < kMinProfile || e.count > kMaxProfile) continue;
    if (uint64_t(e.value) + e.count > length) continue;
    ApplyProfile(data + e.value, e.count, rgba, count);
    return;
  }
}

void ApplyWebpColorSpace(const uint8_t* data, size_t length, uint8_t* rgba, int width, int height) {
  int64_t count = 0;
  if (!ColourTarget(rgba, width, height, &count) || !data || length < 20) return;
  RiffChunk chunk;
  if (!RiffFindChunk(data, length, "ICCP", &chunk)) return;
  if (chunk.dataOffset < 0 || chunk.size < kMinProfile || chunk.size > kMaxProfile) return;
  if (uint64_t(chunk.dataOffset) + chunk.size > length) return;
  ApplyProfile(data + chunk.dataOffset, chunk.size, rgba, count);
}

}  // namespace velmo

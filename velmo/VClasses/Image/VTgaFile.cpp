#include "VTgaFile.h"
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VRuntime.h"
#include "VVariantMap.h"

namespace velmo {

namespace {
constexpr uint64_t kFileLimit = uint64_t(1) << 30;
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
constexpr size_t kHeaderSize = 18;

bool DepthAllowed(uint8_t d) { return d == 8 || d == 15 || d == 16 || d == 24 || d == 32; }
}  // namespace

bool ParseTgaHeader(const uint8_t* data, size_t len, TgaHeader* out) {
  if (!data || len < kHeaderSize) return false;
  VByteReader r(data, kHeaderSize);
  TgaHeader h;
  h.idLength = r.U8();
  h.colorMapType = r.U8();
  h.imageType = r.U8();
  h.colorMapStart = r.U16Le();
  h.colorMapLength = r.U16Le();
  h.colorMapDepth = r.U8();
  h.xOrigin = r.U16Le();
  h.yOrigin = r.U16Le();
  h.width = r.U16Le();
  h.height = r.U16Le();
  h.pixelDepth = r.U8();
  h.descriptor = r.U8();
  h.topToBottom = (h.descriptor & 0x20) != 0;
  h.rle = h.imageType == 9 || h.imageType == 10 || h.imageType == 11;
  if (h.colorMapType >= 2) return false;
  if ((h.imageType & ~0x0Bu) != 0 || h.imageType == 8) return false;
  if (!DepthAllowed(h.pixelDepth)) return false;
  if (h.imageType != 0 && (h.width == 0 || h.height == 0)) return false;
  if ((h.imageType == 1 || h.imageType == 9) && h.colorMapType == 0) return false;
  if (h.colorMapType == 1 && h.colorMapLength != 0 && h.colorMapDepth != 15 && h.colorMapDepth != 16 &&
      h.colorMapDepth != 24 && h.colorMapDepth != 32)
    return false;
  if (out) *out = h;
  return true;
}

VTgaFile::VTgaFile() { Clear(); }

VTgaFile::~VTgaFile() = default;

void VTgaFile::Clear() {
  header = TgaHeader{};
  raw.Clear();
  loaded = false;
  ClearError();
}

bool VTgaFile::Fail(int code, const char* text) {
  Clear();
  SetError(code, text);
  return false;
}

uint64_t VTgaFile::ColorMapBytes() const {
  if (header.colorMapType != 1 || header.colorMapDepth == 0) return 0;
  return uint64_t((header.colorMapDepth + 7) / 8) * header.colorMapLength;
}

bool VTgaFile::LoadFromMemory(const uint8_t* data, size_t len) {
  Clear();
  if (!data || len <= 17) return Fail(ImageError_TooSmall, "TGA needs ≥ 18-byte header");
  if (len > kFileLimit) return Fail(ImageError_TooLarge, "TGA file exceeds 1GB limit");
  TgaHeader h;
  if (!ParseTgaHeader(data, len, &h)) return Fail(ImageError_ParseFailed, "TGA header parse failed");
  header = h;
  if (len < kHeaderSize + h.idLength + ColorMapBytes()) {
    return Fail(ImageError_TooSmall, "TGA truncated before pixel data");
  }
  raw = VBytes(data, uint32_t(len));
  if (raw.Size() != len) return Fail(ImageError_OutOfMemory, "TGA raw buffer OOM");
  loaded = true;
  return true;
}

VBytes VTgaFile::DecodePixels() {
  const TgaHeader& h = header;
  if (!loaded || h.width == 0 || h.height == 0) return VBytes();
  const uint64_t B = (h.pixelDepth + 7) / 8;
  const uint64_t mapBytes = ColorMapBytes();
  const uint64_t start = kHeaderSize + h.idLength + mapBytes;
  if (B < 1 || B > 4 || raw.Size() < start) return VBytes();
  // Checked before either buffer exists: N <= 2^26 and 4 x N <= 2^30.
  if (!ImageSizeFits(h.width, h.height, kMaxPixels)) return VBytes();
  const uint64_t N = uint64_t(h.width) * h.height;
  // Pixels the data never reaches stay zero, but the data must be able to
  // reach half of them: raw bytes one for one, run-length packets at most
  // 128 pixels per header byte and value.
  const uint64_t present = raw.Size() - start;
  const uint64_t reachable = h.rle ? (present + B) / (1 + B) * 128 : present / B;
  if (!ImageDataCovers(N, reachable, N)) return VBytes();
  VBytes packed{uint32_t(B * N)};  // zero-filled: pixels never reached stay zero
  if (packed.Size() != B * N) return VBytes();
  uint8_t* dst = packed.Data();
  VByteReader r(raw.Data() + start, raw.Size() - start);
  if (!h.rle) {
    const uint64_t n = r.Remaining() < B * N ? r.Remaining() : B * N;
    (void)r.CopyTo(dst, n);  // n is at most what is left: it cannot fail
  } else {
    uint64_t done = 0;
    while (done < N && !r.AtEnd()) {
      const uint8_t c = r.U8();
      uint64_t count = (c & 0x7F) + 1;
      if (count > N - done) count = N - done;
      if (c & 0x80) {
        VByteView v = r.Bytes(B);
        if (r.Failed()) break;
        for (uint64_t i = 0; i < count; i++, done++) velmo::memcpy(dst + done * B, v.data, size_t(B));
      } else {
        bool stop = false;
        for (uint64_t i = 0; i < count; i++, done++) {
          VByteView v = r.Bytes(B);
          if (r.Failed()) {
            stop = true;
            break;
          }
          velmo::memcpy(dst + done * B, v.data, size_t(B));
        }
        if (stop) break;
      }
    }
  }

  VBytes out(uint32_t(N * 4), false);
  if (out.Size() != N * 4) return VBytes();
  const uint8_t* map = raw.Data() + kHeaderSize + h.idLength;
  const uint64_t entryBytes = (h.colorMapDepth + 7) / 8;
  const bool mapped = h.imageType == 1 || h.imageType == 9;
  const bool grey = h.imageType == 3 || h.imageType == 11;
  for (uint64_t i = 0; i < N; i++) {
    const uint8_t* v = dst + i * B;
    uint8_t px[4] = {0, 0, 0, 255};
    if (mapped) {
      const uint32_t index = B == 2 ? uint32_t(v[0] | v[1] << 8) : v[0];
      // 15- and 16-bit colour-map entries are not converted: opaque black.
      if ((entryBytes == 3 || entryBytes == 4) && h.colorMapType == 1 && index >= h.colorMapStart &&
          index < uint32_t(h.colorMapStart) + h.colorMapLength) {
        const uint64_t at = uint64_t(index - h.colorMapStart) * entryBytes;
        if (at + entryBytes <= mapBytes) {
          const uint8_t* e = map + at;
          px[0] = e[2];
          px[1] = e[1];
          px[2] = e[0];
          if (entryBytes == 4) px[3] = e[3];
        }
      }
    } else if (grey || B == 1) {
      px[0] = px[1] = px[2] = v[0];
    } else if (B == 2) {
      const uint32_t x = uint32_t(v[0] | v[1] << 8);
      px[0] = uint8_t((((x >> 10) & 31) * 255 + 15) / 31);
      px[1] = uint8_t((((x >> 5) & 31) * 255 + 15) / 31);
      px[2] = uint8_t(((x & 31) * 255 + 15) / 31);
    } else {
      px[0] = v[2];
      px[1] = v[1];
      px[2] = v[0];
      if (B == 4) px[3] = v[3];
    }
    const uint64_t col = i % h.width, row = i / h.width;
    const uint64_t y = h.topToBottom ? row : h.height - 1 - row;
    velmo::memcpy(out.Data() + (y * h.width + col) * 4, px, 4);
  }
  return out;
}

VVariantMap* VTgaFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(7);
  if (!map) return nullptr;
  map->SetU32(1, header.width);
  map->SetU32(2, header.height);
  // Whole bytes as 16-bit variants: the map's boolean type holds 0 or 1 only.
  map->SetU16(3, header.pixelDepth);
  map->SetU16(4, header.imageType);
  map->SetBool(5, header.topToBottom);
  map->SetBool(6, header.rle);
  map->SetBytes(7, raw);
  return map;
}

}  // namespace velmo

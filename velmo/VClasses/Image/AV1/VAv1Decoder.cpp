#include "VAv1Decoder.h"
#include "VAv1Bits.h"
#include "VAv1FrameHeader.h"
#include "VAv1SequenceHeader.h"
#include "VAv1State.h"
#include "VAv1TileGroup.h"
#include "VByteReader.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint64_t kMaxObuSize = 0x7fffffff;

#ifdef VELMO_TEST_HOOKS
constinit Av1TileGroupHook gTileGroupHook = nullptr;
constinit VWorkerPool* gTestWorkerPool = nullptr;
#endif

bool DecodeTileGroup(Av1CodecState* s, const uint8_t* data, int64_t size, bool* done) {
#ifdef VELMO_TEST_HOOKS
  if (Av1TileGroupHook hook = __atomic_load_n(&gTileGroupHook, __ATOMIC_ACQUIRE)) return hook(s, data, int32_t(size), done);
#endif
  return Av1DecodeTileGroup(s, data, int32_t(size), done);
}

// The codec state of one call, released on every return path.
struct StateHolder {
  Av1CodecState* state = Av1NewState();
  ~StateHolder() { Av1DeleteState(state); }
};

// Parses the frame header of an OBU payload against the latest sequence
// header; the reader is left after the header's last bit.
bool ParseFrameHeader(Av1CodecState* s, const Av1SequenceHeader& seq, const Av1ObuHeader& obu,
                      const uint8_t* payload, int64_t size, Av1BitReader* r) {
  s->seq = seq;
  s->temporal_id = obu.temporal_id;
  s->spatial_id = obu.spatial_id;
  Av1InitBitReader(r, payload, size);
  return Av1ParseFrameHeader(s, r);
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void Av1TestSetTileGroupDecoder(Av1TileGroupHook hook) { __atomic_store_n(&gTileGroupHook, hook, __ATOMIC_RELEASE); }
void Av1TestSetWorkerPool(VWorkerPool* pool) { __atomic_store_n(&gTestWorkerPool, pool, __ATOMIC_RELEASE); }
#endif

Av1Picture::Av1Picture()
    : width(0),
      height(0),
      renderWidth(0),
      renderHeight(0),
      bitDepth(8),
      monochrome(0),
      subsamplingX(0),
      subsamplingY(0),
      chromaSamplePosition(0),
      colorPrimaries(2),
      transferCharacteristics(2),
      matrixCoefficients(2),
      fullRange(0),
      planeWidth{0, 0, 0},
      planeHeight{0, 0, 0},
      planeStride{0, 0, 0} {}

Av1Picture& Av1Picture::operator=(Av1Picture&& o) {
  width = o.width;
  height = o.height;
  renderWidth = o.renderWidth;
  renderHeight = o.renderHeight;
  bitDepth = o.bitDepth;
  monochrome = o.monochrome;
  subsamplingX = o.subsamplingX;
  subsamplingY = o.subsamplingY;
  chromaSamplePosition = o.chromaSamplePosition;
  colorPrimaries = o.colorPrimaries;
  transferCharacteristics = o.transferCharacteristics;
  matrixCoefficients = o.matrixCoefficients;
  fullRange = o.fullRange;
  for (int p = 0; p < 3; ++p) {
    planeWidth[p] = o.planeWidth[p];
    planeHeight[p] = o.planeHeight[p];
    planeStride[p] = o.planeStride[p];
    planes[p].Swap(o.planes[p]);
  }
  return *this;
}

bool Leb128Read(const uint8_t* data, int32_t length, uint64_t* value, int32_t* bytesUsed, int32_t maxBytes) {
  if (!data || length <= 0 || maxBytes <= 0) return false;
  if (maxBytes > 10) maxBytes = 10;
  if (length > maxBytes) length = maxBytes;
  VByteReader r(data, size_t(length));
  uint64_t v = 0;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t byte = r.U8();
    // The tenth byte may add only bit 63.
    if (i == 9 && (byte & 0x7f) > 1) return false;
    v |= uint64_t(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) {
      if (value) *value = v;
      if (bytesUsed) *bytesUsed = i + 1;
      return true;
    }
  }
  return false;
}

int32_t Leb128Write(uint64_t value, uint8_t* buffer, int32_t capacity) {
  if (!buffer) return 0;
  int32_t n = 0;
  while (true) {
    if (n >= capacity) return 0;
    if (value < 0x80) {
      buffer[n++] = uint8_t(value);
      return n;
    }
    buffer[n++] = uint8_t(0x80 | (value & 0x7f));
    value >>= 7;
  }
}

bool Av1ReadObuHeader(const uint8_t* data, int32_t length, Av1ObuHeader* out) {
  if (!data || length <= 0) return false;
  VByteReader r(data, size_t(length));
  const uint8_t first = r.U8();
  if (first & 0x80) return false;
  Av1ObuHeader h{};
  h.obu_type = (first >> 3) & 15;
  h.obu_extension_flag = (first >> 2) & 1;
  h.obu_has_size_field = (first >> 1) & 1;
  uint32_t headerSize = 1;
  if (h.obu_extension_flag) {
    if (!r.Has(1)) return false;
    const uint8_t ext = r.U8();
    h.temporal_id = ext >> 5;
    h.spatial_id = (ext >> 3) & 3;
    headerSize = 2;
  }
  if (h.obu_has_size_field) {
    if (!r.Has(1)) return false;
    uint64_t size = 0;
    int32_t used = 0;
    if (!Leb128Read(data + headerSize, length - int32_t(headerSize), &size, &used, 8)) return false;
    if (size > kMaxObuSize) return false;
    headerSize += uint32_t(used);
    if (uint64_t(headerSize) + size > uint64_t(length)) return false;
    h.obu_size = size;
  }
  h.headerSize = headerSize;
  if (out) *out = h;
  return true;
}

bool Av1Decode(const uint8_t* data, int32_t length, Av1Picture& picture, const uint8_t* configObus,
               int32_t configLength) {
  if (!data || length <= 0) return false;
  {
    Av1Picture fresh;
    picture = static_cast<Av1Picture&&>(fresh);
  }
  Av1SequenceHeader seq;
  Av1DefaultSequenceHeader(&seq);
  bool haveSeq = false;

  // The av1C configuration OBUs: a sequence header there is enough; a broken
  // OBU ends the pass but not the decode.
  if (configObus && configLength > 0) {
    int64_t off = 0;
    while (off < configLength) {
      Av1ObuHeader h;
      if (!Av1ReadObuHeader(configObus + off, int32_t(configLength - off), &h)) break;
      const int64_t payload = h.obu_has_size_field ? int64_t(h.obu_size) : configLength - off - h.headerSize;
      if (payload < 0 || off + h.headerSize + payload > configLength) break;
      if (h.obu_type == OBU_SEQUENCE_HEADER && payload >= 1 &&
          Av1ParseSequenceHeader(configObus + off + h.headerSize, int32_t(payload), &seq))
        haveSeq = true;
      off += h.headerSize + payload;
    }
  }

  StateHolder holder;
  Av1CodecState* s = holder.state;
  if (!s) return false;
#ifdef VELMO_TEST_HOOKS
  s->workerPool = __atomic_load_n(&gTestWorkerPool, __ATOMIC_ACQUIRE);
#endif

  bool frameDecoded = false;
  int64_t off = 0;
  while (true) {
    Av1ObuHeader h;
    if (!Av1ReadObuHeader(data + off, int32_t(length - off), &h)) return false;
    const int64_t payloadSize = h.obu_has_size_field ? int64_t(h.obu_size) : length - off - h.headerSize;
    const int64_t next = off + h.headerSize + payloadSize;
    if (payloadSize < 0 || next > length) return false;
    const uint8_t* payload = data + off + h.headerSize;

    switch (h.obu_type) {
      case OBU_SEQUENCE_HEADER:
        if (!Av1ParseSequenceHeader(payload, int32_t(payloadSize), &seq)) return false;
        haveSeq = true;
        break;
      case OBU_TEMPORAL_DELIMITER:
        s->SeenFrameHeader = 0;
        break;
      case OBU_FRAME_HEADER:
      case OBU_REDUNDANT_FRAME_HEADER: {
        if (!haveSeq) return false;
        if (s->SeenFrameHeader) break;  // a repeat of the current frame's header
        Av1BitReader r;
        if (!ParseFrameHeader(s, seq, h, payload, payloadSize, &r)) return false;
        // A new frame starts: whatever an earlier one finished is gone with
        // the buffers the header replaced.
        frameDecoded = false;
        break;
      }
      case OBU_TILE_GROUP: {
        if (!haveSeq || !s->SeenFrameHeader) return false;
        bool done = false;
        if (!DecodeTileGroup(s, payload, payloadSize, &done)) return false;
        if (done) frameDecoded = true;
        break;
      }
      case OBU_FRAME: {
        if (!haveSeq) return false;
        Av1BitReader r;
        if (!ParseFrameHeader(s, seq, h, payload, payloadSize, &r)) return false;
        frameDecoded = false;
        // byte_alignment(): zero bits up to the next byte boundary.
        const int32_t pad = int32_t((8 - (r.bitPos & 7)) & 7);
        if (Av1ReadHeaderBits(&r, pad) != 0 || r.overrun) return false;
        const int64_t headerBytes = r.bitPos >> 3;
        bool done = false;
        if (!DecodeTileGroup(s, payload + headerBytes, payloadSize - headerBytes, &done)) return false;
        if (done) frameDecoded = true;
        break;
      }
      default:
        break;  // metadata, tile lists, padding and reserved types
    }
    if ((frameDecoded && s->show_frame) || next >= length) break;
    off = next;
  }
  if (!frameDecoded) return false;

  picture.width = uint32_t(s->UpscaledWidth);
  picture.height = uint32_t(s->FrameHeight);
  picture.renderWidth = uint32_t(s->RenderWidth);
  picture.renderHeight = uint32_t(s->RenderHeight);
  picture.bitDepth = s->seq.BitDepth;
  picture.monochrome = s->seq.mono_chrome;
  picture.subsamplingX = s->seq.mono_chrome ? 0 : s->seq.subsampling_x;
  picture.subsamplingY = s->seq.mono_chrome ? 0 : s->seq.subsampling_y;
  picture.chromaSamplePosition = s->seq.chroma_sample_position;
  picture.colorPrimaries = s->seq.color_primaries;
  picture.transferCharacteristics = s->seq.transfer_characteristics;
  picture.matrixCoefficients = s->seq.matrix_coefficients;
  picture.fullRange = s->seq.color_range;
  const int planes = s->seq.NumPlanes == 1 ? 1 : 3;
  for (int p = 0; p < planes; ++p) {
    int64_t w = s->UpscaledWidth, hgt = s->FrameHeight;
    if (p > 0) {
      const int ssx = s->seq.subsampling_x, ssy = s->seq.subsampling_y;
      if (ssx) w = (w + 1) >> ssx;
      if (ssy) hgt = (hgt + 1) >> ssy;
    }
    picture.planeWidth[p] = int32_t(w);
    picture.planeHeight[p] = int32_t(hgt);
    picture.planeStride[p] = int32_t(w);
    const uint64_t bytes = uint64_t(w) * uint64_t(hgt) * 2;
    if (bytes > kMaxObuSize) return false;
    // A plane of an earlier picture whose holders are done with it is
    // refilled (its pages are already in place); else a fresh block.
    VBytes plane;
    if (!Av1TakeRecycledPlane(uint32_t(bytes), &plane)) plane = VBytes(uint32_t(bytes), false);
    if (plane.Size() != bytes) return false;
    // The filtered buffers hold the picture when the post filters kept them.
    const uint16_t* src = s->filteredBuffers[p] ? s->filteredBuffers[p] : s->frameBuffers[p];
    if (!src) return false;
    uint8_t* dst = plane.Data();
    for (int64_t y = 0; y < hgt; ++y)
      velmo::memcpy(dst + y * w * 2, src + y * s->planeStrides[p], size_t(w) * 2);
    picture.planes[p].Swap(plane);
    Av1KeepPlaneForReuse(picture.planes[p]);
  }
  return true;
}

}  // namespace velmo

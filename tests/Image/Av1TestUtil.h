// Writers of AV1 header syntax for crafted streams (sequence headers, frame
// headers, OBUs), and a walker that parses the first frame header of a
// stream into a codec state without decoding tiles.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "AV1/VAv1Bits.h"
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1FrameHeader.h"
#include "AV1/VAv1SequenceHeader.h"
#include "AV1/VAv1State.h"
#include "VHash.h"

namespace av1_test {

using Bytes = std::vector<uint8_t>;

class BitWriter {
 public:
  void Put(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit(int((value >> i) & 1));
  }
  void Bit(int b) {
    if (n_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (n_ % 8));
    ++n_;
  }
  void Su(int32_t v, int bits) { Put(uint64_t(uint32_t(v)) & ((uint64_t(1) << bits) - 1), bits); }
  // ns(n) of AV1 spec 4.10.7.
  void Ns(uint32_t n, uint32_t v) {
    int w = 0;
    for (uint32_t x = n; x > 1; x >>= 1) ++w;
    const uint32_t m = (1u << (w + 1)) - n;
    if (v < m) {
      Put(v, w);
    } else {
      const uint32_t t = v + m;
      Put(t >> 1, w);
      Put(t & 1, 1);
    }
  }
  // trailing_bits(): a 1 and zeros to the byte boundary.
  void Trailing() {
    Bit(1);
    while (n_ % 8) Bit(0);
  }
  void Align() {
    while (n_ % 8) Bit(0);
  }
  int64_t BitCount() const { return n_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int64_t n_ = 0;
};

inline Bytes Obu(uint8_t type, const Bytes& payload, bool sizeField = true, int extension = -1) {
  Bytes out;
  out.push_back(uint8_t((type << 3) | (extension >= 0 ? 4 : 0) | (sizeField ? 2 : 0)));
  if (extension >= 0) out.push_back(uint8_t(extension));
  if (sizeField) {
    uint8_t leb[10];
    const int32_t n = velmo::Leb128Write(payload.size(), leb, 10);
    out.insert(out.end(), leb, leb + n);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The fields a crafted sequence header sets.
struct SeqSpec {
  int profile = 0;
  bool stillPicture = true;
  bool reduced = true;
  bool timingInfo = false;
  bool decoderModel = false;
  bool equalPictureInterval = false;
  int operatingPoints = 1;
  int widthBits = 16, heightBits = 16;
  uint32_t maxWidth = 64, maxHeight = 64;
  bool frameIds = false;
  int deltaFrameIdMinus2 = 0, additionalFrameIdMinus1 = 0;
  bool sb128 = false;
  bool orderHint = false;
  int orderHintBits = 7;
  int screenContent = 0;  // 0, 1 or 2 (select)
  bool superres = false, cdef = false, restoration = false;
  bool highBitdepth = false, twelveBit = false;
  bool mono = false;
  bool colorDescription = false;
  int cp = 2, tc = 2, mc = 2;
  bool colorRange = false;
  int ssx = 1, ssy = 1;  // profile 2 at 12 bits only
  int chromaSamplePosition = 0;
  bool separateUvDeltaQ = false;
  bool filmGrain = false;
  bool trailing = true;
};

inline Bytes SequenceHeaderPayload(const SeqSpec& s) {
  BitWriter w;
  w.Put(s.profile, 3);
  w.Put(s.stillPicture, 1);
  w.Put(s.reduced, 1);
  if (s.reduced) {
    w.Put(31, 5);
  } else {
    w.Put(s.timingInfo, 1);
    if (s.timingInfo) {
      w.Put(1, 32);
      w.Put(30, 32);
      w.Put(s.equalPictureInterval, 1);
      if (s.equalPictureInterval) w.Put(0b00101, 5);  // uvlc: 2 zeros, a 1, 2 bits
      w.Put(s.decoderModel, 1);
      if (s.decoderModel) {
        w.Put(9, 5);   // buffer_delay_length_minus_1
        w.Put(1, 32);  // num_units_in_decoding_tick
        w.Put(11, 5);  // buffer_removal_time_length_minus_1
        w.Put(4, 5);   // frame_presentation_time_length_minus_1
      }
    }
    w.Put(0, 1);  // initial_display_delay_present_flag
    w.Put(s.operatingPoints - 1, 5);
    for (int i = 0; i < s.operatingPoints; ++i) {
      w.Put(i == 0 ? 0 : 0x101, 12);
      w.Put(i == 0 ? 8 : 4, 5);
      if (i == 0) w.Put(0, 1);  // seq_tier for level 8
      if (s.decoderModel) {
        w.Put(1, 1);
        w.Put(3, 10);
        w.Put(4, 10);
        w.Put(0, 1);
      }
    }
  }
  w.Put(s.widthBits - 1, 4);
  w.Put(s.heightBits - 1, 4);
  w.Put(s.maxWidth - 1, s.widthBits);
  w.Put(s.maxHeight - 1, s.heightBits);
  if (!s.reduced) {
    w.Put(s.frameIds, 1);
    if (s.frameIds) {
      w.Put(s.deltaFrameIdMinus2, 4);
      w.Put(s.additionalFrameIdMinus1, 3);
    }
  }
  w.Put(s.sb128, 1);
  w.Put(0, 1);  // enable_filter_intra
  w.Put(0, 1);  // enable_intra_edge_filter
  if (!s.reduced) {
    w.Put(0, 4);  // interintra, masked, warped, dual filter
    w.Put(s.orderHint, 1);
    if (s.orderHint) w.Put(0, 2);  // jnt_comp, ref_frame_mvs
    if (s.screenContent == 2) {
      w.Put(1, 1);
      w.Put(1, 1);  // seq_choose_integer_mv
    } else {
      w.Put(0, 1);
      w.Put(s.screenContent, 1);
      if (s.screenContent) w.Put(1, 1);
    }
    if (s.orderHint) w.Put(s.orderHintBits - 1, 3);
  }
  w.Put(s.superres, 1);
  w.Put(s.cdef, 1);
  w.Put(s.restoration, 1);
  w.Put(s.highBitdepth, 1);
  if (s.profile == 2 && s.highBitdepth) w.Put(s.twelveBit, 1);
  if (s.profile != 1) w.Put(s.mono, 1);
  w.Put(s.colorDescription, 1);
  if (s.colorDescription) {
    w.Put(s.cp, 8);
    w.Put(s.tc, 8);
    w.Put(s.mc, 8);
  }
  if (s.mono) {
    w.Put(s.colorRange, 1);
  } else {
    if (!(s.colorDescription && s.cp == 1 && s.tc == 13 && s.mc == 0)) {
      w.Put(s.colorRange, 1);
      int ssx = s.profile == 0 ? 1 : 0, ssy = s.profile == 0 ? 1 : 0;
      if (s.profile == 2) {
        if (s.highBitdepth && s.twelveBit) {
          w.Put(s.ssx, 1);
          if (s.ssx) w.Put(s.ssy, 1);
          ssx = s.ssx;
          ssy = s.ssx ? s.ssy : 0;
        } else {
          ssx = 1;
          ssy = 0;
        }
      }
      if (ssx && ssy) w.Put(s.chromaSamplePosition, 2);
    }
    w.Put(s.separateUvDeltaQ, 1);
  }
  w.Put(s.filmGrain, 1);
  if (s.trailing) w.Trailing();
  return w.bytes();
}

// Walks the OBUs of a stream: parses every sequence header and the first
// frame header (OBU_FRAME_HEADER or OBU_FRAME) into state, whose buffers the
// caller releases with Av1FreeState. False when no frame header parses.
inline bool ParseFirstFrameHeader(const uint8_t* data, size_t size, velmo::Av1CodecState* state,
                                  int* obusSeen = nullptr) {
  velmo::Av1SequenceHeader seq;
  velmo::Av1DefaultSequenceHeader(&seq);
  bool haveSeq = false;
  size_t off = 0;
  int seen = 0;
  while (off < size) {
    velmo::Av1ObuHeader h;
    if (!velmo::Av1ReadObuHeader(data + off, int32_t(size - off), &h)) return false;
    const size_t payloadSize = h.obu_has_size_field ? size_t(h.obu_size) : size - off - h.headerSize;
    const uint8_t* payload = data + off + h.headerSize;
    ++seen;
    if (obusSeen) *obusSeen = seen;
    if (h.obu_type == velmo::OBU_SEQUENCE_HEADER) {
      if (!velmo::Av1ParseSequenceHeader(payload, int32_t(payloadSize), &seq)) return false;
      haveSeq = true;
    } else if (h.obu_type == velmo::OBU_FRAME_HEADER || h.obu_type == velmo::OBU_FRAME) {
      if (!haveSeq) return false;
      state->seq = seq;
      state->temporal_id = h.temporal_id;
      state->spatial_id = h.spatial_id;
      velmo::Av1BitReader r;
      velmo::Av1InitBitReader(&r, payload, int64_t(payloadSize));
      return velmo::Av1ParseFrameHeader(state, &r);
    }
    off += h.headerSize + payloadSize;
  }
  return false;
}

// A zero-filled codec state on the heap, its buffers released at the end.
struct State {
  velmo::Av1CodecState* s = static_cast<velmo::Av1CodecState*>(calloc(1, sizeof(velmo::Av1CodecState)));
  ~State() {
    velmo::Av1FreeState(s);
    free(s);
  }
  velmo::Av1CodecState* operator->() { return s; }
};

// The OBUs of an IVF file's frames, concatenated (a 32-byte file header,
// then per frame a 12-byte header with a little-endian size).
inline Bytes IvfFrame(const Bytes& ivf, int index) {
  size_t off = 32;
  for (int i = 0; off + 12 <= ivf.size(); ++i) {
    const uint32_t n = uint32_t(ivf[off]) | uint32_t(ivf[off + 1]) << 8 | uint32_t(ivf[off + 2]) << 16 |
                       uint32_t(ivf[off + 3]) << 24;
    if (off + 12 + n > ivf.size()) break;
    if (i == index) return Bytes(ivf.begin() + long(off + 12), ivf.begin() + long(off + 12 + n));
    off += 12 + n;
  }
  return {};
}

// The planes as the reference decoders write them (8 bits: one byte per
// sample, else 16-bit little-endian), hashed: SHA-256 in hex.
inline std::string PlanesSha256(const velmo::Av1Picture& pic) {
  std::vector<uint8_t> all;
  const int planes = pic.monochrome ? 1 : 3;
  for (int p = 0; p < planes; ++p) {
    const uint16_t* v = reinterpret_cast<const uint16_t*>(pic.planes[p].Data());
    for (int y = 0; y < pic.planeHeight[p]; ++y)
      for (int x = 0; x < pic.planeWidth[p]; ++x) {
        const uint16_t s = v[size_t(y) * size_t(pic.planeStride[p]) + size_t(x)];
        all.push_back(uint8_t(s));
        if (pic.bitDepth > 8) all.push_back(uint8_t(s >> 8));
      }
  }
  uint8_t d[32];
  velmo::Sha256Digest(all.data(), int(all.size()), d);
  std::string hex;
  for (uint8_t b : d) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

}  // namespace av1_test

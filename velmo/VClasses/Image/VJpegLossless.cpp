// Lossless JPEG decoding (ITU T.81 Annex H, process 14): marker segments,
// the scan with its predictors and restarts, and the bit reader.
#include "VJpegLossless.h"
#include "VByteReader.h"
#include "VImageLimits.h"
#include "VJpegInternal.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint64_t kMaxLjpegSamples = uint64_t(1) << 27;

// The next Huffman-coded value, or -1 for a code longer than 16 bits or one
// whose value index falls outside the table. One bit at a time through
// LjpegReadBits, so a marker inside the data reads as zero bits exactly
// where it stands.
int DecodeHuffman(LjpegBitReader* r, const JpegHuffmanTable& t) {
  int32_t code = 0;
  for (int l = 1; l <= 16; l++) {
    code = (code << 1) | int32_t(LjpegReadBits(r, 1));
    if (t.maxCode[l] >= code) {
      const int32_t index = code - t.valOffset[l];
      if (index < 0 || index >= t.count) return -1;
      return t.values[index];
    }
  }
  return -1;
}

// Discards the buffered bits and moves past the next RSTn marker (or to the
// end of the data when there is none).
void SkipToRestart(LjpegBitReader* r) {
  r->bits = 0;
  r->bitCount = 0;
  while (r->position + 1 < r->length) {
    if (r->data[r->position] == 0xFF && r->data[r->position + 1] >= 0xD0 && r->data[r->position + 1] <= 0xD7) {
      r->position += 2;
      return;
    }
    r->position++;
  }
  r->position = r->length;
}

bool DecodeScan(LosslessJpegState* s, const int* tableOf, const int* slotOf, int ns, int predictor, int pointTransform,
                uint16_t* out) {
  const uint32_t X = s->width, Y = s->height;
  const int nc = s->components;
  const uint32_t mask = s->precision >= 16 ? 0xFFFFu : (1u << s->precision) - 1;
  const int32_t initial = int32_t(1) << (s->precision - uint32_t(pointTransform) - 1);
  uint64_t column = 0;  // MCUs decoded since the last restart
  bool intervalStart = true;
  for (uint32_t y = 0; y < Y; y++) {
    for (uint32_t x = 0; x < X; x++) {
      if (s->restartInterval && column == s->restartInterval) {
        SkipToRestart(&s->reader);
        column = 0;
        intervalStart = true;
      }
      // The first sample of the image and of each restart interval is
      // predicted by 2^(P-Pt-1); the first line from the left, the first
      // column from above, everything else by the selection value (ITU T.81
      // Table H.1). After a restart only the first sample starts afresh: the
      // rest of its line keeps reading the line above, as camera decoders
      // (and the files written for them) do.
      for (int i = 0; i < ns; i++) {
        const int slot = slotOf[i];
        const uint64_t at = (uint64_t(y) * X + x) * nc + slot;
        int32_t prediction;
        if (intervalStart) {
          prediction = initial;
        } else {
          const int32_t ra = x > 0 ? int32_t(out[at - nc] >> pointTransform) : 0;
          const int32_t rb = y > 0 ? int32_t(out[at - uint64_t(X) * nc] >> pointTransform) : 0;
          const int32_t rc = x > 0 && y > 0 ? int32_t(out[at - uint64_t(X) * nc - nc] >> pointTransform) : 0;
          if (y == 0) {
            prediction = ra;
          } else if (x == 0) {
            prediction = rb;
          } else {
            switch (predictor) {
              case 1: prediction = ra; break;
              case 2: prediction = rb; break;
              case 3: prediction = rc; break;
              case 4: prediction = ra + rb - rc; break;
              case 5: prediction = ra + ((rb - rc) >> 1); break;
              case 6: prediction = rb + ((ra - rc) >> 1); break;
              default: prediction = (ra + rb) >> 1; break;
            }
          }
        }
        const int category = DecodeHuffman(&s->reader, s->tables[tableOf[i]]);
        if (category < 0 || category > 16) return false;
        int32_t difference;
        if (category == 16) {
          difference = 32768;
        } else if (category == 0) {
          difference = 0;
        } else {
          // ITU T.81 F.2.2.1 EXTEND.
          difference = int32_t(LjpegReadBits(&s->reader, category));
          if (difference < (int32_t(1) << (category - 1))) difference -= (int32_t(1) << category) - 1;
        }
        out[at] = uint16_t((uint32_t(difference + prediction) << pointTransform) & mask);
      }
      intervalStart = false;
      column++;
    }
  }
  return true;
}

// The decoder proper: maxSamples caps X * Y * components (the caller's
// expectation; never above 2^27).
bool LosslessDecode(const uint8_t* data, size_t len, uint64_t maxSamples, int* width, int* height, int* components,
                    uint32_t* precision, VBytes* samples) {
  if (!data || len < 16 || data[0] != 0xFF || data[1] != 0xD8) return false;
  auto* s = static_cast<LosslessJpegState*>(velmo::calloc(1, sizeof(LosslessJpegState)));
  if (!s) return false;
  bool haveFrame = false, ok = false, done = false;
  VByteReader r(data, len);
  r.Skip(2);
  while (!done && !r.AtEnd()) {
    if (r.U8() != 0xFF) continue;
    uint8_t marker = 0xFF;
    while (marker == 0xFF && !r.AtEnd()) marker = r.U8();
    if (marker == 0xFF || marker == 0xD9 || marker == 0x00) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (!r.Has(2)) break;
    const uint32_t length = uint32_t(r.Peek(2).data[0]) << 8 | r.Peek(2).data[1];
    if (length < 2 || !r.Has(length)) break;
    VByteReader seg = r.Sub(length);
    seg.Skip(2);
    if (marker == 0xC3) {
      if (length < 8) break;
      s->precision = seg.U8();
      s->height = seg.U16Be();
      s->width = seg.U16Be();
      const int nf = seg.U8();
      if (s->precision < 2 || s->precision > 16 || s->height == 0 || s->width == 0 || nf < 1 || nf > 4) break;
      if (!seg.Has(3 * uint64_t(nf))) break;
      for (int i = 0; i < nf; i++) {
        s->componentIds[i] = seg.U8();
        seg.Skip(2);
      }
      s->components = nf;
      haveFrame = true;
    } else if (marker == 0xC4) {
      bool bad = false;
      while (!seg.AtEnd()) {
        JpegDhtTable d;
        if (!JpegReadDhtTable(seg, JpegHuffmanRule::Lossless, &d)) {
          bad = true;
          break;
        }
        // A table that does not build stays invalid; only a scan that
        // selects it is refused.
        (void)BuildJpegHuffmanTable(&s->tables[d.id], d.counts, d.symbols, d.symbolCount, JpegHuffmanRule::Lossless);
      }
      if (bad) break;
    } else if (marker == 0xDD) {
      s->restartInterval = seg.U16Be();
    } else if (marker == 0xDA) {
      const int ns = seg.U8();
      if (!haveFrame || ns != s->components || !seg.Has(2 * uint64_t(ns) + 3)) break;
      int tableOf[4], slotOf[4];
      bool bad = false;
      for (int i = 0; i < ns; i++) {
        const uint8_t id = seg.U8();
        const int table = seg.U8() >> 4;
        if (table >= 4 || !s->tables[table].valid) bad = true;
        tableOf[i] = table;
        slotOf[i] = i;  // an id the frame does not list keeps its position
        for (int j = 0; j < s->components; j++)
          if (s->componentIds[j] == id) slotOf[i] = j;
      }
      const int predictor = seg.U8();
      (void)seg.U8();  // Se: unused in the lossless process
      const int pointTransform = seg.U8() & 0x0F;
      if (bad || predictor < 1 || predictor > 7 || uint32_t(pointTransform) >= s->precision) break;
      const uint64_t count = uint64_t(s->width) * s->height * uint64_t(s->components);
      const uint64_t cap = ImagePixelCap(kMaxLjpegSamples);
      if (count > cap || count > maxSamples) break;
      VBytes buffer(uint32_t(count * 2), false);
      if (buffer.Size() != count * 2) break;
      uint16_t* out = reinterpret_cast<uint16_t*>(buffer.Data());
      s->reader = LjpegBitReader{data, len, r.Offset(), 0, 0};
      if (DecodeScan(s, tableOf, slotOf, ns, predictor, pointTransform, out)) {
        *width = int(s->width);
        *height = int(s->height);
        *components = s->components;
        *precision = s->precision;
        *samples = static_cast<VBytes&&>(buffer);
        ok = true;
      }
      done = true;
    }
  }
  velmo::free(s);
  return ok;
}

}  // namespace

bool DecodeLosslessJpeg(const uint8_t* data, size_t len, int* width, int* height, int* components,
                        uint32_t* precision, VBytes* samples) {
  return DecodeLosslessJpegWithin(data, len, kMaxLjpegSamples, width, height, components, precision, samples);
}

bool DecodeLosslessJpegWithin(const uint8_t* data, size_t len, uint64_t maxSamples, int* width, int* height,
                              int* components, uint32_t* precision, VBytes* samples) {
  if (!width || !height || !components || !precision || !samples) return false;
  return LosslessDecode(data, len, maxSamples, width, height, components, precision, samples);
}

uint32_t LjpegReadBits(LjpegBitReader* r, int n) {
  if (!r || n <= 0) return 0;
  if (n > 16) n = 16;
  while (r->bitCount < n) {
    uint32_t byte = 0;
    while (r->position < r->length) {
      const uint8_t b = r->data[r->position];
      if (b != 0xFF) {
        byte = b;
        r->position++;
        break;
      }
      if (r->position + 1 >= r->length) break;  // a lone FF at the end: zero bits
      const uint8_t next = r->data[r->position + 1];
      if (next == 0x00) {
        byte = 0xFF;
        r->position += 2;
        break;
      }
      if (next == 0xFF) {
        r->position++;  // a fill byte: look again from the second FF
        continue;
      }
      break;  // a marker: zero bits, the marker stays
    }
    r->bits = (r->bits << 8) | byte;
    r->bitCount += 8;
  }
  r->bitCount -= n;
  return (r->bits >> r->bitCount) & ((1u << n) - 1);
}

}  // namespace velmo

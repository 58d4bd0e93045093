// Progressive JPEG decoding (T.81 Annex G: spectral selection and
// successive approximation, Huffman, 8-bit, one or three components). The
// segments are taken in file order, so tables may change between scans; all
// coefficients are collected first and the image is reconstructed once.
#include "VByteReader.h"
#include "VJpegFile.h"
#include "VJpegInternal.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint64_t kMaxArrayBytes = uint64_t(1) << 30;
constexpr int kMaxScans = 512;

struct ScanState {
  int count = 0;
  JpegComponent* comp[4] = {};
  const JpegHuffmanTable* dc[4] = {};
  const JpegHuffmanTable* ac[4] = {};
  int ss = 0, se = 0, ah = 0, al = 0;
  int32_t pred[4] = {};
  uint32_t eobRun = 0;
};

// T.81 G.1.2.1: DC first scan. A bad symbol or a size of 12 or more leaves
// the block and the predictor as they are.
void DecodeDcFirst(JpegBitReader& br, const JpegHuffmanTable& t, int16_t* coef, int al, int32_t* pred) {
  int s = JpegDecodeSymbol(br, t);
  if (s < 0 || s >= 12) return;
  uint32_t bits = br.TakePadded(s);
  *pred = (int32_t)((uint32_t)*pred + (uint32_t)JpegExtend(bits, s));
  coef[0] = (int16_t)(uint16_t)((uint32_t)*pred << al);
}

// T.81 G.1.2.2: AC first scan with end-of-band runs.
void DecodeAcFirst(JpegBitReader& br, const JpegHuffmanTable& t, int16_t* coef, int ss, int se, int al,
                   uint32_t* eobRun) {
  if (*eobRun > 0) {
    --*eobRun;
    return;
  }
  for (int k = ss; k <= se;) {
    int rs = JpegDecodeSymbol(br, t);
    if (rs < 0) return;
    int r = rs >> 4, s = rs & 15;
    if (s == 0) {
      if (r < 15) {
        *eobRun = (1u << r) - 1;
        if (r > 0) *eobRun += br.TakePadded(r);
        return;
      }
      k += 16;
      continue;
    }
    k += r;
    if (k > se) return;
    int32_t v = JpegExtend(br.TakePadded(s), s);
    coef[k] = (int16_t)(uint16_t)((uint32_t)v << al);
    ++k;
  }
}

// T.81 G.1.2.3: AC refinement. Every coefficient already non-zero in the band
// gets one correction bit as the zero run passes over it; a new coefficient
// (+-2^Al) goes into the zero coefficient at which the run ends.
void DecodeAcRefine(JpegBitReader& br, const JpegHuffmanTable& t, int16_t* coef, int ss, int se, int al,
                    uint32_t* eobRun) {
  const int32_t p = 1 << al, m = -(1 << al);
  auto refine = [&](int k) {
    if (br.TakePadded(1) && (coef[k] & p) == 0) coef[k] = (int16_t)(coef[k] >= 0 ? coef[k] + p : coef[k] + m);
  };
  int k = ss;
  if (*eobRun == 0) {
    for (; k <= se; ++k) {
      int rs = JpegDecodeSymbol(br, t);
      if (rs < 0) return;
      int r = rs >> 4, s = rs & 15;
      int32_t value = 0;
      if (s) {
        value = br.TakePadded(1) ? p : m;
      } else if (r < 15) {
        *eobRun = 1u << r;
        if (r > 0) *eobRun += br.TakePadded(r);
        break;
      }
      // Walk r zero coefficients (refining the non-zero ones on the way).
      for (; k <= se; ++k) {
        if (coef[k] != 0) {
          refine(k);
        } else {
          if (r == 0) break;
          --r;
        }
      }
      if (value && k <= se) coef[k] = (int16_t)value;
    }
  }
  if (*eobRun > 0) {
    for (; k <= se; ++k)
      if (coef[k] != 0) refine(k);
    --*eobRun;
  }
}

}  // namespace

bool VJpegFile::DecodeProgressive(VBytes& out) {
  JpegFrame f;
  if (!JpegSetupFrame(*this, f, 3)) return false;
  uint64_t scanBytes = 0;
  for (int i = 0; i < segmentCount; ++i)
    if (segments[i].marker == 0xDA) scanBytes += segments[i].scanData.Size();
  if (!JpegDataCovers(*this, f, scanBytes, 1)) return false;
  for (int k = 0; k < f.count; ++k) {
    JpegComponent& c = f.comp[k];
    c.blocksWide = f.mcuCols * c.hSamp;
    c.blocksHigh = f.mcuRows * c.vSamp;
    uint64_t size = uint64_t(c.blocksWide) * c.blocksHigh * 64 * sizeof(int16_t);
    if (size > kMaxArrayBytes) return false;
    c.coefs = static_cast<int16_t*>(malloc((size_t)size));
    if (!c.coefs) return false;
    memset(c.coefs, 0, (size_t)size);
  }

  int scans = 0;
  bool accepted = false;
  for (int i = 0; i < segmentCount; ++i) {
    const JpegSegment& seg = segments[i];
    if (seg.marker == 0xDB) {
      if (!JpegParseDqt(f, seg.data)) return false;
      continue;
    }
    if (seg.marker == 0xC4) {
      if (!JpegParseDht(f, seg.data)) return false;
      continue;
    }
    if (seg.marker == 0xDD) {
      f.restartInterval = JpegParseDri(seg.data);
      continue;
    }
    if (seg.marker != 0xDA) continue;
    if (++scans > kMaxScans) return false;

    // Scan header (T.81 B.2.3) and the progressive rules of G.1.1.1.1.
    VByteReader in(seg.data.Data(), seg.data.Size());
    ScanState s;
    s.count = in.U8();
    if (in.Failed() || s.count == 0 || s.count > f.count || seg.data.Size() < 2u * s.count + 4u) return false;
    for (int j = 0; j < s.count; ++j) {
      uint8_t id = in.U8(), tables = in.U8();
      JpegComponent* match = nullptr;
      for (int k = 0; k < f.count && !match; ++k)
        if (f.comp[k].id == id) match = &f.comp[k];
      int td = tables >> 4, ta = tables & 15;
      if (!match || td > 3 || ta > 3) return false;
      s.comp[j] = match;
      s.dc[j] = f.huff[0][td];
      s.ac[j] = f.huff[1][ta];
    }
    s.ss = in.U8();
    s.se = in.U8();
    uint8_t a = in.U8();
    s.ah = a >> 4;
    s.al = a & 15;
    if (s.ss > 63 || s.se > 63 || s.ss > s.se) return false;
    if (s.ss == 0 && s.se != 0) return false;
    if (s.ss > 0 && s.count != 1) return false;
    if (s.ah >= 14 || s.al >= 14) return false;
    for (int j = 0; j < s.count; ++j) {
      const JpegHuffmanTable* t = s.ss == 0 ? s.dc[j] : s.ac[j];
      if (!t || !t->valid) return false;
    }
    accepted = true;
    if (seg.scanData.Size() == 0) continue;

    VBytes bytes, offsets;
    int sections = JpegUnstuffScan(seg.scanData.Data(), seg.scanData.Size(), &bytes, &offsets);
    if (sections == 0) return false;
    const uint32_t* offs = reinterpret_cast<const uint32_t*>(offsets.Data());

    // Units: blocks of the one component (non-interleaved, A.2.2, only the
    // blocks that cover the image), or MCUs of all scan components.
    int64_t unitsWide, totalUnits;
    if (s.count == 1) {
      const JpegComponent& c = *s.comp[0];
      int64_t compW = (int64_t(width) * c.hSamp + f.hMax - 1) / f.hMax;
      int64_t compH = (int64_t(height) * c.vSamp + f.vMax - 1) / f.vMax;
      unitsWide = (compW + 7) / 8;
      totalUnits = unitsWide * ((compH + 7) / 8);
    } else {
      unitsWide = f.mcuCols;
      totalUnits = int64_t(f.mcuCols) * f.mcuRows;
    }
    const int64_t perInterval = f.restartInterval > 0 ? f.restartInterval : totalUnits;
    JpegBitReader br;
    for (int64_t first = 0, interval = 0; first < totalUnits; first += perInterval, ++interval) {
      if (interval < sections)
        br.Init(bytes.Data() + offs[interval], bytes.Data() + offs[interval + 1]);
      else
        br.Init(nullptr, nullptr);
      s.eobRun = 0;
      for (int j = 0; j < 4; ++j) s.pred[j] = 0;
      int64_t last = first + perInterval < totalUnits ? first + perInterval : totalUnits;
      for (int64_t n = first; n < last; ++n) {
        if (br.AtEnd() && s.eobRun == 0) break;
        int64_t col = n % unitsWide, row = n / unitsWide;
        for (int j = 0; j < s.count; ++j) {
          JpegComponent& c = *s.comp[j];
          int bh = s.count == 1 ? 1 : c.hSamp, bv = s.count == 1 ? 1 : c.vSamp;
          for (int bi = 0; bi < bv; ++bi)
            for (int bj = 0; bj < bh; ++bj) {
              int64_t bx = col * bh + bj, by = row * bv + bi;
              int16_t* coef = c.coefs + (by * c.blocksWide + bx) * 64;
              if (s.ss == 0) {
                if (s.ah == 0)
                  DecodeDcFirst(br, *s.dc[j], coef, s.al, &s.pred[j]);
                else if (br.TakePadded(1))
                  coef[0] = (int16_t)(coef[0] | (1 << s.al));
              } else if (s.ah == 0) {
                DecodeAcFirst(br, *s.ac[j], coef, s.ss, s.se, s.al, &s.eobRun);
              } else {
                DecodeAcRefine(br, *s.ac[j], coef, s.ss, s.se, s.al, &s.eobRun);
              }
            }
        }
      }
    }
  }
  if (!accepted) return false;

  // Reconstruction with the tables in force at the end of the file.
  alignas(16) int16_t blk[64];
  for (int k = 0; k < f.count; ++k) {
    JpegComponent& c = f.comp[k];
    if (!f.quantDefined[c.quantIndex]) return false;
    uint64_t pw = uint64_t(c.blocksWide) * 8, ph = uint64_t(c.blocksHigh) * 8;
    if (pw * ph > kMaxArrayBytes) return false;
    c.planeWidth = (int32_t)pw;
    c.planeHeight = (int32_t)ph;
    c.plane = static_cast<uint8_t*>(malloc((size_t)(pw * ph)));
    if (!c.plane) return false;
    const int32_t* q = f.quant + 64 * c.quantIndex;
    for (int32_t by = 0; by < c.blocksHigh; ++by)
      for (int32_t bx = 0; bx < c.blocksWide; ++bx) {
        const int16_t* coef = c.coefs + (int64_t(by) * c.blocksWide + bx) * 64;
        uint8_t* dst = c.plane + (size_t)by * 8 * pw + (size_t)bx * 8;
        bool anyAc = false;
        for (int z = 1; z < 64 && !anyAc; ++z) anyAc = coef[z] != 0;
        int16_t dc = (int16_t)(uint16_t)((uint32_t)(int32_t)coef[0] * (uint32_t)(int32_t)(int16_t)q[0]);
        if (!anyAc) {
          // The IDCT of a lone DC term v is ((v + 4) >> 3) + 128 everywhere.
          int v = ((dc + 4) >> 3) + 128;
          uint8_t fill = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
          for (int r = 0; r < 8; ++r) memset(dst + r * pw, fill, 8);
          continue;
        }
        for (int z = 0; z < 64; ++z)
          blk[kJpegZigzag[z]] = (int16_t)(uint16_t)((uint32_t)(int32_t)coef[z] * (uint32_t)(int32_t)(int16_t)q[z]);
        JpegIdctToBytes(blk, dst, (size_t)pw);
      }
    free(c.coefs);
    c.coefs = nullptr;
  }
  return JpegWriteRgba(*this, f, true, out);
}

}  // namespace velmo

// VJpegFile: JPEG files (ITU-T T.81 interchange format). A loaded file is
// kept as its list of marker segments, each start-of-scan segment with the
// entropy-coded bytes that follow it, so that SaveToBuffer can write the file
// back. DecodePixels turns 8-bit Huffman frames (baseline, extended and
// progressive) into RGBA8; nothing here encodes JPEG.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"

namespace velmo {

struct JpegSegment {
  uint8_t marker = 0;  // the byte after 0xFF
  VBytes data;         // the body without its two length bytes
  VBytes scanData;     // start of scan only: the entropy-coded bytes after it
};

// A canonical Huffman decoding table (T.81 Annex C and F.2.2.3).
struct JpegHuffmanTable {
  uint16_t lookup[1024];  // next 10 bits -> length * 256 + symbol; 0: no code of <= 10 bits
  int32_t maxCode[18];    // largest code of each length 1..16, -1 when none
  int32_t valOffset[18];  // first code of the length minus the index of its first symbol
  uint8_t values[256];
  int32_t count;
  bool valid;
};

// Which Huffman table definitions (T.81 B.2.4.2) a decoder accepts.
enum class JpegHuffmanRule : uint8_t {
  // T.81 as written: Tc selects the DC (0) or AC (1) class, Th (the low four
  // bits) is 0..3; no symbol occurs twice and every length's codes fit in
  // that many bits. The DCT decoders (sequential and progressive).
  Strict,
  // The lossless decoder, as camera files and their readers use it: bits 2
  // and 3 of the Tc/Th byte must be clear and the class is ignored (a table
  // replaces the one of the same id, whatever its class); repeated symbols
  // are kept as given; a length whose codes overflow it is accepted, those
  // codes lying past every bit pattern of the length and never decoding.
  Lossless,
};

// Builds a table from the 16 code counts of a DHT and its symbols under
// rule. False (and valid false) for more than 256 symbols or counts that do
// not add up to symbolCount; under Strict also for a repeated symbol or
// counts whose codes do not fit their length. The lookup holds only codes
// that fit their length.
[[nodiscard]] bool BuildJpegHuffmanTable(JpegHuffmanTable* table, const uint8_t counts[16], const uint8_t* symbols,
                                         int symbolCount, JpegHuffmanRule rule);
// The Strict rule.
[[nodiscard]] inline bool BuildJpegHuffmanTable(JpegHuffmanTable* table, const uint8_t counts[16],
                                                const uint8_t* symbols, int symbolCount) {
  return BuildJpegHuffmanTable(table, counts, symbols, symbolCount, JpegHuffmanRule::Strict);
}

// Removes byte stuffing from entropy-coded data and splits it at restart
// markers: 0xFF 0x00 gives 0xFF, the first 0xFF of 0xFF 0xFF is dropped,
// 0xFF 0xD0..0xD7 ends a section, any other 0xFF pair (or an 0xFF as the last
// byte) ends the data. Returns the number of sections P (1 + the restart
// markers counted in the input) with P + 1 offsets into out; 0 when an
// allocation fails. Offsets of sections that the copy never reached equal
// the end.
[[nodiscard]] int JpegUnstuffScan(const uint8_t* scan, size_t length, VBytes* out, VBytes* offsets);

// In place: 64 dequantised coefficients in natural order become 64 samples
// 0..255 (as 16-bit values). Separable integer IDCT with constants scaled by
// 8192; the SSE2 form and the portable reference give the same samples.
void JpegIdct8x8(int16_t block[64]);
void JpegIdct8x8Reference(int16_t block[64]);
// One pass of the reference: eight columns of eight values (stride 8), each
// (sum + bias + 2^(shift-1)) >> shift saturated to 16 bits.
void JpegIdctPass(int16_t* data, int shift, int32_t bias);

// One row of 8-bit Y, Cb, Cr samples to RGBA (alpha 255). With chromaHalved
// pixel x takes chroma sample x / 2. Integer approximation with 6 fraction
// bits; eight pixels per step with SSE2.
void YCbCrRowToRgba(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int width,
                    bool chromaHalved);

// R | G << 8 | B << 16 through the shared colour and clamp tables; 0 when the
// tables cannot be built.
uint32_t JpegYccToRgb(int y, int cb, int cr);

// The shared tables (process-wide, built once under their own locks, freed
// by exit handlers).
void EnsureJpegColorTables();
// The clamp table's origin: offsets -256..639 give clamp(offset, 0, 255).
const uint8_t* GetJpegClampTable();
const uint8_t* BuildJpegClampTable();

class VJpegFile : public VImageFile {
 public:
  VJpegFile();
  ~VJpegFile() override;
  VJpegFile(const VJpegFile&) = delete;
  VJpegFile& operator=(const VJpegFile&) = delete;

  // Frame fields 0, no segments, firstScan empty, not loaded, no error.
  void Reset();

  [[nodiscard]] bool LoadFromMemory(const uint8_t* data, size_t len) override;
  // The file rebuilt from the stored segments: SOI, each segment with its
  // length (and scan bytes), EOI. Empty when not loaded or above 1 GiB.
  [[nodiscard]] VBytes SaveToBuffer() override;
  // data not null, len >= 4 and the SOI marker.
  [[nodiscard]] bool ProbeMemory(const uint8_t* data, size_t len) override;
  const char* FormatName() override { return "JPEG"; }
  const char* MimeType() override { return "image/jpeg"; }
  // Keys: 1 width, 2 height (u16); 3 precision, 4 component count, 5 frame
  // marker (the byte, as u16); 6 segment count (u32); 7 firstScan;
  // 100 + i the data and 200 + i the marker (u16) of segment i.
  VVariantMap* GetInfo() override;

  const JpegSegment* FindSegment(uint8_t marker) const;
  bool GrowSegments();

  // Decodes 8-bit Huffman frames 0xC0, 0xC1 (one interleaved scan) and 0xC2
  // (through DecodeProgressive) into RGBA8 of width * height * 4 bytes.
  // False, without an error text, for anything this decoder does not handle
  // (12-bit, lossless, hierarchical, arithmetic, sequential scans with fewer
  // components than the frame, 4-component progressive) and for files whose
  // tables or headers are unusable. Corrupt or truncated entropy data is not
  // a failure: the part not decoded stays at sample 128.
  [[nodiscard]] bool DecodePixels(VBytes& out);
  [[nodiscard]] bool DecodeProgressive(VBytes& out);

  uint16_t Width() const { return width; }
  uint8_t Precision() const { return precision; }
  uint8_t ComponentCount() const { return componentCount; }
  uint16_t Height() const { return height; }
  uint8_t FrameMarker() const { return frameMarker; }
  int SegmentCount() const { return segmentCount; }
  const JpegSegment* Segment(int i) const { return i >= 0 && i < segmentCount ? &segments[i] : nullptr; }
  const VBytes& FirstScan() const { return firstScan; }

 private:
  bool Fail(int code, const char* text);

  uint16_t width;
  uint16_t height;
  uint8_t precision;
  uint8_t componentCount;
  uint8_t frameMarker;
  JpegSegment* segments;
  int32_t segmentCount;
  int32_t segmentCapacity;
  VBytes firstScan;
};

}  // namespace velmo
